/*
 * Runs the video stream parsers over two kinds of input and checks what they report. Clips encoded
 * by ffmpeg go through Parse(), and the FrameInfo it fills is compared with the clip's known
 * values or with what T::Probe reads from the same file. Cases that need exact field values are
 * written bit by bit with BitsOf() and joined behind start codes. Parsers keep state between
 * calls, so a test shares one parser where a later picture leans on an earlier one, and the result
 * tables build a new one for each row. The SVAC decryption test takes its encrypted input from
 * openssl, and the last test feeds damaged frames to six parsers.
 */
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"

#include "../Packed.h"
#include "Tools/QZDecrypt.h"
#include "common/BitWriter.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <memory>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
namespace T = Korvel::Testing;

/// Bytes written bit by bit, flushed with zeros.
template <typename Fill>
Bytes BitsOf(Fill fill)
{
    // The bit writer works on top of the byte writer, so the flush has to come before the bytes
    // are read. The result is a copy because the view belongs to a local that ends with this
    // function.
    ByteWriter bytes;
    BitWriter bits(bytes);
    fill(bits);
    bits.Flush();
    return T::Copy(bytes.View());
}

std::unique_ptr<CESParser> ParserFor(T::VideoCodec codec)
{
    // A codec without an entry gives a null pointer, and the caller uses the result unchecked. A
    // codec added to the caller's table therefore needs its own case here.
    switch (codec) {
    case T::VideoCodec::H265: return std::make_unique<CH265ESParser>();
    case T::VideoCodec::Mpeg2: return std::make_unique<CMPEG2ESParser>();
    case T::VideoCodec::Mpeg4: return std::make_unique<CMPEG4ESParser>();
    case T::VideoCodec::Jpeg: return std::make_unique<CJPEGESParser>();
    default: return nullptr;
    }
}

TEST(VideoParsers, FfmpegFramesGiveTheirKindSizeAndRate)
{
    struct Case {
        const char* name;
        T::VideoCodec codec;
        bool sizeOnFirstOnly; ///< Only the first frame carries a layer header.
        bool rate;
    };
    const Case cases[] = {
        {"H.265", T::VideoCodec::H265, false, true},
        {"MPEG-2", T::VideoCodec::Mpeg2, false, true},
        {"MPEG-4", T::VideoCodec::Mpeg4, true, false},
        {"JPEG", T::VideoCodec::Jpeg, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const T::Clip clip = T::VideoClip(c.codec);
        // More than twenty frames are asked for so that the loop reaches well past the opening key
        // frame. It also stops the test early if the encoder gave nothing.
        ASSERT_GT(clip.frames.size(), 20u);
        // One parser serves the whole clip, while the FrameInfo below starts from zero for each
        // picture. A size or rate that a later frame does not carry itself must then come from
        // what the parser kept.
        const std::unique_ptr<CESParser> parser = ParserFor(c.codec);
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            const T::ClipFrame& clipFrame = clip.frames[i];
            const auto* data = clipFrame.data.data();
            const auto length = uint32_t(clipFrame.data.size());
            FrameInfo frame{};
            // Gives the kind a known starting value, so that a key result in the check below has
            // to come from Parse().
            frame.subType = kSubUndetermined;
            parser->Parse(data, length, &frame);
            const int32_t kind = parser->GetFrameType(data, length);
            // Compares two truth values, so the check works both ways: a key frame must be
            // reported as key, and another frame must not be.
            EXPECT_EQ(kind == kPictureKey, clipFrame.key) << i;
            EXPECT_TRUE(parser->IsFrameStart(data, length)) << i;
            // MPEG-4's Parse() ends at the layer header, before the plane; JPEG's writes the size only.
            if (c.codec == T::VideoCodec::H265 || c.codec == T::VideoCodec::Mpeg2) {
                EXPECT_EQ(IsKeyOrJpegSubType(frame.subType), clipFrame.key) << i;
            }
            // For MPEG-4 this leaves the size check to frame 0, since later frames have no layer
            // header to read it from and their FrameInfo starts at zero.
            if (!c.sizeOnFirstOnly || i == 0) {
                EXPECT_EQ(Get(frame.width), T::kClipWidth) << i;
                EXPECT_EQ(Get(frame.height), T::kClipHeight) << i;
            }
            if (c.rate) {
                EXPECT_EQ(Get(frame.frameRate), T::kClipFrameRate) << i;
            }
        }
    }
}

