#include "AVIStream.h"

#include "FileAnalzyer/MP4/SampleTables.h"
#include "Log.h"
#include "StreamAnalzyer/MPEG-2/EsParserFactory.h"
#include "common/ChunkWalker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Korvel::Sievra {

namespace {

bool IsDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

struct FourccRow {
    uint32_t encodeType;
    const char* names; ///< four characters each
};

// "Y8  " is the one name with spaces.
const FourccRow kFourccs[] = {
    {1, "XVIDDIVXFMP4M4S2N264DX50MP4SZMP4DIV1BLZ0UMP4WV1FSEDGRMP43IV2WAWVFFDSFVFWDCODMVXMPM4VSMP4DXGMVIDMM4T3GEOX"
        "G264HDX4DM4VDMK2DYM4DIGIEPHVEM4AM4CCSN40VSPXULDXGEOVSIPPSM4VXVIXQMP4PLV1GLV4GMP4MNM4GTM4"},
    {2, "H264X264AVC1DAVCSMV2VSSHQ264V264GAVCUMSVINMC"},
    {3, "MJPGJPEGMSC2LJPGJPGLMJLSIJPGACDVQIVGSLMJCJPGIJLVMVJPAVI1AVI2MTSJZJPGMMJP"},
    {6, "MJP2MJ2CLJ2CLJ2KIPJ2"},
    {39, "MP43DIV3MPG3DIV5DIV6DIV4DVX3AP41COL1COL0"},
    {38, "MP42DIV2"},
    {40, "WMV1"},
    {41, "WMV2GXVE"},
    {12, "HEV1HVC1H265HEVC"},
    {9, "MPG2MPEG"},
    {52, "I420YUY2Y422V422YUNVUYNVUYNYP422YV12YV16YV24UYVYVYUYIYUVY800Y8  HDYCYVU9VDTZY411NV12NV21Y41BY42BYUV9YVYU"
         "YUYVI410I411I422I440I444J420J422J440J444YUVAI40AI42ARGB2RV15RV16RV24RV32RGBAAV32GREYI09LI09BI29LI29BI49L"
         "I49BI0ALI0ABI2ALI2ABI4ALI4ABI4FLI4FB"},
    {35, "H263X263T263L263VX1KM263I263U263"},
    {53, "H261"},
    {37, "MPG4MP41"},
};

/// What a walk over the chunks makes of a chunk code: a video chunk, another chunk to step over, a list whose
/// chunks follow its header, or a code that ends the walk.
enum class WalkStep { Video, Over, List, Stop };

} // namespace

