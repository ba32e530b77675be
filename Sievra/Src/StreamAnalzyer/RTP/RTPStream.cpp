/*
 * Turns single RTP packets into whole frames for a sink. ParseData picks the video or audio
 * container by payload type; its InputPacket checks the header, starts or continues the buffer in
 * m_payload and adds the payload in elementary-stream form. Video frames go out from OnMarker when
 * the marker bit arrives, audio frames from BuildFrame after each accepted packet. Both derive a
 * millisecond clock from the RTP time stamps, measured from the last delivered frame. SetParam
 * creates the containers, so the encode types must be set before packets can be taken.
 */
#include "RTPStream.h"

#include "StreamAnalzyer/MPEG-2/EsParserFactory.h"
#include "common/Adts.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Korvel::Sievra {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Decides whether SetParam creates a video container; for a type outside this list there is none,
// and ParseData answers video packets with 6.
bool IsVideoEncode(uint32_t type)
{
    return type == 2 || type == 4 || type == 8 || type == 9 || type == 12;
}
bool IsAudioEncode(uint32_t type)
{
    return (type >= 7 && type <= 16) || type == 22 || (type >= 25 && type <= 33) || type == 48;
}

/// The ADTS sampling-frequency index of a rate; a rate outside the table takes the index of 8000 Hz.
uint32_t AdtsRateIndex(uint32_t rate)
{
    return AacSampleRateIndex(rate).value_or(11);
}

} // namespace

// Nothing about sequence or time stamp is stored until the whole header has been accepted, so a
// refused packet leaves the tracking as it was. On success m_headerLength and m_payloadLength
// locate a payload of at least one byte, which the Append methods rely on.
bool CRTPMediaContainer::ParseHeader(const uint8_t* data, uint32_t size, uint32_t media)
{
    const ByteView packet(data, size);
    ByteReader in(packet);
    const uint8_t first = in.U8(); // version, padding, extension, contributing source count
    in.U8();                       // marker, payload type
    const uint16_t sequenceNumber = in.U16BE();
    const uint32_t timestamp = in.U32BE();
    in.Skip(4); // the synchronisation source
    if (!in.Ok() || (first >> 6) != 2)
        return false;
    in.Skip(4u * (first & 0x0F)); // the contributing sources
    m_extensionLength = 0;
    m_paddingLength = 0;
    if (first & 0x10) {
        in.Skip(2); // the profile
        const uint32_t words = in.U16BE();
        if (!in.Ok())
            return false;
        // The count is in 32-bit words and leaves out the extension's own 4-byte header: 2 words
        // give 12 bytes, and with no contributing sources the payload then starts at 24.
        m_extensionLength = 4 * words + 4;
        in.Skip(4 * words);
    }
    // The last byte of the packet holds the number of padding bytes, itself included.
    if (first & 0x20)
        m_paddingLength = ByteReader(packet.last(1)).U8();
    // The payload lies between the header and the padding, and holds at least a byte.
    if (!in.Ok() || m_paddingLength >= in.Remaining())
        return false;
    m_headerLength = uint32_t(in.Position());
    m_payloadLength = uint32_t(in.Remaining()) - m_paddingLength;

    uint32_t& sequence = media == kRtpVideo ? m_videoSequence : m_audioSequence;
    (media == kRtpVideo ? m_videoTimestamp : m_audioTimestamp) = timestamp;
    m_previousSequence = sequence;
    sequence = sequenceNumber;
    // The 16-bit cast lets the step from 65535 to 0 count as 1. A repeated or late packet counts
    // as a loss too, since its step is not 1. The flag stays set until OnMarker or BuildFrame
    // drops the frame.
    if (discard && m_previousSequence != 0 && uint16_t(sequence - m_previousSequence) != 1)
        m_lost = true;
    CopyBytes(m_header, packet.first(sizeof m_header));
    return true;
}

