/*
 * Finds the size, plane kind and frame rate of MPEG-4 Part 2 video in its headers. Walk() does the
 * work for both Parse() and GetPicSize() and ends with success at the first layer header it can
 * read. The profile found in a sequence header decides which of two layer layouts, studio or
 * ordinary, is accepted; Parse() keeps it in m_profile between calls, while GetPicSize() starts
 * from a fresh one and leaves the parser unchanged. The frame type and boundary tests look only
 * for planes and need no earlier call.
 */
#include "MPEG4ESParser.h"

#include "Log.h"
#include "common/BitReader.h"
#include "common/Scan.h"

#include <bit>

namespace Korvel::Sievra {

namespace {

enum : uint8_t {
    kSequence = 0xB0,
    kSequenceEnd = 0xB1,
    kUserData = 0xB2,
    kGroup = 0xB3,
    kVisualObject = 0xB5,
    kPlane = 0xB6,
    kLastObject = 0x1F,
    kFirstLayer = 0x20,
    kLastLayer = 0x2F,
};

uint32_t KindOfPlane(uint32_t codingType)
{
    // Coding type 3, a sprite plane, counts as predicted. The mask keeps the index inside the
    // table.
    static constexpr uint32_t kKinds[] = {kSubKey, kSubPredicted, kSubBidirectional, kSubPredicted};
    return kKinds[codingType & 3];
}

/// Bits of a time increment for this resolution.
uint32_t IncrementWidth(uint32_t resolution)
{
    // The increment runs from 0 to resolution - 1: 25 needs 5 bits, 30000 needs 15. A resolution
    // of 1 would give 0 bits, hence the minimum of 1. A resolution of 0 would wrap around, so
    // callers must reject it first.
    return std::max(1u, uint32_t(std::bit_width(resolution - 1)));
}

/// Skips the layer header fields from aspect_ratio_info to the shape.
void SkipLayerControl(CBitReader& in)
{
    // Ratio code 15 is followed by an explicit width and height of 8 bits each.
    if (in.GetBits(4) == 15)
        in.SkipBits(16);
    if (in.GetFlag()) {
        // Chroma format and low delay take 3 bits; the optional buffer parameters, with their
        // marker bits, take 79.
        in.SkipBits(3);
        if (in.GetFlag())
            in.SkipBits(79);
    }
}

} // namespace

bool CMPEG4ESParser::Walk(const uint8_t* data, uint32_t length, Profile& profile, FrameInfo* frame, uint32_t size[2])
{
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 <= length; at = FindStartCode(bytes, at + 4)) {
        const uint8_t code = bytes[at + 3];
        CBitReader in(bytes.subspan(at + 4));
        if (code == kSequence) {
            profile.profile = in.GetBits(4);
            profile.level = in.GetBits(4);
            // Simple profile level 0 is coded as 8, so the byte 08 becomes profile 0, level 0.
            if (profile.profile == 0 && profile.level == 8)
                profile.level = 0;
            if (profile.profile == 14 && profile.level >= 1 && profile.level <= 8) {
                profile.studio = 1;
            } else if (profile.studio && frame) {
                QZ_LOG(Platform::kLogWarn, "Mixes studio and non studio profile");
                return false;
            }
        } else if (code == kVisualObject && frame) {
            if (profile.studio) {
                in.SkipBits(4);
                const uint32_t type = in.GetBits(4);
                if (type != 1) {
                    QZ_LOG(Platform::kLogWarn, "VO type %u", type);
                    return false;
                }
            }
        } else if (code == kPlane && frame) {
            // The walk goes on after a plane: its kind is stored, but success still needs a layer
            // header.
            frame->subType = KindOfPlane(in.GetBits(2));
        } else if (code >= kFirstLayer && code <= kLastLayer) {
            in.SkipBits(1);
            const uint32_t type = in.GetBits(8);
            uint32_t width = 0;
            uint32_t height = 0;
            // Object types 14 and 15 are the studio ones and need profile 14, from a sequence
            // header in these data or, under Parse(), from an earlier call.
            if (type == 14 || type == 15) {
                if (profile.profile != 14) {
                    QZ_LOG(Platform::kLogWarn, "MPEG4 Invalid data.\n");
                    return false;
                }
                profile.studio = 1;
                in.SkipBits(4);
                const uint32_t shape = in.GetBits(2);
                in.SkipBits(5);
                // A binary-only shape (2) has no RGB flag, chroma format or bit depth, so these 7
                // bits are read only for the others.
                if (shape != 2) {
                    in.SkipBits(1);
                    if (in.GetBits(2) == 0) {
                        QZ_LOG(Platform::kLogWarn, "MPEG4 illegal chroma format\n");
                        return false;
                    }
                    if (in.GetBits(4) != 10) {
                        QZ_LOG(Platform::kLogWarn, "MPEG4 error patch\n");
                        return false;
                    }
                }
                // Only a rectangular layer (0) is accepted.
                if (shape != 0)
                    return false;
                in.SkipBits(1);
                width = in.GetBits(14);
                in.SkipBits(1);
                height = in.GetBits(14);
            } else {
                if (profile.studio) {
                    QZ_LOG(Platform::kLogWarn, "MPEG4 error patch\n");
                    return false;
                }
                // The optional identifier holds a 4-bit version and a 3-bit priority.
                if (in.GetFlag())
                    in.SkipBits(7);
                SkipLayerControl(in);
                if (in.GetBits(2) != 0)
                    return false;
                in.SkipBits(1);
                const uint32_t resolution = in.GetBits(16);
                if (resolution == 0)
                    return false;
                in.SkipBits(1);
                // With a fixed rate an increment stands before the size; its width depends on the
                // resolution, and a wrong one would shift both size fields.
                if (in.GetFlag())
                    in.SkipBits(IncrementWidth(resolution));
                in.SkipBits(1);
                width = in.GetBits(13);
                in.SkipBits(1);
                height = in.GetBits(13);
            }
            // Neither output gets a size unless the reader is still good after the last field.
            if (!in.Ok())
                return false;
            // The frame decides the target: Parse() passes a null size, GetPicSize() a null frame.
            if (frame) {
                frame->width = width;
                frame->height = height;
            } else {
                size[0] = width;
                size[1] = height;
            }
            return true;
        }
    }
    return false;
}

