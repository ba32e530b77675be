// The two small members of the elementary-stream parsers: JPEG images of Motion-JPEG video, every one a key
// picture sized by its start-of-frame segment, and the Sorenson H.263 pictures of FLV files.
#pragma once

#include "ESParser.h"

namespace Korvel::Sievra {

/// The markers of segments that carry a length and may stand between the start of an image and its scan: the
/// start-of-frame, table and restart-interval segments, the application segments and comments.
constexpr bool IsJpegSegmentMarker(uint8_t marker)
{
    return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDB && marker <= 0xDF) ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

/// A start-of-frame marker: SOF0 to SOF15 without DHT (C4), JPG (C8) and DAC (CC).
constexpr bool IsJpegFrameMarker(uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

class CJPEGESParser : public CESParser {
public:
    /// Writes the size, 0 x 0 without one, and returns 1.
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    int32_t GetFrameType(const uint8_t*, uint32_t) override { return kPictureKey; }
    uint32_t GetEncodeType() override { return kEncodeMjpeg; }
    /// FF D8 FF anywhere in the data.
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t* data, uint32_t length) override { return IsFrameStart(data, length); }

    /// The size in the first start-of-frame segment after the start of the image.
    static bool GetPicSize(const uint8_t* data, uint32_t length, uint32_t size[2]);
};

class CFLV1ESParser : public CESParser {
public:
    /// Fills size, sub type and rate from the picture header, and returns -1.
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    /// The picture type of the last Parse(); the data are not looked at.
    int32_t GetFrameType(const uint8_t*, uint32_t) override { return m_pictureType; }
    uint32_t GetEncodeType() override { return kEncodeFlv1; }
    /// The picture start code in the first 17 bits.
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t*, uint32_t) override { return true; }

private:
    int32_t m_pictureType = kPictureUndetermined;
};

} // namespace Korvel::Sievra
