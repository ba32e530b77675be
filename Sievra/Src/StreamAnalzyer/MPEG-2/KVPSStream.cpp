/*
 * Cuts the buffered stream into packs, each running from one pack start code to the next, and
 * turns every finished pack into a frame for the sink. BuildFrameFromPack walks the pack's units:
 * ReadMap stores the codec records and date-times, and ReadPes gathers payload in m_es and reads
 * the time stamps. The records, stamps and running times outlive a pack, so later packs without a
 * map still use them. ParseData also remembers how far it scanned and where the buffer should
 * stand at the next call. Flush ends the last pack, which otherwise waits for a successor.
 */
#include "KVPSStream.h"

#include "EsParserFactory.h"
#include "PESParser.h"
#include "Tools/QZTools.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kPackCodes[] = {{kPackStartCode}};
/// A pack that has not ended after this many bytes is dropped.
constexpr uint32_t kMaxPackBytes = 4u << 20;

// An unlisted codec gives 0, the value m_parserEncodeType starts with. A stream that begins this
// way gets no parser, and m_keyFlag decides which frames are key frames.
uint32_t VideoEncodeType(uint32_t codec)
{
    switch (codec) {
    case 1: return kEncodeMpeg4;
    case 2: return kEncodeH264;
    case 5: return kEncodeMjpeg;
    case 8: return kEncodeH264B;
    case 11: return kEncodeSvac;
    case 12: return kEncodeH265;
    default: return 0;
    }
}

} // namespace

uint32_t CKVPSStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_copies.Recycle();
    m_sink = sink;
    const uint32_t size = buffer->GetSize();
    // The kept position holds only for the buffer as the last call left it. If its base or clear
    // count has moved, or it is shorter than the resume point, the scan starts over without a
    // pack.
    if (buffer->GetBasePos() != m_expectedBase || buffer->GetClearCount() != m_expectedClears || m_resume > size) {
        m_resume = 0;
        m_havePack = false;
    }
    // A kept pack starts at 0; the scan goes on where the last call stopped.
    uint32_t packStart = 0;
    uint32_t at = m_resume;
    if (!m_havePack) {
        packStart = buffer->FindCode(kPackCodes, at);
        m_havePack = packStart != kNoPosition;
        at = m_havePack ? packStart + 4 : at;
    }
    while (m_havePack) {
        // The length of a pack is known once the next pack code is found; until then its bytes
        // stay in the buffer.
        const uint32_t next = buffer->FindCode(kPackCodes, at);
        if (next == kNoPosition)
            break;
        if (const uint8_t* pack = buffer->GetData(packStart, next - packStart)) {
            FrameInfo frame{};
            // The frame leaves with two views: the body is the gathered elementary stream, while
            // frameData is redirected here to the whole pack.
            if (BuildFrameFromPack(pack, next - packStart, &frame) == 0) {
                frame.frameData = pack;
                frame.frameDataLength = next - packStart;
                buffer->SetFramePos(packStart, packStart);
                Deliver(&frame, nullptr);
            }
        }
        packStart = next;
        at = next + 4;
    }
    // The last three bytes may be the beginning of a start code whose fourth byte has yet to
    // arrive.
    uint32_t keep = size >= 3 ? size - 3 : 0;
    if (m_havePack) {
        if (size - packStart > kMaxPackBytes)
            m_havePack = false; // a pack that never ends
        else
            keep = packStart;
    }
    // Bytes already searched are not searched again. With 1000 bytes and an open pack at 200, the
    // scan stops at 997, 200 bytes are cleared, and the next call resumes at 797.
    at = std::max(at, size >= 3 ? size - 3 : 0u);
    const uint64_t base = buffer->GetBasePos();
    const int32_t status = buffer->ClearFront(keep);
    m_resume = status == 0 ? at - keep : 0;
    m_havePack = m_havePack && status == 0;
    m_expectedBase = status == 0 ? base + keep : base;
    m_expectedClears = buffer->GetClearCount();
    return QZ_OK;
}

uint32_t CKVPSStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    static constexpr uint8_t kPackEnd[] = {0x00, 0x00, 0x01, 0xBA};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // The appended pack code serves as the successor that ParseData needs to close the last pack.
    // It would itself count as a new open pack, so the buffer and the scan state are emptied
    // afterwards.
    buffer->InputData(kPackEnd, sizeof kPackEnd);
    ParseData(buffer, sink);
    const uint32_t size = buffer->GetSize();
    // Worked out before ClearFront, while the base and size still describe the uncleared buffer.
    m_expectedBase = buffer->GetBasePos() + size;
    buffer->ClearFront(size);
    m_expectedClears = buffer->GetClearCount();
    m_resume = 0;
    m_havePack = false;
    return QZ_OK;
}

