#include "StarFile.h"

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace Korvel::Sievra {

namespace {

template <typename T>
T* Ensure(std::unique_ptr<T>& analyzer)
{
    if (!analyzer)
        analyzer.reset(new (std::nothrow) T());
    return analyzer.get();
}

} // namespace

CStarFile::CStarFile() : CFileParseBase(new (std::nothrow) CStarStream()) {}

CStarFile::~CStarFile() = default;

IStreamAnalzyer* CStarFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CStarStream();
}

int32_t CStarFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t callbackValue)
{
    // A native key frame carried in a unit has no extension record of its own in the index. The dating passes and
    // sequential reading take the frames as they take any other format's, so that a frame is indexed once.
    ExtKVAVIFrameInfo none{};
    return CFileParseBase::OnFrame(frame, &none, callbackValue);
}

uint32_t CStarFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, nullptr); result != QZ_OK)
        return result;
    if (frame->frameType != kFrameVideo)
        return QZ_OK;
    const FrameInfo saved = *frame;
    const uint8_t* whole = frame->frameData;
    const uint32_t length = frame->frameDataLength;
    // The stored entry, then what the extraction appends; the frame points at the second part.
    const auto extract = [&](int32_t (*append)(const uint8_t*, uint32_t, CLinearBuffer*)) {
        m_work.Clear();
        if (m_work.Append(whole, length) != kBufferOk)
            return false;
        append(whole, length, &m_work);
        frame->frameData = m_work.Data();
        frame->body = m_work.Data() + length;
        frame->bodyLength = m_work.Size() - length;
        return true;
    };
    switch (uint32_t(frame->streamType)) {
    case QZ_STREAM_HIKPS: extract(&CPSStream::ExtractESFromPS); break;
    case QZ_STREAM_LIYUAN:
        if (extract(&ParseLiyuanN264)) {
            frame->streamType = QZ_STREAM_LIYUAN;
            frame->encodeType = kEncodeH264B;
        }
        break;
    case QZ_STREAM_HIKPRIV:
        if (CHikPrivateStream* hik = Ensure(m_hikPrivate)) {
            IndexInfo scratch{};
            hik->ParseStoredFrame(&scratch, frame);
            // The record is described again from the blocks; its place in the file's order stays as indexed.
            frame->frameSeq = saved.frameSeq;
            frame->timestamp = saved.timestamp;
        }
        break;
    case QZ_STREAM_KVAV:
        if (CKVAVStream* kvav = Ensure(m_kvav)) {
            IndexInfo scratch{};
            kvav->ReparseFrame(&scratch, frame);
            const uint8_t* body = frame->body;
            const uint32_t bodyLength = frame->bodyLength;
            *frame = saved;
            frame->body = body;
            frame->bodyLength = bodyLength;
        }
        break;
    default: break;
    }
    return QZ_OK;
}

} // namespace Korvel::Sievra
