/*
 * Parses a program stream that may open with a media header, and takes single stored frames apart.
 * ParseData settles once how the stream begins, then leaves the work to m_ps. Stored frames go
 * through Demux into m_demux, which returns its frames by OnDemuxFrame to the sinks set
 * beforehand.
 */
#include "HikPsStream.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kMediaHeaderCode = 0x494D4B48; // "IMKH"
constexpr SyncCode kHeadCodes[] = {{kMediaHeaderCode}, {0x000001BA}};
constexpr uint32_t kMediaHeaderSize = 40;

} // namespace

CHikPsStream::CHikPsStream()
{
    m_demux.Init();
    m_demux.SetCallback(this);
}

uint32_t CHikPsStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // Releases the copies made by OnDemuxFrame, so a sink must not hold on to those bytes past the
    // next parse or demux call.
    m_copies.Clear();
    if (!m_decided) {
        const uint32_t size = buffer->GetSize();
        const uint32_t at = buffer->FindCode(kHeadCodes, 0);
        if (at == kNoPosition)
            return KeepFrom(buffer, int64_t(size) - 3); // a code split across inputs is completed next time
        if (buffer->PeekU32BE(at) == kMediaHeaderCode) {
            const uint8_t* header = buffer->GetData(at, kMediaHeaderSize);
            if (!header)
                return KeepFrom(buffer, at); // the header is completed next time
            // Both get the header, as m_ps handles the running stream and m_demux the stored
            // frames.
            m_ps.SetMediaHeader(header);
            m_demux.SetMediaHeader(header);
        }
        m_decided = true;
    }
    m_sink = sink;
    return m_ps.ParseData(buffer, sink);
}

uint32_t CHikPsStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // Until the start is settled m_ps has been given nothing, so there is nothing to flush.
    return m_decided ? m_ps.Flush(buffer, sink) : 0;
}

uint32_t CHikPsStream::Demux(FrameInfo* frame)
{
    m_copies.Clear();
    // OnDemuxFrame needs the stored frame's own bytes for the index, so it is noted before the
    // demultiplexer runs.
    m_stored = *frame;
    m_demux.InputData(CMPEG2PSDemux::kWholeFrames, frame->frameData, frame->frameDataLength);
    return 0;
}

uint32_t CHikPsStream::ParseStoredFrame(FrameInfo* frame, IFrameCallBack* sink)
{
    if (!frame || !frame->frameData)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    return Demux(frame);
}

uint32_t CHikPsStream::ParseStoredFrameWithIndex(IndexInfo* index, FrameInfo* frame, IIndexCallBack* indexSink)
{
    if (!frame || !index || !frame->frameData)
        return QZ_BAD_PARAMETER;
    m_indexSink = indexSink;
    m_index = *index;
    return Demux(frame);
}

int32_t CHikPsStream::OnDemuxFrame(FrameInfo* frame)
{
    // Both pointers move to the copy together; if none is made, they stay as they came.
    if (const uint8_t* copy = m_copies.Copy(ByteView(frame->frameData, frame->frameDataLength))) {
        frame->frameData = copy;
        frame->body = copy;
    }
    if (frame->frameType == kFrameAudio)
        frame->frameSeq = m_audioSeq++;
    else if (frame->frameType == kFrameVideo)
        frame->frameSeq = m_videoSeq++;
    if (m_sink)
        m_sink->OnFrame(frame, nullptr, 0);
    // Comes after the sink, which must see the demultiplexed bytes, because the frame is now
    // pointed at the whole stored frame.
    if (m_indexSink) {
        frame->frameData = m_stored.frameData;
        frame->frameDataLength = m_stored.frameDataLength;
        m_indexSink->OnIndex(&m_index, frame, nullptr);
    }
    return 0;
}

} // namespace Korvel::Sievra
