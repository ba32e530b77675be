#include "MPEG2PSDemux.h"

#include "EsParserFactory.h"
#include "PsStreamMap.h"
#include "common/Bytes.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kInputSize = 0xA00000;
constexpr uint32_t kFrameSize = 0x200000;
constexpr uint32_t kMaxMapLength = 1030;
/// 16 seconds in 90 kHz ticks.
constexpr uint32_t kMaxFrameInterval = 1440000;

uint32_t EncodeTypeOf(uint32_t streamType)
{
    switch (streamType) {
    case 0x02: return kEncodeMpeg2;
    case 0x03:
    case 0x04: return kEncodeMpegAudio;
    case 0x0F: return kEncodeAac;
    case 0x10: return kEncodeMpeg4;
    case 0x1B: return kEncodeH264B;
    case 0x24: return kEncodeH265;
    case 0x81: return 49;
    case 0x90: return kEncodeG711A;
    case 0x91: return kEncodeG711U;
    case 0x92: return 34;
    case 0x93: return 25;
    case 0x99: return 8;
    case 0xB0: return 129;
    default: return 0;
    }
}

enum StreamClass : uint32_t { kClassNone = 0, kClassVideo = 1, kClassAudio = 2, kClassPrivate = 4 };

StreamClass ClassOf(uint8_t streamType)
{
    switch (streamType) {
    case 0x02:
    case 0x10:
    case 0x1B:
    case 0x24:
    case 0xB0: return kClassVideo;
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x99: return kClassAudio;
    case 0xBD:
    case 0xBF: return kClassPrivate;
    default: return kClassNone;
    }
}

} // namespace

CMPEG2PSDemux::CMPEG2PSDemux() = default;
CMPEG2PSDemux::~CMPEG2PSDemux() = default;

uint32_t CMPEG2PSDemux::Init()
{
    m_input.reset(new (std::nothrow) uint8_t[kInputSize]);
    m_frame.reset(new (std::nothrow) uint8_t[kFrameSize]);
    if (!m_input || !m_frame) {
        m_input.reset();
        m_frame.reset();
    }
    m_inputFill = m_parsePos = m_frameFill = 0;
    return kPsDemuxOk;
}

uint32_t CMPEG2PSDemux::SetMediaHeader(const uint8_t* header)
{
    if (!header)
        return kPsDemuxBadArgument;
    std::memcpy(m_mediaHeader, header, sizeof m_mediaHeader);
    return kPsDemuxOk;
}

uint32_t CMPEG2PSDemux::InputData(uint32_t mode, const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return kPsDemuxBadArgument;
    if (uint64_t(m_inputFill) + length > kInputSize)
        return kPsDemuxFull;
    if (!m_input || !m_frame)
        return kPsDemuxOk;
    std::memcpy(m_input.get() + m_inputFill, data, length);
    m_inputFill += length;
    m_mode = mode;
    while (m_inputFill - m_parsePos >= 4) {
        const uint8_t* unit = m_input.get() + m_parsePos;
        const uint32_t left = m_inputFill - m_parsePos;
        if (LoadU24BE(unit) != 1) {
            ++m_parsePos;
            Resync();
            continue;
        }
        const int64_t result = ParseUnit(unit, left);
        if (result == 0)
            break;
        if (result < 0) {
            // A broken unit costs the frame being collected.
            m_hasPending = false;
            m_frameFill = 0;
            ++m_parsePos;
            Resync();
            continue;
        }
        m_parsePos += uint32_t(result);
    }
    if (m_mode == kWholeFrames) {
        Deliver(m_info);
        m_hasPending = false;
    }
    std::memmove(m_input.get(), m_input.get() + m_parsePos, m_inputFill - m_parsePos);
    m_inputFill -= m_parsePos;
    m_parsePos = 0;
    return kPsDemuxOk;
}

