// The MPEG-4 Part 2 video object layer header, as far as a writer needs it: picture size and pixel aspect ratio.
// And the probe that gives a key frame's pixel aspect ratio for any of the video codecs with such a header.
#pragma once

#include "HvcConvert.h"

namespace Korvel::Wrapton {

class CGolombBitReader;

class CMPEG4ESParser {
public:
    virtual ~CMPEG4ESParser() = default;

    /// Parses the first VOL header of the data into width (field 2), height (3) and aspect ratio (5, 6).
    bool Mpeg4ESParser(const uint8_t* data, uint32_t length, SPSInfo* out);
    bool Parse_VOL_Header(CGolombBitReader& bits, SPSInfo* out);
    bool ParseVolHeaderBody(CGolombBitReader& bits, SPSInfo* out);
    bool ParseStudioVolHeader(CGolombBitReader& bits, SPSInfo* out);

private:
    /// -99 until a visual object sequence says otherwise; 14 once a studio profile was seen.
    int32_t m_profile = -99;
    int32_t m_studio = 0;
};

struct AspectRatio {
    uint32_t horizontal = 0;
    uint32_t vertical = 1; ///< (0, 1): not known
};

class CAvutil {
public:
    virtual ~CAvutil() = default;
    /// The pixel aspect ratio that a video key frame codes explicitly; (0, 1) otherwise. Always 0.
    int32_t GetAspectRatio(uint32_t encodeType, const uint8_t* data, uint32_t length, AspectRatio* out);
};

} // namespace Korvel::Wrapton
