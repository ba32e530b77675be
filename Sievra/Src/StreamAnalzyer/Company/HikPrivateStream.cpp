#include "HikPrivateStream.h"

#include "common/Bytes.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kStreamHeaderCode = 0x34484B48;  // "4HKH"
constexpr uint32_t kStreamHeaderCode2 = 0x344D5348; // "4MSH"
constexpr uint32_t kMediaHeaderCode = 0x494D4B48;   // "IMKH"
constexpr uint32_t kGroupCode = 0x01000000;
constexpr SyncCode kCodes[] = {{kGroupCode}, {kStreamHeaderCode}, {kStreamHeaderCode2}, {kMediaHeaderCode}};

constexpr uint32_t kFormatSized = 0x1000;
constexpr uint32_t kFormatFree = 0x1001;
constexpr uint32_t kOldStreamHeaderVersion = 0x20020302;

struct Size {
    uint16_t width, height;
};

/// Picture sizes of the resolution codes 0x1001..0x1008 under the two video standards; 0 x 0 is refused.
constexpr Size kResolutions[2][8] = {
    {{352, 288}, {176, 144}, {704, 576}, {704, 288}, {96, 80}, {0, 0}, {0, 0}, {528, 384}},
    {{352, 240}, {176, 128}, {704, 480}, {704, 240}, {96, 64}, {320, 240}, {160, 128}, {528, 320}},
};

bool IsResolutionCode(uint32_t value)
{
    return value >= 0x1001 && value <= 0x1008;
}

bool IsAudioBlock(uint32_t type)
{
    return type == 0x1001 || type == 0x1002;
}
bool IsVideoBlock(uint32_t type)
{
    return type >= 0x1003 && type <= 0x1005;
}
bool IsPrivateBlock(uint32_t type)
{
    return type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003);
}

uint32_t VideoEncodeType(uint32_t codec)
{
    switch (codec) {
    case 2: return kEncodeMpeg2;
    case 3: return kEncodeMpeg4;
    case 4: return kEncodeMjpeg;
    case 0x100: return kEncodeH264;
    default: return 129;
    }
}

/// The encode type of an audio codec, and the bit rate that some codecs imply (0: none).
uint32_t AudioEncodeType(uint32_t codec, uint32_t* impliedBitRate)
{
    *impliedBitRate = 0;
    switch (codec) {
    case 0x1000:
    case 0x1001: return 13;
    case 0x1002:
    case 0x7290: return 8;
    case 0x1011:
    case 0x1012:
    case 0x1013: *impliedBitRate = 16000 + (codec - 0x1011) * 8000; return 34;
    case 0x2000: return kEncodeMp3;
    case 0x3000: return 15;
    case 0x7110: return kEncodeG711U;
    case 0x7111: return kEncodeG711A;
    case 0x7231: return 25;
    default: return 0;
    }
}

uint32_t BlockCount(const uint8_t* group)
{
    return LoadU32LE(group + 16) - 0x1000;
}

} // namespace

bool CHikPrivateStream::CheckGroupHeader(const uint8_t* header, uint32_t* width, uint32_t* height,
                                         const uint8_t* streamHeader)
{
    if (!header || LoadU32LE(header) != 1)
        return false;
    const uint32_t format = LoadU32LE(header + 12);
    if (format != kFormatSized && format != kFormatFree)
        return false;
    if (BlockCount(header) > (format == kFormatSized ? 3u : 6u))
        return false;
    const uint32_t kind = LoadU32LE(header + 24);
    if (!(kind >= 0x1001 && kind <= 0x1007) && !(kind >= 0x2001 && kind <= 0x3001))
        return false;
    if (format == kFormatFree)
        return true;
    uint32_t resolution = LoadU32LE(header + 20);
    if (streamHeader && LoadU32LE(streamHeader + 8) == kOldStreamHeaderVersion)
        resolution = LoadU32LE(streamHeader + 28);
    if (!IsResolutionCode(resolution)) {
        *width = LoadU16LE(header + 20);
        *height = LoadU16LE(header + 22);
        return true;
    }
    if (!streamHeader)
        return true;
    const uint32_t standard = LoadU16LE(streamHeader + 18);
    if (standard != 0x1001 && standard != 0x1002)
        return false;
    const Size size = kResolutions[standard - 0x1001][resolution - 0x1001];
    if (size.width == 0)
        return false;
    *width = size.width;
    *height = size.height;
    return true;
}