void CMPEG2PSDemux::Resync()
{
    static constexpr uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
    const ByteView rest(m_input.get() + m_parsePos, m_inputFill - m_parsePos);
    const size_t found = FindBytes(rest, ByteView(kPack, sizeof kPack));
    if (found != kNotFound)
        m_parsePos += uint32_t(found);
    else if (rest.size() > 3)
        m_parsePos = m_inputFill - 3;
}

int64_t CMPEG2PSDemux::ParseUnit(const uint8_t* unit, uint32_t left)
{
    const uint8_t id = unit[3];
    if (id == 0xBA)
        return ParsePack(unit, left);
    if (id == 0xBC)
        return ParseMap(unit, left);
    if ((id == 0xBD || id == 0xBF || id == 0xC0 || id == 0xE0) && m_info.mapSeen)
        return ParsePes(unit, left);
    if (left < 6)
        return 0;
    const uint32_t length = 6u + LoadU16BE(unit + 4);
    return length <= left ? length : 0;
}

int64_t CMPEG2PSDemux::ParsePack(const uint8_t* p, uint32_t left)
{
    if (left < 14)
        return 0;
    if ((p[4] >> 6) != 1)
        return -1; // MPEG-1 packs are refused
    const uint32_t length = 14u + (p[13] & 7u);
    if (length > left)
        return 0;
    const uint64_t scr = (uint64_t(p[4] & 0x38) << 27) | (uint64_t(p[4] & 0x03) << 28) | (uint64_t(p[5]) << 20) |
                         (uint64_t(p[6] & 0xF8) << 12) | (uint64_t(p[6] & 0x03) << 13) | (uint64_t(p[7]) << 5) |
                         (uint64_t(p[8]) >> 3);
    m_info.scr = uint32_t(scr >> 1);
    if (length == 20)
        m_info.sequence = LoadU32BE(p + 16);
    m_info.kind = 1;
    return length;
}

int64_t CMPEG2PSDemux::ParseMap(const uint8_t* p, uint32_t left)
{
    if (left < 6)
        return 0;
    const uint32_t length = 6u + LoadU16BE(p + 4);
    if (length > left)
        return 0;
    if (length > kMaxMapLength || length < 16)
        return -1;
    const uint32_t infoLength = LoadU16BE(p + 8);
    if (infoLength > length - 10 || 12 + infoLength > length || !ParseDescriptors(p + 10, infoLength))
        return -1;
    const uint32_t mapLength = LoadU16BE(p + 10 + infoLength);
    const uint32_t end = 12 + infoLength + mapLength;
    if (end > length)
        return -1;
    for (uint32_t at = 12 + infoLength; at + 4 <= end;) {
        const uint8_t streamType = p[at];
        switch (ClassOf(streamType)) {
        case kClassVideo: m_info.videoType = streamType; break;
        case kClassAudio: m_info.audioType = streamType; break;
        case kClassPrivate: m_info.privateType = streamType; break;
        default: break;
        }
        m_info.streamMask |= ClassOf(streamType);
        const uint32_t infoSize = LoadU16BE(p + at + 2);
        if (at + 4 + infoSize > end || !ParseDescriptors(p + at + 4, infoSize))
            return -1;
        at += 4 + infoSize;
    }
    m_info.mapSeen = 1;
    m_info.kind = 3;
    return length;
}