uint32_t CAVIStream::GetVideoEncodeType(uint32_t fourcc)
{
    if (fourcc == 0)
        return 52;
    char name[4];
    for (int i = 0; i < 4; ++i) {
        const char c = char(fourcc >> (24 - 8 * i));
        name[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    for (const FourccRow& row : kFourccs)
        for (const char* at = row.names; *at; at += 4)
            if (std::memcmp(at, name, 4) == 0)
                return row.encodeType;
    QZ_LOG(Platform::kLogWarn, "Unknow compression name.\n");
    return 0;
}

uint32_t CAVIStream::GetAudioEncodeType(uint32_t formatTag)
{
    static constexpr uint32_t kTable[][2] = {
        {0x0001, 16}, {0x0002, 13}, {0x0006, 14}, {0x0007, 22}, {0x0014, 25}, {0x0055, 33}, {0x0040, 11}, {0x0044, 8},
        {0x0050, 31}, {0x2000, 49}, {0x4201, 15}, {0x0038, 15}, {0x0057, 15}, {0x6C75, 22}, {0x0042, 25}, {0x00FF, 26}};
    for (const auto& row : kTable)
        if (row[0] == formatTag)
            return row[1];
    return 0;
}

bool CAVIStream::IsSyncCode(uint32_t code)
{
    if (!IsDigit(code >> 24) || !IsDigit((code >> 16) & 0xFF)) {
        if (code == FourCC("idx1") && !m_openDml)
            m_endOfData = true;
        return false;
    }
    const uint32_t tail = code & 0xFFFF;
    if (tail == ('d' << 8 | 'b')) {
        m_chunkFrameType = kFrameVideo;
        m_chunkSubType = kSubKey;
    } else if (tail == ('d' << 8 | 'c')) {
        m_chunkFrameType = kFrameVideo;
        m_chunkSubType = kSubPredicted;
    } else if (tail == ('w' << 8 | 'b')) {
        m_chunkFrameType = kFrameAudio;
    } else {
        return false;
    }
    return true;
}

bool CAVIStream::IsFrameBoundary(uint32_t code)
{
    if (code == FourCC("JUNK") || code == FourCC("ix00") || code == FourCC("ix01") || code == FourCC("LIST") ||
        code == FourCC("RIFF"))
        return true;
    if (code == FourCC("idx1")) {
        if (!m_openDml)
            m_endOfData = true;
        return true;
    }
    const uint32_t tail = code & 0xFFFF;
    return IsDigit((code >> 16) & 0xFF) &&
           (tail == ('d' << 8 | 'b') || tail == ('d' << 8 | 'c') || tail == ('w' << 8 | 'b'));
}

uint64_t CAVIStream::GetChunkLength(const uint8_t* header)
{
    return 8 + uint64_t(LoadU32LE(header + 4));
}

bool CAVIStream::IsSkippedChunk(uint32_t code) const
{
    // Indexes and padding; "indx" too, whose entries name chunk codes.
    if (code == FourCC("JUNK") || code == FourCC("indx") || code == FourCC("idx1"))
        return code != FourCC("idx1") || m_openDml;
    return (code >> 16) == ('i' << 8 | 'x') && IsDigit((code >> 8) & 0xFF) && IsDigit(code & 0xFF);
}

uint32_t CAVIStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_copies.clear();
    const uint32_t size = buffer->GetSize();
    if (!m_headerComplete && !ParseFileHeader(buffer)) {
        if (size < kMaxHeaderWait)
            return uint32_t(buffer->ClearFront(0));
        m_headerComplete = true; // no header list in sight: go on without stream information
    }
    if (m_endOfData)
        return uint32_t(buffer->ClearFront(size));
    m_sink = sink;
    BeginParse();
    uint32_t position = 0;
    if (m_skip) {
        const uint64_t step = std::min<uint64_t>(m_skip, size);
        m_skip -= step;
        position = uint32_t(step);
    }
    uint32_t code = 0xFFFFFFFF;
    uint32_t keepFrom = position;
    uint32_t floor = position; // nothing before it is scanned again: the end of the last chunk taken
    for (; position < size; ++position) {
        code = (code << 8) | buffer->GetByte(position);
        keepFrom = std::max(floor, position >= 3 ? position - 3 : 0);
        if (IsSkippedChunk(code) && position >= 3 + floor) {
            const uint32_t start = position - 3;
            const uint8_t* header = buffer->GetData(start, 8);
            if (!header) {
                keepFrom = start;
                break;
            }
            const uint64_t length = GetChunkLength(header);
            if (start + length > size) {
                m_skip = start + length - size;
                position = size;
                keepFrom = size;
                break;
            }
            position = uint32_t(start + length - 1);
            floor = position + 1;
            code = 0xFFFFFFFF;
            continue;
        }
        if (m_endOfData) {
            keepFrom = size;
            position = size;
            break;
        }
        if (position < 3 + floor || !IsSyncCode(code)) {
            if (m_endOfData) {
                keepFrom = size;
                position = size;
                break;
            }
            continue;
        }
        const uint32_t start = position - 3;
        uint32_t end = 0;
        if (!TakeChunk(buffer, start, &end)) {
            keepFrom = start;
            break;
        }
        position = end - 1;
        keepFrom = floor = end;
        code = 0xFFFFFFFF;
    }
    EndParse();
    return uint32_t(buffer->ClearFront(std::min(keepFrom, size)));
}

uint32_t CAVIStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    if (!m_nextPicture.waiting)
        return QZ_OK;
    // What the last pass kept becomes the input.
    static constexpr uint8_t kNothing[1] = {};
    buffer->InputData(kNothing, 0);
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    return result;
}

