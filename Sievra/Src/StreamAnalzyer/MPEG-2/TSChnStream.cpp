/*
 * Gathers the transport packets of one PID into whole frames and hands them to a sink. InputData()
 * and InputFileData() both lead to Input(). At a PES start it first delivers the gathered frame if
 * that is complete, then appends the new payload and moves the new stamp from m_newest to
 * m_current; other packets just append. That order matters, because m_buffer, m_current and the
 * positions have to describe the same frame when OutputFrame() reads them. Flush() delivers what
 * is left at the end of the input. ProbeFrameType() is a separate path that shares m_buffer and
 * m_newest but delivers nothing.
 */
#include "TSChnStream.h"

#include "EsParserFactory.h"
#include "Log.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kFrameReserve = 512000;

// The codecs whose pictures are cut by the parser; for others IsNewFrame() answers false, so
// Input() finds no place to end a frame.
bool HasParsedCodec(uint32_t encodeType)
{
    return encodeType == kEncodeH264B || encodeType == kEncodeMpeg4 || encodeType == kEncodeH265 ||
           encodeType == kEncodeMpeg2;
}

} // namespace

CTsChnStream::CTsChnStream(uint32_t program, uint32_t pid, uint32_t streamIndex)
    : m_pid(pid), m_streamIndex(streamIndex), m_program(program)
{
}

CTsChnStream::~CTsChnStream() = default;

// The sink and the copies are borrowed and have to outlive their use here. Sound gets no parser,
// so m_parser is null for it.
void CTsChnStream::CreateESParser(uint32_t frameType, uint32_t encodeType, IFrameCallBack* sink, CPayloadCopies* copies)
{
    m_sink = sink;
    m_copies = copies;
    m_frameType = frameType;
    m_encodeType = encodeType;
    // Room is taken ahead for 512000 bytes of a picture, or 32000 of sound.
    m_buffer.Reserve(frameType == kFrameVideo ? kFrameReserve : kFrameReserve / 16);
    if (frameType == kFrameVideo && !m_parser)
        m_parser = CreateVideoParser(encodeType);
}

// A repeated table with the same types changes nothing, so the frame in assembly survives it.
void CTsChnStream::Update(uint32_t frameType, uint32_t encodeType)
{
    if (frameType == m_frameType) {
        if (encodeType != m_encodeType) {
            if (frameType == kFrameVideo) {
                QZ_LOG(Platform::kLogWarn, "Video EncodeType %d changed to %d\n", m_encodeType, encodeType);
                // The bytes gathered so far are of the old codec, which the new parser could not
                // read.
                m_buffer.Clear();
                m_parser.reset();
            }
            m_encodeType = encodeType;
        }
    } else {
        QZ_LOG(Platform::kLogWarn, "Video FrameType %d changed to %d\n", m_frameType, frameType);
        m_buffer.Clear();
        m_parser.reset();
        m_frameType = frameType;
        m_encodeType = encodeType;
    }
    if (m_frameType == kFrameVideo && !m_parser)
        m_parser = CreateVideoParser(m_encodeType);
}

// Leaves both outputs untouched when the packet has no payload, so the caller sets them
// beforehand, as ProbeFrameType() does.
void CTsChnStream::GetPayload(const uint8_t* packet, const uint8_t** payload, uint32_t* length)
{
    const ByteView bytes = TsPayloadOf(packet);
    if (bytes.empty())
        return;
    *payload = bytes.data();
    *length = uint32_t(bytes.size());
}

bool CTsChnStream::DropOverlong()
{
    QZ_LOG(Platform::kLogWarn, "Frame of PID %d passes %d bytes, dropped\n", m_pid, kMaxTsFrameBytes);
    m_buffer.Clear();
    // What still arrives of the dropped frame must pass IsFrameStart() before it can go out as a
    // picture.
    m_firstPicture = m_frameInfoKnown = false;
    m_damaged = true;
    // False makes Append() fail, which Input() reports as kBufferNoData.
    return false;
}

