// The JPEG side of RTP/JPEG: the frame's headers are read once, and only the scan data travels, behind the main
// header, the restart header when the frame has restart markers, and in the first packet the quantization tables.
#pragma once

#include "common/Bytes.h"

#include <array>
#include <optional>

namespace Korvel::Wrapton {

struct JPEG_MAIN_HEADER {
    uint32_t fragmentOffset = 0;
    uint8_t type = 1; ///< 0 for 4:2:2, 1 for 4:2:0; 64 more with restart markers.
    uint8_t q = 0;
    uint8_t width8 = 0;
    uint8_t height8 = 0;
};

struct JPEG_QTableHeader {
    uint8_t precision = 0; ///< Bit i set when table i has 16-bit entries.
    uint16_t length = 0;   ///< All tables' bytes.
    std::array<uint8_t, 4> size = {};
    std::array<const uint8_t*, 4> table = {};
};

struct JpegFrameHeaders {
    JPEG_MAIN_HEADER main;
    bool restart = false;
    uint16_t restartInterval = 0;
    JPEG_QTableHeader tables;
    size_t scanOffset = 0; ///< The first byte behind the start-of-scan segment.
};

/// The parse and build steps of RTP/JPEG, without state: the frame's headers live in the caller's records.
class CRTPPacketJPEG {
public:
    /// Reads the headers of a baseline JPEG up to its scan, skipping other segments by their lengths; nothing when
    /// a segment is cut short, lacks its length, or no scan follows.
    static std::optional<JpegFrameHeaders> parse(ByteView frame);

    // One segment each, from its marker on and as long as its length field says; false when it is refused.
    static bool parse_SOF0(ByteView segment, JpegFrameHeaders& headers);
    static bool parse_DQT(ByteView segment, JpegFrameHeaders& headers);
    /// `left` is what the frame holds from the segment's marker on.
    static bool parse_DRI(ByteView segment, size_t left, JpegFrameHeaders& headers);
    /// The scan data begin behind the segment, which starts at `at` of the frame.
    static void parse_SOS(ByteView segment, size_t at, JpegFrameHeaders& headers);

    /// The 8-byte main header.
    static void packet_JPEG_MAIN_HEADER(uint8_t* out, const JPEG_MAIN_HEADER& header);
    /// The 4-byte restart marker header, for a whole-frame packet run (F and L set, count 0x3FFF).
    static void packet_JPEG_RESTART_HEADER(uint8_t* out, uint16_t interval);
    /// The quantization table header and its tables; its size is 4 + tables.length.
    static void packet_JPEG_QTableHeader(uint8_t* out, const JPEG_QTableHeader& tables);
};

} // namespace Korvel::Wrapton
