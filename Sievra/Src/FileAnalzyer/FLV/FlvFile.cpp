#include "FlvFile.h"

#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "common/Adts.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kTagHeader = 11;
constexpr uint32_t kAvcData = 16;   // tag header, codec byte, packet type, composition time
constexpr uint32_t kAudioData = 12; // tag header, sound format byte
constexpr uint32_t kAacRaw = 13;    // tag header, sound format byte, packet type
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

} // namespace

CFLVFile::CFLVFile() : CFileParseBase(new (std::nothrow) CFlvStream()) {}

IStreamAnalzyer* CFLVFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CFlvStream();
}

bool CFLVFile::ConvertAvc(const uint8_t* tag, uint32_t dataSize, bool key)
{
    const uint64_t end = uint64_t(kTagHeader) + dataSize;
    if (end < kAvcData + 4)
        return false;
    const uint32_t first = LoadU32BE(tag + kAvcData);
    if (first >= dataSize)
        return false;
    if (first == 1)
        m_annexB = true;
    if (m_annexB) {
        // Start codes already: the data goes out as it is.
        m_output.assign(tag + kAvcData, tag + end);
        return true;
    }
    bool ownParameterSets = false;
    if (key) {
        for (uint64_t p = kAvcData; p + 5 <= end && p < kTagHeader + 1 + std::min<uint64_t>(dataSize - 5, 256);) {
            const uint32_t n = LoadU32BE(tag + p);
            if (n >= dataSize)
                return false;
            const uint32_t type = tag[p + 4] & 0x1F;
            if (type == 7 || type == 8) {
                ownParameterSets = true;
                break;
            }
            p += 4 + uint64_t(n);
        }
        if (!ownParameterSets) {
            const auto& sets = static_cast<CFlvStream*>(Analyzer())->ParameterSets();
            m_output.insert(m_output.end(), sets.begin(), sets.end());
        }
    }
    for (uint64_t p = kAvcData; p + 4 <= end;) {
        const uint64_t n = LoadU32BE(tag + p);
        if (p + 4 + n > end)
            return false;
        m_output.insert(m_output.end(), kStartCode, kStartCode + 4);
        m_output.insert(m_output.end(), tag + p + 4, tag + p + 4 + n);
        p += 4 + n;
    }
    return true;
}

void CFLVFile::HandOut(FrameInfo* frame)
{
    frame->body = frame->frameData = m_output.data();
    frame->bodyLength = frame->frameDataLength = uint32_t(m_output.size());
}

uint32_t CFLVFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    m_output.clear();
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = Index().GetIndex(int64_t(index->index), index, frame, ext))
        return uint32_t(result);
    if (!Analyzer())
        return QZ_OUT_OF_MEMORY;
    // The tag header tells how much to read; nothing past the tag is read or handed out.
    const uint8_t* header = ReadFrameCopy(index->framePosition, kTagHeader);
    if (!header)
        return QZ_OUT_OF_MEMORY;
    const uint32_t dataSize = LoadU24BE(header + 1);
    const uint8_t* tag = ReadFrameCopy(index->framePosition, kTagHeader + dataSize);
    if (!tag)
        return QZ_OUT_OF_MEMORY;
    m_read.assign(tag, tag + kTagHeader + dataSize);
    tag = m_read.data();
    const uint64_t end = uint64_t(kTagHeader) + dataSize;

    if (frame->frameType == kFrameVideo) {
        if (IsH264(frame->encodeType)) {
            const bool converted =
                frame->subType == kSubKey ? ConvertAvcKeyFrame(tag, dataSize) : ConvertAvcFrame(tag, dataSize);
            if (!converted)
                return QZ_BAD_PARAMETER;
        } else {
            if (end < kAudioData)
                return QZ_BAD_PARAMETER;
            m_output.assign(tag + kAudioData, tag + end);
        }
        HandOut(frame);
        return QZ_OK;
    }
    if (frame->frameType != kFrameAudio || end < kAudioData)
        return QZ_OK;
    if (frame->encodeType == kEncodeAac) {
        if (m_configurationPending) {
            m_aacConfiguration = static_cast<CFlvStream*>(Analyzer())->AacConfiguration();
            m_configurationPending = false;
        }
        if (end <= kAacRaw || tag[kAudioData] != 1)
            return QZ_OK;
        AdtsHeader adts;
        adts.profile = (m_aacConfiguration[0] - 1u) & 3;
        adts.sampleRateIndex = m_aacConfiguration[1];
        adts.channelConfiguration = m_aacConfiguration[2] & 7;
        adts.frameSize = uint32_t(end - kAacRaw + kAdtsHeaderSize);
        adts.rawBlocks = 1;
        const auto packed = PackAdtsHeader(adts);
        m_output.assign(packed.begin(), packed.end());
        m_output.insert(m_output.end(), tag + kAacRaw, tag + end);
    } else {
        m_output.assign(tag + kAudioData, tag + end);
    }
    HandOut(frame);
    return QZ_OK;
}

} // namespace Korvel::Sievra