TEST(H265ESParser, TenBitHdrStreamGivesDepthColoursAndLightLevels)
{
    // The encoder takes the mastering data in stream units: colour coordinates in steps of 0.00002
    // and luminance in steps of 0.0001 cd/m2. L(10000000,1) thus means 1000 down to 0.0001 cd/m2.
    // With repeat-headers the parameter sets are in the stream itself, where the parser has to
    // find them.
    const std::string path = T::MakeMedia(
        "hevc", T::PatternInput(0.2) +
                    "-threads 1 -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params "
                    "'log-level=none:info=0:pools=none:repeat-headers=1:colorprim=bt2020:transfer=smpte2084:"
                    "colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
                    "L(10000000,1):max-cll=1000,400' ");
    const T::Clip clip = T::ReadClip(path);
    // Confirms that the encoder really made ten-bit pictures. Without this, an x265 built for
    // eight bits only would look like a parser failure.
    const auto stream = T::Probe(path, "stream=pix_fmt");
    ASSERT_EQ(stream.size(), 1u);
    ASSERT_EQ(stream[0].at("pix_fmt"), "yuv420p10le");
    CH265ESParser parser;
    FrameInfo frame{};
    ASSERT_EQ(parser.Parse(clip.frames[0].data.data(), uint32_t(clip.frames[0].data.size()), &frame), 0);
    EXPECT_EQ(Get(frame.lumaBitDepth), 10u);
    // The order is green, blue, red, as x and y pairs. It is the order of the master-display
    // option above and of the H.265 message, not the usual red, green, blue.
    const uint16_t primaries[6] = {13250, 34500, 7500, 3000, 34000, 16000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Get(frame.masteringPrimaries[i]), primaries[i]) << i;
    EXPECT_EQ(Get(frame.whitePoint[0]), 15635);
    EXPECT_EQ(Get(frame.whitePoint[1]), 16450);
    EXPECT_EQ(Get(frame.maxMasteringLuminance), 10000000u);
    EXPECT_EQ(Get(frame.minMasteringLuminance), 1u);
    EXPECT_EQ(Get(frame.maxContentLightLevel), 1000);
    EXPECT_EQ(Get(frame.maxFrameAverageLightLevel), 400);
    // The value 2 means "unspecified" in the H.265 colour description, so anything else shows that
    // the description was read from the stream.
    EXPECT_NE(Get(frame.colourPrimaries), 2);
    EXPECT_NE(Get(frame.transferCharacteristics), 2);

    // Reads the same frame through the second entry point, which returns the sequence parameter
    // set's values without a FrameInfo.
    H265SpsRecord sps;
    ASSERT_TRUE(parser.GetSPSInfo(clip.frames[0].data.data(), uint32_t(clip.frames[0].data.size()), &sps));
    EXPECT_EQ(sps.displayWidth, T::kClipWidth);
    EXPECT_EQ(sps.displayHeight, T::kClipHeight);
    EXPECT_EQ(sps.bitDepth, 10u);

    // A predicted frame takes the key frame's picture fields.
    FrameInfo next{};
    // The second FrameInfo starts at zero, so a light level of 1000 here can only have been
    // carried over by the parser. A new parser at this point would break the checks below.
    parser.Parse(clip.frames[1].data.data(), uint32_t(clip.frames[1].data.size()), &next);
    EXPECT_EQ(Get(next.subType), uint32_t(kSubPredicted));
    EXPECT_EQ(Get(next.maxContentLightLevel), 1000);
    EXPECT_EQ(Get(next.width), T::kClipWidth);
}

TEST(H265ESParser, ParameterSetsWithExplicitScalingListsGiveTheirSize)
{
    // Explicit scaling lists make the sequence parameter set well over a kilobyte long.
    std::string lists;
    // Start value of a small generator, value * 75 mod 65537. The modulus is prime, so a nonzero
    // start never reaches zero, and the product stays below five million, well within 32 bits. The
    // lists come out the same on each run.
    uint32_t value = 7;
    // Builds the text file that x265 reads, one named list for each size, prediction kind and
    // plane. The names must match x265's spelling, for example INTRA16X16_LUMA and
    // INTRA16X16_LUMA_DC.
    for (const char* size : {"4X4", "8X8", "16X16", "32X32"}) {
        for (const char* kind : {"INTRA", "INTER"}) {
            for (const char* plane : {"LUMA", "CHROMAU", "CHROMAV"}) {
                const std::string name = std::string(kind) + size + "_" + plane;
                lists += name + " =\n";
                // A 4x4 list has 16 entries; the larger sizes have 64, because they are stretched
                // from an 8x8 grid. The first entry is 7 * 75 = 525, and 525 % 255 + 1 = 16. The +
                // 1 keeps entries in 1 to 255, since zero is not allowed. Irregular values make
                // the coded differences long, which is what gives the set its length.
                for (int i = 0; i < (std::string(size) == "4X4" ? 16 : 64); ++i)
                    lists += std::to_string((value = value * 75 % 65537) % 255 + 1) + ",";
                lists += "\n";
                // The two largest sizes have a separate DC entry. It reuses the last generated
                // value, brought into the range 8 to 207.
                if (std::string(size) == "16X16" || std::string(size) == "32X32")
                    lists += name + "_DC =\n" + std::to_string(value % 200 + 8) + ",\n";
            }
        }
    }
    const std::string listPath = T::TempFile("lists.txt", AsBytes(lists));
    const std::string path = T::TempPath("lists.hevc");
    T::OutputOf("ffmpeg -hide_banner -loglevel error -nostdin " + T::PatternInput(0.2) +
                "-threads 1 -c:v libx265 -preset ultrafast -x265-params log-level=none:pools=none:scaling-list=" +
                T::Quoted(listPath) + " -f hevc " + T::Quoted(path));
    const T::Clip clip = T::ReadClip(path);
    // The size is read back from the encoded file by another reader, so the test does not depend
    // on the dimensions that the pattern source uses. The probe gives text, hence the conversions
    // below.
    const auto stream = T::Probe(path, "stream=width,height");
    ASSERT_EQ(stream.size(), 1u);
    CH265ESParser parser;
    FrameInfo frame{};
    ASSERT_EQ(parser.Parse(clip.frames[0].data.data(), uint32_t(clip.frames[0].data.size()), &frame), 0);
    EXPECT_EQ(Get(frame.subType), uint32_t(kSubKey));
    EXPECT_EQ(std::to_string(Get(frame.width)), stream[0].at("width"));
    EXPECT_EQ(std::to_string(Get(frame.height)), stream[0].at("height"));
    EXPECT_EQ(Get(frame.frameRate), 25u);
}

/// The units of an ffmpeg key frame, from their header bytes.
std::vector<ByteView> Units(ByteView frame)
{
    // The views point into `frame`, so the frame must outlive the list.
    std::vector<ByteView> units;
    size_t at = FindStartCode(frame);
    while (at != kNotFound) {
        // Searching from behind the current start code keeps the loop from finding the same one
        // again.
        const size_t next = FindStartCode(frame, at + 3);
        size_t end = next == kNotFound ? frame.size() : next;
        // A four-byte start code is found at its last three bytes, so its leading zero would
        // otherwise be counted to the unit before. Zeros are cut only when another unit follows;
        // the last unit keeps its bytes to the end of the frame. The first condition stops the cut
        // at the unit's own start, so the length below cannot go negative.
        while (end > at + 3 && frame[end - 1] == 0 && next != kNotFound)
            --end;
        units.push_back(frame.subspan(at + 3, end - at - 3));
        at = next;
    }
    return units;
}