// The stream records, stamps and running times are kept; only the scan and the copies start anew.
void CKVPSStream::Reset()
{
    m_copies.Recycle();
    m_resume = 0;
    m_havePack = false;
}

void CKVPSStream::ReadMap(ByteView map)
{
    ByteReader header(map);
    header.Skip(4); // the start code
    const uint32_t total = 6u + header.U16BE();
    // A map code among the pack's last bytes has no length field in the pack; the map ends where it says, and
    // never past the pack.
    ByteReader in(map.first(std::min<size_t>(map.size(), total)));
    in.Skip(8);          // the start code, the length, the version and marker bytes
    in.Skip(in.U16BE()); // the program descriptors
    const uint16_t entriesLength = in.U16BE();
    if (!header.Ok() || !in.Ok())
        return;
    ByteReader entries(in.Rest().first(std::min<size_t>(entriesLength, in.Remaining())));
    while (entries.Remaining() >= 4) {
        entries.Skip(1); // the stream type
        const uint8_t id = entries.U8();
        const ByteView info = entries.Take(entries.U16BE());
        if (!entries.Ok())
            break;
        // An entry with a shorter description, or for another stream ID, is passed over and the
        // earlier record stays in force.
        if (info.size() >= kKvRecordSize && (id == 0xE0 || id == 0xC0)) {
            const bool video = id == 0xE0;
            const KvStreamRecord record = ReadKvStreamRecord(info.first(kKvRecordSize), video);
            QZ_TIME& running = video ? m_videoTime : m_audioTime;
            // The map's date-time replaces the running one, and Step counts on from there for the
            // frames that follow.
            UnpackKvTime(&running, &record.packedTime);
            (video ? m_video : m_audio) = record;
        }
    }
    m_mapSeen = true;
    // Stands in for the codec parser's verdict: the next video frame counts as a key frame if the
    // parser cannot tell.
    m_keyFlag = true;
    m_audioFresh = true;
}

void CKVPSStream::ReadPes(ByteView pes, uint32_t* timestamp)
{
    ByteReader in(pes);
    in.Skip(4); // the start code
    const uint16_t packetLength = in.U16BE();
    in.Skip(1); // the flags
    const uint32_t ptsDtsFlags = in.U8() >> 6;
    const uint8_t headerData = in.U8();
    if (!in.Ok())
        return;
    // A PTS takes five bytes of header data and a PTS with a DTS takes ten; with fewer, the
    // previous stamp stays.
    if ((ptsDtsFlags == 2 && headerData >= 5) || (ptsDtsFlags == 3 && headerData >= 10)) {
        ByteReader time(in.Rest());
        const uint8_t b0 = time.U8();
        const uint8_t b1 = time.U8();
        const uint8_t b2 = time.U8();
        const uint8_t b3 = time.U8();
        const uint8_t b4 = time.U8();
        if (time.Ok()) {
            // Each part of the stamp counts only when the marker bit after it is set.
            uint32_t stamp = 0;
            // The lowest bit of the 33-bit PTS is dropped so that the stamp fits 32 bits, which
            // makes it a 45 kHz count. A PTS of 90000 becomes 45000, and dividing by 45 gives 1000
            // ms.
            if (b0 & 1)
                stamp |= uint32_t(b0 & 0x0E) << 28 | uint32_t(b1) << 21;
            if (b2 & 1)
                stamp |= uint32_t(b2 & 0xFE) << 13 | uint32_t(b3) << 6;
            if (b4 & 1)
                stamp |= b4 >> 2;
            *timestamp = stamp;
        }
    }
    // The payload ends where the packet says, and never past the pack.
    ByteReader packet(pes.first(std::min<size_t>(pes.size(), 6u + packetLength)));
    packet.Skip(9u + headerData);
    if (const ByteView payload = packet.Rest(); !payload.empty())
        m_es.Append(payload.data(), uint32_t(payload.size()), kMaxPackBytes);
}

void CKVPSStream::Step(QZ_TIME* running, uint32_t* previous, uint32_t current)
{
    // A stamp below the previous one is taken as having run past the end of 32 bits.
    const uint32_t step = current >= *previous ? current - *previous : 0xFFFFFFFFu - *previous + current + 2;
    // The division drops the remainder and nothing carries it on: a step of 1500 ticks advances
    // the time by 33 ms and loses 15 ticks.
    AdvanceTime(running, step / 45);
    *previous = current;
}

