/*
 * Cuts a buffered stream into groups and blocks and hands audio and video blocks to the sink as
 * frames. ParseData looks for media headers, which set the codec and audio fields, and for group
 * headers, which CheckGroupHeader tests. MeasureGroup then decides whether a group can go out, and
 * DeliverGroup walks its blocks a second time through BuildFrame and Deliver. Both walks rely on
 * IsBlock, whose answer depends on the picture size taken from group headers. Rate and time of a
 * frame come from m_group, so that copy must be made before delivery. Flush takes the same path
 * without waiting for more bytes.
 */
#include "HikPrivateStream.h"

#include "common/ByteReader.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Korvel::Sievra {

namespace {

// The codes are compared as big-endian words, so each constant spells its four bytes in stream
// order.
constexpr uint32_t kStreamHeaderCode = 0x34484B48;  // "4HKH"
constexpr uint32_t kStreamHeaderCode2 = 0x344D5348; // "4MSH"
constexpr uint32_t kMediaHeaderCode = 0x494D4B48;   // "IMKH"
// The bytes 01 00 00 00, which CheckGroupHeader reads little-endian as sync == 1. So short a
// pattern also turns up inside payloads, hence the further tests on every hit.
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
    // The three codecs step by 8000 from 16000: 0x1012 gives 16000 + 1 * 8000 = 24000.
    case 0x1013: *impliedBitRate = 16000 + (codec - 0x1011) * 8000; return 34;
    case 0x2000: return kEncodeMp3;
    case 0x3000: return 15;
    case 0x7110: return kEncodeG711U;
    case 0x7111: return kEncodeG711A;
    case 0x7231: return 25;
    default: return 0;
    }
}

} // namespace

// The view is built with the fixed header size, so the caller must have 48 readable bytes. The
// fields sit at 0, 12, 16, 20, 24, 28 and 44, and the skips keep those offsets.
HikGroupHeader HikGroupHeader::Read(const uint8_t* bytes)
{
    ByteReader in(ByteView(bytes, CHikPrivateStream::kGroupHeaderSize));
    HikGroupHeader header;
    header.sync = in.U32LE();
    in.Skip(8); // not used
    header.systemFormat = in.U32LE();
    header.blockCount = in.U32LE();
    header.resolution = in.U32LE();
    header.frameKind = in.U32LE();
    header.frameRate = in.U32LE();
    in.Skip(12); // not used
    header.dateTime = in.U32LE();
    return header;
}

// Needs 20 readable bytes: the type is at 0, the flags at 8 and the payload size at 16.
HikBlockHeader HikBlockHeader::Read(const uint8_t* bytes)
{
    ByteReader in(ByteView(bytes, CHikPrivateStream::kBlockHeaderSize));
    HikBlockHeader header;
    header.type = in.U16LE();
    in.Skip(6); // not used
    header.flags = in.U32LE();
    in.Skip(4); // not used
    header.payloadSize = in.U32LE();
    return header;
}

HikMediaHeader HikMediaHeader::Read(const uint8_t* bytes)
{
    ByteReader in(ByteView(bytes, CHikPrivateStream::kMediaHeaderSize));
    HikMediaHeader header;
    in.Skip(8); // "IMKH" and what is not read
    header.streamKind = in.U16LE();
    header.videoCodec = in.U16LE();
    header.audioCodec = in.U16LE();
    header.channels = in.U8();
    header.bitsPerSample = in.U8();
    header.sampleRate = in.U32LE();
    header.bitRate = in.U32LE();
    return header;
}

// Needs 40 readable bytes, of which the last six are not looked at. The video standard is at 18
// and the resolution code at 28.
HikStreamHeader HikStreamHeader::Read(const uint8_t* bytes)
{
    ByteReader in(ByteView(bytes, CHikPrivateStream::kMediaHeaderSize));
    HikStreamHeader header;
    in.Skip(8); // "4HKH" or "4MSH" and what is not read
    header.version = in.U32LE();
    in.Skip(6); // not read
    header.videoStandard = in.U16LE();
    header.channels = in.U16LE();
    header.bitsPerSample = in.U16LE();
    header.sampleRate = in.U32LE();
    header.resolution = in.U32LE();
    header.audioCodec = in.U16LE();
    return header;
}