bool CMPEG2PSDemux::ParseDescriptors(const uint8_t* data, uint32_t length)
{
    for (uint32_t at = 0; at < length;) {
        if (length - at < 2 || length - at < 2u + data[at + 1])
            return false;
        const uint8_t* b = data + at;
        const uint32_t size = 2u + b[1];
        switch (b[0]) {
        case 0x40:
            if (size >= 12) {
                m_info.time = ReadHikStreamTime(b);
                m_info.streamField = b[11] & 7;
            }
            break;
        case 0x41:
            if (size >= 20)
                std::memcpy(m_info.device, b + 4, 16);
            break;
        case 0x42:
            if (size >= 16) {
                VideoDescriptor& v = m_info.video;
                v.field2 = LoadU16BE(b + 2);
                v.year = (b[4] >> 1) + 2000u;
                v.month = ((b[4] & 1u) << 3) + (b[5] >> 5);
                v.day = b[5] & 31u;
                v.width = LoadU16BE(b + 6);
                v.height = LoadU16BE(b + 8);
                v.interlace = b[10] >> 7;
                v.mode = (b[10] >> 5) & 3;
                v.flag3 = (b[10] >> 3) & 1;
                v.field10 = b[10] & 7;
                v.field11 = b[11] >> 5;
                v.frameInterval = (uint32_t(b[13]) << 15) + (uint32_t(b[14]) << 7) + (b[15] >> 1);
                v.lastBit = b[15] & 1;
                m_info.clip = {};
            }
            break;
        case 0x43:
            if (size >= 11)
                m_info.audio = {LoadU16BE(b + 2), uint8_t(b[4] & 1),
                                (uint32_t(b[5]) << 14) + (uint32_t(b[6]) << 6) + (b[7] >> 2),
                                (uint32_t(b[8]) << 14) + (uint32_t(b[9]) << 6) + (b[10] >> 2)};
            break;
        case 0x44:
            if (size >= 10) {
                ClipDescriptor& c = m_info.clip;
                c.present = true;
                c.field2 = LoadU16BE(b + 2);
                c.field4 = uint16_t(((b[4] & 0x7F) << 7) + (b[5] >> 1));
                c.width = LoadU16BE(b + 6);
                c.height = LoadU16BE(b + 8);
                if (c.width == 0 || c.width > m_info.video.width)
                    c.width = m_info.video.width;
                if (c.height == 0 || c.height > m_info.video.height)
                    c.height = m_info.video.height;
            }
            break;
        default: break;
        }
        at += size;
    }
    return true;
}

int64_t CMPEG2PSDemux::ParsePes(const uint8_t* p, uint32_t left)
{
    if (left < 6)
        return 0;
    const uint32_t length = 6u + LoadU16BE(p + 4);
    if (length > left)
        return 0;
    if (length < 9 || !(p[6] & 0x80))
        return -1;
    const uint8_t id = p[3];
    if (id == 0xE0 && !(p[6] & 0x08))
        m_info.kind = 0;
    else if (id == 0xC0)
        m_info.kind = 4;
    else if ((id == 0xBD || id == 0xBF) && m_mode == kContinuous)
        m_info.kind = 5;
    m_info.scrambling = (p[6] >> 4) & 3;
    const uint32_t header = 9u + p[8];
    if (header > length)
        return -1;
    if ((p[7] >> 6) != 0 && length >= 14)
        m_info.pts = ((uint32_t(p[9]) & 0x0E) << 28) + (uint32_t(p[10]) << 21) + ((uint32_t(p[11]) & 0xFE) << 13) +
                     (uint32_t(p[12]) << 6) + (p[13] >> 2);
    const uint8_t marks = p[8 + p[8]];
    const bool first = !(marks & 2);
    const bool last = !(marks & 1);
    if (first && m_hasPending) {
        m_hasPending = false;
        if (m_mode == kContinuous && (m_pending.kind != m_info.kind || m_pending.pts != m_info.pts))
            Deliver(m_pending);
    }
    const uint32_t payload = length - header;
    if (uint64_t(m_frameFill) + payload <= kFrameSize) {
        std::memcpy(m_frame.get() + m_frameFill, p + header, payload);
        m_frameFill += payload;
    }
    if (last) {
        StepTime();
        const bool parsedVideo = (m_info.kind == 0 || m_info.kind == 1 || m_info.kind == 3) &&
                                 (m_info.videoType == 0x1B || m_info.videoType == 0x24);
        if (parsedVideo || m_mode == kWholeFrames) {
            m_pending = m_info;
            m_hasPending = true;
        } else {
            Deliver(m_info);
        }
    }
    return length;
}

