// The MPEG-2 video member of the elementary-stream parsers: picture size and rate from the sequence header, picture
// kind from the picture header and, where that is not decisive, from the picture coding extension.
#pragma once

#include "ESParser.h"
#include "common/BitReader.h"

namespace Korvel::Sievra {

class CMPEG2ESParser : public CESParser {
public:
    /// 0 once the walk reaches a slice; -1 without one; -1, -2, -3 for a bad sequence header (size, aspect ratio,
    /// rate); -4 for an extension out of place.
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    int32_t GetFrameType(const uint8_t* data, uint32_t length) override;
    uint32_t GetEncodeType() override { return kEncodeMpeg2; }
    /// Any picture, group, sequence header, sequence end or first slice code.
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t* data, uint32_t length) override { return IsFrameStart(data, length); }

    /// Whole frames per second of a frame_rate_code, 0 for a rejected one. The 1001 rates are rounded.
    static uint32_t FrameRateOfCode(uint32_t code);

private:
    int32_t ParseSequenceHeader(CBitReader& in);
    /// The extension after the start code `last`: only a sequence header takes a sequence extension, and only a
    /// picture header a picture coding extension.
    int32_t ParseExtension(CBitReader& in, uint8_t last, FrameInfo* frame);
    int32_t ParseSequenceExtension(CBitReader& in);
    static int32_t ParsePictureCodingExtension(CBitReader& in, FrameInfo* frame);

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameRate = 0;
};

} // namespace Korvel::Sievra
