// The H.265 member of the elementary-stream parsers. It walks every unit of an access unit: the parameter sets give
// rate, size, bit depth and colour description, the SEI messages picture structure and HDR metadata, and the slices
// the picture kind. The boundary tests follow the picture order count of each picture's first slice.
#pragma once

#include "ESParser.h"
#include "common/BitReader.h"

#include <vector>

namespace Korvel::Sievra {

/// What a sequence parameter set says. The parser's own record leaves the display size 0; GetSPSInfo() fills it.
struct H265SpsRecord {
    uint32_t vpsId = 0;
    uint32_t spsId = 0;
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    uint32_t log2MinCodingBlockMinus3 = 0;
    uint32_t log2DiffMaxMinCodingBlock = 0;
    uint32_t frameFieldInfoPresent = 0;
    uint32_t bitDepth = 0; ///< Luma.
    uint32_t separateColourPlanes = 0;
    uint32_t log2MaxPocLsb = 0;
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
};

struct H265PpsRecord {
    uint32_t ppsId = 0;
    uint32_t spsId = 0;
    uint32_t dependentSlicesEnabled = 0;
    uint32_t outputFlagPresent = 0;
    uint32_t extraSliceHeaderBits = 0;
};

/// What a slice segment header says, in the order of the H.264 slice record.
struct H265SliceInfo {
    int32_t frameType = kPictureUndetermined; ///< PictureKind, accumulated over the slices read into this record.
    uint32_t firstSliceInPicture = 0;
    uint32_t sliceType = 0;
    uint32_t poc = 0;
    uint32_t reserved = 0;
    bool dependent = false;
};

class CH265ESParser : public CESParser {
public:
    /// 0, or -1 for no data or a unit that breaks the standard's ranges.
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    /// Walks the data as Parse() does, with the same effect on the parser's state.
    int32_t GetFrameType(const uint8_t* data, uint32_t length) override;
    uint32_t GetEncodeType() override { return kEncodeH265; }
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t* data, uint32_t length) override;
    /// The two-byte unit header: forbidden bit clear and layer 0.
    bool IsValidNalHeader(const uint8_t* header, uint32_t length) override;

    /// The sizes and bit depth of the first sequence parameter set in the data; the parser's state is untouched.
    bool GetSPSInfo(const uint8_t* data, uint32_t length, H265SpsRecord* out);

    /// Types 0 to 9 and 16 to 21.
    static bool IsSliceNal(uint32_t type) { return type <= 9 || (type >= 16 && type <= 21); }

    /// Reads the slice segment header of the unit that begins with its two header bytes; false when it is not a
    /// slice or its header is cut short or out of range. `out->frameType` accumulates over calls.
    bool ParseSliceHeader(const uint8_t* unit, uint32_t length, H265SliceInfo* out);

private:
    int32_t ParseAccessUnit(const uint8_t* data, uint32_t length, PictureInfo* out);
    int32_t ParseNal(const uint8_t* unit, uint32_t length, PictureInfo* out);
    int32_t ParseVPS(ByteView payload, PictureInfo* out);
    int32_t ParseSPS(ByteView payload, PictureInfo* out);
    int32_t ParsePPS(ByteView payload);
    int32_t ParseSEI(ByteView payload, uint32_t type, PictureInfo* out);
    /// One message of a prefix SEI unit: picture timing, mastering display colour volume, content light level.
    void ParseSEIPayload(ByteView message, uint32_t payloadType, PictureInfo* out);
    void Parse_SEI_Pic_Timing(CBitReader& in, PictureInfo* out);
    static void ParseMasteringDisplay(CBitReader& in, PictureInfo* out);
    static void ParseContentLightLevel(CBitReader& in, PictureInfo* out);
    int32_t ParseSlice(ByteView payload, uint32_t type, PictureInfo* out);
    /// Reads the header fields that slices share up to slice_type. False when cut short.
    bool ReadSliceStart(CBitReader& in, uint32_t type, H265SliceInfo* out) const;
    int32_t ComputePicOrderCnt(int32_t previous, uint32_t lsb, uint32_t type) const;
    bool BoundaryTest(const uint8_t* data, uint32_t length, bool newFrameTest);

    PictureInfo m_lastKey;
    H265SpsRecord m_sps;
    H265PpsRecord m_pps;
    int32_t m_previousTid0Poc = 0;
    uint32_t m_lastPoc = UINT32_MAX;
    /// Of the last slice read by ParseSliceHeader(): a dependent segment takes it over.
    uint32_t m_lastSlicePoc = 0;
    std::vector<uint8_t> m_seiWork;
};

} // namespace Korvel::Sievra