TEST(H265ESParser, DependentSegmentsKeepTheirPictureAndShortSlicesParse)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H265, 0.2);
    Bytes parameterSets;
    Bytes keySlice;
    for (ByteView unit : Units(clip.frames[0].data)) {
        const uint32_t type = (unit[0] >> 1) & 0x3F;
        // The type is in the six bits after the top bit of the header: 0x42 >> 1 gives 33. Types
        // 32 and 33 are the video and sequence parameter sets. The encoder's picture parameter
        // set, type 34, is left out because the one written below takes its place. Types 19 and 20
        // are the key slices, cut to two header bytes and six of payload.
        if (type == 32 || type == 33)
            parameterSets = Join({parameterSets, Hex("00 00 01"), unit});
        else if (type == 19 || type == 20)
            keySlice = T::Copy(unit.first(std::min<size_t>(unit.size(), 8)));
    }
    ASSERT_FALSE(keySlice.empty());
    // A picture parameter set that allows dependent segments.
    const Bytes pps = Join({Hex("00 00 01 44 01"), BitsOf([](BitWriter& b) {
                                // Picture set 0, which refers to sequence set 0. The first flag
                                // allows dependent segments, the second says that slices carry no
                                // output flag, and the three bits say that slice headers have no
                                // extra bits. Changing one of these changes the layout that
                                // segment() must write.
                                b.UE(0), b.UE(0), b.Flag(true), b.Flag(false), b.Bits(3, 0), b.Bits(8, 0x80);
                            })});
    // 176 x 144 in coding tree blocks of 32 (ultrafast): 30 blocks, addresses of 5 bits.
    const auto segment = [](bool dependent, uint32_t address) {
        // The header byte 02 gives unit type 1, an ordinary picture slice. The block count in the
        // comment above comes from rounding up: 176 / 32 gives 6 columns and 144 / 32 gives 5
        // rows.
        return Join({Hex("00 00 01 02 01"), BitsOf([&](BitWriter& b) {
                         // The leading flag says that this is not the first segment of its
                         // picture, which is why an address follows at all. The dependent flag is
                         // present only because the picture parameter set above allows it.
                         b.Flag(false), b.UE(0), b.Flag(dependent), b.Bits(5, address);
                         // A dependent segment takes the rest of its header from the independent
                         // one before it, so it writes neither slice type nor order count. The
                         // count's eight bits must match the width in the encoder's sequence
                         // parameter set.
                         if (!dependent)
                             b.UE(1), b.Bits(8, 3); // P slice, picture order count 3
                         b.Flag(true);
                     })});
    };
    CH265ESParser parser;
    // The sets come in the order in which they refer to each other: sequence, picture, then the
    // slice that uses both.
    const Bytes first = Join({parameterSets, pps, Hex("00 00 01"), keySlice});
    FrameInfo frame{};
    // The key slice is cut to 6 payload bytes: its header is all there.
    ASSERT_EQ(parser.Parse(first.data(), uint32_t(first.size()), &frame), 0);
    EXPECT_EQ(Get(frame.subType), uint32_t(kSubKey));
    EXPECT_TRUE(parser.IsFrameStart(first.data(), uint32_t(first.size())));

    const Bytes independent = segment(false, 3);
    const Bytes dependent = segment(true, 7);
    // This call must come before those on the dependent segment: the parser keeps the independent
    // header, with its order count 3, and the dependent segment is read against it.
    EXPECT_TRUE(parser.IsFrameStart(independent.data(), uint32_t(independent.size())));
    EXPECT_FALSE(parser.IsFrameStart(dependent.data(), uint32_t(dependent.size())));
    EXPECT_FALSE(parser.IsNewFrame(dependent.data(), uint32_t(dependent.size())));
    H265SliceInfo slice;
    // The slice parser takes the unit from its header byte, so the three-byte start code is
    // skipped. The count of 3 checked below is not written in this segment; it is inherited.
    ASSERT_TRUE(parser.ParseSliceHeader(dependent.data() + 3, uint32_t(dependent.size() - 3), &slice));
    EXPECT_TRUE(slice.dependent);
    EXPECT_EQ(slice.poc, 3u);

    // An address past the picture fails the slice, and never leaves a key frame.
    const Bytes broken = Join({parameterSets, pps, Hex("00 00 01"), keySlice, segment(false, 31)});
    FrameInfo damaged{};
    // Five bits can hold 31, but the 30 blocks have addresses 0 to 29. An intact key slice stands
    // before the broken one, so the failure has to override a kind that was already known.
    EXPECT_EQ(parser.Parse(broken.data(), uint32_t(broken.size()), &damaged), -1);
    EXPECT_NE(Get(damaged.subType), uint32_t(kSubKey));
}

