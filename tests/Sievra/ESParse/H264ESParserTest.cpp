/*
 * Checks the H.264 elementary-stream parser against bitstreams built from named header fields,
 * along with the removal of emulation prevention bytes and the codec probe. Most tests walk a
 * table of cases, each giving its input and the expected reading. A CH264ESParser remembers what
 * it has read, such as the last sequence parameter set and frame_num, and later slices are judged
 * by that. The Parse and frame boundary tests share one parser between calls for this reason, so
 * the order of their calls matters.
 */
#include "ESParse/H264ESParser.h"
#include "ESParse/NalUnit.h"

#include "../Packed.h"
#include "H264Units.h"
#include "common/Scan.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::SliceFields;
using Testing::SpsFields;

// Compares two ways to the picture size: ParseSPS, which decodes the whole parameter set, and
// GetPicSize, which reads it in place.
TEST(H264ESParser, SequenceParameterSets)
{
    // `expected` is filled by position: width, height, frame rate, interlace, then coded height
    // ahead of coded width. `crop` runs left, right, top, bottom.
    struct Case {
        const char* name;
        SpsFields sps;
        int32_t result;
        H264SpsInfo expected;
    };
    // 1080p: 68 * 16 = 1088 coded rows, less 4 crop units of 2 rows, is 1080. With fields, map
    // units and crop units count double: 34 * 32 - 2 * 4 = 1080. The rate is timeScale / (2 *
    // unitsInTick) cut to a whole number, so 60000 / 2002 gives 29. A crop of 72 * 2 = 144 rows
    // would leave no picture and is an error.
    const Case cases[] = {
        {"1080p", {.widthMbs = 120, .heightMapUnits = 68, .crop = {0, 0, 0, 4}}, 0, {1920, 1080, 0, 0, 1088, 1920}},
        {"fields count crop lines twice",
         {.widthMbs = 120, .heightMapUnits = 34, .frameMbsOnly = false, .crop = {0, 0, 0, 2}},
         0,
         {1920, 1080, 0, 1, 1088, 1920}},
        {"timing", {.unitsInTick = 1, .timeScale = 50}, 0, {176, 144, 25, 0, 144, 176}},
        {"29.97 is cut", {.unitsInTick = 1001, .timeScale = 60000}, 0, {176, 144, 29, 0, 144, 176}},
        {"4:2:2 crops whole rows", {.profile = 122, .chromaFormat = 2, .crop = {1, 0, 0, 3}}, 0, {174, 141}},
        {"4:4:4 crops single samples",
         {.profile = 244, .chromaFormat = 3, .scalingLists = {1, 9, 11}, .crop = {1, 2, 0, 3}},
         0,
         {173, 141}},
        {"monochrome", {.profile = 100, .chromaFormat = 0, .crop = {1, 0, 1, 0}}, 0, {175, 143}},
        {"different bit depths", {.profile = 100, .bitDepthLuma = 9, .bitDepthChroma = 8}, -1, {}},
        {"crop past the picture", {.crop = {0, 0, 0, 72}}, -1, {}},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so that no parameter set from an earlier case can supply a
        // value.
        CH264ESParser parser;
        const Bytes sps = Testing::Sps(c.sps);
        H264SpsInfo info;
        ASSERT_EQ(parser.ParseSPS(sps.data(), uint32_t(sps.size()), &info), c.result) << c.name;
        if (c.result != 0)
            continue;
        EXPECT_EQ(Get(info.width), c.expected.width) << c.name;
        EXPECT_EQ(Get(info.height), c.expected.height) << c.name;
        // Cases that list only width and height leave codedWidth at zero, and for them only the
        // size is compared.
        if (c.expected.codedWidth) {
            EXPECT_EQ(Get(info.frameRate), c.expected.frameRate) << c.name;
            EXPECT_EQ(Get(info.interlace), c.expected.interlace) << c.name;
            EXPECT_EQ(Get(info.codedWidth), c.expected.codedWidth) << c.name;
            EXPECT_EQ(Get(info.codedHeight), c.expected.codedHeight) << c.name;
        }
        // The quick in-place reading agrees, emulation prevention and all.
        H264SpsInfo size;
        // The delimiter in front makes GetPicSize search for the parameter set and not take the
        // first unit for it.
        const Bytes unit = Join({Testing::Delimiter(), sps});
        ASSERT_TRUE(parser.GetPicSize(unit.data(), uint32_t(unit.size()), &size)) << c.name;
        EXPECT_EQ(Get(size.width), c.expected.width) << c.name;
        EXPECT_EQ(Get(size.height), c.expected.height) << c.name;
    }
}