bool CAVIStream::FindNextPicture(CLogicData* buffer, uint32_t start)
{
    NextPicture& next = m_nextPicture;
    const auto finish = [&next](uint64_t apart) {
        next.apart = apart;
        next.done = true;
        next.waiting = false;
        return true;
    };
    const auto classify = [this](uint32_t code) {
        const uint32_t tail = code & 0xFFFF;
        if (IsDigit(code >> 24) && IsDigit((code >> 16) & 0xFF)) {
            if (tail == ('d' << 8 | 'b') || tail == ('d' << 8 | 'c'))
                return WalkStep::Video;
            return tail == ('w' << 8 | 'b') ? WalkStep::Over : WalkStep::Stop;
        }
        if (code == FourCC("LIST") || code == FourCC("RIFF"))
            return WalkStep::List;
        return IsSkippedChunk(code) ? WalkStep::Over : WalkStep::Stop;
    };
    while (!next.done) {
        if (next.walked > kMostNextPictureWalk)
            return finish(0);
        // The chunk header, or a pad byte after an odd-sized chunk and the header.
        const uint64_t at = start + next.walked;
        const uint8_t* header = at + 9 <= buffer->GetSize() ? buffer->GetData(uint32_t(at), 9) : nullptr;
        if (!header) {
            if (m_flushing)
                return finish(0);
            next.waiting = true;
            return false;
        }
        if (next.walked == 0) { // the first picture's own chunk
            next.walked = GetChunkLength(header);
            continue;
        }
        uint32_t pad = 0;
        WalkStep step = classify(LoadU32BE(header));
        if (step == WalkStep::Stop) {
            pad = 1;
            step = classify(LoadU32BE(header + 1));
        }
        if (step == WalkStep::Stop)
            return finish(0);
        if (step == WalkStep::List) {
            next.walked += pad + 12;
            continue;
        }
        const uint32_t size = LoadU32LE(header + pad + 4);
        if (step == WalkStep::Video) {
            ++next.chunks;
            if (size > 0)
                return finish(next.chunks);
        }
        next.walked += pad + 8 + uint64_t(size);
    }
    return true;
}

bool CAVIStream::TakeChunk(CLogicData* buffer, uint32_t start, uint32_t* end)
{
    // The first picture of H.264, which may reorder, is timed against the next one: it waits until the walk
    // to that one is done.
    if (m_chunkFrameType == kFrameVideo && m_lastPicture == kNoPicture && IsH264(m_videoEncode) &&
        !m_nextPicture.done) {
        const uint8_t* header = buffer->GetData(start, 8);
        if (!header)
            return false;
        if (LoadU32LE(header + 4) > 0 && !FindNextPicture(buffer, start))
            return false;
    }
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    if (!BuildFrame(buffer, start, &frame, &ext))
        return false;
    if (frame.valid == kParseCheck)
        CheckFrame(buffer, start, &frame, &ext);
    if (frame.valid == kParseSearch) {
        if (!FindFrameEnd(buffer, start, &frame))
            return false;
        frame.valid = 0;
        frame.frameData = buffer->GetData(start, frame.frameDataLength);
        if (!frame.frameData)
            return false;
        if (frame.frameDataLength > 8 && frame.body) {
            frame.body = frame.frameData + 8;
            frame.bodyLength = std::min(frame.bodyLength, frame.frameDataLength - 8);
        } else {
            frame.body = nullptr;
        }
    }
    *end = start + std::max(frame.frameDataLength, 4u);
    // The body of an AAC frame (behind an ADTS header) or of length-prefixed H.264 (with start codes) is a copy:
    // its data in the stream begins after the chunk header all the same.
    const bool inPlace = frame.body && frame.frameData && frame.body >= frame.frameData &&
                         frame.body < frame.frameData + frame.frameDataLength;
    const uint32_t headerOffset = inPlace ? uint32_t(frame.body - frame.frameData) : 8;
    buffer->SetFramePos(start + headerOffset, start);
    if (frame.body && frame.bodyLength)
        Deliver(&frame, nullptr);
    return true;
}

