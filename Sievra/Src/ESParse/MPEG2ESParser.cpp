/*
 * Walks the start codes in front of the first slice and turns the headers into size, rate, picture
 * kind and structure. A sequence header fills the members, which outlive the call, and a picture
 * header copies them into the frame, so data without a sequence header get the values of an
 * earlier one. Parse() remembers the last handled code because an extension is accepted or refused
 * by what it follows. GetFrameType() and IsFrameStart() leave the members alone.
 */
#include "MPEG2ESParser.h"

#include "common/BitReader.h"
#include "common/Scan.h"

namespace Korvel::Sievra {

namespace {

enum : uint8_t {
    kPictureCode = 0x00,
    kFirstSliceCode = 0x01,
    kLastSliceCode = 0xAF,
    kUserData = 0xB2,
    kSequenceHeader = 0xB3,
    kExtension = 0xB5,
    kSequenceEnd = 0xB7,
    kGroup = 0xB8,
};

enum : uint32_t { kSequenceExtension = 1, kSequenceDisplayExtension = 2, kPictureCodingExtension = 8 };

int32_t KindOfCodingType(uint32_t type)
{
    switch (type) {
    case 1: return kPictureKey;
    case 2: return kPicturePredicted;
    case 3: return kPictureBidirectional;
    default: return kPictureUndetermined;
    }
}

} // namespace

uint32_t CMPEG2ESParser::FrameRateOfCode(uint32_t code)
{
    // Indexed by the code: 1 (23.976) and 2 both give 24, 4 (29.97) gives 30. Code 0 and codes
    // from 13 up give 0, which ParseSequenceHeader() rejects.
    static constexpr uint32_t kRates[] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 15, 5, 10, 12};
    return code < std::size(kRates) ? kRates[code] : 0;
}

int32_t CMPEG2ESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!data || length == 0 || !frame)
        return -1;
    const ByteView bytes(data, length);
    uint8_t last = 0;
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 <= length; at = FindStartCode(bytes, at + 4)) {
        const uint8_t code = bytes[at + 3];
        CBitReader in(bytes.subspan(at + 4));
        if (code >= kFirstSliceCode && code <= kLastSliceCode)
            return 0;
        int32_t result = 0;
        switch (code) {
        case kSequenceHeader: result = ParseSequenceHeader(in); break;
        case kExtension: result = ParseExtension(in, last, frame); break;
        case kPictureCode:
        case kUserData:
            // User data copy the size and rate as well, but only a picture header has a coding
            // type, behind 10 bits of temporal reference.
            if (code == kPictureCode) {
                in.SkipBits(10);
                frame->subType = uint32_t(KindOfCodingType(in.GetBits(3)));
            }
            frame->width = m_width;
            frame->height = m_height;
            frame->frameRate = m_frameRate;
            break;
        // This continues the outer loop and so skips the update of `last`: a group header, for
        // one, leaves it as it was.
        default: continue;
        }
        if (result != 0)
            return result;
        last = code;
    }
    return -1;
}

int32_t CMPEG2ESParser::ParseSequenceHeader(CBitReader& in)
{
    const uint32_t width = in.GetBits(12);
    const uint32_t height = in.GetBits(12);
    if (width == 0 || height == 0)
        return -1;
    if (in.GetBits(4) == 0)
        return -2;
    const uint32_t rate = FrameRateOfCode(in.GetBits(4));
    if (rate == 0)
        return -3;
    // Stored only after the checks, so a rejected header leaves the earlier values in place.
    m_width = width;
    m_height = height;
    m_frameRate = rate;
    return 0;
}

int32_t CMPEG2ESParser::ParseExtension(CBitReader& in, uint8_t last, FrameInfo* frame)
{
    switch (in.GetBits(4)) {
    case kSequenceExtension: return last == kSequenceHeader ? ParseSequenceExtension(in) : -4;
    case kPictureCodingExtension: return last == kPictureCode ? ParsePictureCodingExtension(in, frame) : -4;
    default: return 0;
    }
}

int32_t CMPEG2ESParser::ParseSequenceExtension(CBitReader& in)
{
    in.SkipBits(11);
    // The extension adds bits 12 and 13 above the header's 12: 0xE00 with an extension of 1 gives
    // 0x1E00, or 7680. The mask drops upper bits set before, so a repeated extension does not pile
    // up.
    m_width = (m_width & 0xFFF) | in.GetBits(2) << 12;
    m_height = (m_height & 0xFFF) | in.GetBits(2) << 12;
    return 0;
}

int32_t CMPEG2ESParser::ParsePictureCodingExtension(CBitReader& in, FrameInfo* frame)
{
    uint32_t fcode[4];
    for (uint32_t& value : fcode)
        value = in.GetBits(4);
    // An f_code of 15 marks an unused vector range; the first pair is forward, the second
    // backward. 15, 15, 15, 15 gives a key picture, 2, 2, 15, 15 a predicted one, and a backward
    // code in use a bidirectional one.
    if (frame->subType == kSubUndetermined)
        frame->subType = fcode[2] != 15 || fcode[3] != 15   ? kSubBidirectional
                         : fcode[0] != 15 || fcode[1] != 15 ? kSubPredicted
                                                            : kSubKey;
    in.SkipBits(2);
    frame->pictureStructure = in.GetBits(2);
    return 0;
}

int32_t CMPEG2ESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return kPictureUndetermined;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 <= length; at = FindStartCode(bytes, at + 4)) {
        const uint8_t code = bytes[at + 3];
        // The search ends at the first slice; a picture header behind it is not looked at.
        if (code >= kFirstSliceCode && code <= kLastSliceCode)
            return kPictureUndetermined;
        if (code == kPictureCode) {
            CBitReader in(bytes.subspan(at + 4));
            in.SkipBits(10);
            return KindOfCodingType(in.GetBits(3));
        }
    }
    return kPictureUndetermined;
}

bool CMPEG2ESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 <= length; at = FindStartCode(bytes, at + 1)) {
        switch (bytes[at + 3]) {
        case kPictureCode:
        case kGroup:
        case kSequenceHeader:
        case kSequenceEnd:
        // Slice codes 02 to AF do not count, since they continue a picture that has already begun.
        case kFirstSliceCode: return true;
        default: break;
        }
    }
    return false;
}

} // namespace Korvel::Sievra
