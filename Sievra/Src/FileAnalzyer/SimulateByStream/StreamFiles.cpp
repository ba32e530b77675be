#include "StreamFiles.h"

namespace Korvel::Sievra {

uint32_t CWavFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    auto* wav = static_cast<CWavStream*>(Analyzer());
    const uint32_t bytes = wav ? wav->DeepSampleBytes() : 0;
    if (bytes == 0)
        return CFileParseBase::GetFrameByIndex(index, frame, ext);
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = Index().GetIndex(int64_t(index->index), index, frame, ext); result != QZ_OK)
        return uint32_t(result);
    // The index holds the length of the cut samples: the stored ones are as many, of `bytes` bytes each.
    const uint64_t stored = uint64_t(frame->frameDataLength) / 2 * bytes;
    if (stored < 1 || stored > UINT32_MAX)
        return QZ_BAD_PARAMETER;
    const uint8_t* data = ReadFrameCopy(index->framePosition, uint32_t(stored));
    if (!data)
        return QZ_OUT_OF_MEMORY;
    frame->bodyLength = frame->frameDataLength = CutTo16Bits(data, uint32_t(stored), bytes, &m_cut);
    frame->body = frame->frameData = m_cut.data();
    return QZ_OK;
}

} // namespace Korvel::Sievra
