// The records and tables inside the movie box, against bytes worked out by hand from the file format.
#include "Mp4Output.h"

#include "mp4packet/Box/SampleEntry.h"
#include "mp4packet/Box/SampleTable.h"
#include "tool/Mpeg4Config.h"
#include "tool/NalUnits.h"

#include "support/Clips.h"
#include "support/Input.h"

#include "Wrapton/Wrapton.h"
#include "platform/Log.h"

#include "common/Scan.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Mp4 {
namespace {

using Testing::Expanded;

std::string Hex(ByteView bytes)
{
    return Korvel::Testing::ToHex(bytes);
}

/// One field's bytes, written in hex.
Bytes Field(std::string_view digits)
{
    return Korvel::Testing::Hex(digits);
}

using Korvel::Testing::Join;

Bytes Filled(std::initializer_list<uint8_t> head, size_t size)
{
    Bytes bytes(head);
    bytes.resize(size, 0xAB);
    return bytes;
}

TEST(Mp4Boxes, AvcConfigurationKeepsEveryParameterSetWholeAndCountsOnlyThosePresent)
{
    const Bytes sps = Filled({0x67, 0x4D, 0x40, 0x1F}, 6), pps = Filled({0x68}, 3);
    const Bytes both = Join({
        Field("01"),       // configurationVersion
        Field("4D 40 1F"), // AVCProfileIndication, profile_compatibility, AVCLevelIndication: the SPS's
        Field("FF"),       // reserved, lengthSizeMinusOne 3
        Field("E1"),       // reserved, numOfSequenceParameterSets 1
        Field("00 06"),    // sequenceParameterSetLength
        sps,               // sequenceParameterSetNALUnit
        Field("01"),       // numOfPictureParameterSets
        Field("00 03"),    // pictureParameterSetLength
        pps,               // pictureParameterSetNALUnit
    });
    EXPECT_EQ(Hex(BuildAvcConfiguration(sps, pps)), Hex(both));
    const Bytes ppsAlone = Join({
        Field("01"),       // configurationVersion
        Field("4D 40 1E"), // AVCProfileIndication, profile_compatibility, AVCLevelIndication: Main at 3.0
        Field("FF"),       // reserved, lengthSizeMinusOne 3
        Field("E0"),       // reserved, numOfSequenceParameterSets 0
        Field("01"),       // numOfPictureParameterSets
        Field("00 03"),    // pictureParameterSetLength
        pps,               // pictureParameterSetNALUnit
    });
    EXPECT_EQ(Hex(BuildAvcConfiguration({}, pps)), Hex(ppsAlone));
    const Bytes spsAlone = Join({
        Field("01"),       // configurationVersion
        Field("4D 40 1F"), // AVCProfileIndication, profile_compatibility, AVCLevelIndication
        Field("FF"),       // reserved, lengthSizeMinusOne 3
        Field("E1"),       // reserved, numOfSequenceParameterSets 1
        Field("00 06"),    // sequenceParameterSetLength
        sps,               // sequenceParameterSetNALUnit
        Field("00"),       // numOfPictureParameterSets
    });
    EXPECT_EQ(Hex(BuildAvcConfiguration(sps, {})), Hex(spsAlone));
    const Bytes large = Filled({0x67, 0x64, 0x00, 0x28}, 300);
    const Bytes record = BuildAvcConfiguration(large, {});
    ASSERT_EQ(record.size(), 8 + 300 + 1u);
    const Bytes largeHead = Join({
        Field("01"),       // configurationVersion
        Field("64 00 28"), // AVCProfileIndication, profile_compatibility, AVCLevelIndication
        Field("FF"),       // reserved, lengthSizeMinusOne 3
        Field("E1"),       // reserved, numOfSequenceParameterSets 1
        Field("01 2C"),    // sequenceParameterSetLength 300
    });
    EXPECT_EQ(Hex(ByteView(record).first(8)), Hex(largeHead));
    // A parameter set beyond the record's 16-bit length is left out rather than cut.
    const Bytes huge = Filled({0x67, 0x64, 0x00, 0x28}, 0x10000);
    EXPECT_EQ(Hex(BuildAvcConfiguration(huge, pps)), Hex(ppsAlone));
    const Bytes hevc = BuildHevcConfiguration({}, {}, Filled({0x44, 0x01}, 0x10000));
    ASSERT_EQ(hevc.size(), 23u);
    EXPECT_EQ(hevc.back(), 0) << "no arrays";
}

TEST(Mp4Boxes, FindsParameterSetsBehindThreeAndFourByteStartCodes)
{
    const Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A};
    EXPECT_EQ(Hex(FindAvcNalUnit(stream, kAvcNalSps)), "67 42");
    EXPECT_EQ(Hex(FindAvcNalUnit(stream, kAvcNalPps)), "68 CE");
    std::vector<ByteView> units;
    FindNalUnits(stream, units);
    Bytes prefixed(LengthPrefixedSize(units));
    WriteLengthPrefixed(units, prefixed.data());
    const Bytes expected = Join({
        Field("00 00 00 02"), Field("67 42"), // length, the SPS
        Field("00 00 00 02"), Field("68 CE"), // length, the PPS
        Field("00 00 00 02"), Field("65 88"), // length, the IDR slice
        Field("00 00 00 02"), Field("41 9A"), // length, the next slice
    });
    EXPECT_EQ(Hex(prefixed), Hex(expected));
}