bool CAVIStream::ParseFileHeader(CLogicData* buffer)
{
    const uint32_t size = buffer->GetSize();
    if (buffer->GetBasePos() != m_headerBase || buffer->GetClearCount() != m_headerClears || m_headerScan > size)
        m_headerScan = 0;
    // Returns false with the place where the search goes on once more bytes have arrived.
    const auto wait = [&](uint32_t from) {
        m_headerScan = from;
        m_headerBase = buffer->GetBasePos();
        m_headerClears = buffer->GetClearCount();
        return false;
    };
    const uint32_t from = m_headerScan;
    uint32_t floor = from; // no code begins before it that is still to be looked at
    uint32_t code = 0xFFFFFFFF;
    for (uint32_t position = from; position < size; ++position) {
        code = (code << 8) | buffer->GetByte(position);
        if (position < from + 3)
            continue;
        const uint32_t start = position - 3;
        if (code == FourCC("RIFF") || code == FourCC("LIST")) {
            const uint32_t listAt = code == FourCC("RIFF") ? start + 12 : start;
            const uint8_t* header = buffer->GetData(listAt, 12);
            if (!header)
                return wait(start);
            if (LoadU32BE(header + 8) != FourCC("hdrl")) {
                if (code == FourCC("LIST")) {
                    position = start + 11;
                    floor = start + 12;
                }
                continue;
            }
            const uint64_t length = GetChunkLength(header);
            if (length > kMaxHeaderWait)
                return wait(start);
            const uint8_t* list = buffer->GetData(listAt, uint32_t(length));
            if (!list)
                return wait(start);
            ParseHdrlList(ByteView(list, size_t(length)));
            // The header list holds no frame: the frame scan starts after it, so that no tag in its bytes (a
            // stream name, codec data) is taken for a chunk.
            m_skip = listAt + length;
            m_headerComplete = true;
            return true;
        }
        if (IsSyncCode(code)) {
            m_headerComplete = true;
            return true;
        }
    }
    return wait(size >= 3 ? std::max(size - 3, floor) : floor);
}

void CAVIStream::ParseHdrlList(ByteView list)
{
    if (list.size() <= 76)
        return;
    ChunkWalker top(list, ChunkLayout::Riff);
    const std::optional<Chunk> hdrl = top.Next();
    if (!hdrl || hdrl->body.size() < 4)
        return;
    ChunkWalker streams = top.Children(*hdrl, 4);
    streams.Next(); // the main header, kept by nobody
    ParseInfoLists(streams);
}

int32_t CAVIStream::ParseInfoLists(ChunkWalker& lists)
{
    while (std::optional<Chunk> list = lists.Next()) {
        if (list->tag == FourCC("JUNK"))
            continue;
        if (list->tag != FourCC("LIST") || list->body.size() < 4)
            return -1;
        if (LoadU32BE(list->body.data()) != FourCC("strl"))
            continue;
        if (ParseStreamList(lists.Children(*list, 4)) != 0)
            return -1;
        if (list->cut)
            return -1;
    }
    return lists.Fault() == ChunkFault::None ? 0 : -1;
}