// Runs before each payload is added. While m_newFrame is false the packet continues the frame in
// the buffer; otherwise the buffer is emptied and reused, which ends the life of the bytes the
// last delivered frame pointed to.
void CRTPMediaContainer::StartFrameIfNew()
{
    if (!m_newFrame && m_payload)
        return;
    if (!m_payload)
        m_payload = std::make_unique<CLinearBuffer>();
    m_payload->Clear();
    m_overflow = false;
    m_newFrame = false;
}

void CRTPMediaContainer::DropFrame()
{
    m_payload.reset();
    m_newFrame = true;
}

// Bytes past the limit empty the buffer and set m_overflow, which turns further calls into no-ops
// until StartFrameIfNew clears it. The frame's end still arrives as usual, and the flag makes it a
// drop instead of a delivery of the tail.
void CRTPMediaContainer::Append(const uint8_t* data, uint32_t length)
{
    if (m_overflow || length == 0)
        return;
    // The sum is taken in 64 bits so that a large length cannot wrap below the limit.
    if (uint64_t(m_payload->Size()) + length > kMaxFrameSize || m_payload->Append(data, length) != kBufferOk) {
        // The marker was lost for good: give the frame up and keep memory bounded.
        m_payload->Clear();
        m_overflow = true;
    }
}

void CRTPMediaContainer::AppendBehind(ByteView payload, size_t header)
{
    if (payload.size() > header)
        Append(payload.subspan(header));
}

// RTP carries the units without separators, so each one gets an Annex B start code for the parser
// to find it by.
void CRTPMediaContainer::AppendStartCode()
{
    Append(kStartCode, 4);
}

bool CRTPVideoContainer::InputPacket(const uint8_t* data, uint32_t size, uint32_t media)
{
    if (!ParseHeader(data, size, media)) {
        DropFrame();
        return false;
    }
    StartFrameIfNew();
    const ByteView payload(data + m_headerLength, m_payloadLength);
    if (IsH264(m_encodeType))
        AppendH264(payload);
    else if (m_encodeType == kEncodeH265)
        AppendH265(payload);
    else if (m_encodeType == kEncodeMpeg2)
        AppendBehind(payload, 4); // the video-specific header
    return true;
}

// Rebuilds the byte stream from the three packet forms handled here: a fragment (28), an aggregate
// (24) or, for other types, one unit as it stands. Each form also records whether a slice went by,
// because OnMarker holds the frame back without one.
void CRTPVideoContainer::AppendH264(ByteView payload)
{
    ByteReader in(payload);
    const uint8_t indicator = in.U8();
    const uint32_t type = indicator & 0x1F;
    // Types 1 and 5 are the coded slices of a non-IDR and an IDR picture.
    const auto noteSlice = [this](uint32_t nal) {
        if (nal == 1 || nal == 5)
            m_sliceSeen = true;
    };
    if (type == 28) {
        const uint8_t fragment = in.U8(); // start, end, reserved, the unit's type
        if (!in.Ok())
            return;
        if (fragment & 0x80) {
            // The unit's own header byte is not sent in fragments. Its top three bits come from
            // the indicator and its type from the fragment header: 0x7C and 0x85 give 0x65, an IDR
            // slice.
            const uint8_t header = uint8_t((indicator & 0xE0) | (fragment & 0x1F));
            AppendStartCode();
            Append(&header, 1);
            noteSlice(header & 0x1F);
        }
        // Later fragments continue the same unit, so they are added with no start code or header.
        Append(in.Rest());
        return;
    }
    if (type == 24) {
        // Aggregation: 16-bit sizes, each followed by one unit.
        while (in.Remaining() >= 2) {
            const uint32_t length = in.U16BE();
            const ByteView unit = in.Take(length);
            // An empty unit or a size that runs past the payload ends the walk; the units already
            // added stay in the frame.
            if (length == 0 || !in.Ok())
                break;
            noteSlice(ByteReader(unit).U8() & 0x1F);
            AppendStartCode();
            Append(unit);
        }
        return;
    }
    noteSlice(type);
    AppendStartCode();
    Append(payload);
}