TEST(H265ESParser, PictureOrderCountsPastThirtyTwoBitsWrap)
{
    // 176 x 144 with order count lsbs of 16 bits, so that each picture may step the count by 32767.
    const Bytes sps = Join({Hex("00 00 01 42 01"), BitsOf([](BitWriter& b) {
                                // Set number 0, with a single temporal layer. This matters for the
                                // next fields, since more layers would add entries to the profile
                                // part.
                                b.Bits(4, 0), b.Bits(3, 0), b.Flag(true);
                                // Profile 1 with its compatibility and constraint flags, 88 bits
                                // in all. The level follows in eight bits, as thirty times its
                                // number: 90 is level 3.
                                b.Bits(8, 1), b.Bits(32, 0x60000000), b.Bits(32, 0xB0000000), b.Bits(16, 0);
                                b.Bits(8, 90);
                                // The last value is the width of the order count lsbs minus four,
                                // so 12 gives 16 bits. The slices below must write their counts in
                                // exactly that width.
                                b.UE(0), b.UE(1), b.UE(176), b.UE(144), b.Flag(false), b.UE(0), b.UE(0), b.UE(12);
                                b.Flag(true), b.UE(0), b.UE(0), b.UE(0);
                                // Block sizes are given as powers of two: the smallest coding
                                // block is 8, and one doubling makes the tree block 16, so the
                                // picture has 11 x 9 blocks.
                                b.UE(0), b.UE(1), b.UE(0), b.UE(0), b.UE(0), b.UE(0);
                                b.Flag(false), b.Flag(false), b.Flag(false), b.Flag(false), b.UE(0), b.Flag(false);
                                // Four optional parts are switched off, among them the display
                                // information and the extension. The last flag is the stop bit,
                                // and BitsOf() fills up the byte.
                                b.Flag(false), b.Flag(false), b.Flag(false), b.Flag(false), b.Flag(true);
                            })});
    CH265ESParser parser;
    FrameInfo frame{};
    ASSERT_EQ(parser.Parse(sps.data(), uint32_t(sps.size()), &frame), 0);
    // Every picture's first slice, a P slice of type 1 (a reference picture) and a new lsb each time.
    for (uint32_t picture = 1; picture <= 70000; ++picture) {
        const Bytes slice = Join({Hex("00 00 01 02 01"), BitsOf([picture](BitWriter& b) {
                                      b.Flag(true), b.UE(0), b.UE(1), b.Bits(16, picture * 32767 % 65536);
                                      b.Flag(true), b.Bits(15, 0x5555);
                                  })});
        // Stops at the first picture that fails, since the loop would otherwise report thousands
        // of them.
        ASSERT_TRUE(parser.IsFrameStart(slice.data(), uint32_t(slice.size()))) << picture;
    }
}

