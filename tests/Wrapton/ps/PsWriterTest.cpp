#include "../StreamCapture.h"
#include "Package.h"
#include "support/Gstreamer.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace Korvel::Wrapton::Testing {
namespace {

constexpr uint32_t kH264 = 2, kH265 = 12, kMpeg4 = 1, kMpeg2 = 9, kAac = 26, kMpegAudio = 31;

struct AvCase {
    const char* name;
    uint32_t packageType;
    VideoCodec video;
    uint32_t videoEncode;
    const char* videoCodecName;
    bool withAudio;
    AudioCodec audio;
    uint32_t audioEncode;
    const char* audioCodecName;
    bool backPlay;
};

// Every variant; Vindo and QX take only G.711 and the like, so they are shown with video alone.
constexpr AvCase kAvCases[] = {
    {"StdH264Aac", kPackagePs, VideoCodec::H264, kH264, "h264", true, AudioCodec::Aac, kAac, "aac", false},
    {"StdH265Mp2", kPackagePs, VideoCodec::H265, kH265, "hevc", true, AudioCodec::Mp2, kMpegAudio, "mp2", false},
    {"StdMpeg4Aac", kPackagePs, VideoCodec::Mpeg4, kMpeg4, "mpeg4", true, AudioCodec::Aac, kAac, "aac", false},
    {"StdMpeg2Mp2BackPlay", kPackagePs, VideoCodec::Mpeg2, kMpeg2, "mpeg2video", true, AudioCodec::Mp2, kMpegAudio,
     "mp2", true},
    {"TamorH265Aac", kPackageTamorPs, VideoCodec::H265, kH265, "hevc", true, AudioCodec::Aac, kAac, "aac", false},
    {"KvH264Mp2", kPackageKvPs, VideoCodec::H264, kH264, "h264", true, AudioCodec::Mp2, kMpegAudio, "mp2", false},
    {"VindoH264BackPlay", kPackageVindoPs, VideoCodec::H264, kH264, "h264", false, {}, 0, "", true},
    {"QxH264", kPackageQxPs, VideoCodec::H264, kH264, "h264", false, {}, 0, "", false},
    {"QxMpeg4", kPackageQxPs, VideoCodec::Mpeg4, kMpeg4, "mpeg4", false, {}, 0, "", false},
};

class PsStreams : public ::testing::TestWithParam<AvCase> {};

TEST_P(PsStreams, DecodeToTheSourcePicturesWithSteadyTimestamps)
{
    const AvCase& c = GetParam();
    const Clip video = VideoClip(c.video, 2);
    const Clip audio = c.withAudio ? AudioClip(c.audio, 2, 48000) : Clip{};
    const uint32_t samples = c.audio == AudioCodec::Aac ? 1024 : 1152;
    const Interleaved input =
        Interleave(video, c.videoEncode, c.withAudio ? &audio : nullptr, c.audioEncode, 48000, samples);

    StreamCapture out;
    const WTCreateParam create = out.CreateParam();
    WTHandle writer = WT_CreateHandle(c.packageType, &create);
    ASSERT_NE(writer, nullptr);
    if (c.backPlay) {
        ASSERT_EQ(WT_SetParam(writer, 0, "back_play", 9), 0u);
    }
    for (const WTFrameInfo& frame : input.frames)
        EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);
    ASSERT_EQ(out.chunks.size(), input.frames.size());
    const std::string path = TempFile(std::string(c.name) + ".mpg", out.bytes);