// Works as AppendH264 does, but with the two-byte unit header of H.265 and without noting slices,
// since OnMarker asks for them only with H.264.
void CRTPVideoContainer::AppendH265(ByteView payload)
{
    ByteReader in(payload);
    const uint16_t header = in.U16BE(); // forbidden bit, type, layer, temporal ID
    if (!in.Ok())
        return;
    const uint32_t type = (header >> 9) & 0x3F;
    if (type == 49) {
        const uint8_t fragment = in.U8(); // start, end, the unit's type
        const ByteView rest = in.Rest();
        if (!in.Ok() || rest.empty())
            return;
        if (fragment & 0x80) {
            // Puts the real type in place of 49 and keeps the forbidden bit, layer and temporal
            // ID. Header 0x6201 with fragment byte 0x93 gives 0x26 0x01, a unit of type 19.
            const uint8_t unitHeader[2] = {uint8_t(((header >> 8) & 0x81) | ((fragment & 0x3F) << 1)), uint8_t(header)};
            AppendStartCode();
            Append(unitHeader, 2);
        }
        Append(rest);
        return;
    }
    if (type == 48) {
        // Aggregation: 16-bit sizes, each followed by one unit.
        while (in.Remaining() >= 2) {
            const uint32_t length = in.U16BE();
            const ByteView unit = in.Take(length);
            if (length == 0 || !in.Ok())
                break;
            AppendStartCode();
            Append(unit);
        }
        return;
    }
    // Types 48 and 49 were handled above; the rest from 50 up are not plain units of the stream
    // and are left out.
    if (type >= 50)
        return;
    AppendStartCode();
    Append(payload);
}

// Ends the frame at a packet with the marker bit. The parser is created on the first call and
// kept, so it can carry what it learned from one frame to the next.
bool CRTPVideoContainer::OnMarker()
{
    if (!m_parser) {
        m_parser = CreateVideoParser(m_encodeType);
        if (!m_parser)
            return false;
    }
    // Returning with m_newFrame still false keeps the buffer, so the next packet is added behind
    // these units and they travel with the picture they belong to.
    if (IsH264(m_encodeType) && !m_sliceSeen)
        return true; // parameter sets and SEI open the next frame
    if (!m_payload)
        return false;
    // Dropped frames are counted too, so frameSeq shows a gap and the clock below can tell how
    // many frames its step spans.
    ++m_frameCounter;
    if ((discard && m_lost) || m_overflow || m_payload->Size() == 0) {
        m_lost = false;
        m_sliceSeen = false;
        m_newFrame = true;
        return true;
    }

    FrameInfo frame{};
    frame.frameType = kFrameVideo;
    frame.streamType = QZ_STREAM_RTP;
    // The frame points into m_payload without a copy. A sink that needs the bytes after the
    // callback must copy them, as the next frame reuses the buffer.
    frame.body = frame.frameData = m_payload->Data();
    frame.bodyLength = frame.frameDataLength = m_payload->Size();
    m_parser->Parse(frame.body, frame.bodyLength, &frame);
    // This value only goes into CalcFrameRate with the frame; the rate that is delivered is chosen
    // after it.
    if (frame.frameRate == 0)
        frame.frameRate = 25;
    frame.subType = uint32_t(m_parser->GetFrameType(frame.body, frame.bodyLength));
    frame.encodeType = m_parser->GetEncodeType();
    frame.currentChannel = uint8_t(channelId);
    frame.totalChannels = uint8_t(channelCount);
    frame.frameSeq = m_frameCounter;

    // The first delivered frame has time 0; later ones add the step from the last delivered time
    // stamp.
    if (delivered != 0) {
        int32_t d = int32_t(m_videoTimestamp - m_lastTimestamp);
        // A smaller time stamp is either a wrap of the 32-bit counter or a step back. It counts as
        // a wrap when at most two frames have passed and the forward distance is within 900000
        // ticks, 10 seconds: from 4294966396 to 2700 is 3600 ticks forward, or 40 ms.
        if (m_videoTimestamp < m_lastTimestamp) {
            const uint32_t advanced = m_frameCounter - m_lastCounter;
            const uint32_t forward = m_videoTimestamp - m_lastTimestamp;
            d = ((advanced == 1 || advanced == 2) && forward <= 900000) ? int32_t(forward) : int32_t(forward - 1);
        }
        // A step back further than the clock has run stops at 0 instead of wrapping the unsigned
        // value.
        m_ticks = d < 0 && uint64_t(-int64_t(d)) > m_ticks ? 0 : uint64_t(int64_t(m_ticks) + d);
    }
    // Dividing the running total spreads the rounding: steps of 3003 ticks give 33, 66 and 100 ms.
    frame.timestamp = uint32_t(m_ticks / 90);
    frame.deinterlace = frame.deinterlace == 0 ? 2 : 0;
    const float estimate = m_rate.CalcFrameRate(&frame);
    // The measured rate comes first, rounded to the nearest integer, then the caller's
    // "rtp_frame_rate", then 25.
    frame.frameRate = estimate > 0 ? uint32_t(estimate + 0.5f) : (frameRate ? frameRate : 25);

    if (sink) {
        sink->OnFrame(&frame, nullptr, 0);
        ++delivered;
        m_lastTime = frame.timestamp;
        m_lastTimestamp = m_videoTimestamp;
        m_lastCounter = m_frameCounter;
    }
    m_sliceSeen = false;
    m_newFrame = true;
    return true;
}

