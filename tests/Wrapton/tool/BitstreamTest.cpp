/*
 * Checks the bit reader, the H.264 and H.265 unit conversion, the parameter set parsers and the
 * MPEG-4 visual parser in two ways. Small hand-made byte strings pin down exact results and edge
 * cases, such as reads past the end or an output that is too small. For real streams, an Encoding
 * goes through Encode, which has ffmpeg write a file; its bytes go to the code under test while
 * ffprobe, or an MP4 made from the same encoding, supplies the expected answer. Box and
 * PictureUnits cut that MP4 and the converted stream down to the parts that can be compared. The
 * tests share no state, so they can run in any order.
 */
#include "common/BitWriter.h"
#include "common/Scan.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"
#include "tool/GolombBitReader.h"
#include "tool/HvcConvert.h"
#include "tool/Mpeg4Config.h"
#include "tool/Mpeg4VolParser.h"
#include "tool/NalUnits.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

using Testing::Hex;
using Testing::Join;
using Testing::ToHex;

TEST(GolombBitReader, ReadsCodesAndYieldsOnesPastTheEnd)
{
    const Bytes codes = Hex("A6 42 FF"); // 1 010 011 00100 and ones
    CGolombBitReader bits;
    bits.Init(codes.data(), uint32_t(codes.size()));
    EXPECT_EQ(bits.GetUE(), 0u);
    EXPECT_EQ(bits.GetUE(), 1u);
    EXPECT_EQ(bits.GetUE(), 2u);
    EXPECT_EQ(bits.GetUE(), 3u);
    // The same bits are read again as signed codes: code numbers 0, 1, 2, 3 map to 0, 1, -1, 2, so
    // odd numbers are positive and even ones negative.
    bits.Init(codes.data(), uint32_t(codes.size()));
    EXPECT_EQ(bits.GetSE(), 0);
    EXPECT_EQ(bits.GetSE(), 1);
    EXPECT_EQ(bits.GetSE(), -1);
    EXPECT_EQ(bits.GetSE(), 2);

    // Forty bits: a one, 31 zeros, then 00000001. The three reads of 1, 31 and 8 bits use them up
    // exactly, with the second ending on a 32-bit boundary, so whatever follows comes from past
    // the end. There a Golomb code meets a one as its first bit, has no leading zeros and gives 0;
    // zeros there would leave the search for that one without an end.
    const Bytes five = Hex("80 00 00 00 01");
    bits.Init(five.data(), 5);
    EXPECT_EQ(bits.GetBits(1), 1u);
    EXPECT_EQ(bits.GetBits(31), 0u);
    EXPECT_EQ(bits.GetBits(8), 1u);
    EXPECT_EQ(bits.GetBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(bits.GetUE(), 0u) << "a code past the end ends at once";

    const Bytes start = Hex("FF 00 00 01 B6 00");
    bits.Init(start.data(), uint32_t(start.size()));
    bits.SkipBits(3);
    // From bit 3 the position moves up to bit 8, the first zero byte. ShowBits then looks at 32
    // bits without moving, which is why the position is still 8 afterwards.
    bits.ByteAlign();
    EXPECT_EQ(bits.ShowBits(32), 0x000001B6u);
    EXPECT_EQ(bits.GetBitPos(), 8u);
    // 8 + 12 + 48 = 68, although the data has only 48 bits: the position keeps counting past the
    // end instead of stopping there.
    bits.SkipBits(12);
    bits.SkipBits(48);
    EXPECT_EQ(bits.GetBitPos(), 68u);
    // The two numbers are a first bit and an end bit, counted from the top of the byte, not a
    // start and a count. 0xA5 is 1010 0101, so bits 0 to 3 give 10 and bits 4 to 7 give 5.
    EXPECT_EQ(GetBits8(0xA5, 0, 4), 10);
    EXPECT_EQ(GetBits8(0xA5, 4, 8), 5);
}

// Start codes of 3 or 4 bytes both become 4-byte big-endian lengths, so the output can be larger
// than the input: here 21 bytes become 22. A caller must size its buffer with NeededSize and not
// with the input's size.
TEST(LengthPrefixed, ConvertsEachUnitAndStopsWhereRoomEnds)
{
    const Bytes frame = Join({
        Hex("AA"),                        // a byte before the first start code
        Hex("00 00 00 01"), Hex("67 42"), // start code, SPS
        Hex("00 00 01"), Hex("68 CE"),    // start code, PPS
        Hex("00 00 01"), Hex("65 88 80"), // start code, IDR slice
        Hex("00 00 01"),                  // a start code with nothing after it
    });
    uint8_t out[64];
    const int32_t written = CAvcConvert::ConvertToLengthPrefixed(frame.data(), uint32_t(frame.size()), out, 64);
    // The start code in the last three bytes is none: it stays in the picture.
    const Bytes prefixed = Join({
        Hex("00 00 00 02"), Hex("67 42"),             // length, SPS
        Hex("00 00 00 02"), Hex("68 CE"),             // length, PPS
        Hex("00 00 00 06"), Hex("65 88 80 00 00 01"), // length, IDR slice with the last three bytes
    });
    EXPECT_EQ(ToHex({out, size_t(written)}), ToHex(prefixed));
    EXPECT_EQ(CAvcConvert::NeededSize(frame.data(), uint32_t(frame.size())), uint32_t(written));
    // With room for 13 bytes the first two units fit (6 + 6 = 12) and the third, which needs 10,
    // is left out whole. The result is therefore always made of complete units here, and a short
    // buffer shows as a smaller count, not as -1.
    EXPECT_EQ(CHvcConvert::ConvertToLengthPrefixed(frame.data(), uint32_t(frame.size()), out, 13), 12);
    // A missing output buffer is an error, -1, whereas input without any start code is merely
    // empty output, 0.
    EXPECT_EQ(CAvcConvert::ConvertToLengthPrefixed(frame.data(), uint32_t(frame.size()), nullptr, 64), -1);
    const Bytes noCode = Hex("01 02 03 04 05");
    EXPECT_EQ(CAvcConvert::ConvertToLengthPrefixed(noCode.data(), 5, out, 64), 0);
}

// The two codecs differ in what the getters write: H.264 gives the unit alone, H.265 a 2-byte
// big-endian length and then the unit. The 4-byte SPS thus counts 4 in one and 6 in the other, and
// the 3-byte VPS counts 5. A unit that is absent or doesn't fit gives 0; a null buffer gives -1.
TEST(ParameterSets, H264GivesTheBareUnitAndH265PutsItsLengthInFront)
{
    const Bytes h264 = Join({
        Hex("00 00 00 01"), Hex("09 F0"),    // start code, access unit delimiter
        Hex("00 00 01"), Hex("67 64 00 1F"), // start code, SPS
        Hex("00 00 01"), Hex("68 EE"),       // start code, PPS
    });
    uint8_t out[32];
    EXPECT_EQ(CAvcConvert::GetSPS(h264.data(), uint32_t(h264.size()), out, 32), 4);
    EXPECT_EQ(ToHex({out, 4}), "67 64 00 1F");
    EXPECT_EQ(CAvcConvert::GetPPS(h264.data(), uint32_t(h264.size()), out, 32), 2);
    EXPECT_EQ(CAvcConvert::GetSPS(h264.data(), uint32_t(h264.size()), out, 3), 0) << "no room";
    const Bytes h265 = Join({
        Hex("00 00 00 01"), Hex("40 01 0C"), // start code, VPS
        Hex("00 00 01"), Hex("42 01 01 60"), // start code, SPS
        Hex("00 00 01"), Hex("44 01 C1"),    // start code, PPS
    });
    EXPECT_EQ(CHvcConvert::GetSPS(h265.data(), uint32_t(h265.size()), out, 32), 6);
    EXPECT_EQ(ToHex({out, 6}), "00 04 42 01 01 60");
    EXPECT_EQ(CHvcConvert::GetVPS(h265.data(), uint32_t(h265.size()), out, 32), 5);
    EXPECT_EQ(CHvcConvert::GetSEI(h265.data(), uint32_t(h265.size()), out, 32), 0);
    EXPECT_EQ(CHvcConvert::GetPPS(h265.data(), uint32_t(h265.size()), nullptr, 32), -1);
}

// One ffmpeg encoding to test. The name is more than a label: the size and rate test searches it
// for "interlaced" and "extended" to choose its expectations, so renaming a case can change what
// is checked.
struct Encoding {
    const char* name;
    const char* codec;
    std::string size;
    std::string options;
};

std::string Encode(const Encoding& e)
{
    const bool hevc = std::string(e.codec) == "libx265";
    // The case's options come last on purpose of order: ffmpeg uses the last of a repeated option,
    // so a case with its own -x265-params replaces the default one and has to repeat
    // log-level=error itself.
    return Testing::MakeMedia(hevc ? "hevc" : "h264", Testing::PatternInput(0.4, e.size) + "-c:v " + e.codec +
                                                          (hevc ? " -x265-params log-level=error" : "") + " " +
                                                          e.options);
}

// Turns ffprobe's "5:7" into {5, 7}. Both sides must start with a number, as std::stoul throws on
// text such as "N/A".
std::pair<uint32_t, uint32_t> Ratio(const std::string& text)
{
    const size_t colon = text.find(':');
    return {uint32_t(std::stoul(text.substr(0, colon))), uint32_t(std::stoul(text.substr(colon + 1)))};
}

TEST(SequenceParameterSets, GiveTheSizeAndRateThatFfprobeReports)
{
    // The sizes are chosen so that cropping matters. H.264 codes whole 16-row macroblocks, so 100
    // rows are coded as 112 and 12 are cropped: 6 units of 2 rows in 4:2:0. With field coding the
    // height is a multiple of 32, so 128 rows are coded and 28 cropped: 7 units of 4 rows in
    // 4:2:0, or 14 of 2 in 4:2:2. A wrong unit gives a wrong height.
    const std::vector<Encoding> encodings = {
        {"cropped", "libx264", "176x100", "-pix_fmt yuv420p"},
        {"interlaced", "libx264", "176x144", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1"},
        {"4:2:2", "libx264", "176x100", "-pix_fmt yuv422p"},
        // Field coding doubles the vertical crop unit: 4 rows in 4:2:0, 2 in 4:2:2.
        {"interlaced cropped", "libx264", "176x100", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1"},
        {"interlaced 4:2:2 cropped", "libx264", "176x100", "-pix_fmt yuv422p -flags +ildct+ilme -x264-params tff=1"},
        {"4:4:4", "libx264", "170x100", "-pix_fmt yuv444p"},
        {"10-bit", "libx264", "176x100", "-pix_fmt yuv420p10le"},
        {"extended aspect", "libx264", "176x144", "-pix_fmt yuv420p -vf setsar=5/7"},
        {"predefined aspect", "libx264", "176x144", "-pix_fmt yuv420p -vf setsar=4/3"},
        {"hevc cropped", "libx265", "176x100", "-pix_fmt yuv420p"},
        {"hevc 4:2:2", "libx265", "170x100", "-pix_fmt yuv422p"},
        {"hevc 10-bit", "libx265", "176x100", "-pix_fmt yuv420p10le"},
        {"hevc extended aspect", "libx265", "176x144", "-pix_fmt yuv420p -vf setsar=5/7"},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        const std::string path = Encode(e);
        const Bytes stream = Testing::ReadFile(path);
        const auto rows = Testing::Probe(path, "stream=width,height,r_frame_rate,sample_aspect_ratio");
        ASSERT_EQ(rows.size(), 1u);
        // Starts at zero, so a parse that fills in nothing fails the size comparisons below.
        SPSInfo info{};
        if (std::string(e.codec) == "libx265")
            CHvcConvert().FindAndParseSPS(stream.data(), uint32_t(stream.size()), &info);
        else
            CAvcConvert().FindAndParseSPS(stream.data(), uint32_t(stream.size()), &info);
        EXPECT_EQ(std::to_string(info.width), rows[0].at("width"));
        EXPECT_EQ(std::to_string(info.height), rows[0].at("height"));
        const bool interlaced = std::string(e.name).find("interlaced") != std::string::npos;
        // The parsed rate is compared as a whole number, so 25 has to match ffprobe's fraction
        // "25/1". Interlaced cases leave the rate out.
        if (!interlaced) {
            EXPECT_EQ(std::to_string(info.frameRate) + "/1", rows[0].at("r_frame_rate"));
        }
        EXPECT_EQ(info.interlaced, interlaced ? 1u : 0u);

        AspectRatio aspect;
        CAvutil().GetAspectRatio(std::string(e.codec) == "libx265" ? 12 : 2, stream.data(), uint32_t(stream.size()),
                                 &aspect);
        // ffprobe may report no aspect ratio at all; 1:1 then stands in for it so that the message
        // below has something to print.
        const std::string sar = rows[0].count("sample_aspect_ratio") ? rows[0].at("sample_aspect_ratio") : "1:1";
        // 5:7 is not in the standard's table of ratios, so the stream spells out both numbers and
        // they can be read back. 4:3 is in the table and is stored only as an index.
        if (std::string(e.name).find("extended") != std::string::npos) {
            EXPECT_EQ(std::make_pair(aspect.horizontal, aspect.vertical), Ratio(sar));
        } else {
            EXPECT_EQ(std::make_pair(aspect.horizontal, aspect.vertical), std::make_pair(0u, 1u))
                << "a predefined ratio, or none, gives (0, 1); ffprobe says " << sar;
        }
    }
}

TEST(SequenceParameterSets, DeclareTheReorderDepthThatFfprobeReports)
{
    // b-adapt=0 fixes the number of B pictures, so the depth doesn't hang on the picture content.
    // Without B pictures nothing is reordered; plain B pictures need a depth of 1, and a pyramid,
    // where B pictures refer to other B pictures, needs 2. In the HRD case those parameters lie in
    // front of the reorder depth in the SPS, so skipping them by a wrong number of bits would
    // spoil the value read.
    const std::vector<Encoding> encodings = {
        {"no B pictures", "libx264", "176x144", "-bf 0"},
        {"B pictures", "libx264", "176x144", "-bf 2 -x264-params b-pyramid=none:b-adapt=0"},
        {"pyramid", "libx264", "176x144", "-bf 3 -x264-params b-adapt=0"},
        {"pyramid after HRD parameters", "libx264", "176x144",
         "-bf 3 -x264-params b-adapt=0:nal-hrd=vbr:vbv-maxrate=500:vbv-bufsize=1000"},
        {"hevc no B pictures", "libx265", "176x144", "-x265-params log-level=error:bframes=0"},
        {"hevc pyramid", "libx265", "176x144", "-x265-params log-level=error:bframes=3:b-pyramid=1:b-adapt=0"},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        const std::string path = Encode(e);
        const Bytes stream = Testing::ReadFile(path);
        const auto rows = Testing::Probe(path, "stream=has_b_frames");
        ASSERT_EQ(rows.size(), 1u);
        const uint32_t depth = std::string(e.codec) == "libx265" ? HevcReorderDepth(stream) : AvcReorderDepth(stream);
        EXPECT_EQ(std::to_string(depth), rows[0].at("has_b_frames"));
    }
}

/// The contents of the first box of `type` in a file (found by its name), and its samples' units in order.
ByteView Box(ByteView file, const char* type)
{
    // A box is a 4-byte big-endian size, a 4-byte type and the contents, and the size counts all
    // three. The name is found at `at`, so the size lies 4 bytes before it and the contents 4
    // bytes after: a size of 48 leaves 40 bytes. The name is searched for as plain bytes, so the
    // first match must be the real box, with an ordinary 32-bit size.
    const size_t at = FindBytes(file, type);
    if (at == kNotFound || at < 4)
        return {};
    return file.subspan(at + 4, LoadU32BE(&file[at - 4]) - 8);
}

/// The units behind 4-byte lengths, but for parameter sets, SEI and delimiters, which ffmpeg may move; without
/// trailing zeros.
std::vector<Bytes> PictureUnits(ByteView units, bool hevc)
{
    std::vector<Bytes> pictures;
    // The lengths must stay within the input and be above zero, since the first byte of a unit is
    // read for its type.
    for (size_t at = 0; at + 4 <= units.size();) {
        const uint32_t size = LoadU32BE(&units[at]);
        ByteView unit = units.subspan(at + 4, size);
        // ffmpeg cuts its packets at 00 00 01, so a unit before a 4-byte start code keeps that code's first zero.
        while (unit.size() > 1 && unit.back() == 0)
            unit = unit.first(unit.size() - 1);
        // H.264 keeps the type in the low five bits (0x65 gives 5, an IDR slice); H.265 keeps it
        // in the six bits below the top one (0x26 gives 19). In H.265 all types under 32 are
        // picture data, while in H.264 SEI is 6 and has to be excluded separately from the types
        // from 7 up.
        const uint32_t type = hevc ? unit[0] >> 1 & 0x3F : unit[0] & 0x1F;
        if (hevc ? type < 32 : (type != 6 && type < 7))
            pictures.emplace_back(unit.begin(), unit.end());
        // Steps by the stored length, not by the trimmed unit, or the next length would be read
        // from the zeros that were cut off.
        at += 4 + size;
    }
    return pictures;
}

TEST(DecoderConfig, AgreesWithAnMp4ThatFfmpegMakes)
{
    for (const char* codec : {"libx264", "libx265"}) {
        SCOPED_TRACE(codec);
        const bool hevc = std::string(codec) == "libx265";
        const Encoding e{codec, codec, "176x144",
                         "-pix_fmt yuv420p -g 5" + std::string(hevc ? "" : " -x264-params aud=1")};
        const Bytes stream = Testing::ReadFile(Encode(e));
        // ffmpeg only repackages the encoded stream here (-c copy), so its picture units must
        // match ours byte for byte. The hvc1 tag makes it keep the H.265 parameter sets in the
        // configuration box.
        const Bytes mp4 = Testing::ReadFile(
            Testing::MakeMedia(hevc ? "hevc.mp4" : "h264.mp4",
                               "-i " + Testing::Quoted(Encode(e)) + " -c copy" + (hevc ? " -tag:v hvc1" : "")));

        // One size function and one converter serve both codecs, because changing start codes into
        // lengths doesn't depend on the unit type. The buffer has no spare room, so the check
        // after the call also shows that NeededSize is exact.
        Bytes converted(CAvcConvert::NeededSize(stream.data(), uint32_t(stream.size())));
        const int32_t written = CHvcConvert::ConvertToLengthPrefixed(stream.data(), uint32_t(stream.size()),
                                                                     converted.data(), uint32_t(converted.size()));
        ASSERT_EQ(size_t(written), converted.size());
        const auto ourUnits = PictureUnits(converted, hevc), theirUnits = PictureUnits(Box(mp4, "mdat"), hevc);
        EXPECT_EQ(ourUnits.size(), theirUnits.size());
        for (size_t i = 0; i < std::min(ourUnits.size(), theirUnits.size()); ++i)
            EXPECT_EQ(ToHex(ourUnits[i]), ToHex(theirUnits[i])) << i;

        const ByteView theirs = Box(mp4, hevc ? "hvcC" : "avcC");
        const Bytes ours =
            hevc ? BuildHevcConfiguration(FindHevcNalUnit(stream, kHevcNalVps), FindHevcNalUnit(stream, kHevcNalSps),
                                          FindHevcNalUnit(stream, kHevcNalPps))
                 : BuildAvcConfiguration(FindAvcNalUnit(stream, kAvcNalSps), FindAvcNalUnit(stream, kAvcNalPps));
        // The comparisons below index into both records, up to byte 21 for H.265, so a record that
        // is too short has to end the test here.
        ASSERT_GT(theirs.size(), 23u);
        ASSERT_GT(ours.size(), 23u);
        if (hevc) {
            // Profile, compatibility, constraints and level; then chroma format and bit depths.
            EXPECT_EQ(ToHex(ByteView(ours).subspan(1, 12)), ToHex(theirs.subspan(1, 12)));
            EXPECT_EQ(ToHex(ByteView(ours).subspan(16, 3)), ToHex(theirs.subspan(16, 3)));
            // Only the low two bits hold the length size, stored less one, so 3 means 4 bytes. The
            // other bits describe frame rate and temporal layers and are not compared.
            EXPECT_EQ(ours[21] & 3, theirs[21] & 3) << "4-byte lengths";
        } else {
            // Six fixed bytes, a 2-byte length and the SPS, then a 1-byte PPS count, a 2-byte
            // length and the PPS. With an SPS of 25 bytes and a PPS of 6 that is 6 + 2 + 25 + 3 +
            // 6 = 42. Anything behind the PPS is left out of the comparison.
            const size_t common = 6 + 2 + LoadU16BE(&ours[6]) + 3 + LoadU16BE(&ours[9 + LoadU16BE(&ours[6])]);
            ASSERT_GE(theirs.size(), common);
            EXPECT_EQ(ToHex(ByteView(ours).first(common)), ToHex(theirs.first(common)));
        }
    }
}

TEST(HvcDecoderConfig, RefusesAUnitThatIsNoSps)
{
    // The first byte, 0x44, gives type 34, a PPS; an SPS would be 33.
    const Bytes pps = Hex("44 01 C1 72 B0 62");
    HvcDecoderConfig config{};
    EXPECT_EQ(CH265ESParser::GetHvcDecoderConfig(pps.data(), uint32_t(pps.size()), &config), -1);
}

TEST(SequenceParameterSets, ScalingDeltasAtTheEdgeOfTheirCodeAreSkipped)
{
    // High profile with a scaling matrix whose first delta is the largest signed code, 2^31 - 8.
    const Bytes sps = Hex("6764001fad80000000fffffff0");
    // The delta's code has 31 leading zeros and the code number 2^32 - 17, which maps to 2^31 - 8.
    // Added to the starting scale of 8 it gives 2^31, one more than a signed 32-bit integer holds.
    // The call has to come through this and report no ratio.
    EXPECT_EQ(AvcExtendedAspectRatio(sps), std::nullopt);
}

TEST(Mpeg4Vol, GivesThePixelAspectRatio)
{
    struct Case {
        const char* aspect;
        std::pair<uint32_t, uint32_t> pair;
    };
    // Unlike the H.264 and H.265 cases above, ratios from the standard's table are given as
    // numbers here, and square pixels as (1, 1) and not (0, 1).
    for (const Case& c : {Case{"12/11", {12, 11}}, Case{"4/3", {4, 3}}, Case{"1/1", {1, 1}}}) {
        const Bytes stream = Testing::ReadFile(Testing::MakeMedia(
            "m4v", Testing::PatternInput(0.2) + "-f m4v -c:v mpeg4 -vf setsar=" + std::string(c.aspect)));
        SPSInfo info{};
        EXPECT_TRUE(CMPEG4ESParser().Mpeg4ESParser(stream.data(), uint32_t(stream.size()), &info)) << c.aspect;
        EXPECT_EQ(info.width, 176u);
        EXPECT_EQ(info.height, 144u);
        AspectRatio aspect;
        CAvutil().GetAspectRatio(1, stream.data(), uint32_t(stream.size()), &aspect);
        EXPECT_EQ(std::make_pair(aspect.horizontal, aspect.vertical), c.pair) << c.aspect;
        ASSERT_FALSE(FindMpeg4Configuration(stream).empty());
        // The configuration has to begin with the visual object sequence header, whose start code
        // is 00 00 01 B0.
        EXPECT_EQ(LoadU32BE(FindMpeg4Configuration(stream).data()), 0x000001B0u);
    }
    // Holds a picture start code (B6) and a group start code (B3) but no video object layer, so
    // there is no size to find and the parser must return false.
    const Bytes noVol = Hex("00 00 01 B6 11 22 33 00 00 01 B3 00");
    SPSInfo info{};
    EXPECT_FALSE(CMPEG4ESParser().Mpeg4ESParser(noVol.data(), uint32_t(noVol.size()), &info));
}

/// A studio video object layer of 1920 x 1080 at `depth` bits with aspect_ratio_info 2, after a visual object
/// sequence header of `profile` when that is not 0.
Bytes StudioVol(uint8_t profile, uint32_t depth)
{
    ByteWriter out;
    if (profile != 0) {
        out.U32BE(0x000001B0);
        out.U8(profile);
    }
    out.U32BE(0x00000120);
    BitWriter bits(out);
    bits.Bits(1, 0);  // random_accessible_vol
    bits.Bits(8, 14); // studio visual object type
    bits.Bits(4, 1);  // verid
    bits.Bits(2, 0);  // rectangular
    bits.Bits(5, 0);
    bits.Bits(1, 0); // rgb_components
    bits.Bits(2, 1); // chroma format
    bits.Bits(4, depth);
    // This one bit, like those after the width and the height, is a marker that must be 1. Width
    // and height have 14 bits each, so values up to 16383 fit.
    bits.Bits(1, 1);
    bits.Bits(14, 1920);
    bits.Bits(1, 1);
    bits.Bits(14, 1080);
    bits.Bits(1, 1);
    bits.Bits(4, 2); // 12:11
    // The fields so far take 62 bits and end inside a byte. The 128 zero bits complete that byte
    // and give the parser data to read behind the aspect ratio.
    for (int i = 0; i < 4; ++i)
        bits.Bits(32, 0);
    return Bytes(out.Data(), out.Data() + out.Size());
}

TEST(Mpeg4Vol, ReadsAStudioLayerUnlessASequenceOfAnotherProfileCameFirst)
{
    // Without a sequence header the profile is unknown, and a studio layer is taken.
    struct Case {
        const char* name;
        uint8_t profile;
        uint32_t depth;
        bool parses;
    };
    // 0xE1 announces a studio profile and 0x08 the simple one. The layer's bytes are the same in
    // the first three cases, so only the sequence header decides there; the last case keeps the
    // studio header and is refused for its depth of 8.
    for (const Case& c : {Case{"studio sequence", 0xE1, 10, true}, Case{"no sequence", 0, 10, true},
                          Case{"simple profile sequence", 0x08, 10, false}, Case{"8-bit studio", 0xE1, 8, false}}) {
        SCOPED_TRACE(c.name);
        const Bytes stream = StudioVol(c.profile, c.depth);
        SPSInfo info{};
        EXPECT_EQ(CMPEG4ESParser().Mpeg4ESParser(stream.data(), uint32_t(stream.size()), &info), c.parses);
        if (c.parses) {
            EXPECT_EQ(info.width, 1920u);
            EXPECT_EQ(info.height, 1080u);
            EXPECT_EQ(std::make_pair(info.sarWidth, info.sarHeight), std::make_pair(12u, 11u));
        }
    }
}

} // namespace
} // namespace Korvel::Wrapton