// With 100 bytes left and 184 at hand it returns 100, and Append() drops the other 84. The count
// is then 0, so later packets of the PES add nothing.
uint32_t CTsChnStream::PastStatedLength()
{
    if (!m_pastLengthLogged)
        QZ_LOG(Platform::kLogWarn, "PID %d carries bytes past its PES's stated length, dropped\n", m_pid);
    // Holds until the next PES header clears it: one warning for each PES, not one for each
    // packet.
    m_pastLengthLogged = true;
    return m_soundLeft;
}

bool CTsChnStream::IsNewFrame(const uint8_t* data, uint32_t length)
{
    return m_parser && HasParsedCodec(m_parser->GetEncodeType()) && m_parser->IsNewFrame(data, length);
}

// Works out ten times the rate in 90 kHz ticks and rounds it: a step of 3600 gives 250, then 255 /
// 10 = 25; a step of 3003 gives 299, then 304 / 10 = 30. A PTS that does not rise, as with
// reordered pictures, keeps the last rate. A step above 180000 ticks, two seconds, gives 0, which
// counts as no rate.
void CTsChnStream::UpdatePtsRate()
{
    // A PES without a PTS states none: its 0 is no time to count from.
    if (m_newestTimed && m_currentTimed && m_newest.pts > m_current.pts)
        m_ptsRate = int32_t((900000 / (m_newest.pts - m_current.pts) + 5) / 10);
}

// Ends are inclusive, so adjoining packets merge: 0 to 187 followed by 188 to 375 becomes 0 to
// 375. A packet of another PID in between starts a new range.
void CTsChnStream::AddPosRange(uint64_t start, uint64_t end)
{
    if (!m_ranges.empty() && m_ranges.back().end + 1 == start) {
        m_ranges.back().end = end;
        return;
    }
    m_ranges.push_back({start, 0, end});
}

int32_t CTsChnStream::InputData(uint16_t pid, const uint8_t* packet, uint32_t length, const QZ_TIME* time,
                                uint64_t position)
{
    if (!packet || length != kTsPacketSize || pid != m_pid)
        return QZ_BAD_PARAMETER;
    return Input(packet, length, time, position, false, 0, 0);
}

int32_t CTsChnStream::InputFileData(uint16_t pid, const uint8_t* packet, uint32_t length, const QZ_TIME* time,
                                    uint64_t start, uint64_t end)
{
    if (!packet || length != kTsPacketSize || pid != m_pid)
        return QZ_BAD_PARAMETER;
    return Input(packet, length, time, 0, true, start, end);
}