bool CRTPAudioContainer::InputPacket(const uint8_t* data, uint32_t size, uint32_t media)
{
    if (!ParseHeader(data, size, media)) {
        DropFrame();
        return false;
    }
    StartFrameIfNew();
    const ByteView payload(data + m_headerLength, m_payloadLength);
    // The buffer is not always empty here, as BuildFrame may have left half a PCM sample in it.
    // Clearing the lengths only with an empty buffer keeps m_units in step with its contents.
    if (m_payload->Size() == 0)
        m_units.clear();
    if (m_encodeType == kEncodeAac)
        AppendAacUnits(payload);
    else if (m_encodeType == kEncodeMpegAudio)
        AppendBehind(payload, 4); // the MPEG audio-specific header
    else
        Append(payload);
    return true;
}

// Raw AAC units carry no rate, channels or length, so these are written into a header of 7 bytes.
// For 44100 Hz (index 4), 2 channels and a 200-byte unit the length is 207 and the bytes are FF F1
// 50 80 19 FF FC.
void CRTPAudioContainer::AppendAdtsFrame(ByteView unit)
{
    const uint32_t frameLength = uint32_t(kAdtsHeaderSize + unit.size());
    const uint32_t index = AdtsRateIndex(sampleRate);
    const uint32_t ch = m_channels;
    // AAC LC, no CRC, buffer fullness 0x7FF (variable rate), one raw data block.
    const uint8_t adts[kAdtsHeaderSize] = {0xFF,
                                           0xF1,
                                           uint8_t((index << 2) | 0x40 | ((ch & 7) >> 2)),
                                           uint8_t(((ch & 3) << 6) | ((frameLength >> 11) & 3)),
                                           uint8_t((frameLength >> 3) & 0xFF),
                                           uint8_t(((frameLength & 7) << 5) | 0x1F),
                                           0xFC};
    Append(adts, kAdtsHeaderSize);
    Append(unit);
    m_units.push_back(frameLength);
}

void CRTPAudioContainer::AppendAacUnits(ByteView payload)
{
    if (payload.size() <= 4)
        return;
    // The AU-header section: its length in bits, then per access unit a 13-bit size and a 3-bit index (the
    // high-bit-rate mode every common sender uses); the units follow in order.
    ByteReader in(payload);
    const uint32_t headerBits = in.U16BE();
    const uint32_t count = headerBits / 16;
    const ByteView headers = in.Take(2 * count);
    const ByteView units = in.Rest();
    // A header section that is longer than the payload fails the reader and falls back to a single
    // unit.
    bool several = headerBits % 16 == 0 && count > 1 && in.Ok();
    if (several) {
        uint64_t total = 0;
        for (ByteReader sizes(headers); sizes.Remaining() != 0;)
            total += sizes.U16BE() >> 3;
        // The sizes must fill the rest of the payload exactly, so the second pass cannot run
        // short. With a length of 32 bits, headers 0x0640 and 0x0660 mean units of 200 and 204
        // bytes, and 404 bytes must follow.
        several = total == units.size();
    }
    if (!several) {
        // One unit, or a section this reading does not add up: the bytes behind one header are the frame.
        AppendAdtsFrame(payload.subspan(4));
        return;
    }
    ByteReader sizes(headers);
    ByteReader data(units);
    while (sizes.Remaining() != 0)
        AppendAdtsFrame(data.Take(sizes.U16BE() >> 3));
}