TEST(Mp4Boxes, TakesMpeg4ConfigurationOnlyFromHeadersWithAVideoObjectLayer)
{
    const Bytes full = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0, 1, 0x20, 7, 7, 0, 0, 1, 0xB6, 0x10};
    EXPECT_EQ(FindMpeg4Configuration(full).size(), 20u);
    struct Case {
        const char* what;
        Bytes frame;
    };
    const Case kNoConfiguration[] = {
        {"a picture alone", {0, 0, 1, 0xB6, 0x10, 0x20}},
        {"a group header and a picture", {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB6, 0x10}},
        {"headers without a layer", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0xB6, 0x10}},
        {"headers without a picture", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 7, 7}},
    };
    for (const Case& c : kNoConfiguration)
        EXPECT_TRUE(FindMpeg4Configuration(c.frame).empty()) << c.what;
}

TEST(Mp4Boxes, ElementaryStreamDescriptorSizesItsParts)
{
    ByteWriter out;
    WriteElementaryStreamDescriptor(out, 0x40, 0x15, 2, Bytes{0x11, 0x90});
    const Bytes expected = Join({
        Field("03"),          // ES_DescrTag
        Field("80 80 80 22"), // size 34, in four groups of seven bits
        Field("00 02"),       // ES_ID
        Field("10"),          // streamDependenceFlag, URL_Flag, OCRstreamFlag 0, streamPriority 16
        Field("04"),          // DecoderConfigDescrTag
        Field("80 80 80 14"), // size 20
        Field("40"),          // objectTypeIndication
        Field("15"),          // streamType 5, upStream 0, reserved 1
        Field("00 00 00"),    // bufferSizeDB
        Field("00 00 00 00"), // maxBitrate
        Field("00 00 00 00"), // avgBitrate
        Field("05"),          // DecSpecificInfoTag
        Field("80 80 80 02"), // size 2
        Field("11 90"),       // the decoder's configuration
        Field("06"),          // SLConfigDescrTag
        Field("80 80 80 01"), // size 1
        Field("02"),          // predefined 2
    });
    EXPECT_EQ(Hex(out.View()), Hex(expected));
    out.Clear();
    WriteElementaryStreamDescriptor(out, 0x20, 0x11, 1, Bytes(168, 0));
    EXPECT_EQ(Hex(out.View().first(5)), "03 80 80 81 48") << "200 bytes in two groups of seven bits";
}

TEST(Mp4Boxes, CompositionOffsetsCoverEverySampleOnceBPicturesAppear)
{
    CompositionOffsets offsets;
    offsets.Init(40);
    for (uint32_t subType : {0, 1, 1})
        offsets.Add(subType);
    EXPECT_TRUE(offsets.Empty()) << "no B pictures, no box";
    for (uint32_t subType : {2, 2, 1, 0})
        offsets.Add(subType);
    ByteWriter out;
    offsets.Write(out);
    // I P P B B P I: the P before the B pictures is shown three frames late, the B pictures on time.
    const Bytes expected = Join({
        Field("00 00 00 30"),                       // size
        Field("63 74 74 73"),                       // type 'ctts'
        Field("00 00 00 00"),                       // version, flags
        Field("00 00 00 04"),                       // entry_count
        Field("00 00 00 02"), Field("00 00 00 28"), // sample_count, sample_offset: I P, a frame late
        Field("00 00 00 01"), Field("00 00 00 78"), // the P before the B pictures, three frames late
        Field("00 00 00 02"), Field("00 00 00 00"), // the B pictures
        Field("00 00 00 02"), Field("00 00 00 28"), // P I, a frame late
    });
    EXPECT_EQ(Hex(out.View()), Hex(expected));
}

