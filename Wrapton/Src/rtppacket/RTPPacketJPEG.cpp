/*
 * Reads a JPEG frame's marker segments into one JpegFrameHeaders and writes the RTP/JPEG headers
 * from it. The parser walks from segment to segment and stops at the start of scan, whose end
 * tells the caller where the data to send begin. The quantization tables are not copied: the
 * records point into the frame, which must stay alive and unchanged until packet_JPEG_QTableHeader
 * has run. The parser leaves the fragment offset, q and the restart part of the type to the
 * caller, who sets them before the main header is written.
 */
#include "RTPPacketJPEG.h"

#include "Log.h"

#include <cstring>

namespace Korvel::Wrapton {
namespace {

enum : uint8_t {
    kSof0 = 0xC0,
    kDqt = 0xDB,
    kDri = 0xDD,
    kSos = 0xDA,
    kSoi = 0xD8,
    kTem = 0x01,
};

// These markers, the restart markers 0xD0 to 0xD7 among them, stand alone. Without this check the
// two bytes behind them would be taken for a length.
bool HasNoLength(uint8_t marker)
{
    return marker == kSoi || marker == kTem || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

bool CRTPPacketJPEG::parse_SOF0(ByteView segment, JpegFrameHeaders& headers)
{
    // Twelve bytes reach up to the first component's sampling factors at offset 11.
    if (segment.size() < 12) {
        WT_LOG(Platform::kLogWarn, "SOF0 is not enough to parse, actual:%d, len_field:%d\n", int(segment.size()),
               int(segment.size()));
        return false;
    }
    // Sizes go in units of 8 pixels, rounded down, in one byte: 1920x1080 becomes 240 and 135.
    headers.main.height8 = uint8_t(LoadU16BE(segment.data() + 5) / 8);
    headers.main.width8 = uint8_t(LoadU16BE(segment.data() + 7) / 8);
    // 4:2:2 is luma sampled 2x1 with both chroma components 1x1; everything else goes as 4:2:0.
    const uint8_t components = segment[9];
    // Component entries take three bytes each from offset 10, so the sampling bytes lie at 11, 14
    // and 17. The size test must come first, as it covers the reads in the loop.
    bool yuv422 = components == 3 && segment.size() >= 10 + 3 * 3 && segment[11] == 0x21;
    for (size_t c = 1; yuv422 && c < 3; ++c)
        yuv422 = segment[11 + 3 * c] == 0x11;
    headers.main.type = yuv422 ? 0 : 1;
    return true;
}

// A segment may hold several tables and a frame several segments, so the precision bits and the
// length add up over calls. Two 8-bit tables make a segment of 134 bytes: the loop reads at 4 and
// 69, ends at 134 and has added 128 to the length.
bool CRTPPacketJPEG::parse_DQT(ByteView segment, JpegFrameHeaders& headers)
{
    JPEG_QTableHeader& tables = headers.tables;
    for (size_t at = 4; at < segment.size();) {
        const uint8_t info = segment[at];
        // Two bits keep the index within the four slots.
        const uint8_t id = info & 3;
        const uint8_t size = (info & 0x10) ? 128 : 64;
        if (at + 1 + size > segment.size()) {
            WT_LOG(Platform::kLogWarn, "No enough data for %d Quantization Table in input buffer.\n", id);
            return false;
        }
        if (size == 128)
            tables.precision |= uint8_t(1 << id);
        tables.length = uint16_t(tables.length + size);
        tables.size[id] = size;
        tables.table[id] = segment.data() + at + 1;
        at += 1 + size;
    }
    return true;
}

bool CRTPPacketJPEG::parse_DRI(ByteView segment, size_t left, JpegFrameHeaders& headers)
{
    // Marker, length field and interval take two bytes each, so no other size is accepted.
    if (segment.size() != 6) {
        WT_LOG(Platform::kLogWarn, "DRI is not enough to parse(or wrong length field), actual:%d, len_field:%d\n",
               int(left), int(segment.size()));
        return false;
    }
    headers.restart = true;
    headers.restartInterval = LoadU16BE(segment.data() + 4);
    return true;
}

void CRTPPacketJPEG::parse_SOS(ByteView segment, size_t at, JpegFrameHeaders& headers)
{
    // A 14-byte segment at 600 puts the scan at 614. The offset may equal the frame's size, when
    // nothing follows the segment.
    headers.scanOffset = at + segment.size();
}

std::optional<JpegFrameHeaders> CRTPPacketJPEG::parse(ByteView frame)
{
    JpegFrameHeaders headers;
    size_t at = 0;
    while (at + 1 < frame.size()) {
        // Only one byte is skipped, because the second 0xFF of a pair may itself begin the marker.
        if (frame[at] != 0xFF || frame[at + 1] == 0xFF) {
            ++at; // fill bytes
            continue;
        }
        const uint8_t marker = frame[at + 1];
        if (HasNoLength(marker)) {
            at += 2;
            continue;
        }
        if (at + 4 > frame.size())
            break;
        // The length field counts itself but not the marker, hence the 2 more.
        const size_t length = size_t(LoadU16BE(frame.data() + at + 2)) + 2;
        // A field below 2 could not even cover itself. Refusing it also means that the walk
        // advances by at least four bytes per segment.
        if (length < 4 || length > frame.size() - at) {
            const int left = int(frame.size() - at);
            if (marker == kSof0)
                WT_LOG(Platform::kLogWarn, "SOF0 is not enough to parse, actual:%d, len_field:%d\n", left, int(length));
            else if (marker == kDqt)
                WT_LOG(Platform::kLogWarn, "DQT is not enough to parse, actual:%d, len_field:%d\n", left, int(length));
            else if (marker == kSos)
                WT_LOG(Platform::kLogWarn, "SOS is not enough to parse, actual:%d, len_field:%d\n", left, int(length));
            else
                WT_LOG(Platform::kLogWarn, "Segment 0x%02X is not enough to parse, actual:%d, len_field:%d\n", marker,
                       left, int(length));
            return std::nullopt;
        }
        const ByteView segment = frame.subspan(at, length);
        switch (marker) {
        case kSof0:
            if (!parse_SOF0(segment, headers))
                return std::nullopt;
            break;
        case kDqt:
            if (!parse_DQT(segment, headers))
                return std::nullopt;
            break;
        case kDri:
            if (!parse_DRI(segment, frame.size() - at, headers))
                return std::nullopt;
            break;
        // Returning here keeps the walk out of the entropy-coded data, where segment lengths no
        // longer apply.
        case kSos: parse_SOS(segment, at, headers); return headers;
        default: break; // other segments, APP thumbnails included, are skipped whole
        }
        at += length;
    }
    WT_LOG(Platform::kLogWarn, "Cannot find Start of Scan(SOS).\n");
    return std::nullopt;
}

void CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(uint8_t* out, const JPEG_MAIN_HEADER& header)
{
    out[0] = 0;
    // The field has 24 bits, so the offset is masked to them.
    StoreU24BE(out + 1, header.fragmentOffset & 0xFFFFFF);
    out[4] = header.type;
    out[5] = header.q;
    out[6] = header.width8;
    out[7] = header.height8;
}

void CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(uint8_t* out, uint16_t interval)
{
    StoreU16BE(out, interval);
    out[2] = 0xFF;
    out[3] = 0xFF;
}

// `out` must have room for 4 + tables.length bytes. The tables go in the order of their ids with
// empty slots left out: two 8-bit tables with ids 0 and 1 lie at 4 and 68, and 132 bytes are
// written.
void CRTPPacketJPEG::packet_JPEG_QTableHeader(uint8_t* out, const JPEG_QTableHeader& tables)
{
    out[0] = 0;
    out[1] = tables.precision;
    StoreU16BE(out + 2, tables.length);
    uint8_t* p = out + 4;
    for (size_t id = 0; id < 4; ++id) {
        if (tables.size[id]) {
            std::memcpy(p, tables.table[id], tables.size[id]);
            p += tables.size[id];
        }
    }
}

} // namespace Korvel::Wrapton