bool CHikPrivateStream::CheckGroupHeader(const uint8_t* bytes, uint32_t* width, uint32_t* height,
                                         const uint8_t* streamBytes)
{
    if (!bytes)
        return false;
    const HikGroupHeader header = HikGroupHeader::Read(bytes);
    if (header.sync != 1)
        return false;
    const uint32_t format = header.systemFormat;
    if (format != kFormatSized && format != kFormatFree)
        return false;
    // The subtraction is unsigned, so a count below 0x1000 wraps to a huge value and is refused
    // too. Format 0x1000 allows 0 to 3 blocks, format 0x1001 allows 0 to 6.
    if (header.blockCount - 0x1000 > (format == kFormatSized ? 3u : 6u))
        return false;
    const uint32_t kind = header.frameKind;
    if (!(kind >= 0x1001 && kind <= 0x1007) && !(kind >= 0x2001 && kind <= 0x3001))
        return false;
    // This format passes without touching the size, so the caller keeps what it had from earlier
    // groups.
    if (format == kFormatFree)
        return true;
    const std::optional<HikStreamHeader> stream =
        streamBytes ? std::optional(HikStreamHeader::Read(streamBytes)) : std::nullopt;
    uint32_t resolution = header.resolution;
    if (stream && stream->version == kOldStreamHeaderVersion)
        resolution = stream->resolution;
    // Outside the code range the group header's field holds the size itself: 0x01200160 gives
    // width 0x160 = 352 and height 0x120 = 288.
    if (!IsResolutionCode(resolution)) {
        *width = header.resolution & 0xFFFF;
        *height = header.resolution >> 16;
        return true;
    }
    if (!stream)
        return true;
    // ParseData hands in m_streamHeader, which is zero until a stream header was read. The
    // standard is then 0, so a group that names a resolution code is refused until that header has
    // come.
    const uint32_t standard = stream->videoStandard;
    if (standard != 0x1001 && standard != 0x1002)
        return false;
    // Standard 0x1001 with code 0x1003 picks [0][2], 704 x 576; standard 0x1002 with the same code
    // picks 704 x 480. Both indexes are in range because of the tests above.
    const Size size = kResolutions[standard - 0x1001][resolution - 0x1001];
    if (size.width == 0)
        return false;
    *width = size.width;
    *height = size.height;
    return true;
}

bool CHikPrivateStream::CheckBlockHeader(const uint8_t* bytes, uint32_t width, uint32_t height)
{
    if (!bytes)
        return false;
    const HikBlockHeader header = HikBlockHeader::Read(bytes);
    const uint32_t size = header.payloadSize;
    // A picture block may be no larger than one raw 4:2:0 picture: 352 x 288 allows 152064 bytes.
    // The product is taken in 64 bits because the factor 3 can push it past 32.
    if (IsVideoBlock(header.type))
        return size <= uint64_t(width) * height * 3 / 2;
    if (IsAudioBlock(header.type))
        return size <= 1024;
    if (IsPrivateBlock(header.type))
        return size <= 5120;
    return false;
}

bool CHikPrivateStream::IsBlock(const uint8_t* bytes) const
{
    const HikBlockHeader header = HikBlockHeader::Read(bytes);
    // However large the picture, a block that no buffer holds is damage.
    if (FrameLength(kBlockHeaderSize, header.payloadSize) == 0)
        return false;
    // With a size of 0 CheckBlockHeader would allow a video payload of 0 bytes and refuse real
    // pictures. This happens when only format 0x1001 groups have come so far.
    if (IsVideoBlock(header.type) && (m_width == 0 || m_height == 0))
        return true;
    return CheckBlockHeader(bytes, m_width, m_height);
}

