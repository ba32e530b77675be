/*
 * Reads picture headers without decoding: GetPicSize() steps through JPEG markers to the frame
 * header, and the FLV1 parser takes its bit fields in one forward pass. The JPEG side keeps no
 * state, so its calls may come in any order. The FLV1 side stores the picture type in
 * m_pictureType, so Parse() must run before GetFrameType() can answer for a picture.
 */
#include "JPEGESParser.h"

#include "common/BitReader.h"
#include "common/Scan.h"

namespace Korvel::Sievra {

bool CJPEGESParser::GetPicSize(const uint8_t* data, uint32_t length, uint32_t size[2])
{
    if (!data || length == 0 || !size)
        return false;
    bool imageStarted = false;
    uint64_t at = 0;
    while (at + 3 < length) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xD8) {
            imageStarted = true;
            at += 2;
        } else if (!imageStarted) {
            ++at;
        } else if (marker >= 0xC0 && marker <= 0xC3) {
            // The segment must hold what is read of it: precision, height and width.
            const uint32_t segment = LoadU16BE(data + at + 2);
            if (segment < 7 || at + 2 + segment > length)
                return false;
            const uint8_t precision = data[at + 4];
            if (precision < 1 || precision > 16)
                return false;
            size[1] = LoadU16BE(data + at + 5);
            size[0] = LoadU16BE(data + at + 7);
            return true;
        } else if (marker == 0xD9) {
            at += 2;
        } else if (marker >= 0xC4 && marker <= 0xFE) {
            // The length counts its own two bytes but not the marker, hence the extra 2: a length
            // of 16 moves on by 18. Markers C5 to CF are passed over here too, so only C0 to C3
            // give a size.
            at += 2 + LoadU16BE(data + at + 2);
        } else {
            // FF followed by 00 or by another FF lands here; a step of one byte lets that second
            // FF be tested as the start of a marker.
            ++at;
        }
    }
    return false;
}

int32_t CJPEGESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!frame)
        return 1;
    uint32_t size[2] = {};
    if (!GetPicSize(data, length, size))
        size[0] = size[1] = 0;
    frame->width = size[0];
    frame->height = size[1];
    return 1;
}

bool CJPEGESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    static constexpr uint8_t kStart[] = {0xFF, 0xD8, 0xFF};
    return data && FindBytes(ByteView(data, length), ByteView(kStart)) != kNotFound;
}

int32_t CFLV1ESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!data || length == 0 || !frame)
        return -1;
    CBitReader in(ByteView(data, length));
    in.SkipBits(17 + 5 + 8);
    static constexpr uint16_t kSizes[][2] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {0, 0}};
    const uint32_t sizeCode = in.GetBits(3);
    uint32_t width = 0;
    uint32_t height = 0;
    if (sizeCode == 0 || sizeCode == 1) {
        const unsigned bits = sizeCode == 0 ? 8 : 16;
        width = in.GetBits(bits);
        height = in.GetBits(bits);
    } else {
        // Codes 2 to 7 index the table from 0: code 3 gives 176 x 144, code 7 gives 0 x 0.
        width = kSizes[sizeCode - 2][0];
        height = kSizes[sizeCode - 2][1];
    }
    m_pictureType = int32_t(in.GetBits(2));
    in.SkipBits(1 + 5);
    while (in.BitsLeft() > 0 && in.GetFlag())
        in.SkipBits(8);
    frame->width = width;
    frame->height = height;
    frame->subType = uint32_t(m_pictureType);
    // The rate is a constant, not read from the data.
    frame->frameRate = 25;
    return -1;
}

bool CFLV1ESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    // Of the 24 bits the top 17 remain: 00 00 84 gives 1, whatever the low 7 bits hold.
    return data && length >= 3 && (LoadU24BE(data) >> 7) == 1;
}

} // namespace Korvel::Sievra