uint32_t CKVPSStream::BuildFrameFromPack(const uint8_t* pack, uint32_t length, FrameInfo* frame)
{
    if (!pack || length == 0 || !frame)
        return UINT32_MAX;
    m_es.Clear();
    uint32_t kind = 0;
    const ByteView bytes(pack, length);
    // Only start codes are acted on: the walk goes from one to the next, and steps over a packet by its length.
    for (size_t at = 0; at < bytes.size();) {
        const ByteView rest = bytes.subspan(at);
        ByteReader unit(rest);
        const uint32_t code = unit.U32BE();
        const uint16_t packetLength = unit.U16BE();
        // When too few bytes are left for a length field, the step covers the rest and ends the
        // walk.
        const size_t step = unit.Ok() ? 6u + packetLength : rest.size();
        switch (code) {
        case kSystemHeaderCode:
        case kPrivateStream1Code:
        case kPaddingStreamCode:
        case kPrivateStream2Code: at += step; break;
        case kStreamMapCode:
            ReadMap(rest);
            at += step;
            break;
        case 0x000001C0:
            kind = kFrameAudio;
            ReadPes(rest, &m_audioStamp);
            m_keyFlag = false;
            at += step;
            break;
        case 0x000001E0:
            kind = kFrameVideo;
            ReadPes(rest, &m_videoStamp);
            at += step;
            break;
        // The pack header lands here too, as it has no length field. Searching from at + 1
        // guarantees progress.
        default: at = std::min(FindSyncCode(bytes, kAnyStartCode, at + 1), bytes.size()); break;
        }
    }
    frame->streamType = QZ_STREAM_KVPS;
    if (kind == kFrameVideo) {
        frame->frameType = kFrameVideo;
        frame->encodeType = VideoEncodeType(m_video.codec);
        frame->frameSeq = GetNextVideoSeq();
        frame->deinterlace = 2;
        // The writer repeats the map before predicted frames too: the codec's parser tells a key frame.
        int32_t picture = kPictureUndetermined;
        // The parser is replaced only when the encode type changes. The type is noted even if no
        // parser came of it, so creation is not tried again for each frame.
        if (frame->encodeType != m_parserEncodeType) {
            m_parser = CreateVideoParser(frame->encodeType == kEncodeH264 ? kEncodeH264B : frame->encodeType);
            m_parserEncodeType = frame->encodeType;
        }
        if (m_parser && !m_es.Empty())
            picture = m_parser->GetFrameType(m_es.Data(), m_es.Size());
        // The parser's answer comes first; m_keyFlag is consulted only when the picture type stays
        // undetermined.
        frame->subType = picture != kPictureUndetermined ? uint32_t(picture) : m_keyFlag ? kSubKey : kSubPredicted;
        m_keyFlag = false;
        frame->width = m_video.width;
        frame->height = m_video.height;
        // In a video record the rate is the quotient of two fields that describe the samples in a
        // sound record; a zero divisor gives 25.
        frame->frameRate = m_video.channels ? m_video.bitsPerSample / m_video.channels : 25;
        frame->timestamp = m_videoStamp / 45;
        // Equal stamps make the following step zero, so a key frame keeps the running date-time as
        // it stands.
        if (frame->subType == kSubKey)
            m_previousVideoStamp = m_videoStamp;
        Step(&m_videoTime, &m_previousVideoStamp, m_videoStamp);
        frame->time = m_videoTime;
        FillFrameInfo(frame);
    } else if (kind == kFrameAudio) {
        frame->frameType = kFrameAudio;
        frame->encodeType = m_audio.codec;
        frame->frameSeq = GetNextAudioSeq();
        frame->samplesPerSec = m_audio.sampleRate;
        frame->bitsPerSample = m_audio.bitsPerSample;
        frame->channels = m_audio.channels;
        frame->timestamp = m_audioStamp / 45;
        if (m_audioFresh) {
            m_previousAudioStamp = m_audioStamp; // the first frame after a map starts at its date-time
            m_audioFresh = false;
        }
        Step(&m_audioTime, &m_previousAudioStamp, m_audioStamp);
        frame->time = m_audioTime;
    }
    frame->bodyLength = frame->frameDataLength = m_es.Size();
    // The next pack refills m_es, so the body pointer handed out comes from m_copies.
    frame->body = frame->frameData = m_copies.Adopt(m_es);
    return 0;
}

} // namespace Korvel::Sievra