void CHikPrivateStream::ReadMediaHeader(const uint8_t* bytes)
{
    uint32_t impliedBitRate = 0;
    // "IMKH" names both codecs and gives the bit rate itself, so the implied rate is not used
    // here. The other two headers name no video codec and leave m_videoEncodeType as it was.
    if (LoadU32BE(bytes) == kMediaHeaderCode) {
        std::memcpy(m_mediaHeader, bytes, kMediaHeaderSize);
        const HikMediaHeader header = HikMediaHeader::Read(bytes);
        m_videoEncodeType = VideoEncodeType(header.videoCodec);
        m_audioEncodeType = AudioEncodeType(header.audioCodec, &impliedBitRate);
        m_channels = header.channels;
        m_bitsPerSample = header.bitsPerSample;
        m_sampleRate = header.sampleRate;
        m_bitRate = header.bitRate;
        return;
    }
    // The raw bytes are kept because CheckGroupHeader looks up the version, the standard and the
    // resolution in them for each later group.
    std::memcpy(m_streamHeader, bytes, kMediaHeaderSize);
    const HikStreamHeader header = HikStreamHeader::Read(bytes);
    m_audioEncodeType = AudioEncodeType(header.audioCodec, &impliedBitRate);
    // The count is stored with 0x1000 added: 0x1002 means 2 channels.
    m_channels = header.channels - 0x1000u;
    m_bitsPerSample = header.bitsPerSample;
    m_sampleRate = header.sampleRate;
    // This header carries no bit rate, so for a codec that implies none the earlier value stays.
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
    // `from` is where the next search starts, `mark` the end of the last header or group that was
    // used up. A refused candidate moves only `from`.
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
        const bool isGroup = buffer->PeekU32BE(at) == kGroupCode;
        const uint8_t* header = buffer->GetData(at, isGroup ? kGroupHeaderSize : kMediaHeaderSize);
        if (!header) {
            // Without a flush, an incomplete header is kept from its first byte, so that the next
            // call finds it again whole.
            if (m_flushing)
                break;
            return wait(at);
        }
        if (!isGroup) {
            ReadMediaHeader(header);
            from = mark = at + kMediaHeaderSize;
            continue;
        }
        // The size members are passed directly, so an accepted header with a size changes them at
        // once, before IsBlock uses them to measure this group's blocks.
        if (!CheckGroupHeader(header, &m_width, &m_height, m_streamHeader)) {
            from = at + 1;
            continue;
        }
        const uint32_t count = HikGroupHeader::Read(header).blockCount - 0x1000;
        const GroupState state = MeasureGroup(buffer, at, count);
        if (state == GroupState::Damaged) {
            // The search resumes one byte on and not behind the bytes already walked, because a
            // real group header may lie among them.
            from = at + 1;
            continue;
        }
        if (state == GroupState::Waiting)
            return wait(at);
        // FillGroupFields reads the group from m_group and not from the buffer, so the copy has to
        // come before the delivery.
        std::memcpy(m_group, header, kGroupHeaderSize);
        from = mark = DeliverGroup(buffer, at, count);
    }
    EndParse();
    if (m_flushing)
        return QZ_OK;
    // The last three bytes may be the start of a four-byte code and are kept. With 100 bytes and
    // mark 60 the rest starts at 97; with 2 bytes the signed difference is -1 and mark 0 wins.
    return KeepFrom(buffer, std::max<int64_t>(mark, int64_t(size) - 3));
}

CHikPrivateStream::GroupState CHikPrivateStream::MeasureGroup(CLogicData* buffer, uint32_t at, uint32_t count)
{
    // A group is delivered once every block of it and the next group's header are there.
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    uint32_t next = at + kGroupHeaderSize;
    uint32_t blocks = 0;
    // The saved walk holds for the same group in a buffer not cleared since. Its positions include
    // the base, so they stay right when the front is dropped: next 5000 saved at base 0 becomes
    // offset 4900 at base 100.
    if (m_walk.valid && m_walk.clearCount == buffer->GetClearCount() && m_walk.group == base + at) {
        next = uint32_t(m_walk.next - base);
        blocks = m_walk.blocks;
    }
    // The walk is stored again only when the group has to wait, so no finished or damaged group
    // leaves one behind.
    m_walk.valid = false;
    bool complete = true;
    while (blocks < count) {
        // Blocks strewn over more bytes than any frame holds belong to no group.
        if (next - at > kMaxCompanyFrame)
            return GroupState::Damaged;
        const uint8_t* block = buffer->GetData(next, kBlockHeaderSize);
        if (!block) {
            complete = false;
            break;
        }
        // Bytes that are no block header are stepped over one at a time and do not count as a
        // block.
        if (!IsBlock(block)) {
            ++next;
            continue;
        }
        const uint32_t length = kBlockHeaderSize + HikBlockHeader::Read(block).payloadSize;
        // `next` still points at this block's header, so a resumed walk tests the same block
        // again.
        if (!Fits(next, length, size)) {
            complete = false;
            break;
        }
        next += length;
        ++blocks;
    }
    // The room for one more group header lets DeliverGroup test each block position for a group
    // that begins early. A flush does without it and also passes a group that lacks blocks.
    if (!m_flushing && (!complete || !Fits(next, kGroupHeaderSize, size))) {
        m_walk = {true, buffer->GetClearCount(), base + at, base + next, blocks};
        return GroupState::Waiting;
    }
    return GroupState::Complete;
}