bool CHikPrivateStream::CheckBlockHeader(const uint8_t* header, uint32_t width, uint32_t height)
{
    if (!header)
        return false;
    const uint32_t type = LoadU16LE(header);
    const uint32_t size = LoadU32LE(header + 16);
    if (IsVideoBlock(type))
        return size <= uint64_t(width) * height * 3 / 2;
    if (IsAudioBlock(type))
        return size <= 1024;
    if (IsPrivateBlock(type))
        return size <= 5120;
    return false;
}

bool CHikPrivateStream::IsBlock(const uint8_t* header) const
{
    // However large the picture, a block that no buffer holds is damage.
    if (FrameLength(kBlockHeaderSize, LoadU32LE(header + 16)) == 0)
        return false;
    if (IsVideoBlock(LoadU16LE(header)) && (m_width == 0 || m_height == 0))
        return true;
    return CheckBlockHeader(header, m_width, m_height);
}

void CHikPrivateStream::ReadMediaHeader(const uint8_t* header)
{
    uint32_t impliedBitRate = 0;
    if (LoadU32BE(header) == kMediaHeaderCode) {
        std::memcpy(m_mediaHeader, header, kMediaHeaderSize);
        m_videoEncodeType = VideoEncodeType(LoadU16LE(header + 10));
        m_audioEncodeType = AudioEncodeType(LoadU16LE(header + 12), &impliedBitRate);
        m_channels = header[14];
        m_bitsPerSample = header[15];
        m_sampleRate = LoadU32LE(header + 16);
        m_bitRate = LoadU32LE(header + 20);
        return;
    }
    std::memcpy(m_streamHeader, header, kMediaHeaderSize);
    m_audioEncodeType = AudioEncodeType(LoadU16LE(header + 32), &impliedBitRate);
    m_channels = LoadU16LE(header + 20) - 0x1000;
    m_bitsPerSample = LoadU16LE(header + 22);
    m_sampleRate = LoadU32LE(header + 24);
    if (impliedBitRate)
        m_bitRate = impliedBitRate;
}

uint32_t CHikPrivateStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    uint32_t from = 0;
    uint32_t mark = 0;
    auto wait = [&](uint32_t keep) {
        EndParse();
        return KeepFrom(buffer, keep);
    };
    for (;;) {
        const uint32_t at = buffer->FindCode(kCodes, from);
        if (at == kNoPosition)
            break;
        if (buffer->PeekU32BE(at) != kGroupCode) {
            const uint8_t* header = buffer->GetData(at, kMediaHeaderSize);
            if (!header) {
                if (m_flushing)
                    break;
                return wait(at);
            }
            ReadMediaHeader(header);
            from = mark = at + kMediaHeaderSize;
            continue;
        }
        const uint8_t* group = buffer->GetData(at, kGroupHeaderSize);
        if (!group) {
            if (m_flushing)
                break;
            return wait(at);
        }
        if (!CheckGroupHeader(group, &m_width, &m_height, m_streamHeader)) {
            from = at + 1;
            continue;
        }
        // Wait until every block of the group and the next group's header are there.
        const uint32_t count = BlockCount(group);
        uint32_t next = at + kGroupHeaderSize;
        uint32_t blocks = 0;
        if (m_walk.valid && m_walk.clearCount == buffer->GetClearCount() && m_walk.group == base + at) {
            next = uint32_t(m_walk.next - base);
            blocks = m_walk.blocks;
        }
        m_walk.valid = false;
        bool complete = true;
        bool damaged = false;
        while (blocks < count) {
            // Blocks strewn over more bytes than any frame holds belong to no group.
            if (next - at > kMaxCompanyFrame) {
                damaged = true;
                break;
            }
            const uint8_t* block = buffer->GetData(next, kBlockHeaderSize);
            if (!block) {
                complete = false;
                break;
            }
            if (!IsBlock(block)) {
                ++next;
                continue;
            }
            const uint32_t length = kBlockHeaderSize + LoadU32LE(block + 16);
            if (!Fits(next, length, size)) {
                complete = false;
                break;
            }
            next += length;
            ++blocks;
        }
        if (damaged) {
            from = at + 1;
            continue;
        }
        if (!m_flushing && (!complete || !Fits(next, kGroupHeaderSize, size))) {
            m_walk = {true, buffer->GetClearCount(), base + at, base + next, blocks};
            return wait(at);
        }
        std::memcpy(m_group, group, kGroupHeaderSize);
        uint32_t p = at + kGroupHeaderSize;
        for (uint32_t n = 0; n < count;) {
            const uint8_t* block = buffer->GetData(p, kBlockHeaderSize);
            if (!block)
                break;
            uint32_t width = m_width, height = m_height;
            const uint8_t* following = buffer->GetData(p, kGroupHeaderSize);
            if (following && CheckGroupHeader(following, &width, &height, m_streamHeader))
                break;
            if (!IsBlock(block)) {
                ++p;
                continue;
            }
            const uint32_t length = kBlockHeaderSize + LoadU32LE(block + 16);
            if (!Fits(p, length, size))
                break;
            FrameInfo frame{};
            ExtKVAVIFrameInfo ext{};
            if (BuildFrame(buffer, p, &frame, &ext)) {
                buffer->SetFramePos(p + uint32_t(frame.body - frame.frameData), p);
                Deliver(&frame, &ext);
            }
            p += length;
            ++n;
        }
        from = mark = p;
    }
    EndParse();
    if (m_flushing)
        return 0;
    return KeepFrom(buffer, std::max<int64_t>(mark, int64_t(size) - 3));
}