int32_t CTsChnStream::Input(const uint8_t* packet, uint32_t, const QZ_TIME* time, uint64_t position, bool file,
                            uint64_t start, uint64_t end)
{
    const ByteView bytes = TsPayloadOf(packet);
    if (bytes.empty())
        return 0;
    const uint8_t* payload = bytes.data();
    const uint32_t length = uint32_t(bytes.size());
    // Without a time the last one given stays in force.
    if (time)
        m_time = *time;
    time = &m_time;
    // A unit start whose PES header cannot be read falls through and is handled as a continuation.
    if (ReadTsPacketHeader(packet).UnitStart() && ParsePESHeader(payload, length, &m_newest) == 0) {
        m_pesStarted = true;
        m_newestTimed = PesCarriesPts(payload, length);
        UpdatePtsRate();
        // A header may state more than this packet holds; the limit keeps length - header from
        // wrapping below zero.
        const uint32_t header = std::min(m_newest.headerLength, length);
        if (m_frameType == kFrameAudio) {
            // Bytes are still here when the last PES stated no length or fell short of it;
            // otherwise DeliverWholeSound() has emptied the buffer.
            if (!m_buffer.Empty()) {
                m_audioFrame = FrameInfo{};
                m_audioFrame.time = *time;
                OutputFrame(m_ptsRate, uint32_t(m_current.pts / 90), &m_audioFrame, file);
            }
            // Set after the delivery above, which still reports the position of the earlier frame.
            m_audioPosition = position;
            m_newFrame = true;
        } else {
            if (!m_firstPicture && m_parser && !m_buffer.Empty())
                m_firstPicture = m_parser->IsFrameStart(m_buffer.Data(), m_buffer.Size());
            // Tried again at each PES start until Parse() succeeds, since a picture spread over
            // several PES may not have its headers complete at first.
            if (m_firstPicture && !m_frameInfoKnown && !m_buffer.Empty() && m_parser) {
                m_videoFrame = FrameInfo{};
                m_videoFrame.subType = kSubUndetermined;
                if (m_parser->Parse(m_buffer.Data(), m_buffer.Size(), &m_videoFrame) == 0) {
                    m_videoFrame.subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
                    m_frameInfoKnown = true;
                }
            }
            m_newFrame = IsNewFrame(payload + header, length - header);
            // An MPEG-2 picture with the same PTS as the one in assembly does not end it; its
            // bytes join the same frame.
            if (m_firstPicture && m_newFrame && !m_buffer.Empty() &&
                (m_encodeType != kEncodeMpeg2 || m_newest.pts != m_current.pts)) {
                m_videoFrame.time = *time;
                OutputFrame(m_ptsRate, uint32_t(m_current.pts / 90), &m_videoFrame, file);
            }
            if (m_newFrame)
                m_videoPosition = position;
        }
        // Follows the delivery, which clears the ranges, so this packet counts towards the frame
        // it begins.
        if (file)
            AddPosRange(start, end);
        // Has to be set before Append(), which counts it down.
        m_soundLeft = m_frameType == kFrameAudio && m_newest.packetLength != 0 ? m_newest.payloadLength : kUnboundedPes;
        m_pastLengthLogged = false;
        const bool appended = Append(payload + header, length - header);
        // A frame that goes on keeps the stamp of the PES that began it.
        if (m_frameType == kFrameAudio || m_newFrame) {
            m_current = m_newest;
            m_currentTimed = m_newestTimed;
            m_newest = pesInfo{};
            m_newestTimed = false;
        }
        // Comes after m_current is updated, because the delivery stamps the sound from it. A short
        // PES that fits in one packet goes out within this same call.
        if (m_soundLeft == 0)
            DeliverWholeSound(file);
        return appended ? 0 : kBufferNoData;
    }
    // Bytes ahead of the first PES header have no stamp and no known start, so they are passed
    // over.
    if (!m_pesStarted)
        return 0;
    // A packet wholly past a delivered PES's length adds no range to the frame that comes next.
    if (file && m_soundLeft != 0)
        AddPosRange(start, end);
    const bool appended = Append(payload, length);
    if (m_soundLeft == 0)
        DeliverWholeSound(file);
    return appended ? 0 : kBufferNoData;
}

void CTsChnStream::DeliverWholeSound(bool file)
{
    // Packets past the stated length come here again with the count still at 0; the empty buffer
    // keeps the sound from going out twice.
    if (m_buffer.Empty())
        return;
    m_audioFrame = FrameInfo{};
    m_audioFrame.time = m_time;
    OutputFrame(m_ptsRate, uint32_t(m_current.pts / 90), &m_audioFrame, file);
}

void CTsChnStream::FillAudio(FrameInfo* frame)
{
    // Codecs without a case below keep these defaults of 16 kHz mono at 16 bits.
    frame->frameType = kFrameAudio;
    frame->channels = 1;
    frame->bitsPerSample = 16;
    frame->samplesPerSec = 16000;
    frame->bitsPerSec = 16000;
    const uint8_t* data = m_buffer.Data();
    const uint32_t size = m_buffer.Size();
    switch (m_encodeType) {
    case kEncodeG711A:
    case kEncodeG711U: frame->samplesPerSec = 8000; break;
    case kEncodeAac: m_audioHeaders.TakeAac(ByteView(data, size), frame); break;
    case kEncodeMpegAudio:
        if (size > 0)
            m_audioHeaders.TakeMpegAudioOrAac(ByteView(data, size), frame);
        break;
    default: break;
    }
}