TEST(Mp4Boxes, DecodeTimesFollowTimestampsOrTheFrameRate)
{
    DecodeTimes byTimestamps;
    byTimestamps.Init(1000, 40);
    for (uint32_t timestamp : {0, 33, 66, 100})
        byTimestamps.Add(timestamp, 40, true);
    ByteWriter out;
    byTimestamps.Write(out);
    const Bytes entries = Join({
        Field("00 00 00 02"),                       // entry_count
        Field("00 00 00 02"), Field("00 00 00 21"), // sample_count, sample_delta
        Field("00 00 00 02"), Field("00 00 00 22"), // sample_count, sample_delta
    });
    EXPECT_EQ(Hex(out.View().subspan(12)), Hex(entries)); // after size, type, version and flags
    EXPECT_EQ(byTimestamps.Duration(), 134u);

    // A gap over 3 s, or a clock set back or forth, closes up: the sample before it lasts as long as the ones before
    // that. Steps of just under 65.536 s back, or of over half of it forth, are steps that 16 bits read the wrong way.
    for (const int32_t jumpMs : {5000, -2000, -65000, -131000, 40000}) {
        DecodeTimes withJump;
        withJump.Init(1000, 40);
        for (uint32_t i = 0; i < 6; ++i)
            withJump.Add(100000 + 40 * i + (i >= 3 ? uint32_t(jumpMs) : 0), 40, true);
        ByteWriter out;
        withJump.Write(out);
        EXPECT_EQ(Expanded(out.View()), std::vector<uint32_t>(6, 40)) << jumpMs;
    }

    DecodeTimes audio; // AAC at 44100 Hz, stamped every 23 ms
    audio.Init(44100, 1024);
    for (uint32_t i = 0; i <= 100; ++i)
        audio.Add(i * 23, 1024, true);
    // 100 steps of 1014.3 samples in whole samples that add up, and the last sample lasting one more step.
    EXPECT_GE(audio.Duration(), 101430u + 1014);
    EXPECT_LE(audio.Duration(), 101430u + 1015);

    for (uint64_t n : {uint64_t(1), uint64_t(3), uint64_t(4294968), uint64_t(1) << 33})
        EXPECT_GE(FrameRateDelta(n, 30), 33u) << n;
    EXPECT_EQ(FrameRateDelta(3, 30), 34u);
}

TEST(Mp4Boxes, PresentationTimesGiveRisingDecodeTimesAndTheOffsetsThatRestoreThem)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> timestamps; // presentation times in decoding order
        std::vector<uint32_t> deltas;
        std::vector<uint32_t> offsets;
    };
    const Case kCases[] = {
        {"B pictures referenced by B pictures",
         {0, 160, 80, 40, 120, 320, 240, 200, 280},
         {40, 40, 40, 40, 40, 40, 40, 40, 40},
         {80, 200, 80, 0, 40, 200, 80, 0, 40}},
        {"a clock set back at a key picture goes on a frame after the latest time",
         {65500, 65620, 65540, 65580, 500, 620, 540, 580},
         {40, 40, 40, 40, 40, 40, 40, 40},
         {40, 120, 0, 0, 40, 120, 0, 0}},
        {"a gap over 3 s closes up by one frame",
         {0, 80, 40, 9000, 9080, 9040},
         {40, 40, 40, 40, 40, 40},
         {40, 80, 0, 40, 80, 0}},
    };
    for (const Case& c : kCases) {
        PresentationTimes times;
        // The pictures whose times step back within a clock are B pictures.
        for (size_t i = 0; i < c.timestamps.size(); ++i)
            times.Add(c.timestamps[i], 40,
                      i > 0 && c.timestamps[i] < c.timestamps[i - 1] && c.timestamps[i - 1] - c.timestamps[i] < 3000);
        ByteWriter stts, ctts;
        times.WriteDecodeTimes(stts);
        times.WriteCompositionOffsets(ctts);
        EXPECT_EQ(Expanded(stts.View()), c.deltas) << c.what;
        EXPECT_EQ(Expanded(ctts.View()), c.offsets) << c.what;
        EXPECT_EQ(times.Duration(), 40u * c.timestamps.size()) << c.what;
    }

    PresentationTimes backwards; // beyond what B pictures reorder: sorted when written
    for (uint32_t i = 0; i < 200; ++i)
        backwards.Add(10000 - 40 * i, 40, true);
    ByteWriter stts;
    backwards.WriteDecodeTimes(stts);
    EXPECT_EQ(Expanded(stts.View()), std::vector<uint32_t>(200, 40));
}