// Keeps the clock in whole milliseconds without drift; rate must not be 0. For 1024 samples at
// 44100 Hz, 1024000 / 44100 adds 23 ms and carries 9700; after four such steps the carry makes the
// fifth add 24.
void CRTPAudioContainer::Advance(uint64_t units, uint32_t rate)
{
    // The remainder is counted in fractions of 1/rate ms and means nothing at another rate, so a
    // change discards it.
    if (rate != m_remainderRate) {
        m_remainder = 0;
        m_remainderRate = rate;
    }
    const uint64_t total = units * 1000 + m_remainder;
    m_clock += total / rate;
    m_remainder = total % rate;
}

// Delivers what InputPacket left in the buffer. False means there is nothing to deliver yet; true
// means the frame was delivered or dropped and the next packet starts a new one.
bool CRTPAudioContainer::BuildFrame(uint32_t rate, uint32_t channels)
{
    if (!m_payload)
        return false;
    ++m_frameCounter;
    if ((discard && m_lost) || m_overflow) {
        m_lost = false;
        m_newFrame = true;
        return true;
    }
    // m_newFrame stays false here, so StartFrameIfNew keeps the odd byte and its other half lands
    // right behind it.
    if (m_encodeType == kEncodePcm16 && (m_payload->Size() & 1))
        return false; // the rest of the sample comes with the next packet
    if (m_payload->Size() == 0) {
        m_newFrame = true;
        return true;
    }

    FrameInfo frame{};
    frame.frameType = kFrameAudio;
    frame.streamType = QZ_STREAM_RTP;
    frame.body = frame.frameData = m_payload->Data();
    frame.bodyLength = frame.frameDataLength = m_payload->Size();
    frame.encodeType = m_encodeType;
    frame.totalChannels = uint8_t(channelCount);
    frame.currentChannel = uint8_t(channelId);
    frame.samplesPerSec = rate;
    frame.channels = channels;
    frame.bitsPerSample = m_encodeType == kEncodePcm8 ? 8 : 16;
    frame.frameSeq = m_frameCounter;

    if (delivered != 0) {
        const uint32_t d = m_audioTimestamp >= m_lastTimestamp ? m_audioTimestamp - m_lastTimestamp
                                                               : m_audioTimestamp - m_lastTimestamp - 1;
        const uint64_t advanced = m_frameCounter - m_lastCounter;
        if (rate == 0) {
            m_clock = 0;
            m_remainder = 0;
        } else if (advanced == 1 || advanced == 2) {
            // Tests whether the time stamps really run at the sample rate. If a 1024-sample frame
            // lasts 23.2 ms at 44100 Hz, a step of 1024 fits; a step of 2090 would be 47.4 ms, too
            // long for one frame, so it is read as 90 kHz ticks, about 23 ms.
            const double step = double(d) * 1000 / rate;
            // The step spans the frames before this one, so packets of changing size are judged by the
            // longer of the last and this one.
            const double duration = std::max(m_duration.GetAudioFrameDuration(&frame), m_lastDuration);
            // With an unknown duration there is nothing to compare with, and the sample rate is
            // taken. The half millisecond allows for rounding.
            if (duration == 0 || step <= duration * double(advanced) + 0.5) {
                Advance(d, rate);
            } else {
                Advance(d, 90000);
                m_clock90k = true;
            }
        } else {
            // After more than two frames a long step may just be the gap, so it is not judged; the
            // 90 kHz finding, which stays once made, decides.
            Advance(d, m_clock90k ? 90000 : rate);
        }
    }
    frame.timestamp = uint32_t(m_clock);

    // RTP sends 16-bit samples with the high byte first; the swap in place makes 12 34 into 34 12.
    // It happens once per frame, because the buffer is finished after this point.
    if (m_encodeType == kEncodePcm16) {
        uint8_t* bytes = m_payload->Data();
        for (uint32_t i = 0; i + 1 < m_payload->Size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    }
    m_lastDuration = m_duration.GetAudioFrameDuration(&frame);
    if (sink) {
        if (m_units.size() > 1)
            DeliverUnits(frame);
        else
            sink->OnFrame(&frame, nullptr, 0);
        m_lastTime = frame.timestamp;
        m_lastTimestamp = m_audioTimestamp;
        m_lastCounter = m_frameCounter;
        ++delivered;
    }
    m_newFrame = true;
    return true;
}

// Walks the buffer by the lengths in m_units, which add up to its size. The units share the
// packet's frameSeq and other fields and differ in bytes and time stamp.
void CRTPAudioContainer::DeliverUnits(const FrameInfo& packet)
{
    // The packet's time stamp is that of its first unit; each further unit is one frame's samples later.
    const uint32_t rate = packet.samplesPerSec;
    uint32_t offset = 0;
    for (size_t i = 0; i < m_units.size(); ++i) {
        FrameInfo frame = packet;
        frame.body = frame.frameData = packet.body + offset;
        frame.bodyLength = frame.frameDataLength = m_units[i];
        if (rate != 0) {
            // A remainder kept at another rate, such as 90000, cannot be added to sample counts
            // and is left out.
            const uint64_t carried = m_remainderRate == rate ? m_remainder : 0;
            // m_clock itself is not moved, since the next packet's RTP time stamp advances it.
            // With the clock at 1000, a carry of 9700 and 44100 Hz, three units get 1000, 1023 and
            // 1046.
            frame.timestamp = uint32_t(m_clock + (carried + i * uint64_t(kAacSamplesPerFrame) * 1000) / rate);
        }
        sink->OnFrame(&frame, nullptr, 0);
        offset += m_units[i];
    }
}

// Takes the whole buffer as one packet and returns 6 when it is refused: too short, wrong version,
// unknown payload type, no container or a bad header. What OnMarker and BuildFrame return does not
// reach the caller.
uint32_t CRTPStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer)
        return QZ_BAD_PARAMETER;
    const uint32_t size = buffer->GetSize();
    const uint8_t* packet = size >= 12 ? buffer->GetData(0, size) : nullptr;
    ByteReader in(packet ? ByteView(packet, size) : ByteView());
    const uint8_t first = in.U8();  // the version in the top two bits
    const uint8_t second = in.U8(); // marker, payload type
    uint32_t result = 0;
    if (!packet || (first >> 6) != 2) {
        result = 6;
    } else {
        const uint32_t payloadType = second & 0x7F;
        const bool marker = second & 0x80;
        if (payloadType != m_videoPayloadType && payloadType != m_audioPayloadType) {
            // Payload type 0 goes to audio even when the video type has the same value. When both
            // are set to the same other number, the packet goes to video.
            result = 6;
        } else if (payloadType == 0 || (payloadType == m_audioPayloadType && payloadType != m_videoPayloadType)) {
            if (!m_audio) {
                result = 6;
            } else {
                // Rate and channels are handed over with each packet, so they may be set before or
                // after the audio encode type.
                m_audio->sink = sink;
                m_audio->sampleRate = m_audioSampleRate;
                m_audio->SetChannels(m_audioChannels);
                if (!m_audio->InputPacket(packet, size, kRtpAudio))
                    result = 6;
                else if (m_audio->frameReady || marker)
                    m_audio->BuildFrame(m_audioSampleRate, m_audioChannels);
            }
        } else if (!m_video) {
            result = 6;
        } else {
            m_video->sink = sink;
            if (!m_video->InputPacket(packet, size, kRtpVideo))
                result = 6;
            else if (marker)
                m_video->OnMarker();
        }
    }
    // One packet a call: nothing is kept for the next.
    buffer->ClearFront(size);
    return result;
}