// A missing PTS is passed as nothing rather than as 0, which the clock could not tell from a real
// time.
uint32_t CTsChnStream::SoundStamp(const FrameInfo& frame)
{
    const std::optional<uint64_t> pts = m_currentTimed ? std::optional(m_current.pts) : std::nullopt;
    return m_soundClock.Stamp(pts, frame);
}

// A PTS of 90000 gives 1000 ms; an untimed picture after it at 25 frames a second gets 1040. Each
// call moves the last stamp on, so it is made once for a picture. A 33-bit PTS divided by 90 fits
// in 32 bits.
uint32_t CTsChnStream::PictureStamp(const FrameInfo& frame)
{
    // H.264 and H.265 senders leave the PTS out of some pictures' PES: such a picture follows the last by a frame.
    if (!m_currentTimed && m_lastPictureMs && frame.frameRate > 0)
        m_lastPictureMs = *m_lastPictureMs + 1000 / frame.frameRate;
    else
        m_lastPictureMs = uint32_t(m_current.pts / 90);
    return *m_lastPictureMs;
}

void CTsChnStream::Emit(FrameInfo* frame, uint64_t position)
{
    // The mark goes with one frame and is then spent, even when there is no sink.
    if (m_damaged) {
        frame->valid = kFrameDamagedPes;
        m_damaged = false;
    }
    if (!m_sink)
        return;
    if (m_copies) {
        const uint8_t* kept = m_copies->Adopt(m_buffer);
        // The frame must point at the kept bytes, as the caller clears m_buffer right after this.
        frame->body = frame->frameData = kept;
    }
    m_sink->OnFrame(frame, nullptr, position);
}

void CTsChnStream::OutputFrame(int32_t rate, uint32_t timestamp, FrameInfo* frame, bool file)
{
    frame->streamType = QZ_STREAM_TS;
    frame->body = frame->frameData = m_buffer.Data();
    frame->bodyLength = frame->frameDataLength = m_buffer.Size();
    frame->timestamp = timestamp;
    frame->programNumber = uint16_t(m_program);
    frame->encodeType = m_encodeType;
    if (m_frameType == kFrameAudio) {
        FillAudio(frame);
        // Replaces the plain PTS stamp, and needs the sound parameters that FillAudio() has just
        // set.
        frame->timestamp = SoundStamp(*frame);
        Emit(frame, m_audioPosition);
    } else {
        frame->frameType = kFrameVideo;
        // The parser's rate goes first here, then the one from the PTS, then 25, so PictureStamp()
        // has a rate to count with.
        if (rate > 0 && frame->frameRate < 1)
            frame->frameRate = uint32_t(rate);
        if (frame->frameRate == 0)
            frame->frameRate = 25;
        frame->timestamp = PictureStamp(*frame);
        frame->deinterlace = 2;
        if (frame->subType == kSubKey)
            m_keySeen = true;
        // Pictures ahead of the first key frame cannot be decoded without it and are discarded.
        if (m_keySeen) {
            FillFrameInfo(frame);
            frame->currentChannel = uint8_t(m_streamIndex);
            Emit(frame, m_videoPosition);
        } else {
            // The damage belonged to the discarded picture and must not mark the next one.
            m_damaged = false;
        }
        m_firstPicture = m_frameInfoKnown = false;
    }
    // Cleared after Emit(), since without copies the frame points into this buffer. The ranges
    // likewise last through the callback, where GetPosRanges() can read them.
    m_buffer.Clear();
    if (file)
        ClearPosRanges();
}