int32_t CAVIStream::ParseStreamList(ChunkWalker chunks)
{
    const std::optional<Chunk> strh = chunks.Next();
    if (!strh || strh->tag != FourCC("strh"))
        return 0;
    if (strh->body.size() != 56)
        QZ_LOG(Platform::kLogWarn, "strh.dwSize is wrong, %d->%u\n", 56, uint32_t(strh->body.size()));
    ByteReader header(strh->body);
    const uint32_t streamType = header.FourCC();
    header.Skip(16);
    const uint32_t scale = header.U32LE();
    const uint32_t rate = header.U32LE();
    if (!header.Ok())
        return -1;
    if (streamType != FourCC("vids") && streamType != FourCC("auds"))
        return 0;
    // The format, and an OpenDML index, are chunks of this list: a tag inside another chunk's bytes is no chunk.
    std::optional<Chunk> strf;
    bool indexed = false;
    while (std::optional<Chunk> chunk = chunks.Next()) {
        if (chunk->tag == FourCC("strf") && !strf)
            strf = chunk;
        else if (chunk->tag == FourCC("indx") && strf)
            indexed = true;
    }
    if (streamType == FourCC("vids"))
        SetVideoRate(scale, rate);
    if (!strf)
        return 0;
    if ((streamType == FourCC("vids") ? ReadVideoFormat(strf->body) : ReadAudioFormat(strf->body)) != 0)
        return -1;
    if (indexed)
        m_openDml = true;
    return 0;
}

void CAVIStream::SetVideoRate(uint32_t scale, uint32_t rate)
{
    m_scale = scale;
    m_rate = rate;
    if (m_scale == 0)
        return;
    m_frameRate = (m_rate + m_scale / 2) / m_scale;
    m_rateNumerator = m_rate;
    m_rateDenominator = m_scale;
    if (m_rateNumerator > 65535 || m_rateDenominator > 65535)
        m_timing.DealRate(&m_rateNumerator, &m_rateDenominator);
}

int32_t CAVIStream::ReadVideoFormat(ByteView strf)
{
    // The bitmap header: its size, width, height, planes and bit count, and the compression.
    ByteReader format(strf);
    format.Skip(4);
    const uint32_t width = format.U32LE();
    const int32_t height = int32_t(format.U32LE());
    format.Skip(4);
    const uint32_t fourcc = format.FourCC();
    format.Skip(20);
    if (!format.Ok())
        return -1;
    m_video.width = width;
    m_video.height = uint32_t(std::abs(height));
    m_video.fourcc = fourcc;
    m_videoEncode = GetVideoEncodeType(m_video.fourcc);
    // Codec data follows the bitmap header.
    ReadAvcConfiguration(IsH264(m_videoEncode) ? format.Rest() : ByteView());
    return 0;
}

void CAVIStream::ReadAvcConfiguration(ByteView extra)
{
    m_avcLengthSize = 0;
    m_avcParameterSets.clear();
    // A configuration record begins with version 1; codec data with start codes begins with a zero byte.
    if (extra.size() < 7 || extra[0] != 1)
        return;
    ByteReader record(extra);
    record.Skip(4);
    m_avcLengthSize = (record.U8() & 3) + 1u;
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint32_t count = record.U8() & 31; // the sequence parameter sets, then the picture parameter sets
    for (int list = 0; list < 2 && record.Ok(); ++list) {
        for (uint32_t i = 0; i < count; ++i) {
            const ByteView unit = record.Take(record.U16BE());
            if (!record.Ok())
                break;
            m_avcParameterSets.insert(m_avcParameterSets.end(), kStartCode, kStartCode + 4);
            m_avcParameterSets.insert(m_avcParameterSets.end(), unit.begin(), unit.end());
        }
        if (list == 0)
            count = record.U8();
    }
    if (!record.Ok())
        QZ_LOG(Platform::kLogWarn, "AVC configuration record cut short, %u parameter set bytes kept\n",
               uint32_t(m_avcParameterSets.size()));
}