    std::map<std::string, std::string> codecs;
    for (const ProbeRow& stream : Probe(path, "stream=codec_type,codec_name"))
        codecs[stream.at("codec_type")] = stream.at("codec_name");
    EXPECT_EQ(codecs["video"], c.videoCodecName);
    if (c.withAudio) {
        EXPECT_EQ(codecs["audio"], c.audioCodecName);
    }

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto pictures = Probe(path, "packet=pts", "-select_streams v");
    ASSERT_EQ(pictures.size(), video.frames.size());
    // Outside back-play mode the clock runs a second ahead; QX counts frames from zero.
    const int64_t firstPts = c.packageType == kPackageQxPs ? 3600 : 90000 + (c.backPlay ? 0 : 90000);
    EXPECT_EQ(std::stoll(pictures[0].at("pts")), firstPts);
    for (size_t i = 1; i < pictures.size(); ++i)
        EXPECT_EQ(std::stoll(pictures[i].at("pts")) - std::stoll(pictures[i - 1].at("pts")), 3600) << i;
    if (c.withAudio) {
        const auto sound = Probe(path, "packet=pts", "-select_streams a");
        EXPECT_EQ(sound.size(), size_t(std::count_if(input.frames.begin(), input.frames.end(),
                                                     [](const WTFrameInfo& frame) { return frame.frameType == 2; })));
        EXPECT_EQ(sound[0].at("pts"), pictures[0].at("pts"));
        const int64_t step = int64_t(samples) * 90000 / 48000;
        for (size_t i = 1; i < sound.size(); ++i)
            EXPECT_NEAR(std::stoll(sound[i].at("pts")) - std::stoll(sound[i - 1].at("pts")), step, 90) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PsStreams, ::testing::ValuesIn(kAvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PsWriter, TheBackPlayKeyIsReadWithinItsLength)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    const auto firstPts = [&](const char* key, uint32_t length) {
        // The key in a block of exactly its length: a read past it shows under the address sanitizer.
        std::vector<char> exact(key, key + length);
        StreamCapture out;
        const WTCreateParam create = out.CreateParam();
        WTHandle writer = WT_CreateHandle(kPackagePs, &create);
        EXPECT_EQ(WT_SetParam(writer, 0, exact.data(), length), 0u);
        for (const WTFrameInfo& frame : Interleave(video, kH264, nullptr, 0, 48000, 1152).frames)
            EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
        WT_DestroyHandle(writer);
        const auto pictures = Probe(TempFile("back-play.mpg", out.bytes), "packet=pts", "-select_streams v");
        return pictures.empty() ? -1 : std::stoll(pictures[0].at("pts"));
    };
    // In back-play mode the clock is the frames' own, from 1 s; otherwise it runs a second ahead.
    EXPECT_EQ(firstPts("back_play", 9), 90000);
    EXPECT_EQ(firstPts("back_play", 10), 90000) << "with its terminating zero";
    EXPECT_EQ(firstPts("back_play", 4), 180000) << "a beginning of the key";
    EXPECT_EQ(firstPts("back_playing", 12), 180000);
    EXPECT_EQ(firstPts("back_pla", 8), 180000);
}

struct ReorderCase {
    const char* name;
    uint32_t packageType;
    bool backPlay;
};

// Both clocks of the packager: its own running a second ahead, and the frames' times in back-play mode.
constexpr ReorderCase kReorderCases[] = {
    {"Std", kPackagePs, false},
    {"StdBackPlay", kPackagePs, true},
    {"Kv", kPackageKvPs, false},
};

class PsReordered : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(PsReordered, BPicturesKeepTheirPresentationTimesAndDecodingTimesRise)
{
    const ReorderCase& c = GetParam();
    const ReorderedClip source = Reordered(VideoCodec::H264, kH264, "-bf 3 -x264-params repeat-headers=1:b-adapt=0");
    StreamCapture out;
    const WTCreateParam create = out.CreateParam();
    WTHandle writer = WT_CreateHandle(c.packageType, &create);
    ASSERT_NE(writer, nullptr);
    if (c.backPlay) {
        ASSERT_EQ(WT_SetParam(writer, 0, "back_play", 9), 0u);
    }
    for (const WTFrameInfo& frame : source.frames)
        EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);
    ExpectReorderedTiming(TempFile(std::string("reordered.") + c.name + ".mpg", out.bytes), source);
}