TEST(H264ESParser, EmulationPreventionIsRemovedBeforeReading)
{
    // pic_width_in_mbs_minus1 = 0 and height 0 with cropping off make a run of zero bits that must be escaped.
    const Bytes sps = Testing::Sps({.widthMbs = 1, .heightMapUnits = 1, .unitsInTick = 1, .timeScale = 2});
    // Makes sure that the built bytes really hold an escape; without one the test would pass and
    // prove nothing.
    ASSERT_NE(FindBytes(sps, Hex("00 00 03")), kNotFound);
    CH264ESParser parser;
    H264SpsInfo info;
    ASSERT_EQ(parser.ParseSPS(sps.data(), uint32_t(sps.size()), &info), 0);
    EXPECT_EQ(Get(info.width), 16u);
    // 2 / (2 * 1) = 1. Both timing values are 32-bit fields made up mostly of zeros, so an escape
    // byte left in place would shift the bits and spoil the rate.
    EXPECT_EQ(Get(info.frameRate), 1u);
}

TEST(NalUnit, EmulationPreventionBytesAreDroppedAfterTwoZerosOfTheirOwn)
{
    // `room` is the size of the output buffer. It limits the bytes written, not the bytes read.
    struct Case {
        const char* name;
        const char* payload;
        size_t room;
        const char* expected;
    };
    // In "00 00 03 03 00 03" the first 03 goes and the count of zeros starts afresh, so the second
    // 03 stays, and so does the last, with one zero before it. With room for 4, "11 00 00 03 22 33
    // 44" gives "11 00 00 22": the dropped byte takes up no room.
    const Case cases[] = {
        {"none", "12 00 34 00 00 01 03", 16, "12 00 34 00 00 01 03"},
        {"one", "12 00 00 03 01", 16, "12 00 00 01"},
        {"after more zeros", "00 00 00 03 00", 16, "00 00 00 00"},
        {"back to back", "00 00 03 00 00 03 00", 16, "00 00 00 00 00"},
        {"the zeros before a removed 03 do not count again", "00 00 03 03 00 03", 16, "00 00 03 00 03"},
        {"at the very end", "01 00 00 03", 16, "01 00 00"},
        {"at the very start", "03 00 00 03 05", 16, "03 00 00 05"},
        {"cut by the room", "11 00 00 03 22 33 44", 4, "11 00 00 22"},
        {"cut in a run of zeros", "00 00 03 00 00 00", 4, "00 00 00 00"},
        {"no room", "11 22", 0, ""},
        {"nothing", "", 16, ""},
    };
    for (const Case& c : cases) {
        const Bytes payload = Hex(c.payload);
        Bytes out(c.room, 0xEE);
        // Cuts the buffer to the returned length, so a count that is too high shows up as leftover
        // 0xEE filler.
        out.resize(RemoveEmulationPrevention(payload, out));
        EXPECT_EQ(out, Hex(c.expected)) << c.name;
    }
}

TEST(H264ESParser, ParseTakesSizeFromTheLastKeyPicture)
{
    CH264ESParser parser;
    const Bytes key = Join({Testing::Sps({.widthMbs = 20, .heightMapUnits = 15, .unitsInTick = 1, .timeScale = 60}),
                            Testing::Pps(), Testing::Slice({.nalType = 5, .sliceType = 7})});
    FrameInfo frame{};
    ASSERT_EQ(parser.Parse(key.data(), uint32_t(key.size()), &frame), 0);
    EXPECT_EQ(Get(frame.subType), uint32_t(kSubKey));
    EXPECT_EQ(Get(frame.width), 320u);
    EXPECT_EQ(Get(frame.height), 240u);
    EXPECT_EQ(Get(frame.frameRate), 30u);

    struct Case {
        const char* name;
        Bytes data;
        uint32_t subType;
    };
    // None of these carries a sequence parameter set, so size and rate can only come from the key
    // picture parsed above. Data with no slice counts as a key frame, but a slice that cannot be
    // read does not, even with the IDR header 65.
    const Case cases[] = {
        {"P slice after a delimiter", Join({Testing::Delimiter(), Testing::Slice({.sliceType = 5})}), kSubPredicted},
        {"B slice", Testing::Slice({.sliceType = 1}), kSubBidirectional},
        {"no slice at all", Join({Testing::Pps(), Testing::Delimiter()}), kSubKey},
        {"a slice of two payload bytes still parses", Testing::Slice({.nalType = 5, .sliceType = 2, .payload = 1}),
         kSubKey},
        {"a switching slice is no key frame", Testing::Slice({.sliceType = 3}), kSubUndetermined},
        {"an unreadable slice is no key frame", Hex("00 00 01 65 00 00 00"), kSubUndetermined},
    };
    for (const Case& c : cases) {
        FrameInfo next{};
        ASSERT_EQ(parser.Parse(c.data.data(), uint32_t(c.data.size()), &next), 0) << c.name;
        EXPECT_EQ(Get(next.subType), c.subType) << c.name;
        EXPECT_EQ(Get(next.width), 320u) << c.name;
        EXPECT_EQ(Get(next.frameRate), 30u) << c.name;
    }
    // Rejected input must leave the caller's record alone, and the 7 would show any write to the
    // width.
    FrameInfo untouched{};
    untouched.width = 7;
    EXPECT_EQ(parser.Parse(nullptr, 10, &untouched), -1);
    EXPECT_EQ(parser.Parse(key.data(), 0, &untouched), -1);
    EXPECT_EQ(Get(untouched.width), 7u);
}