void CMPEG2PSDemux::StepTime()
{
    if (m_info.kind == 1) {
        const uint32_t pts = m_info.pts;
        const uint32_t step = pts >= m_lastReference ? pts - m_lastReference : 0xFFFFFFFFu - m_lastReference + pts + 2;
        AdvanceTime(&m_info.time, step / 45);
    }
    if (m_info.kind == 1 || m_info.kind == 3)
        m_lastReference = m_info.pts;
}

uint32_t CMPEG2PSDemux::Deliver(const PsDemuxInfo& info)
{
    FrameInfo frame{};
    frame.body = frame.frameData = m_frame.get();
    frame.bodyLength = frame.frameDataLength = m_frameFill;
    frame.frameSeq = info.sequence;
    frame.timestamp = info.pts / 45;
    frame.width = info.video.width;
    frame.height = info.video.height;
    frame.time = info.time;
    frame.deinterlace = info.video.interlace ? 0 : 2;
    frame.field130 = info.video.mode; // the video info byte
    frame.streamType = QZ_STREAM_HIKPS;
    uint32_t result = kPsDemuxOk;
    switch (info.kind) {
    case 0:
        if (m_bCount == 0) {
            result = kPsDemuxNoReference;
            break;
        }
        frame.frameType = kFrameVideo;
        frame.subType = kSubBidirectional;
        frame.frameSeq = info.sequence + m_bCount;
        frame.encodeType = EncodeTypeOf(info.videoType);
        if (++m_bCount > info.video.mode)
            m_bCount = 0;
        break;
    case 1:
        m_bCount = info.video.mode != 0 ? 1 : 0;
        frame.frameType = kFrameVideo;
        frame.subType = kSubPredicted;
        frame.encodeType = EncodeTypeOf(info.videoType);
        break;
    case 3:
        m_bCount = 0;
        frame.frameType = kFrameVideo;
        frame.subType = kSubKey;
        frame.encodeType = EncodeTypeOf(info.videoType);
        break;
    case 4:
        m_bCount = 0;
        frame.frameType = kFrameAudio;
        frame.encodeType = EncodeTypeOf(info.audioType);
        frame.frameSeq = UINT32_MAX;
        frame.bitsPerSec = info.audio.bitRate;
        if (LoadU32LE(m_mediaHeader) != 0) {
            std::memcpy(&frame.samplesPerSec, m_mediaHeader + 16, 4);
            frame.bitsPerSample = m_mediaHeader[15];
            frame.channels = m_mediaHeader[14];
        } else {
            frame.samplesPerSec = info.audio.sampleRate;
            frame.bitsPerSample = info.audio.sampleRate ? info.audio.bitRate / info.audio.sampleRate : 0;
            frame.channels = 1;
        }
        break;
    case 5:
        m_bCount = 0;
        frame.frameType = kFrameData;
        frame.encodeType = 0;
        frame.frameSeq = UINT32_MAX;
        break;
    default: result = kPsDemuxOtherKind; break;
    }
    if (result == kPsDemuxOk && frame.frameType == kFrameVideo) {
        m_encodeType = frame.encodeType;
        if (frame.encodeType == kEncodeH264B)
            frame.deinterlace = 2;
        const uint32_t interval = info.video.frameInterval;
        if (interval != 0 && interval <= kMaxFrameInterval) {
            frame.frameRate = 90000 / interval;
        } else {
            if (!m_parser) {
                if (m_encodeType == 0 && CESParser::ProbeVideoCodec(m_frame.get(), m_frameFill) == kProbedH264)
                    m_encodeType = kEncodeH264;
                if (IsH264(m_encodeType))
                    m_parser = CreateVideoParser(kEncodeH264B);
            }
            if (m_parser && m_frameFill > 0) {
                FrameInfo probe{};
                m_parser->Parse(m_frame.get(), m_frameFill, &probe);
                frame.frameRate = probe.frameRate ? probe.frameRate : 25;
            }
        }
    }
    if (result == kPsDemuxOk && m_owner)
        m_owner->OnDemuxFrame(&frame);
    m_frameFill = 0;
    return result;
}

} // namespace Korvel::Sievra