uint32_t CHikPrivateStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    static constexpr uint8_t kNothing = 0;
    buffer->InputData(&kNothing, 0);
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    m_walk.valid = false;
    buffer->Clear();
    return result;
}

void CHikPrivateStream::FillGroupFields(FrameInfo* frame, const uint8_t* block) const
{
    frame->streamType = QZ_STREAM_HIKPRIV;
    frame->frameRate = LoadU32LE(m_group + 28) - 0x1000;
    frame->width = m_width;
    frame->height = m_height;
    const uint32_t date = LoadU32LE(m_group + 44);
    frame->time = QZ_TIME{
        (date >> 26) + 2000, date >> 22 & 0xF, date >> 17 & 0x1F, date >> 12 & 0x1F, date >> 6 & 0x3F, date & 0x3F, 0};
    frame->deinterlace = LoadU32LE(block + 8) & 0x20 ? 0 : 2;
    const uint32_t kind = LoadU32LE(m_group + 24);
    frame->field130 = kind == 0x1005 ? 2 : kind == 0x1004 ? 1 : 0;
}

bool CHikPrivateStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* block = buffer->GetData(position, kBlockHeaderSize);
    if (!block)
        return false;
    const uint32_t type = LoadU16LE(block);
    const uint32_t size = LoadU32LE(block + 16);
    const uint32_t length = FrameLength(kBlockHeaderSize, size);
    const uint8_t* whole = length ? buffer->GetData(position, length) : nullptr;
    if (!whole || !(IsAudioBlock(type) || IsVideoBlock(type)))
        return false;
    FillGroupFields(frame, block);
    frame->frameData = whole;
    frame->frameDataLength = length;
    frame->body = whole + kBlockHeaderSize;
    frame->bodyLength = size;
    if (IsAudioBlock(type)) {
        frame->frameType = kFrameAudio;
        frame->encodeType = m_audioEncodeType;
        frame->frameSeq = GetNextAudioSeq();
        frame->samplesPerSec = m_sampleRate;
        frame->bitsPerSample = m_bitsPerSample;
        frame->channels = m_channels;
        frame->bitsPerSec = m_bitRate;
        if (m_audioEncodeType == 0 && m_infoCallback)
            m_infoCallback(2, nullptr, 0, m_infoUser);
        return true;
    }
    frame->frameType = kFrameVideo;
    frame->subType = type - 0x1003;
    frame->encodeType = m_videoEncodeType;
    frame->frameSeq = GetNextVideoSeq();
    // A picture without its own start code keeps the block header in front.
    if (size < 4 || LoadU32BE(frame->body) != 1) {
        frame->body = whole;
        frame->bodyLength = length;
    }
    return true;
}

void CHikPrivateStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_callbackValue);
}

uint32_t CHikPrivateStream::ParseStoredFrame(IndexInfo* record, FrameInfo* frame)
{
    if (!record || !frame || !frame->frameData || frame->frameDataLength < kGroupHeaderSize)
        return QZ_BAD_PARAMETER;
    const uint8_t* at = frame->frameData;
    uint32_t left = frame->frameDataLength;
    uint32_t width = m_width, height = m_height;
    if (CheckGroupHeader(at, &width, &height, m_streamHeader)) {
        std::memcpy(m_group, at, kGroupHeaderSize);
        m_width = width;
        m_height = height;
        at += kGroupHeaderSize;
        left -= kGroupHeaderSize;
    }
    if (left < kBlockHeaderSize || !IsBlock(at) || !IsVideoBlock(LoadU16LE(at)))
        return QZ_BAD_PARAMETER;
    FillGroupFields(frame, at);
    frame->frameType = kFrameVideo;
    frame->subType = LoadU16LE(at) - 0x1003;
    frame->body = at;
    frame->bodyLength = left;
    frame->encodeType = m_videoEncodeType;
    frame->frameSeq = GetNextVideoSeq();
    return 0;
}

} // namespace Korvel::Sievra