TEST(H264ESParser, NalHeaders)
{
    CH264ESParser parser;
    // The top bit must be clear, and the reference bits must suit the type in the low five bits.
    // 0x05 and 0x07 are an IDR slice and a parameter set marked as unreferenced, 0x26 and 0x29 are
    // an SEI and a delimiter marked as referenced, and 0x87 has the top bit set.
    for (uint8_t header : {0x05, 0x26, 0x87, 0x07, 0x29})
        EXPECT_FALSE(parser.IsValidNalHeader(&header, 1)) << int(header);
    for (uint8_t header : {0x65, 0x06, 0x61, 0x01, 0x67, 0x09})
        EXPECT_TRUE(parser.IsValidNalHeader(&header, 1)) << int(header);
    EXPECT_FALSE(parser.IsValidNalHeader(nullptr, 1));
}

TEST(H264ESParser, FrameBoundaries)
{
    CH264ESParser parser;
    const Bytes first = Testing::Slice({.firstMb = 0, .frameNum = 3});
    const Bytes sameFrame = Testing::Slice({.firstMb = 40, .frameNum = 3});
    const Bytes nextFrame = Testing::Slice({.firstMb = 40, .frameNum = 4});
    // Each call is judged against the slice before it: macroblock 0 starts a frame, macroblock 40
    // with the same frame_num continues it, and macroblock 40 with frame_num 4 starts the next.
    EXPECT_TRUE(parser.IsFrameStart(first.data(), uint32_t(first.size())));
    EXPECT_FALSE(parser.IsFrameStart(sameFrame.data(), uint32_t(sameFrame.size())));
    EXPECT_TRUE(parser.IsFrameStart(nextFrame.data(), uint32_t(nextFrame.size())));

    const Bytes delimited = Join({Testing::Delimiter(), sameFrame});
    EXPECT_TRUE(parser.IsNewFrame(delimited.data(), uint32_t(delimited.size())));

    // The second field of a pair has the same frame_num and begins no new frame.
    const Bytes sps = Testing::Sps({.frameMbsOnly = false});
    H264SpsInfo info;
    // Has to come before the field slices: a slice header carries its field flags only when the
    // parameter set allows fields, so without this one they would be misread.
    ASSERT_EQ(parser.ParseSPS(sps.data(), uint32_t(sps.size()), &info), 0);
    const Bytes top = Testing::Slice({.frameNum = 5, .field = true, .frameMbsOnly = false});
    const Bytes bottom = Testing::Slice({.frameNum = 5, .field = true, .bottom = true, .frameMbsOnly = false});
    EXPECT_TRUE(parser.IsNewFrame(top.data(), uint32_t(top.size())));
    EXPECT_FALSE(parser.IsNewFrame(bottom.data(), uint32_t(bottom.size())));
    EXPECT_EQ(parser.GetPicStruct(bottom.data(), uint32_t(bottom.size())), 2);
    EXPECT_EQ(parser.GetFrameType(bottom.data(), uint32_t(bottom.size())), int32_t(kPicturePredicted));
}

TEST(ESParser, ProbeVideoCodec)
{
    struct Case {
        const char* bytes;
        int32_t codec;
    };
    // The first start code that can be recognised decides, so B6 followed by 67 is MPEG-4 and not
    // H.264. A start code with nothing after it decides nothing.
    const Case cases[] = {
        {"00 00 01 B3 00", kProbedMpeg2},   {"00 00 00 01 67 42", kProbedH264},
        {"00 00 00 01 40 01", kProbedH265}, {"00 00 01", kProbedNone},
        {"12 34 56 78 9A", kProbedNone},    {"00 00 01 B6 00 00 00 01 67", kProbedMpeg4},
        {"00 00 01 01 00", kProbedH264},
    };
    for (const Case& c : cases) {
        const Bytes data = Hex(c.bytes);
        EXPECT_EQ(CESParser::ProbeVideoCodec(data.data(), uint32_t(data.size())), c.codec) << c.bytes;
    }
    // StartsWithVos accepts only the three-byte start code at the very front, while
    // StartsWithH264Sps takes the four-byte form.
    const Bytes vos = Hex("00 00 01 B0");
    const Bytes longVos = Hex("00 00 00 01 B0");
    const Bytes sps = Hex("00 00 00 01 67");
    EXPECT_TRUE(CESParser::StartsWithVos(vos.data(), 4));
    EXPECT_FALSE(CESParser::StartsWithVos(longVos.data(), 5));
    EXPECT_TRUE(CESParser::StartsWithH264Sps(sps.data(), 5));
}

} // namespace
} // namespace Korvel::Sievra