// Payload types, audio rate and audio channels are stored in the stream and may come in any order.
// The channel count and ID, discard flag, deinterlace and frame rate live in the containers: set
// before the encode type they are lost. Unknown names are ignored, and the result is true in each
// case.
bool CRTPStream::SetParam(const char* name, int32_t value)
{
    if (!name)
        return true;
    const std::string_view key(name);
    const uint32_t v = uint32_t(value);
    const auto each = [this](auto apply) {
        if (m_video)
            apply(static_cast<CRTPMediaContainer&>(*m_video));
        if (m_audio)
            apply(static_cast<CRTPMediaContainer&>(*m_audio));
    };
    if (key == "rtp_payload_type") {
        m_videoPayloadType = v;
    } else if (key == "rtp_encode_type") {
        m_videoEncodeType = v;
        // Setting the type again, even to the same value, starts over with a new container: the
        // partial frame, the clock and the settings kept in the old one are gone.
        m_video.reset();
        if (IsVideoEncode(v))
            m_video = std::make_unique<CRTPVideoContainer>(v);
    } else if (key == "rtp_audio_payload_type") {
        m_audioPayloadType = v;
    } else if (key == "rtp_audio_encode_type") {
        m_audioEncodeType = v;
        m_audio.reset();
        if (IsAudioEncode(v))
            m_audio = std::make_unique<CRTPAudioContainer>(v);
    } else if (key == "rtp_audio_sample") {
        m_audioSampleRate = v;
    } else if (key == "rtp_audio_channels") {
        m_audioChannels = v;
    } else if (key == "rtp_channel_count") {
        each([v](CRTPMediaContainer& c) { c.channelCount = v; });
    } else if (key == "rtp_channel_id") {
        each([v](CRTPMediaContainer& c) { c.channelId = v; });
    } else if (key == "rtp_discard_flag") {
        each([v](CRTPMediaContainer& c) { c.discard = v != 0; });
    } else if (key == "rtp_deinter_lace") {
        if (m_video)
            m_video->deinterlace = v;
    } else if (key == "rtp_frame_rate") {
        if (m_video)
            m_video->frameRate = v;
    }
    return true;
}