INSTANTIATE_TEST_SUITE_P(Clocks, PsReordered, ::testing::ValuesIn(kReorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PsWriter, BPicturesKeepTheirPlacesWhereTheSourceClockJumps)
{
    for (const uint32_t packageType : {kPackagePs, kPackageKvPs}) {
        for (const int32_t jumpMs : {-2000, 10000}) {
            SCOPED_TRACE("package " + std::to_string(packageType) + ", clock moved by " + std::to_string(jumpMs));
            const JumpingClip source = JumpingReordered(jumpMs);
            const StreamCapture out = WriteStream(packageType, source.frames);
            ExpectTimingAcrossJump(TempFile("jumping.mpg", out.bytes), source);
        }
    }
}

/// The packs and packets of a program stream, walked by their own lengths.
struct PsUnit {
    uint8_t id;
    Bytes bytes;
};

std::vector<PsUnit> SplitStream(const Bytes& stream)
{
    std::vector<PsUnit> units;
    for (size_t at = 0; at + 6 <= stream.size();) {
        EXPECT_EQ(Copy(ByteView(stream).subspan(at, 3)), Hex("000001")) << at;
        const uint8_t id = stream[at + 3];
        const size_t size = id == 0xBA ? 14 + (stream[at + 13] & 7) : 6 + LoadU16BE(stream.data() + at + 4);
        units.push_back({id, Copy(ByteView(stream).subspan(at, size))});
        at += size;
    }
    return units;
}

std::string Ids(const std::vector<PsUnit>& units)
{
    std::string ids;
    for (const PsUnit& unit : units)
        ids += ToHex(Bytes{unit.id}) + " ";
    return ids;
}

uint64_t ScrOf(const Bytes& pack)
{
    const uint8_t* p = pack.data() + 4;
    return uint64_t(p[0] >> 3 & 7) << 30 | uint64_t(p[0] & 3) << 28 | uint64_t(p[1]) << 20 | uint64_t(p[2] >> 3) << 15 |
           uint64_t(p[2] & 3) << 13 | uint64_t(p[3]) << 5 | p[4] >> 3;
}

uint64_t PesTimeAt(const uint8_t* t)
{
    return uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 | uint64_t(t[3]) << 7 |
           t[4] >> 1;
}

class PsArrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PsArrival, SoundKeepsItsPlaceAndTheScrNeverFallsNorComesAfterWhatFollows)
{
    const ArrivalCase& c = GetParam();
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Clip audio = AudioClip(AudioCodec::Aac, 2, 48000);
    const std::vector<WTFrameInfo> frames = Arrive(c, video, audio);
    const StreamCapture out = WriteStream(kPackagePs, frames);
    const std::string path = TempFile(std::string("arrival.") + c.name + ".mpg", out.bytes);

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto pictures = Probe(path, "packet=pts", "-select_streams v");
    const auto sound = Probe(path, "packet=pts", "-select_streams a");
    ASSERT_EQ(pictures.size(), video.frames.size());
    ASSERT_FALSE(sound.empty());
    const int64_t offset = std::stoll(pictures[0].at("pts")) - std::stoll(sound[0].at("pts"));
    EXPECT_NEAR(double(offset), 90.0 * (int64_t(c.videoStart) - int64_t(c.audioStart)), 90 * 20);
    // GStreamer times nothing of a stream whose clock breaks, and starts the sound where the clock reference lets it.
    const GstReading gst = GstDecode(path, "mpegpsdemux", false, true);
    EXPECT_EQ(gst.pictures.size(), video.frames.size()) << "GStreamer";
    ASSERT_TRUE(gst.firstPicture && gst.firstSound) << "GStreamer's times";
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, (double(c.videoStart) - double(c.audioStart)) / 1000, 0.020)
        << "GStreamer";

    // The SCR of each pack: rising, and not after the decoding time of anything written after it.
    const auto units = SplitStream(out.bytes);
    std::vector<std::pair<size_t, uint64_t>> scrs, times;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t* p = units[i].bytes.data();
        if (units[i].id == 0xBA)
            scrs.emplace_back(i, ScrOf(units[i].bytes));
        else if ((units[i].id == 0xE0 || units[i].id == 0xC0) && (p[7] & 0x80))
            times.emplace_back(i, PesTimeAt(p + ((p[7] & 0x40) ? 14 : 9)));
    }
    ASSERT_FALSE(scrs.empty());
    for (size_t i = 0; i < scrs.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(scrs[i].second, scrs[i - 1].second) << i;
        }
        for (const auto& [unit, time] : times)
            if (unit > scrs[i].first) {
                EXPECT_GE(time, scrs[i].second) << "pack " << i << ", PES " << unit;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, PsArrival, ::testing::ValuesIn(kArrivalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PsWriter, KeyFrameGivesHeadersMapAndOnePesPerUnit)
{
    // SPS and PPS behind four-byte start codes, then a 150000-byte IDR unit behind a three-byte one.
    Bytes frame = Hex("00000001 6742 00000001 68ce 000001 65");
    frame.resize(frame.size() + 149996, 0x77);
    const StreamCapture out = WriteStream(kPackagePs, {VideoFrame(frame, true, kH264, 2000)});
    const auto units = SplitStream(out.bytes);
    // The map closes its pack: the frame's PES go in a pack of their own.
    EXPECT_EQ(Ids(units), "BA BB BC BA E0 E0 E0 E0 E0 ");
    const Bytes system = Join({
        Hex("000001bb"), // system_header_start_code
        Hex("0009"),     // header_length
        Hex("a19ac9"),   // rate_bound 1101156 between marker bits
        Hex("04"),       // audio_bound 1, fixed_flag 0, CSPS_flag 0
        Hex("21"),       // audio and video lock flags 0, marker_bit, video_bound 1
        Hex("ff"),       // packet_rate_restriction_flag, reserved_bits
        Hex("e0"),       // stream_id
        Hex("e0e6"),     // '11', P-STD_buffer_bound_scale 1, P-STD_buffer_size_bound 230
    });
    EXPECT_EQ(units[1].bytes, system);
    const Bytes map = Join({
        Hex("000001bc"), // packet_start_code_prefix, map_stream_id
        Hex("000e"),     // program_stream_map_length
        Hex("e0"),       // current_next_indicator, single_extension_stream_flag, version 0
        Hex("ff"),       // reserved, marker_bit
        Hex("0000"),     // program_stream_info_length
        Hex("0004"),     // elementary_stream_map_length
        Hex("1b"),       // stream_type: H.264
        Hex("e0"),       // elementary_stream_id
        Hex("0000"),     // elementary_stream_info_length
        Hex("00000000"), // CRC_32, left zero
    });
    EXPECT_EQ(units[2].bytes, map);
    // Only the first PES has PTS and DTS; the IDR unit goes in 61440-byte pieces.
    EXPECT_EQ(units[3].bytes, units[0].bytes);
    const Bytes timed = Join({
        Hex("000001e0"), // packet_start_code_prefix, stream_id
        Hex("0013"),     // PES_packet_length: 13 + the SPS's 6 bytes
        Hex("80"),       // '10', no data_alignment_indicator
        Hex("c0"),       // PTS_DTS_flags: both
        Hex("0a"),       // PES_header_data_length
    });
    EXPECT_EQ(Copy(ByteView(units[4].bytes).first(timed.size())), timed);
    EXPECT_EQ(Copy(ByteView(units[4].bytes).subspan(19)), Hex("00000001 6742"));
    const Bytes untimed = Join({
        Hex("000001e0"),      // packet_start_code_prefix, stream_id
        Hex("0009"),          // PES_packet_length: 3 + the PPS's 6 bytes
        Hex("80"),            // '10', no data_alignment_indicator
        Hex("00"),            // PTS_DTS_flags: none
        Hex("00"),            // PES_header_data_length
        Hex("00000001 68ce"), // PES_packet_data_byte
    });
    EXPECT_EQ(units[5].bytes, untimed);
    std::vector<size_t> payloads;
    for (size_t i = 6; i < units.size(); ++i)
        payloads.push_back(units[i].bytes.size() - 9);
    EXPECT_EQ(payloads, (std::vector<size_t>{61440, 61440, 27120}));
    // PTS a second ahead of the frame's time, DTS a frame earlier. The SCR comes before the frame's bytes at the mux
    // rate, and in the stream's first second also before sound that may still come for its start: a second and a
    // frame before the first picture.
    const WTOutFrameInfo description = out.chunks[0].frame;
    EXPECT_EQ(uint64_t{description.pts}, 3000u);
    EXPECT_EQ(uint64_t{description.dts}, ~uint64_t(0));
    const uint64_t dts = 3000 * 90 - 3600;
    const Bytes& pack = units[0].bytes;
    const uint64_t scr = uint64_t(pack[4] & 0x38) << 27 | uint64_t(pack[4] & 3) << 28 | uint64_t(pack[5]) << 20 |
                         uint64_t(pack[6] & 0xF8) << 12 | uint64_t(pack[6] & 3) << 13 | uint64_t(pack[7]) << 5 |
                         pack[8] >> 3;
    EXPECT_EQ(scr, std::min<uint64_t>(dts, 3000 * 90 - 90 * (1000 + 40)) - frame.size() * 90000 / 307500);
}

TEST(PsWriter, LongAudioFrameGoesInSeveralPes)
{
    Bytes frame = Hex("fff15080");
    frame.resize(70000, 0x12);
    const StreamCapture out = WriteStream(kPackagePs, {AudioFrame(frame, kAac, 1000, 48000)});
    const auto units = SplitStream(out.bytes);
    EXPECT_EQ(Ids(units), "BA BC BA C0 C0 ");
    EXPECT_EQ(units[3].bytes.size(), 14u + 65524);
    EXPECT_EQ(Copy(ByteView(units[4].bytes).first(9)), Hex("000001c0 117f 800000"));
    EXPECT_EQ(units[4].bytes.size(), 9u + 70000 - 65524);
}

// Sound handed in before the first key picture waits for it: what is timed after the picture goes after it, what
// leads it stays ahead, and sound timed far from it keeps the order it came in. Alone, it waits 0.8 s at most.
TEST(PsWriter, FirstSoundWaitsForThePictureItFollows)
{
    const Bytes picture = Hex("00000001 65 0011");
    const Bytes sound = Hex("fff15080 0011");
    struct Case {
        const char* name;
        std::vector<uint32_t> soundTimes; ///< handed in before the picture at 1000 ms
        const char* order;                ///< of the PES
    } cases[] = {
        {"sound after the picture", {1076, 1097}, "E0 C0 C0 "},
        {"sound around the picture", {990, 1010}, "C0 E0 C0 "},
        {"sound far after the picture", {5000}, "C0 E0 "},
    };
    for (const Case& c : cases) {
        std::vector<WTFrameInfo> frames;
        for (uint32_t t : c.soundTimes)
            frames.push_back(AudioFrame(sound, kAac, t, 48000));
        frames.push_back(VideoFrame(picture, true, kH264, 1000));
        std::string order;
        for (const PsUnit& unit : SplitStream(WriteStream(kPackagePs, frames).bytes))
            if (unit.id == 0xE0 || unit.id == 0xC0)
                order += ToHex(Bytes{unit.id}) + " ";
        EXPECT_EQ(order, c.order) << c.name;
    }

    StreamCapture out;
    const WTCreateParam create = out.CreateParam();
    WTHandle writer = WT_CreateHandle(kPackagePs, &create);
    std::vector<size_t> chunks;
    for (uint32_t t = 1000; t <= 2000; t += 20) {
        const WTFrameInfo frame = AudioFrame(sound, kAac, t, 48000);
        EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
        chunks.push_back(out.chunks.size());
    }
    WT_DestroyHandle(writer);
    EXPECT_EQ(chunks[39], 0u) << "at 1780 ms";
    EXPECT_EQ(chunks[40], 41u) << "at 1800 ms";
    EXPECT_EQ(chunks.back(), 51u);
}

/// A date and time of the local zone packed as the KV and Vindo maps carry it (years from 2000, month, day, hour,
/// minute, second in 6, 4, 5, 5, 6 and 6 bits), least significant byte first.
Bytes PackedLocalDate(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    const uint32_t packed = uint32_t(local.tm_year - 100) << 26 | uint32_t(local.tm_mon + 1) << 22 |
                            uint32_t(local.tm_mday) << 17 | uint32_t(local.tm_hour) << 12 |
                            uint32_t(local.tm_min) << 6 | uint32_t(local.tm_sec);
    return {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
}

TEST(PsWriter, KvMapDescribesThisFrame)
{
    const Bytes frame = Hex("00000001 65 0011");
    WTFrameInfo video = VideoFrame(frame, true, kH264, 1000);
    video.time = 1700000000;
    const StreamCapture out = WriteStream(kPackageKvPs, {video});
    const auto units = SplitStream(out.bytes);
    ASSERT_EQ(Ids(units), "BA BB BC BA E0 ");
    const Bytes date = PackedLocalDate(video.time);
    // One video entry with its 20-byte record: codec 2, 176 and 144 plus 0x1234, 25 fps × 10; a zero CRC.
    const Bytes expected = Join({
        Hex("000001bc"), // packet_start_code_prefix, map_stream_id
        Hex("0022"),     // program_stream_map_length
        Hex("e0"),       // current_next_indicator, single_extension_stream_flag, version 0
        Hex("ff"),       // reserved, marker_bit
        Hex("0000"),     // program_stream_info_length
        Hex("0018"),     // elementary_stream_map_length
        Hex("1b"),       // stream_type: H.264
        Hex("e0"),       // elementary_stream_id
        Hex("0014"),     // elementary_stream_info_length: the record
        Hex("4b564553"), // "KVES"
        Hex("0001"),     // record version
        Hex("0002"),     // codec
        Hex("12e4"),     // width + 0x1234
        Hex("12c4"),     // height + 0x1234
        Hex("00fa"),     // frame rate × 10
        Hex("000a"),     // fixed
        date,            // packed date-time, least significant byte first
        Hex("00000000"), // CRC_32, left zero
    });
    EXPECT_EQ(units[2].bytes, expected);
}

// In back-play mode the Vindo map carries the frame's date and time, in a descriptor of the program.
TEST(PsWriter, VindoBackPlayMapCarriesTheDate)
{
    StreamCapture out;
    const WTCreateParam create = out.CreateParam();
    WTHandle writer = WT_CreateHandle(kPackageVindoPs, &create);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WT_SetParam(writer, 0, "back_play", 9), 0u);
    const Bytes frame = Hex("00000001 65 0011");
    WTFrameInfo video = VideoFrame(frame, true, kH264, 1000);
    video.time = 1700000000;
    EXPECT_EQ(WT_InputFrame(writer, &video), 0u);
    WT_DestroyHandle(writer);
    const auto units = SplitStream(out.bytes);
    ASSERT_EQ(Ids(units), "BA BB BC BA E0 ");
    const Bytes date = PackedLocalDate(video.time);
    const Bytes expected = Join({
        Hex("000001bc"), // packet_start_code_prefix, map_stream_id
        Hex("0026"),     // program_stream_map_length
        Hex("e0"),       // current_next_indicator, single_extension_stream_flag, version 0
        Hex("ff"),       // reserved, marker_bit
        Hex("0018"),     // program_stream_info_length: the descriptor
        Hex("45"),       // descriptor_tag: date and time
        Hex("16"),       // descriptor_length
        Hex("4b56"),     // "KV"
        Bytes(16, 0xFF), // reserved
        date,            // packed date-time, least significant byte first
        Hex("0004"),     // elementary_stream_map_length
        Hex("1b"),       // stream_type: H.264
        Hex("e0"),       // elementary_stream_id
        Hex("0000"),     // elementary_stream_info_length
        Hex("00000000"), // CRC_32, left zero
    });
    EXPECT_EQ(units[2].bytes, expected);
}

TEST(PsWriter, QxHasFixedClocksAndPadsEachPes)
{
    Bytes payload = Hex("00000001 65");
    payload.resize(1001, 0x21);
    std::vector<WTFrameInfo> frames;
    for (int i = 0; i < 2; ++i)
        frames.push_back(VideoFrame(payload, i == 0, kH264, 777 + i * 1000));
    const StreamCapture out = WriteStream(kPackageQxPs, frames);
    const auto units = SplitStream(out.bytes);
    ASSERT_EQ(Ids(units), "BA BC BA E0 BA E0 ");
    EXPECT_EQ(units[0].bytes.size(), 16u) << "long pack header";
    const Bytes map = Join({
        Hex("000001bc"), // packet_start_code_prefix, map_stream_id
        Hex("001e"),     // program_stream_map_length
        Hex("e1"),       // current_next_indicator, single_extension_stream_flag, version field 1
        Hex("ff"),       // reserved, marker_bit
        Hex("0000"),     // program_stream_info_length
        Hex("0018"),     // elementary_stream_map_length, which counts the CRC_32 too
        Hex("1b"),       // stream_type: H.264
        Hex("e0"),       // elementary_stream_id
        Hex("000c"),     // elementary_stream_info_length
        Hex("2a"),       // descriptor_tag: AVC timing and HRD
        Hex("0a"),       // descriptor_length
        Hex("7f"),       // hrd_management_valid_flag 0, reserved, picture_and_timing_info_present
        Hex("ff"),       // 90kHz_flag, reserved
        Hex("00000708"), // num_units_in_tick: half a frame at 25 fps
        Hex("1f"),       // fixed_frame_rate, temporal_poc and picture_to_display_conversion flags 0, reserved
        Hex("fe"),       // the maker's mark
        Hex("16"),       // width / 8
        Hex("12"),       // height / 8
        Hex("90"),       // stream_type: G.711
        Hex("c0"),       // elementary_stream_id
        Hex("0000"),     // elementary_stream_info_length
        Hex("00000000"), // CRC_32, left zero
    });
    EXPECT_EQ(units[1].bytes, map);
    // 14 + 1 stuffing + 1001 bytes: a multiple of four; PTS one frame interval from zero, then another.
    EXPECT_EQ(units[3].bytes.size(), 1016u);
    const Bytes header = Join({
        Hex("000001e0"),   // packet_start_code_prefix, stream_id
        Hex("03f2"),       // PES_packet_length
        Hex("80"),         // '10', no data_alignment_indicator
        Hex("80"),         // PTS_DTS_flags: PTS
        Hex("06"),         // PES_header_data_length: the PTS and one stuffing byte
        Hex("2100011c21"), // PTS 3600
        Hex("ff"),         // stuffing_byte
    });
    EXPECT_EQ(Copy(ByteView(units[3].bytes).first(header.size())), header);
    EXPECT_EQ(Copy(ByteView(units[5].bytes).subspan(9, 5)), Hex("21 000138 41"));
}

TEST(PsWriter, SecondAudioTrackGetsItsOwnStreamId)
{
    const Bytes mp2 = Hex("fffd 1004 0000");
    std::vector<WTFrameInfo> frames;
    for (uint8_t i = 0; i < 3; ++i) {
        WTFrameInfo frame = AudioFrame(mp2, kMpegAudio, 1000 + i * 10, 48000);
        frame.audioTracks = 2;
        frame.audioTrackIndex = i == 1 ? 1 : 0;
        frames.push_back(frame);
    }
    const StreamCapture out = WriteStream(kPackagePs, frames);
    const auto units = SplitStream(out.bytes);
    // The second track is announced once, with its own entry in the map; the stream types, and so the version,
    // stay.
    EXPECT_EQ(Ids(units), "BA BC BA C0 BA BC BA C1 BA C0 ");
    const Bytes map = Join({
        Hex("000001bc"), // packet_start_code_prefix, map_stream_id
        Hex("0012"),     // program_stream_map_length
        Hex("e0"),       // current_next_indicator, single_extension_stream_flag, version 0
        Hex("ff"),       // reserved, marker_bit
        Hex("0000"),     // program_stream_info_length
        Hex("0008"),     // elementary_stream_map_length
        Hex("04"),       // stream_type: MPEG audio
        Hex("c0"),       // elementary_stream_id: the first track
        Hex("0000"),     // elementary_stream_info_length
        Hex("04"),       // stream_type: MPEG audio
        Hex("c1"),       // elementary_stream_id: the second track
        Hex("0000"),     // elementary_stream_info_length
        Hex("00000000"), // CRC_32, left zero
    });
    EXPECT_EQ(units[5].bytes, map);
}

TEST(PsWriter, RefusesWhatItCannotWrite)
{
    const Bytes h264 = Hex("00000001 65 0011");
    const Bytes noStartCode = Hex("65 0011 2233");
    struct Case {
        const char* name;
        uint32_t packageType;
        WTFrameInfo frame;
        uint32_t result;
    } cases[] = {
        {"P frame before the first key frame", kPackagePs, VideoFrame(h264, false, kH264, 0), WT_FRAME_REFUSED},
        {"H.264 without start code", kPackagePs, VideoFrame(noStartCode, true, kH264, 0), WT_FRAME_REFUSED},
        {"H.264 of encode type 8 in the standard variant", kPackagePs, VideoFrame(h264, true, 8, 0), WT_FRAME_REFUSED},
        {"G.711 at 16 kHz in the Vindo variant", kPackageVindoPs, AudioFrame(h264, 14, 0, 16000), WT_FRAME_REFUSED},
        {"G.711 at 8 kHz in the Vindo variant", kPackageVindoPs, AudioFrame(h264, 14, 0, 8000), WT_OK},
        {"empty frame", kPackagePs, VideoFrame(ByteView(h264).first(0), true, kH264, 0), WT_BAD_ARGUMENT},
    };
    for (Case& c : cases) {
        StreamCapture capture;
        const WTCreateParam create = capture.CreateParam();
        WTHandle writer = WT_CreateHandle(c.packageType, &create);
        EXPECT_EQ(WT_InputFrame(writer, &c.frame), c.result) << c.name;
        // Sound waits for a picture until the stream ends.
        WT_CreateTailer(writer, nullptr);
        EXPECT_EQ(capture.chunks.size(), c.result == WT_OK ? 1u : 0u) << c.name;
        WT_DestroyHandle(writer);
    }
}

// The QX variant takes G.711 sound beside its pictures, on stream id C0 as its map names it (0x90). ffmpeg reads
// that id as MPEG audio whatever the map says, so the PES are read here: each sound frame in one PES of its own,
// its payload the A-law bytes given, its PTS on the variant's fixed clock: 36 ms after the one before, whatever the
// frame holds (here 20 ms), as the receivers of this variant expect.
TEST(PsWriter, QxCarriesG711SoundInAPesPerFrame)
{
    constexpr uint32_t kAlaw = 14;
    const Clip video = VideoClip(VideoCodec::H264, 1);
    const Bytes alaw = ReadFile(MakeMedia("alaw", ToneInput(1, 8000) + "-c:a pcm_alaw -f alaw"));
    Clip sound;
    for (size_t at = 0; at + 160 <= alaw.size(); at += 160)
        sound.frames.push_back({Bytes(alaw.begin() + long(at), alaw.begin() + long(at + 160)), true});
    const Interleaved input = Interleave(video, kH264, &sound, kAlaw, 8000, 160);
    const StreamCapture out = WriteStream(kPackageQxPs, input.frames);
    Bytes given;
    for (const WTFrameInfo& frame : input.frames)
        if (frame.frameType == 2)
            given.insert(given.end(), frame.data, frame.data + frame.length);
    Bytes carried;
    std::vector<int64_t> stamps;
    for (const PsUnit& unit : SplitStream(out.bytes)) {
        if (unit.id != 0xC0)
            continue;
        const Bytes& pes = unit.bytes;
        ASSERT_GE(pes.size(), 14u);
        ASSERT_NE(pes[7] & 0x80, 0) << "every sound PES has its PTS";
        stamps.push_back(int64_t(pes[9] >> 1 & 7) << 30 | int64_t(LoadU16BE(pes.data() + 10) >> 1) << 15 |
                         LoadU16BE(pes.data() + 12) >> 1);
        EXPECT_EQ(pes.size() - 9 - pes[8], 160u);
        carried.insert(carried.end(), pes.begin() + 9 + pes[8], pes.end());
    }
    EXPECT_EQ(carried, given);
    ASSERT_EQ(stamps.size(), given.size() / 160);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i] - stamps[i - 1], 3240) << i;
}

} // namespace
} // namespace Korvel::Wrapton::Testing