bool CAVIStream::ToStartCodes(ByteView payload, std::vector<uint8_t>* out) const
{
    if (!out || !IsH264(m_videoEncode) || payload.size() < 5)
        return false;
    // Without a configuration record a chunk that begins with a start code is taken as it stands. A 4-byte length
    // of 256 to 511 begins with 00 00 01 too: the record, where there is one, has the walk below decide.
    if (!m_avcLengthSize && (LoadU24BE(payload.data()) == 1 || LoadU32BE(payload.data()) == 1))
        return false;
    const size_t size = m_avcLengthSize ? m_avcLengthSize : 4;
    // The lengths must walk the chunk exactly, to units whose forbidden bit is clear; zeros may pad its end.
    const auto unitLength = [&](size_t at) {
        uint32_t n = 0;
        for (size_t i = 0; i < size; ++i)
            n = n << 8 | payload[at + i];
        return n;
    };
    bool idr = false, sps = false;
    size_t units = 0, length = 0, end = payload.size();
    for (size_t at = 0; at < payload.size();) {
        const uint32_t n = payload.size() - at >= size ? unitLength(at) : 0;
        if (n == 0 && units &&
            std::all_of(payload.begin() + ptrdiff_t(at), payload.end(), [](uint8_t b) { return !b; })) {
            end = at;
            break;
        }
        if (n == 0 || n > payload.size() - at - size || (payload[at + size] & 0x80))
            return false;
        const uint32_t type = payload[at + size] & 0x1F;
        idr |= type == 5;
        sps |= type == 7;
        ++units;
        length += 4 + n;
        at += size + n;
    }
    const bool withSets = idr && !sps;
    out->clear();
    out->reserve(length + (withSets ? m_avcParameterSets.size() : 0));
    if (withSets)
        out->insert(out->end(), m_avcParameterSets.begin(), m_avcParameterSets.end());
    for (size_t at = 0; at < end;) {
        const uint32_t n = unitLength(at);
        out->insert(out->end(), {0, 0, 0, 1});
        out->insert(out->end(), payload.begin() + ptrdiff_t(at + size), payload.begin() + ptrdiff_t(at + size + n));
        at += size + n;
    }
    return true;
}

int32_t CAVIStream::ReadAudioFormat(ByteView strf)
{
    ByteReader format(strf);
    AudioFormat audio;
    audio.formatTag = format.U16LE();
    audio.channels = format.U16LE();
    audio.samplesPerSec = format.U32LE();
    audio.avgBytesPerSec = format.U32LE();
    audio.blockAlign = format.U16LE();
    audio.bitsPerSample = format.U16LE();
    if (!format.Ok())
        return -1;
    m_audio = audio;
    m_audioEncode = GetAudioEncodeType(m_audio.formatTag);
    if (m_audioEncode == kEncodePcm16)
        m_audioEncode = m_audio.bitsPerSample == 8 ? 7 : m_audio.bitsPerSample == 16 ? 16 : 0;
    m_codecData.clear();
    if (format.Remaining() >= 2) {
        const ByteView extra = format.Take(format.U16LE());
        if (!format.Ok())
            return -1;
        m_codecData.assign(extra.begin(), extra.end());
    }
    return 0;
}

bool CAVIStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (m_endOfData)
        return false;
    const uint8_t* header = buffer->GetData(position, 8);
    if (!header)
        return false;
    const uint32_t payloadLength = LoadU32LE(header + 4);
    const uint64_t whole = GetChunkLength(header);
    if (whole + 5 > buffer->GetSize() - position) {
        // A chunk larger than anything sane never ends: have it cut at the next chunk code instead.
        if (whole > (64u << 20)) {
            frame->valid = kParseSearch;
            frame->frameType = m_chunkFrameType;
            frame->frameData = header;
            frame->body = header + 8;
            frame->bodyLength = 0;
            return true;
        }
        return false;
    }
    const uint8_t* data = buffer->GetData(position, uint32_t(whole));
    frame->deinterlace = 2;
    frame->streamType = QZ_STREAM_AVI;
    frame->frameType = m_chunkFrameType;
    frame->subType = m_chunkSubType;
    frame->frameData = data;
    frame->frameDataLength = uint32_t(whole);
    frame->body = data ? data + 8 : nullptr;
    frame->bodyLength = payloadLength;
    if (!data || payloadLength < 1) {
        // An empty video chunk holds the place of a dropped picture: the clock moves on.
        if (frame->frameType == kFrameVideo && payloadLength == 0)
            ++m_videoFrames;
        frame->valid = kParseSearch;
        return true;
    }
    if (m_videoEncode == kEncodeMjpeg)
        frame->subType = kSubJpeg;
    if (frame->frameType == kFrameVideo)
        FillVideoFrame(frame);
    else
        FillAudioFrame(frame, payloadLength);
    return true;
}