// The result is true even when nothing was written: with an unknown name, or a setting whose
// container does not exist, *value keeps what the caller put there.
bool CRTPStream::GetParam(const char* name, int32_t* value)
{
    if (!name || !value)
        return true;
    const std::string_view key(name);
    // SetParam writes the shared settings to both containers, but one created later has its
    // defaults; the video container's values are reported when there is one.
    CRTPMediaContainer* any = m_video ? static_cast<CRTPMediaContainer*>(m_video.get()) : m_audio.get();
    if (key == "rtp_payload_type")
        *value = int32_t(m_videoPayloadType);
    else if (key == "rtp_encode_type")
        *value = int32_t(m_videoEncodeType);
    else if (key == "rtp_audio_payload_type")
        *value = int32_t(m_audioPayloadType);
    else if (key == "rtp_audio_encode_type")
        *value = int32_t(m_audioEncodeType);
    else if (key == "rtp_audio_sample")
        *value = int32_t(m_audioSampleRate);
    else if (key == "rtp_audio_channels")
        *value = int32_t(m_audioChannels);
    else if (key == "rtp_channel_count" && any)
        *value = int32_t(any->channelCount);
    else if (key == "rtp_channel_id" && any)
        *value = int32_t(any->channelId);
    else if (key == "rtp_discard_flag" && any)
        *value = any->discard ? 1 : 0;
    else if (key == "rtp_deinter_lace" && m_video)
        *value = int32_t(m_video->deinterlace);
    else if (key == "rtp_frame_rate" && m_video)
        *value = int32_t(m_video->frameRate);
    return true;
}

} // namespace Korvel::Sievra