// Delivers the rest without waiting for a new picture or a key frame. An empty buffer yields no
// frame.
int32_t CTsChnStream::Flush()
{
    if (m_buffer.Empty())
        return 0;
    FrameInfo frame{};
    frame.streamType = QZ_STREAM_TS;
    frame.body = frame.frameData = m_buffer.Data();
    frame.bodyLength = frame.frameDataLength = m_buffer.Size();
    frame.timestamp = uint32_t(m_current.pts / 90);
    frame.time = m_time;
    frame.programNumber = uint16_t(m_program);
    frame.encodeType = m_encodeType;
    if (m_frameType == kFrameAudio) {
        FillAudio(&frame);
        frame.timestamp = SoundStamp(frame);
        Emit(&frame, m_audioPosition);
    } else {
        frame.frameType = kFrameVideo;
        frame.deinterlace = 2;
        frame.subType = kSubUndetermined;
        frame.currentChannel = uint8_t(m_streamIndex);
        if (m_parser) {
            m_parser->Parse(m_buffer.Data(), m_buffer.Size(), &frame);
            if (frame.frameRate == 0)
                frame.frameRate = 25;
            frame.subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
            frame.encodeType = m_parser->GetEncodeType();
            // Unlike in OutputFrame(), a rate measured from the PTS replaces the parser's.
            if (m_ptsRate > 0)
                frame.frameRate = uint32_t(m_ptsRate);
        }
        if (frame.frameRate == 0)
            frame.frameRate = 25;
        frame.timestamp = PictureStamp(frame);
        // Whatever Parse() wrote to these fields, the frame spans the whole buffer.
        frame.body = frame.frameData = m_buffer.Data();
        frame.bodyLength = frame.frameDataLength = m_buffer.Size();
        FillFrameInfo(&frame);
        Emit(&frame, m_videoPosition);
        m_firstPicture = m_frameInfoKnown = false;
    }
    m_buffer.Clear();
    return 0;
}

void CTsChnStream::Reset()
{
    m_buffer.Clear();
    // After a seek the last stamps are no place to count untimed frames from.
    m_soundClock.Reset();
    m_lastPictureMs.reset();
    // The count left from a PES broken off would otherwise trim the bytes that come next or
    // deliver them too early.
    m_soundLeft = kUnboundedPes;
    m_videoPosition = m_audioPosition = 0;
    m_firstPicture = false;
    m_frameInfoKnown = false;
    m_damaged = false;
}

int32_t CTsChnStream::ProbeFrameType(uint16_t pid, const uint8_t* packet, uint32_t length, uint32_t* subType)
{
    // Set ahead of the checks, so a refused packet also reads as undetermined.
    if (subType)
        *subType = kSubUndetermined;
    if (!packet || length != kTsPacketSize || pid != m_pid || !subType)
        return QZ_BAD_PARAMETER;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    GetPayload(packet, &payload, &size);
    if (!payload || size == 0)
        return 0;
    const bool start = ReadTsPacketHeader(packet).UnitStart();
    if (start && ParsePESHeader(payload, size, &m_newest) == 0) {
        if (m_frameType != kFrameVideo || !m_parser)
            return 0;
        // Judged before the new payload is appended, so the answer concerns the earlier bytes
        // alone.
        if (!m_buffer.Empty())
            *subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
        // Once the kind is known the buffer is emptied and this packet's payload is not kept;
        // otherwise it is appended whole, PES header included, and the search goes on.
        if (*subType != kSubUndetermined) {
            m_buffer.Clear();
            return 0;
        }
        return Append(payload, size) ? 0 : kBufferNoData;
    }
    if (!m_pesStarted || (!start && m_buffer.Empty()))
        return 0;
    return Append(payload, size) ? 0 : kBufferNoData;
}

} // namespace Korvel::Sievra