void CAVIStream::FillVideoFrame(FrameInfo* frame)
{
    if (!m_parser && !m_parserTried && m_videoEncode != kEncodeMjpeg) {
        m_parserTried = true;
        m_parser = CreateVideoParser(m_videoEncode == kEncodeH264 ? kEncodeH264B : m_videoEncode);
    }
    if (std::vector<uint8_t> converted; ToStartCodes(ByteView(frame->body, frame->bodyLength), &converted)) {
        m_copies.push_back(std::move(converted));
        frame->body = m_copies.back().data();
        frame->bodyLength = uint32_t(m_copies.back().size());
    }
    frame->encodeType = m_videoEncode;
    if (!m_parser) {
        if (m_videoEncode != kEncodeMjpeg)
            frame->subType = kSubKey;
        frame->width = m_video.width;
        frame->height = m_video.height;
    } else {
        const int32_t kind = m_parser->GetFrameType(frame->body, frame->bodyLength);
        frame->subType = uint32_t(kind);
        m_parser->Parse(frame->body, frame->bodyLength, frame);
        frame->encodeType = m_videoEncode;
        if (frame->subType == kSubKey && (frame->width == 0 || frame->height == 0)) {
            frame->width = m_video.width;
            frame->height = m_video.height;
        }
    }
    const uint64_t slots = PictureSlots();
    frame->frameRate = PictureRate(slots);
    frame->rateNumerator = uint16_t(m_rateNumerator);
    frame->rateDenominator = uint16_t(m_rateDenominator);
    uint64_t slot = m_videoFrames;
    frame->timestamp = SlotTime(slot);
    // AVI keeps pictures in decoding order, a step apart; B pictures are shown in their order count's place.
    if (m_parser) {
        const bool rated = m_scale && m_rate;
        const double step = double(slots) * 1000.0 * (rated ? double(m_scale) : 1.0) / (rated ? double(m_rate) : 25.0);
        double shown = m_parser->PresentationTime(frame->timestamp, step);
        // ffmpeg writes a stream's first chunk first, whatever its time: pictures that start after the sound
        // begin with the first picture and then as many empty chunks as they lead by. A player shows a reordered
        // first picture once the pictures behind it are decoded, after that gap: it is decoded a step before the
        // next one. A first picture shown at its decoding time stays where its chunk is, as players show it.
        if (m_lastPicture == kNoPicture && shown > frame->timestamp && m_nextPicture.apart > slots) {
            slot += m_nextPicture.apart - slots;
            shown = m_parser->PresentationTime(SlotTime(slot), step);
        }
        frame->timestamp = uint32_t(shown + 0.5);
    }
    m_lastPicture = slot;
    ++m_videoFrames;
    frame->frameSeq = m_videoSeq++;
    // A JPEG picture stands alone and keeps its own picture fields: taking them from the last key frame, which
    // no JPEG picture is, would leave it without a codec or a size.
    if (frame->subType != kSubJpeg)
        m_helper.FillFrameInfo(frame);
}

