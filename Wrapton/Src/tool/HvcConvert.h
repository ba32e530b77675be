// H.265 frames from Annex-B form to length-prefixed units, their parameter sets and SEI, the fields of their
// sequence parameter sets, and the profile fields of an hvcC record.
#pragma once

#include "AvcConvert.h"

#include <cstddef>

namespace Korvel::Wrapton {

class CHvcConvert {
public:
    virtual ~CHvcConvert() = default;

    static int32_t ConvertToLengthPrefixed(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    static uint32_t NeededSize(const uint8_t* src, uint32_t length);
    /// 2 + the length of the first VPS (SPS, PPS, prefix SEI), written as a 16-bit big-endian length and the
    /// unit; 0 without one or when it does not fit; -1 for no destination.
    static int32_t GetVPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    static int32_t GetSPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    static int32_t GetPPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    static int32_t GetSEI(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);

    int32_t FindAndParseSPS(const uint8_t* data, uint32_t length, SPSInfo* info);
    /// `sps` is the SPS after its 2-byte header. -1 for a refused field; a rate the SPS does not give is 25.
    int32_t ParseSPS(const uint8_t* sps, uint32_t length, SPSInfo* info);
};

#pragma pack(push, 1)
/// One parameter-set array of the packed decoder configuration.
struct HvcNalArray {
    uint8_t type; ///< array_completeness and NAL_unit_type
    uint16_t count;
    uint8_t units[256]; ///< Each unit behind a 16-bit big-endian length.
    uint16_t total;     ///< Bytes used in `units`.
};

/// The HEVC decoder configuration record as the writers keep it, fields as numbers.
struct HvcCRecord {
    uint8_t configurationVersion;
    uint8_t profile; ///< general_profile_space, general_tier_flag, general_profile_idc
    uint32_t compatibilityFlags;
    uint16_t constraintFlags[3]; ///< Most significant first.
    uint8_t level;
    uint16_t minSpatialSegmentation;
    uint8_t parallelismType;
    uint8_t chromaFormat;
    uint8_t bitDepthLumaMinus8;
    uint8_t bitDepthChromaMinus8;
    uint16_t avgFrameRate;
    uint8_t frameRateAndLengthSize;
    uint8_t numOfArrays;
    HvcNalArray arrays[3]; ///< VPS, SPS, PPS
};
#pragma pack(pop)
static_assert(sizeof(HvcNalArray) == 261 && sizeof(HvcCRecord) == 806 && offsetof(HvcCRecord, arrays) == 23);
static_assert(offsetof(HvcCRecord, level) == 12 && offsetof(HvcCRecord, chromaFormat) == 16);

/// The same header fields with natural alignment.
struct HvcDecoderConfig {
    uint8_t configurationVersion;
    uint8_t profile;
    uint32_t compatibilityFlags;
    uint16_t constraintFlags[3];
    uint8_t level;
    uint16_t minSpatialSegmentation;
    uint8_t parallelismType;
    uint8_t chromaFormat;
    uint8_t bitDepthLumaMinus8;
    uint8_t bitDepthChromaMinus8;
    uint16_t avgFrameRate;
    uint8_t frameRateAndLengthSize;
    uint8_t numOfArrays;
};

/// Fills the profile, level, chroma and bit-depth fields of an hvcC record from an SPS.
class CH265ESParser {
public:
    /// `sps` begins at its 2-byte NAL header. -1 for no data or a unit that is not an SPS.
    static int32_t parseSPSForHvcDecoderConfig(const uint8_t* sps, uint32_t length, HvcCRecord* record);
    static int32_t GetHvcDecoderConfig(const uint8_t* sps, uint32_t length, HvcDecoderConfig* config);
};

} // namespace Korvel::Wrapton