TEST(MPEG2ESParser, SequenceHeadersExtensionsAndPictureKinds)
{
    // The final 32 zero bits cover the bit rate, the buffer size and the flags for quantiser
    // matrices. With both flags at zero no matrix follows, so the header ends there.
    const auto sequence = [](uint32_t width, uint32_t rateCode) {
        return Join({Hex("00 00 01 B3"), BitsOf([&](BitWriter& b) {
                         b.Bits(12, width), b.Bits(12, 576), b.Bits(4, 2), b.Bits(4, rateCode), b.Bits(32, 0);
                     })});
    };
    const auto picture = [](uint32_t type) {
        return Join({Hex("00 00 01 00"), BitsOf([&](BitWriter& b) { b.Bits(10, 0), b.Bits(3, type), b.Bits(19, 0); })});
    };
    // Extension 8 holds four f_codes, two forward and two backward, then the DC precision and the
    // picture structure. A structure of 3 is a whole frame and 1 is a top field.
    const auto codingExtension = [](uint32_t forward, uint32_t backward, uint32_t structure) {
        return Join({Hex("00 00 01 B5"), BitsOf([&](BitWriter& b) {
                         b.Bits(4, 8), b.Bits(4, forward), b.Bits(4, forward), b.Bits(4, backward), b.Bits(4, backward);
                         b.Bits(2, 0), b.Bits(2, structure), b.Bits(10, 0);
                     })});
    };
    // The sequence extension adds two high bits to the 12-bit width: 1 << 12 with 0x780 gives
    // 0x1780, or 6016. The first 11 bits after the identifier are profile, scan and chroma fields,
    // which this case leaves at zero.
    const Bytes widthExtension =
        Join({Hex("00 00 01 B5"),
              BitsOf([](BitWriter& b) { b.Bits(4, 1), b.Bits(11, 0), b.Bits(2, 1), b.Bits(2, 0), b.Bits(29, 0); })});
    const Bytes slice = Hex("00 00 01 01 12 34");
    struct Case {
        const char* name;
        Bytes data;
        int32_t result;
        uint32_t subType, width, rate, structure;
    };
    // Rates are rounded to whole frames: code 1 is 23.976 and becomes 24, and code 8 is 60. Code
    // 13 is outside the table of 1 to 8 and leaves size and rate at zero. The other two failures
    // keep what was read before them: -4 still gives 720 and 25, and -1 also gives the key kind.
    const Case cases[] = {
        {"key picture",
         Join({sequence(720, 3), Hex("00 00 01 B8 00 08 00 00"), picture(1), codingExtension(15, 15, 3), slice}), 0,
         kSubKey, 720, 25, 3},
        {"rate code 4 rounds 29.97", Join({sequence(720, 4), picture(2), slice}), 0, kSubPredicted, 720, 30, 0},
        {"size extension", Join({sequence(0x780, 1), widthExtension, picture(3), slice}), 0, kSubBidirectional, 0x1780,
         24, 0},
        {"D picture takes its kind from the f_codes",
         Join({sequence(720, 8), picture(4), codingExtension(15, 15, 1), slice}), 0, kSubKey, 720, 60, 1},
        {"rate code 13", Join({sequence(720, 13), picture(1), slice}), -3, kSubUndetermined, 0, 0, 0},
        {"coding extension after user data", Join({sequence(720, 3), Hex("00 00 01 B2 55"), codingExtension(1, 1, 3)}),
         -4, kSubUndetermined, 720, 25, 0},
        {"no slice", Join({sequence(720, 3), picture(1)}), -1, kSubKey, 720, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, so that no size or rate from the row before can fill in for a
        // missing one.
        CMPEG2ESParser parser;
        FrameInfo frame{};
        frame.subType = kSubUndetermined;
        EXPECT_EQ(parser.Parse(c.data.data(), uint32_t(c.data.size()), &frame), c.result);
        EXPECT_EQ(Get(frame.subType), c.subType);
        EXPECT_EQ(Get(frame.width), c.width);
        EXPECT_EQ(Get(frame.frameRate), c.rate);
        EXPECT_EQ(Get(frame.pictureStructure), c.structure);
    }
    CMPEG2ESParser parser;
    // The vector from Hex() is a temporary, but it lives to the end of the full expression, so its
    // pointer is valid during the call. An extension does not open a frame, while the sequence end
    // code B7 in the next line is expected to count as a start, even with nothing behind it.
    EXPECT_FALSE(parser.IsFrameStart(Hex("00 00 01 B5 00").data(), 5));
    EXPECT_TRUE(parser.IsFrameStart(Hex("00 00 01 B7").data(), 4));
}

TEST(MPEG4ESParser, RatesOfTheLayerTiming)
{
    const auto layer = [](uint32_t resolution, bool fixed, uint32_t increment) {
        return BitsOf([&](BitWriter& b) {
            // The layer fields before the timing: no layer identifier, square pixels, no control
            // parameters, rectangular shape, then a marker bit. Switching one of the options on
            // would insert further fields and move the timing.
            b.Flag(false), b.Bits(8, 1), b.Flag(false), b.Bits(4, 1), b.Flag(false), b.Bits(2, 0), b.Flag(true);
            b.Bits(16, resolution), b.Flag(true), b.Flag(fixed);
            // The increment takes as many bits as resolution - 1 needs, and at least one: 15 bits
            // for 30000 and 5 for 25. The row with resolution 0 is not fixed, so the subtraction
            // does not wrap there.
            if (fixed)
                b.Bits(std::max(1, int(std::bit_width(resolution - 1))), increment);
            // ParseFrameRate() is given no length, so these twelve zero bytes provide data for
            // reads beyond the timing fields.
            b.Bits(32, 0), b.Bits(32, 0), b.Bits(32, 0);
        });
    };
    struct Case {
        uint32_t resolution;
        bool fixed;
        uint32_t increment;
        uint32_t rate;
        uint8_t lowRate;
    };
    // 30000 / 1001 is 29.97 and gives 30. Without a fixed increment the resolution itself is the
    // rate, 25. An increment of zero or a resolution of zero gives no rate: the call still returns
    // 0, but the preset 7 and the zero in lowRate stay.
    const Case cases[] = {{30000, true, 1001, 30, 1}, {25, false, 0, 25, 1}, {25, true, 0, 7, 0}, {0, false, 0, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        const Bytes bytes = layer(c.resolution, c.fixed, c.increment);
        FrameInfo frame{};
        frame.frameRate = 7;
        uint8_t lowRate = 0;
        EXPECT_EQ(CMPEG4ESParser::ParseFrameRate(bytes.data(), &frame, &lowRate), 0);
        EXPECT_EQ(Get(frame.frameRate), c.rate);
        EXPECT_EQ(lowRate, c.lowRate);
    }
    CMPEG4ESParser parser;
    // The top two bits after the start code are the coding type. 0xC5 begins with 11, type 3, a
    // sprite picture, which is reported as predicted.
    EXPECT_EQ(parser.GetFrameType(Hex("00 00 01 B6 C5").data(), 5), kPicturePredicted);
    EXPECT_FALSE(parser.IsNewFrame(Hex("00 00 01 B6 C5").data(), 5));
    EXPECT_EQ(parser.GetFrameType(Hex("00 00 01 B3 00").data(), 5), kPictureUndetermined);
}

TEST(JPEGESParser, StartOfFrameChecks)
{
    // The APP0 segment in front has to be stepped over by its own length. The frame segment then
    // holds height 0x90 = 144 before width 0xB0 = 176. A length of 11 counts from the length field
    // itself to the last byte given here, so it just fits.
    const auto image = [](uint32_t segment, uint8_t precision) {
        return Join({Hex("FF D8 FF E0 00 04 00 00 FF C0"), Bytes{uint8_t(segment >> 8), uint8_t(segment), precision},
                     Hex("00 90 00 B0 03 01 22 00")});
    };
    struct Case {
        Bytes data;
        bool found;
    };
    // Length, precision, height and width take 7 bytes, so a length of 4 cannot hold the size, and
    // 200 runs past the end of the data. The precisions 0 and 17 are refused as well. The last two
    // rows lack two bytes and one byte of the width.
    const Case cases[] = {{image(11, 8), true},
                          {image(4, 8), false},
                          {image(11, 0), false},
                          {image(11, 17), false},
                          {image(200, 8), false},
                          // A segment too short for the size, at the end of the data.
                          {Hex("FF D8 FF C0 00 05 08 00 90"), false},
                          {Hex("FF D8 FF C0 00 06 08 00 90 00"), false}};
    for (const Case& c : cases) {
        uint32_t size[2] = {};
        EXPECT_EQ(CJPEGESParser::GetPicSize(c.data.data(), uint32_t(c.data.size()), size), c.found);
        if (c.found) {
            // Folds both values into one number, 176144, so that a swapped width and height would
            // show as 144176.
            EXPECT_EQ(size[0] * 1000 + size[1], 176u * 1000 + 144);
        }
    }
    CJPEGESParser parser;
    FrameInfo frame{};
    // A nonzero start value shows that Parse() clears the width on empty input and does not just
    // leave it alone.
    frame.width = 5;
    EXPECT_EQ(parser.Parse(nullptr, 0, &frame), 1);
    EXPECT_EQ(Get(frame.width), 0u);
}

/// The video tags' payloads of an FLV file, and whether each is a key frame.
std::vector<std::pair<Bytes, bool>> FlvVideoPayloads(ByteView file)
{
    std::vector<std::pair<Bytes, bool>> payloads;
    // The first tag comes after the 9-byte file header and a 4-byte size field. The loop goes on
    // while a whole 11-byte tag header is left.
    for (size_t at = 13; at + 11 <= file.size();) {
        const size_t size = LoadU24BE(file.data() + at + 1);
        // Type 9 is video. The first byte of the tag's data holds the frame type in its upper four
        // bits, where 1 means key, and the codec in the lower four. That byte is not part of the
        // picture, so the copy starts one byte later and is one shorter.
        if (file[at] == 9 && size > 1)
            payloads.push_back({T::Copy(file.subspan(at + 12, size - 1)), (file[at + 11] >> 4) == 1});
        // Steps over the tag header, the data and the 4-byte size that closes each tag.
        at += 11 + size + 4;
    }
    return payloads;
}

TEST(FLV1ESParser, FfmpegPicturesGiveSizeAndKind)
{
    // The first two sizes have their own codes in the picture header. 400x300 has none and is
    // written out, and since 400 does not fit in eight bits it takes the 16-bit form.
    for (const char* size : {"176x144", "320x240", "400x300"}) {
        SCOPED_TRACE(size);
        const std::string path = T::MakeMedia("flv", T::PatternInput(0.4, size) + "-c:v flv -g 5 -an");
        const auto payloads = FlvVideoPayloads(T::ReadFile(path));
        // 0.4 seconds at 25 frames a second make ten pictures. With a key frame interval of five,
        // both kinds occur in the loop.
        ASSERT_EQ(payloads.size(), 10u);
        const auto stream = T::Probe(path, "stream=width,height");
        CFLV1ESParser parser;
        for (const auto& [payload, key] : payloads) {
            EXPECT_TRUE(parser.IsFrameStart(payload.data(), uint32_t(payload.size())));
            FrameInfo frame{};
            // The expected result is -1 even for an intact picture, so what counts here are the
            // fields that were filled.
            EXPECT_EQ(parser.Parse(payload.data(), uint32_t(payload.size()), &frame), -1);
            EXPECT_EQ(std::to_string(frame.width), stream[0].at("width"));
            EXPECT_EQ(std::to_string(frame.height), stream[0].at("height"));
            EXPECT_EQ(Get(frame.subType) == kSubKey, key);
            // Called without data, GetFrameType() answers with the kind from the Parse() just
            // before, so the two calls must stay in this order on the same parser.
            EXPECT_EQ(parser.GetFrameType(nullptr, 0), int32_t(frame.subType));
            EXPECT_EQ(Get(frame.frameRate), 25u);
        }
    }
}

/// The escaped form of a unit's payload.
Bytes Escaped(const Bytes& payload)
{
    // Escaping adds at most one byte for every two of payload, so twice the size plus eight is
    // enough room. The call returns the length written, and the buffer is then cut to it.
    Bytes out(2 * payload.size() + 8);
    int32_t capacity = int32_t(out.size());
    out.resize(size_t(CSvacESParser::RBSPToEBSP(payload.data(), uint32_t(payload.size()), out.data(), &capacity)));
    return out;
}

/// A first-syntax SVAC sequence header unit, start code first.
Bytes SvacSequence(uint32_t width, uint32_t height, bool scalable, uint32_t unitsInTick, uint32_t timeScale)
{
    // The start code and header byte stay outside Escaped(): an escape byte within them would hide
    // the start of the unit.
    return Join({Hex("00 00 01 1C"), Escaped(BitsOf([&](BitWriter& b) {
                     b.Bits(16, 0), b.UE(0), b.Bits(2, 0), b.UE(0), b.UE(0);
                     // Sizes are written in blocks of 16, minus one: 1920 gives 119 and 1088 gives
                     // 67. Width and height must therefore be multiples of 16, or the division
                     // would round them down.
                     b.UE(width / 16 - 1), b.UE(height / 16 - 1), b.Flag(true), b.Flag(false), b.Flag(scalable);
                     b.Flag(timeScale != 0);
                     if (timeScale) {
                         b.Flag(true), b.Bits(32, unitsInTick), b.Bits(32, timeScale), b.Flag(false);
                     }
                     b.Bits(8, 0x80);
                 }))});
}

/// A first-syntax slice unit of `type` with slice address 0 and `sliceType`.
Bytes SvacSlice(uint8_t type, uint32_t sliceType)
{
    return Join({Bytes{0, 0, 1, uint8_t(type << 2)}, BitsOf([&](BitWriter& b) {
                     b.UE(0), b.Bits(8, 1);
                     // Of the types used here, 2 and 4 have one more field before the slice type.
                     // Leaving it out would shift the slice type that the parser reads.
                     if (type == 2 || type == 4)
                         b.UE(0);
                     b.UE(0), b.UE(sliceType), b.Bits(8, 0x80);
                 })});
}

TEST(SvacESParser, SequenceHeadersKindsAndRates)
{
    struct Case {
        const char* name;
        Bytes data;
        uint32_t subType, width, height, rate, encodeType;
    };
    // A rate of 25 is expected where the stream gives no timing, even for a slice without a
    // sequence header. The scalable row expects 3840x2160, twice the shown 1920x1080 and not twice
    // the coded 1088 lines.
    const Case cases[] = {
        {"1088 lines are shown as 1080", Join({SvacSequence(1920, 1088, false, 1, 30), SvacSlice(4, 2)}), kSubKey, 1920,
         1080, 30, kEncodeSvac},
        {"scalable doubles", Join({SvacSequence(1920, 1088, true, 0, 0), SvacSlice(2, 2)}), kSubKey, 3840, 2160, 25,
         kEncodeSvac},
        {"predicted slice", SvacSlice(1, 0), kSubPredicted, 0, 0, 25, 0},
        {"sequence header alone", SvacSequence(352, 288, false, 1, 25), kSubUndetermined, 352, 288, 25, kEncodeSvac},
        {"second syntax rate code 2",
         Join({Hex("00 00 01 9C"), Escaped(BitsOf([](BitWriter& b) {
                   // This syntax writes the size in pixels minus one, 703 and 575, in plain 16-bit
                   // fields, unlike the block counts of the first syntax. The three-bit rate code
                   // 2 stands for 50.
                   b.Bits(17, 0), b.Bits(16, 703), b.Bits(16, 575), b.Bits(7, 0), b.Bits(3, 2), b.Bits(5, 0);
               })),
               Hex("00 00 01 88 80")}),
         kSubKey, 704, 576, 50, kEncodeSvacB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSvacESParser parser;
        FrameInfo frame{};
        EXPECT_EQ(parser.Parse(c.data.data(), uint32_t(c.data.size()), &frame), 0);
        EXPECT_EQ(Get(frame.subType), c.subType);
        EXPECT_EQ(Get(frame.width), c.width);
        EXPECT_EQ(Get(frame.height), c.height);
        EXPECT_EQ(Get(frame.frameRate), c.rate);
        EXPECT_EQ(Get(frame.encodeType), c.encodeType);
    }
}

TEST(SvacESParser, OsdRecordsAndEscapes)
{
    const auto osd = [](uint8_t type, uint8_t textLength, std::string_view text) {
        return Join({Hex("00 00 01 94"), Bytes{type}, Hex("01 02 03 04 05 06 07 08 09 0A"), Bytes{textLength},
                     Hex("00 00 00"), AsBytes(text)});
    };
    // Three records go in and two are expected: type 17 is passed over, while a type 18 record
    // with an empty text still counts.
    const Bytes frameData = Join({osd(18, 5, "hello"), osd(17, 1, "x"), osd(18, 0, ""), Hex("00 00 01 88 80")});
    CSvacESParser parser;
    FrameInfo frame{};
    parser.Parse(frameData.data(), uint32_t(frameData.size()), &frame);
    ASSERT_EQ(Get(frame.svacOsdCount), 2u);
    // A stored record keeps the layout of the unit behind its header byte: type at 0, ten further
    // bytes, text length at 11, and the text from 15 on. Records stand kSvacOsdRecordSize apart.
    const uint8_t* records = frame.svacOsdRecords;
    EXPECT_EQ(records[0], 18);
    EXPECT_EQ(records[10], 10);
    EXPECT_EQ(records[11], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records + 15), 5), "hello");
    EXPECT_EQ(records[kSvacOsdRecordSize + 11], 0);

    // An eighth record in one frame is ignored.
    Bytes many;
    // The texts run from "0" to "7", so each record can be told by its text. A "6" in the last
    // place shows that the eighth neither replaced nor overwrote the seventh.
    for (int i = 0; i < 8; ++i)
        many = Join({many, osd(18, 1, std::string(1, char('0' + i)))});
    FrameInfo second{};
    parser.Parse(many.data(), uint32_t(many.size()), &second);
    EXPECT_EQ(Get(second.svacOsdCount), 7u);
    EXPECT_EQ(second.svacOsdRecords[6 * kSvacOsdRecordSize + 15], '6');

    struct Escape {
        Bytes in;
        int32_t capacity;
        int32_t result;
        Bytes out;
    };
    // An escape byte 03 goes in when two zeros are followed by a value up to 3, and the count of
    // zeros then starts again. Four zeros thus need one escape, and 04 needs none. In the last row
    // the result would take four bytes with room for three, which gives -1.
    const Escape escapes[] = {
        {Hex("00 00 00 00"), 8, 5, Hex("00 00 03 00 00")},
        {Hex("00 00 04"), 8, 3, Hex("00 00 04")},
        {Hex("00 00 01 00 00 02"), 8, 8, Hex("00 00 03 01 00 00 03 02")},
        {Hex("00 00 01"), 3, -1, {}},
    };
    for (const Escape& e : escapes) {
        Bytes out(8);
        int32_t capacity = e.capacity;
        ASSERT_EQ(CSvacESParser::RBSPToEBSP(e.in.data(), uint32_t(e.in.size()), out.data(), &capacity), e.result);
        if (e.result > 0) {
            out.resize(size_t(e.result));
            EXPECT_EQ(out, e.out);
            // Takes the escaped bytes back again, so each successful row also checks that the two
            // functions undo each other.
            Bytes back(8);
            back.resize(CSvacESParser::EBSPToRBSP(out.data(), uint32_t(out.size()), back.data(), 8));
            EXPECT_EQ(back, e.in);
        }
    }
}

/// Hex digits without spaces, as openssl takes keys.
std::string KeyHex(ByteView bytes)
{
    std::string hex = T::ToHex(bytes);
    std::erase(hex, ' ');
    return hex;
}

/// `input` through `openssl enc`, with the key and options given.
Bytes Openssl(const std::string& options, ByteView input)
{
    // Without -nopad the block mode would add a block of padding, and the wrapped 16-byte key
    // would come out as 32 bytes.
    return T::OutputOf("openssl enc " + options + " -nopad", input);
}

TEST(SvacESParser, DecryptionRoadGivesTheClearUnitsWithoutSecurityUnits)
{
    // Different seeds keep the two keys and the start vector apart, so mixing them up in the
    // decryption would show. Fixed seeds make the bytes the same on each run.
    const Bytes userKey = T::RandomBytes(16, 5);
    const Bytes videoKey = T::RandomBytes(16, 6);
    const Bytes iv = T::RandomBytes(16, 7);
    // There are two levels of keys: the user key encrypts just the video key, which travels in the
    // security unit, and the video key encrypts the slices.
    const Bytes wrapped = Openssl("-sm4-ecb -K " + KeyHex(userKey), videoKey);
    ASSERT_EQ(wrapped.size(), 16u);
    const auto unit = [](uint8_t header, ByteView payload) {
        return T::Join({T::Hex("00 00 00 01"), Bytes{header}, Escaped(T::Copy(payload))});
    };
    const Bytes security = unit(0xA4, BitsOf([&](BitWriter& b) {
                                    b.Flag(true), b.Flag(false), b.Bits(4, 1), b.Flag(true), b.Flag(true), b.Bits(4, 1);
                                    // The length is written minus one, so 15 announces the 16
                                    // bytes of the wrapped key. The start vector further down is
                                    // announced in the same way.
                                    b.Bits(8, 15);
                                    for (uint8_t byte : wrapped)
                                        b.Bits(8, byte);
                                    b.Bits(8, 0), b.Bits(8, 0), b.Bits(8, 15);
                                    for (uint8_t byte : iv)
                                        b.Bits(8, byte);
                                    b.Bits(8, 0x80);
                                }));
    // The payload holds 00 00 01, so this unit, too, has an escape that must come through
    // unchanged.
    const Bytes sequence = unit(0x9C, T::Hex("11 22 00 00 01 33 80"));
    // The slice's payload with runs of zeros, so that escapes differ before and after encryption.
    Bytes clear = T::Join({T::RandomBytes(300, 8), T::Hex("00 00 00 00 01 02"), T::RandomBytes(200, 9)});
    const Bytes cipher = Openssl("-sm4-ofb -K " + KeyHex(videoKey) + " -iv " + KeyHex(iv), clear);
    ASSERT_EQ(cipher.size(), clear.size());
    // Encryption comes before escaping, so a reader has to remove the escapes first and then
    // decrypt. The stop byte 80 is outside the encrypted part, and the two zeros behind it are
    // padding that the expected output no longer has.
    const Bytes encryptedSlice = unit(0x8A, T::Join({cipher, T::Hex("80 00 00")}));
    const Bytes authenticated = unit(0x85, T::Hex("41 42 43 80"));
    const Bytes signature = unit(0xA8, T::Join({T::Hex("01 07"), AsBytes("QUJDREVG"), T::Hex("80")}));
    const Bytes osd = unit(0x94, T::Join({T::Hex("12 01 02 03 04 05 06 07 08 09 0A 02 00 00 00"), AsBytes("hi")}));
    // The security unit goes first, because the slice can be decrypted only once its key and start
    // vector are known.
    const Bytes payload = T::Join({security, sequence, encryptedSlice, authenticated, signature, osd});

    CSvacESParser parser;
    CQZDecrypt decryptor;
    QZ_KEY_INFO key{};
    key.key = userKey.data();
    key.keyLength = uint32_t(userKey.size());
    ASSERT_TRUE(decryptor.AddUserKey(&key));
    FrameInfo frame{};
    frame.frameType = kFrameVideo;
    frame.encodeType = kEncodeSvacB;
    frame.frameSeq = 4;
    CLinearBuffer out;
    ASSERT_TRUE(parser.ParseGmEncryptFrame(payload.data(), uint32_t(payload.size()), &frame, &decryptor, &out));
    // The headers change along with the data: 8A becomes 88 and 85 becomes 84, as the marks for
    // encryption and authentication are cleared. The clear slice is escaped anew, since its zero
    // runs differ from those of the encrypted one. The security, signature and text units are gone
    // from the output, but the text is still counted in the frame.
    const Bytes expected =
        T::Join({sequence, unit(0x88, T::Join({clear, T::Hex("80")})), unit(0x84, T::Hex("41 42 43 80"))});
    EXPECT_EQ(T::ToHex(out.View()), T::ToHex(expected));
    EXPECT_EQ(Get(frame.encryptType), uint32_t(kEncryptSm4Ofb));
    EXPECT_EQ(Get(frame.svacOsdCount), 1u);

    // Units of a frame that is not of the second syntax are refused.
    FrameInfo first{};
    first.frameType = kFrameVideo;
    first.encodeType = kEncodeSvac;
    CLinearBuffer none;
    EXPECT_FALSE(parser.ParseGmEncryptFrame(payload.data(), uint32_t(payload.size()), &first, &decryptor, &none));
    EXPECT_EQ(none.Size(), 0u);
    // Six bytes reach just past the start code and the header. The frame itself is of the right
    // syntax here, so the refusal comes from the data.
    EXPECT_FALSE(parser.ParseGmEncryptFrame(payload.data(), 6, &frame, &decryptor, &none));
}

// An encrypted unit that cannot be decrypted (no key is known) fails the frame after its start code, and one with no
// stop byte fails it with nothing written; the units after either still come out.
TEST(SvacESParser, AUnitThatCannotBeDecryptedFailsTheFrameAndTheRestFollow)
{
    const Bytes clear = T::Hex("00 00 00 01 88 41 42 43 80");
    const struct {
        Bytes unit;
        Bytes written;
    } cases[] = {
        {T::Hex("00 00 00 01 8A 11 22 33 80"), T::Hex("00 00 00 01")},
        {T::Hex("00 00 00 01 8A 00 00 00 00"), {}},
    };
    for (const auto& c : cases) {
        const Bytes payload = T::Join({c.unit, clear});
        CSvacESParser parser;
        CQZDecrypt decryptor;
        FrameInfo frame{};
        frame.frameType = kFrameVideo;
        frame.encodeType = kEncodeSvacB;
        CLinearBuffer out;
        EXPECT_FALSE(parser.ParseGmEncryptFrame(payload.data(), uint32_t(payload.size()), &frame, &decryptor, &out));
        // In the first row the start code of the failed unit stays, so the expected output has two
        // start codes in a row before the byte 88. In the second row just the clear unit is left.
        EXPECT_EQ(T::ToHex(out.View()), T::ToHex(T::Join({c.written, clear})));
    }
}

TEST(VideoParsers, DamagedFramesFinish)
{
    // The parsers are made once and kept for the whole test, so whatever a damaged frame leaves in
    // one of them is still there for the next. Each parser also gets the streams of codecs that
    // are not its own.
    std::vector<std::unique_ptr<CESParser>> parsers;
    parsers.push_back(std::make_unique<CH265ESParser>());
    parsers.push_back(std::make_unique<CMPEG2ESParser>());
    parsers.push_back(std::make_unique<CMPEG4ESParser>());
    parsers.push_back(std::make_unique<CJPEGESParser>());
    parsers.push_back(std::make_unique<CFLV1ESParser>());
    parsers.push_back(std::make_unique<CSvacESParser>());
    const T::VideoCodec codecs[] = {T::VideoCodec::H265, T::VideoCodec::Mpeg2, T::VideoCodec::Mpeg4,
                                    T::VideoCodec::Jpeg};
    for (T::VideoCodec codec : codecs) {
        const T::Clip clip = T::VideoClip(codec, 0.2);
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            // The seed chooses the frame as well as the damage, so the runs spread over the clip
            // and a failing one can be repeated from its seed.
            const Bytes damaged = T::Damaged(clip.frames[seed % clip.frames.size()].data, seed);
            for (const auto& parser : parsers) {
                FrameInfo frame{};
                const uint32_t length = uint32_t(damaged.size());
                // No result is compared, because damaged data has no right answer. The test passes
                // when these four calls return for each parser.
                parser->Parse(damaged.data(), length, &frame);
                parser->GetFrameType(damaged.data(), length);
                parser->IsFrameStart(damaged.data(), length);
                parser->IsNewFrame(damaged.data(), length);
            }
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