TEST(Mp4Boxes, BPicturesWithRisingTimestampsKeepOffsetsByTheirOrder)
{
    // Rising timestamps with B pictures are decoding times: I P B B P, shown as I B B P P.
    SampleTable table;
    table.Init(true, 1000, 40, 40);
    const uint32_t kSubTypes[] = {0, 1, 2, 2, 1};
    for (uint32_t i = 0; i < 5; ++i) {
        table.Reserve();
        table.Add({.size = 10, .offset = 100 + 10 * i, .subType = kSubTypes[i], .timestamp = 1000 + 40 * i});
    }
    ByteWriter out;
    table.Write(out, BoxMode::Mp4);
    const size_t ctts = FindBytes(out.View(), "ctts");
    ASSERT_NE(ctts, kNotFound);
    EXPECT_EQ(Expanded(out.View().subspan(ctts - 4)), (std::vector<uint32_t>{40, 120, 0, 0, 40}));
    EXPECT_EQ(table.Duration(), 200u);
}

TEST(Mp4Boxes, HevcConfigurationHasTheProfileThatFfmpegFindsInTheSameStream)
{
    using namespace Korvel::Testing;
    const Clip clip = VideoClip(VideoCodec::H265, 0.04);
    const std::string reference = TempPath("reference.mp4");
    OutputOf("ffmpeg -v error -i " + Quoted(clip.path) + " -c copy -f mp4 " + Quoted(reference));
    const Bytes file = ReadFile(reference);
    const size_t box = FindBytes(file, "hvcC");
    ASSERT_NE(box, kNotFound);

    const ByteView frame = clip.frames[0].data;
    const Bytes ours = BuildHevcConfiguration(FindHevcNalUnit(frame, kHevcNalVps), FindHevcNalUnit(frame, kHevcNalSps),
                                              FindHevcNalUnit(frame, kHevcNalPps));
    ASSERT_GE(ours.size(), 23u);
    EXPECT_EQ(Hex(ByteView(ours).first(23)), Hex(ByteView(file).subspan(box + 4, 23)));
}

// An SPS that cannot be parsed leaves the record's preset profile, and the log says so.
TEST(Mp4Boxes, HevcConfigurationLogsAnSpsItCannotParse)
{
    using namespace Korvel::Testing;
    const std::string directory = TempPath("hvcc-log");
    std::filesystem::create_directories(directory);
    WT_CreatePrintLog(directory.c_str(), 0, nullptr, 5);
    const std::string message = "Parse SPS for hvcC failed!";
    auto logged = [&] {
        const std::string path = directory + "/Wrapton.log";
        const Bytes bytes = FileExists(path) ? ReadFile(path) : Bytes();
        const std::string log(bytes.begin(), bytes.end());
        size_t count = 0;
        for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1))
            ++count;
        return count;
    };

    const Clip clip = VideoClip(VideoCodec::H265, 0.04);
    const ByteView frame = clip.frames[0].data;
    BuildHevcConfiguration({}, FindHevcNalUnit(frame, kHevcNalSps), {});
    BuildHevcConfiguration({}, {}, FindHevcNalUnit(frame, kHevcNalPps));
    EXPECT_EQ(logged(), 0u) << "a good SPS, and none at all";
    const Bytes cut = {0x42, 0x01, 0x01};
    const Bytes record = BuildHevcConfiguration({}, cut, {});
    EXPECT_EQ(logged(), 1u);
    const Bytes head = Join({
        Field("01"),                // configurationVersion
        Field("00"),                // general_profile_space, general_tier_flag, general_profile_idc
        Field("00 00 00 00"),       // general_profile_compatibility_flags
        Field("00 00 00 00 00 00"), // general_constraint_indicator_flags
        Field("00"),                // general_level_idc
        Field("F0 00"),             // reserved, min_spatial_segmentation_idc
        Field("FC"),                // reserved, parallelismType
        Field("FD"),                // reserved, chromaFormat 1
        Field("F8"),                // reserved, bitDepthLumaMinus8
        Field("F8"),                // reserved, bitDepthChromaMinus8
        Field("00 00"),             // avgFrameRate
        Field("0F"),                // constantFrameRate, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
        Field("01"),                // numOfArrays
    });
    EXPECT_EQ(Hex(ByteView(record).first(23)), Hex(head));

    Platform::LogFilter::SetLogFile("", 0);
    WT_CreatePrintLog(nullptr, 0, nullptr, 1);
}

} // namespace
} // namespace Korvel::Wrapton::Mp4
