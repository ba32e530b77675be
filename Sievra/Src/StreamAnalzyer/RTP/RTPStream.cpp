#include "RTPStream.h"

#include "StreamAnalzyer/MPEG-2/EsParserFactory.h"
#include "common/Adts.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Korvel::Sievra {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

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

bool CRTPMediaContainer::ParseHeader(const uint8_t* data, uint32_t size, uint32_t media)
{
    if (size < 12 || (data[0] >> 6) != 2)
        return false;
    const uint32_t sources = 4u * (data[0] & 0x0F);
    m_extensionLength = 0;
    m_paddingLength = 0;
    if (data[0] & 0x10) {
        if (size < 12 + sources + 4)
            return false;
        m_extensionLength = 4u * LoadU16BE(data + 12 + sources + 2) + 4;
    }
    if (data[0] & 0x20)
        m_paddingLength = data[size - 1];
    m_headerLength = 12 + sources + m_extensionLength;
    if (uint64_t(m_headerLength) + m_paddingLength >= size)
        return false;
    m_payloadLength = size - m_headerLength - m_paddingLength;

    uint32_t& sequence = media == kRtpVideo ? m_videoSequence : m_audioSequence;
    (media == kRtpVideo ? m_videoTimestamp : m_audioTimestamp) = LoadU32BE(data + 4);
    m_previousSequence = sequence;
    sequence = LoadU16BE(data + 2);
    if (discard && m_previousSequence != 0 && uint16_t(sequence - m_previousSequence) != 1)
        m_lost = true;
    std::memcpy(m_header, data, 12);
    return true;
}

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

void CRTPMediaContainer::Append(const uint8_t* data, uint32_t length)
{
    if (m_overflow || length == 0)
        return;
    if (uint64_t(m_payload->Size()) + length > kMaxFrameSize || m_payload->Append(data, length) != kBufferOk) {
        // The marker was lost for good: give the frame up and keep memory bounded.
        m_payload->Clear();
        m_overflow = true;
    }
}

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
    const uint8_t* payload = data + m_headerLength;
    const uint32_t length = m_payloadLength;
    if (IsH264(m_encodeType))
        AppendH264(payload, length);
    else if (m_encodeType == kEncodeH265)
        AppendH265(payload, length);
    else if (m_encodeType == kEncodeMpeg2 && length > 4)
        Append(payload + 4, length - 4);
    return true;
}

void CRTPVideoContainer::AppendH264(const uint8_t* payload, uint32_t length)
{
    const uint32_t type = payload[0] & 0x1F;
    const auto noteSlice = [this](uint32_t nal) {
        if (nal == 1 || nal == 5)
            m_sliceSeen = true;
    };
    if (type == 28) {
        if (length < 2)
            return;
        if (payload[1] & 0x80) {
            const uint8_t header = uint8_t((payload[0] & 0xE0) | (payload[1] & 0x1F));
            AppendStartCode();
            Append(&header, 1);
            noteSlice(header & 0x1F);
        }
        Append(payload + 2, length - 2);
        return;
    }
    if (type == 24) {
        // Aggregation: 16-bit sizes, each followed by one unit.
        for (uint32_t at = 1; at + 2 <= length;) {
            const uint32_t unit = LoadU16BE(payload + at);
            at += 2;
            if (unit == 0 || unit > length - at)
                break;
            noteSlice(payload[at] & 0x1F);
            AppendStartCode();
            Append(payload + at, unit);
            at += unit;
        }
        return;
    }
    noteSlice(type);
    AppendStartCode();
    Append(payload, length);
}

void CRTPVideoContainer::AppendH265(const uint8_t* payload, uint32_t length)
{
    if (length < 2)
        return;
    const uint32_t type = (payload[0] >> 1) & 0x3F;
    if (type == 49) {
        if (length <= 3)
            return;
        if (payload[2] & 0x80) {
            const uint8_t header[2] = {uint8_t((payload[0] & 0x81) | ((payload[2] & 0x3F) << 1)), payload[1]};
            AppendStartCode();
            Append(header, 2);
        }
        Append(payload + 3, length - 3);
        return;
    }
    if (type == 48) {
        for (uint32_t at = 2; at + 2 <= length;) {
            const uint32_t unit = LoadU16BE(payload + at);
            at += 2;
            if (unit == 0 || unit > length - at)
                break;
            AppendStartCode();
            Append(payload + at, unit);
            at += unit;
        }
        return;
    }
    if (type >= 50)
        return;
    AppendStartCode();
    Append(payload, length);
}