uint64_t CAVIStream::PictureSlots()
{
    // A writer that times the stream in the codec's ticks leaves a frame two chunks, the second one empty (ffmpeg
    // copies H.264 with timing information so, and Motion JPEG in the same ticks). The stream's timing, where a
    // picture parser reads one, tells it before the second picture comes; the pictures' own spacing, the smallest
    // seen, holds once they do.
    if (m_lastPicture != kNoPicture) {
        const uint64_t apart = m_videoFrames - m_lastPicture;
        m_pictureSlots = m_pictureSlots == 0 ? apart : std::min(m_pictureSlots, apart);
    }
    if (m_pictureSlots != 0 || !m_parser)
        return m_pictureSlots != 0 ? m_pictureSlots : 1;
    const double slot = m_scale && m_rate ? 1000.0 * m_scale / m_rate : 40;
    const double slots = m_parser->FrameDuration() / slot;
    const double whole = std::round(slots);
    return whole >= 2 && whole <= kMostPictureSlots && std::fabs(slots - whole) < 0.01 ? uint64_t(whole) : 1;
}

uint32_t CAVIStream::SlotTime(uint64_t slot) const
{
    // Exact steps of scale / rate seconds, so that 12.5 frames a second do not drift.
    const uint64_t rate = m_scale && m_rate ? m_rate : 25;
    const uint64_t scale = m_scale && m_rate ? m_scale : 1;
    return uint32_t(slot * 1000 * scale / rate);
}

uint32_t CAVIStream::PictureRate(uint64_t slots) const
{
    // Writers that time pictures by their count take this rate: a chunk period that is a fraction of the pictures'
    // spacing would show them that much too fast.
    if (m_scale == 0 || m_rate == 0)
        return m_frameRate ? m_frameRate : 25;
    const uint64_t period = uint64_t(m_scale) * slots;
    const uint64_t rate = (m_rate + period / 2) / period;
    return rate ? uint32_t(rate) : 25;
}

void CAVIStream::FillAudioFrame(FrameInfo* frame, uint32_t payloadLength)
{
    frame->encodeType = m_audioEncode;
    if (m_audioEncode == kEncodeAac) {
        // AVI keeps raw AAC frames; the frame gets the ADTS header that the stream format's codec data gives.
        uint8_t adts[7];
        if (m_codecData.size() >= 2 &&
            BuildAdtsHeader(m_codecData.data(), int32_t(m_codecData.size()), payloadLength, adts) == 0) {
            std::vector<uint8_t> copy(adts, adts + 7);
            copy.insert(copy.end(), frame->body, frame->body + payloadLength);
            m_copies.push_back(std::move(copy));
            frame->body = m_copies.back().data();
            frame->bodyLength = payloadLength + 7;
        } else {
            QZ_LOG(Platform::kLogWarn, "No Codec Data for aac!\n");
        }
    }
    if (m_audioEncode != 0) {
        frame->samplesPerSec = m_audio.samplesPerSec;
        frame->channels = m_audio.channels;
        frame->bitsPerSec = m_audio.avgBytesPerSec * 8;
        const uint32_t bits = m_audio.bitsPerSample;
        frame->bitsPerSample = (bits < 1 || bits > 64 || bits % 8) ? 16 : bits;
    }
    frame->timestamp = uint32_t(m_audioClock);
    double duration = m_timing.GetAudioFrameDuration(frame);
    if (std::fabs(duration) < 1e-7 && m_audio.samplesPerSec)
        duration = m_audio.blockAlign * 1000.0 / m_audio.samplesPerSec;
    m_audioClock += duration;
    frame->frameSeq = m_audioSeq++;
}

void CAVIStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint32_t end = position + frame->frameDataLength;
    const uint8_t* next = buffer->GetData(end, 5);
    if (!next)
        return;
    const uint32_t first = LoadU32BE(next), second = LoadU32BE(next + 1);
    if ((first == 0 && second == 0) || IsFrameBoundary(first) || IsFrameBoundary(second) || IsSkippedChunk(first) ||
        IsSkippedChunk(second))
        return;
    frame->valid = kParseSearch;
}

} // namespace Korvel::Sievra
