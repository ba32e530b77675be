// The H.264 sequence parameter set as coded (ITU-T H.264 7.3.2.1.1 and E.1.1), read once for the parsing and
// the packaging library. Each library decides from these fields what it accepts and what it derives.
#pragma once

#include "common/Bytes.h"

namespace Korvel {

/// Where reading stopped at a field outside the standard's range; the fields after it keep their defaults.
enum class H264SpsRefusal {
    None,
    SpsId,        ///< seq_parameter_set_id of 32 or more
    ChromaFormat, ///< chroma_format_idc above 3
    DepthsDiffer, ///< luma and chroma bit depths differ
    DepthRange,   ///< a bit depth above 14
    PocType,      ///< pic_order_cnt_type above 2
    PocLsb,       ///< log2_max_pic_order_cnt_lsb_minus4 above 12
    PocCycle,     ///< num_ref_frames_in_pic_order_cnt_cycle above 255
};

struct H264Sps {
    H264SpsRefusal refusal = H264SpsRefusal::None;

    uint32_t profile = 0;
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    uint32_t lumaDepth = 8;
    uint32_t chromaDepth = 8;
    /// False when a scaling list has a delta outside -128..127 or ends past the data.
    bool scalingListsOk = true;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 0; ///< With pocType 0.
    uint32_t pocCycle = 0;
    uint32_t widthMbs = 0;       ///< pic_width_in_mbs_minus1 + 1
    uint32_t heightMapUnits = 0; ///< pic_height_in_map_units_minus1 + 1
    bool frameMbsOnly = true;
    /// Whether every bit up to frame_mbs_only_flag lay inside the data.
    bool sizeInData = false;
    bool cropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    /// Whether every bit up to the cropping offsets lay inside the data.
    bool croppingInData = false;

    bool vui = false;
    uint32_t aspectRatioIdc = 0; ///< 255 for an explicit sample aspect ratio
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
    bool timing = false;
    uint32_t unitsInTick = 0;
    uint32_t timeScale = 0;
    /// Whether every bit up to time_scale lay inside the data.
    bool timingInData = false;
    /// Whether the set gives max_num_reorder_frames, every bit up to it inside the data.
    bool reorderKnown = false;
    uint32_t maxNumReorderFrames = 0;

    /// The profiles whose sets carry chroma format, bit depths and scaling lists.
    static constexpr bool HasChromaFields(uint32_t profile)
    {
        switch (profile) {
        case 100:
        case 110:
        case 122:
        case 144:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138: return true;
        default: return false;
        }
    }
};

/// Reads a set from its RBSP: the bytes after the one-byte NAL header, emulation prevention removed. Past the end
/// of the data every bit reads as 1, as the bit reader gives it; the *InData fields tell where that began.
H264Sps ReadH264Sps(ByteView rbsp);

/// The log text of a refusal that the libraries report, or null for one they pass over in silence.
const char* H264SpsRefusalText(H264SpsRefusal refusal);

} // namespace Korvel