int32_t CMPEG4ESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!data || length == 0 || !frame)
        return -1;
    return Walk(data, length, m_profile, frame, nullptr) ? 0 : -1;
}

bool CMPEG4ESParser::GetPicSize(const uint8_t* data, uint32_t length, uint32_t size[2])
{
    if (!data || length == 0 || !size)
        return false;
    Profile profile;
    return Walk(data, length, profile, nullptr, size);
}

int32_t CMPEG4ESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    if (!data)
        return kPictureUndetermined;
    const ByteView bytes(data, length);
    // The byte after the code is read too, hence < where Walk() has <=. Its top two bits are the
    // coding type: 0x40 gives 1, a predicted plane.
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < length; at = FindStartCode(bytes, at + 1))
        if (bytes[at + 3] == kPlane)
            return int32_t(KindOfPlane(bytes[at + 4] >> 6));
    return kPictureUndetermined;
}

bool CMPEG4ESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    static constexpr uint8_t kPlaneCode[] = {0, 0, 1, kPlane};
    return data && FindBytes(ByteView(data, length), ByteView(kPlaneCode)) != kNotFound;
}

bool CMPEG4ESParser::IsNewFrame(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    // A sprite plane (3) does not open a new frame, and the search goes on behind it.
    // IsFrameStart() accepts a plane code whatever its type.
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < length; at = FindStartCode(bytes, at + 1))
        if (bytes[at + 3] == kPlane && (bytes[at + 4] >> 6) != 3)
            return true;
    return false;
}

// The data must begin just behind the layer's start code, with at least 20 readable bytes, as no
// length is passed. The result is 0 in every case; a zero resolution or increment leaves the
// frame's rate untouched.
int32_t CMPEG4ESParser::ParseFrameRate(const uint8_t* data, FrameInfo* frame, uint8_t* lowRate)
{
    if (!data || !frame)
        return 0;
    CBitReader in(ByteView(data, 20));
    in.SkipBits(1 + 8);
    uint32_t verid = 0;
    if (in.GetFlag()) {
        verid = in.GetBits(4);
        in.SkipBits(3);
    }
    SkipLayerControl(in);
    // A greyscale shape (3) has 4 more bits unless the version is 1. Unlike Walk(), this method
    // does not turn other shapes away.
    if (in.GetBits(2) == 3 && verid != 1)
        in.SkipBits(4);
    in.SkipBits(1);
    const uint32_t resolution = in.GetBits(16);
    if (resolution == 0)
        return 0;
    in.SkipBits(1);
    // Without a fixed increment the resolution itself becomes the rate.
    const uint32_t increment = in.GetFlag() ? in.GetBits(IncrementWidth(resolution)) : 1;
    if (increment == 0)
        return 0;
    // Rounded to the nearest whole number: 30000 / 1001 gives 30.
    const uint32_t rate = uint32_t(float(resolution) / float(increment) + 0.5f);
    frame->frameRate = rate;
    // Set for rates from 1 to 120 and otherwise left as it was, so the caller must initialise it.
    if (lowRate && rate > 0 && rate < 121)
        *lowRate = 1;
    return 0;
}

} // namespace Korvel::Sievra