bool CRTPVideoContainer::OnMarker()
{
    if (!m_parser) {
        m_parser = CreateVideoParser(m_encodeType);
        if (!m_parser)
            return false;
    }
    if (IsH264(m_encodeType) && !m_sliceSeen)
        return true; // parameter sets and SEI open the next frame
    if (!m_payload)
        return false;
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
    frame.body = frame.frameData = m_payload->Data();
    frame.bodyLength = frame.frameDataLength = m_payload->Size();
    m_parser->Parse(frame.body, frame.bodyLength, &frame);
    if (frame.frameRate == 0)
        frame.frameRate = 25;
    frame.subType = uint32_t(m_parser->GetFrameType(frame.body, frame.bodyLength));
    frame.encodeType = m_parser->GetEncodeType();
    frame.currentChannel = uint8_t(channelId);
    frame.totalChannels = uint8_t(channelCount);
    frame.frameSeq = m_frameCounter;

    if (delivered != 0) {
        int32_t d = int32_t(m_videoTimestamp - m_lastTimestamp);
        if (m_videoTimestamp < m_lastTimestamp) {
            const uint32_t advanced = m_frameCounter - m_lastCounter;
            const uint32_t forward = m_videoTimestamp - m_lastTimestamp;
            d = ((advanced == 1 || advanced == 2) && forward <= 900000) ? int32_t(forward) : int32_t(forward - 1);
        }
        m_ticks = d < 0 && uint64_t(-int64_t(d)) > m_ticks ? 0 : uint64_t(int64_t(m_ticks) + d);
    }
    frame.timestamp = uint32_t(m_ticks / 90);
    frame.deinterlace = frame.deinterlace == 0 ? 2 : 0;
    const float estimate = m_rate.CalcFrameRate(&frame);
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
    const uint8_t* payload = data + m_headerLength;
    const uint32_t length = m_payloadLength;
    if (m_payload->Size() == 0)
        m_units.clear();
    if (m_encodeType == kEncodeAac) {
        AppendAacUnits(payload, length);
    } else if (m_encodeType == kEncodeMpegAudio) {
        if (length > 4)
            Append(payload + 4, length - 4);
    } else {
        Append(payload, length);
    }
    return true;
}

void CRTPAudioContainer::AppendAdtsFrame(const uint8_t* unit, uint32_t length)
{
    const uint32_t frameLength = uint32_t(kAdtsHeaderSize) + length;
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
    Append(unit, length);
    m_units.push_back(frameLength);
}

void CRTPAudioContainer::AppendAacUnits(const uint8_t* payload, uint32_t length)
{
    if (length <= 4)
        return;
    // The AU-header section: its length in bits, then per access unit a 13-bit size and a 3-bit index (the
    // high-bit-rate mode every common sender uses); the units follow in order.
    const uint32_t headerBits = LoadU16BE(payload);
    const uint32_t headers = headerBits / 16;
    const uint32_t sectionEnd = 2 + 2 * headers;
    uint64_t total = 0;
    if (headerBits % 16 == 0 && headers > 1 && sectionEnd <= length) {
        for (uint32_t i = 0; i < headers; ++i)
            total += LoadU16BE(payload + 2 + 2 * i) >> 3;
    }
    if (headers <= 1 || total != length - sectionEnd) {
        // One unit, or a section this reading does not add up: the bytes behind one header are the frame.
        AppendAdtsFrame(payload + 4, length - 4);
        return;
    }
    uint32_t at = sectionEnd;
    for (uint32_t i = 0; i < headers; ++i) {
        const uint32_t size = LoadU16BE(payload + 2 + 2 * i) >> 3;
        AppendAdtsFrame(payload + at, size);
        at += size;
    }
}

void CRTPAudioContainer::Advance(uint64_t units, uint32_t rate)
{
    if (rate != m_remainderRate) {
        m_remainder = 0;
        m_remainderRate = rate;
    }
    const uint64_t total = units * 1000 + m_remainder;
    m_clock += total / rate;
    m_remainder = total % rate;
}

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
            const double step = double(d) * 1000 / rate;
            // The step spans the frames before this one, so packets of changing size are judged by the
            // longer of the last and this one.
            const double duration = std::max(m_duration.GetAudioFrameDuration(&frame), m_lastDuration);
            if (duration == 0 || step <= duration * double(advanced) + 0.5) {
                Advance(d, rate);
            } else {
                Advance(d, 90000);
                m_clock90k = true;
            }
        } else {
            Advance(d, m_clock90k ? 90000 : rate);
        }
    }
    frame.timestamp = uint32_t(m_clock);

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
            const uint64_t carried = m_remainderRate == rate ? m_remainder : 0;
            frame.timestamp = uint32_t(m_clock + (carried + i * uint64_t(kAacSamplesPerFrame) * 1000) / rate);
        }
        sink->OnFrame(&frame, nullptr, 0);
        offset += m_units[i];
    }
}

uint32_t CRTPStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer)
        return QZ_BAD_PARAMETER;
    const uint32_t size = buffer->GetSize();
    const uint8_t* packet = size >= 12 ? buffer->GetData(0, size) : nullptr;
    uint32_t result = 0;
    if (!packet || (packet[0] >> 6) != 2) {
        result = 6;
    } else {
        const uint32_t payloadType = packet[1] & 0x7F;
        const bool marker = packet[1] & 0x80;
        if (payloadType != m_videoPayloadType && payloadType != m_audioPayloadType) {
            result = 6;
        } else if (payloadType == 0 || (payloadType == m_audioPayloadType && payloadType != m_videoPayloadType)) {
            if (!m_audio) {
                result = 6;
            } else {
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

bool CRTPStream::GetParam(const char* name, int32_t* value)
{
    if (!name || !value)
        return true;
    const std::string_view key(name);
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