uint32_t CHikPrivateStream::DeliverGroup(CLogicData* buffer, uint32_t at, uint32_t count)
{
    const uint32_t size = buffer->GetSize();
    uint32_t p = at + kGroupHeaderSize;
    for (uint32_t n = 0; n < count;) {
        const uint8_t* block = buffer->GetData(p, kBlockHeaderSize);
        if (!block)
            break;
        // A group that ends early gives way to the next one.
        uint32_t width = m_width, height = m_height;
        const uint8_t* following = buffer->GetData(p, kGroupHeaderSize);
        // The size goes into local copies, so that looking ahead at the next group does not change
        // the members.
        if (following && CheckGroupHeader(following, &width, &height, m_streamHeader))
            break;
        if (!IsBlock(block)) {
            ++p;
            continue;
        }
        const uint32_t length = kBlockHeaderSize + HikBlockHeader::Read(block).payloadSize;
        // Reached on a flush that ends inside a block; the cut block is not delivered.
        if (!Fits(p, length, size))
            break;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        // False for private data, which is stepped over but still counts towards the group's
        // blocks.
        if (BuildFrame(buffer, p, &frame, &ext)) {
            // The first position is that of the body: for a block at 1048 it is 1068, or 1048 when
            // the body starts at the block header.
            buffer->SetFramePos(p + uint32_t(frame.body - frame.frameData), p);
            Deliver(&frame, &ext);
        }
        p += length;
        ++n;
    }
    return p;
}

uint32_t CHikPrivateStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    static constexpr uint8_t kNothing = 0;
    buffer->InputData(&kNothing, 0);
    // While this is set, ParseData and MeasureGroup do not wait for more input. The buffer is
    // cleared afterwards, so the saved walk is dropped with it.
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    m_walk.valid = false;
    buffer->Clear();
    return result;
}

void CHikPrivateStream::FillGroupFields(FrameInfo* frame, const HikBlockHeader& block) const
{
    const HikGroupHeader group = HikGroupHeader::Read(m_group);
    frame->streamType = QZ_STREAM_HIKPRIV;
    // The rate is stored with 0x1000 added: 0x1019 means 25.
    frame->frameRate = group.frameRate - 0x1000;
    frame->width = m_width;
    frame->height = m_height;
    // From the top: 6 bits year, 4 month, 5 day, 5 hour, 6 minute, 6 second. 0x2968DB5E gives 10,
    // 5, 20, 13, 45, 30, which is 2010-05-20 13:45:30.
    const uint32_t date = group.dateTime;
    frame->time = QZ_TIME{
        (date >> 26) + 2000, date >> 22 & 0xF, date >> 17 & 0x1F, date >> 12 & 0x1F, date >> 6 & 0x3F, date & 0x3F, 0};
    frame->deinterlace = block.flags & 0x20 ? 0 : 2;
    const uint32_t kind = group.frameKind;
    frame->field130 = kind == 0x1005 ? 2 : kind == 0x1004 ? 1 : 0;
}

bool CHikPrivateStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* bytes = buffer->GetData(position, kBlockHeaderSize);
    if (!bytes)
        return false;
    const HikBlockHeader block = HikBlockHeader::Read(bytes);
    const uint32_t type = block.type;
    const uint32_t size = block.payloadSize;
    const uint32_t length = FrameLength(kBlockHeaderSize, size);
    const uint8_t* whole = length ? buffer->GetData(position, length) : nullptr;
    // Private data leaves before a sequence number is drawn, so it makes no gap in the numbering.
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
        // An encode type of 0 means that no header has come or that its codec is not in the table.
        // The callback is told, and the frame goes out all the same.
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
    // The 48 bytes asked for here are what CheckGroupHeader reads, even if the data begins with a
    // block header.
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
    // After a group header fewer than 20 bytes may be left, so the length is tested before IsBlock
    // reads them. Without a group header, the size and the group fields of the last group apply.
    if (left < kBlockHeaderSize || !IsBlock(at))
        return QZ_BAD_PARAMETER;
    const HikBlockHeader block = HikBlockHeader::Read(at);
    if (!IsVideoBlock(block.type))
        return QZ_BAD_PARAMETER;
    FillGroupFields(frame, block);
    frame->frameType = kFrameVideo;
    frame->subType = block.type - 0x1003u;
    // The body begins at the block header and runs to the end of the stored data, whatever payload
    // size the block states.
    frame->body = at;
    frame->bodyLength = left;
    frame->encodeType = m_videoEncodeType;
    frame->frameSeq = GetNextVideoSeq();
    return QZ_OK;
}

} // namespace Korvel::Sievra
