#include "../StreamCapture.h"
#include "Package.h"
#include "common/Crc32.h"
#include "support/Gstreamer.h"
#include "support/Input.h"
#include "tspacket/TsPacket.h"

#include <map>

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

constexpr uint32_t kH264 = 2, kH265 = 12, kMpeg4 = 1, kMpeg2 = 9, kAac = 26, kMpegAudio = 31;

struct TsPacketView {
    uint16_t pid;
    bool start;
    uint8_t continuity;
    const uint8_t* bytes;
};

std::vector<TsPacketView> SplitPackets(const Bytes& stream)
{
    EXPECT_EQ(stream.size() % 188, 0u);
    std::vector<TsPacketView> packets;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const uint8_t* p = stream.data() + at;
        EXPECT_EQ(p[0], 0x47) << at;
        packets.push_back({uint16_t((p[1] & 0x1F) << 8 | p[2]), (p[1] & 0x40) != 0, uint8_t(p[3] & 15), p});
    }
    return packets;
}

uint64_t PcrBase(const uint8_t* packet)
{
    const uint8_t* f = packet + 6;
    return uint64_t(f[0]) << 25 | uint64_t(f[1]) << 17 | uint64_t(f[2]) << 9 | uint64_t(f[3]) << 1 | f[4] >> 7;
}

struct AvCase {
    const char* name;
    uint32_t packageType;
    VideoCodec video;
    uint32_t videoEncode;
    const char* videoCodecName;
    AudioCodec audio;
    uint32_t audioEncode;
    const char* audioCodecName;
};

// Every variant, every video codec, both audio codecs where the variant takes them.
constexpr AvCase kAvCases[] = {
    {"StdH264Aac", kPackageTs, VideoCodec::H264, kH264, "h264", AudioCodec::Aac, kAac, "aac"},
    {"StdH265Mp2", kPackageTs, VideoCodec::H265, kH265, "hevc", AudioCodec::Mp2, kMpegAudio, "mp2"},
    {"StdMpeg4Aac", kPackageTs, VideoCodec::Mpeg4, kMpeg4, "mpeg4", AudioCodec::Aac, kAac, "aac"},
    {"StdMpeg2Mp2", kPackageTs, VideoCodec::Mpeg2, kMpeg2, "mpeg2video", AudioCodec::Mp2, kMpegAudio, "mp2"},
    {"TamorH264Mp2", kPackageTamorTs, VideoCodec::H264, kH264, "h264", AudioCodec::Mp2, kMpegAudio, "mp2"},
    {"KvH265Aac", kPackageKvTs, VideoCodec::H265, kH265, "hevc", AudioCodec::Aac, kAac, "aac"},
    {"OstraH264Aac", kPackageOstraTs, VideoCodec::H264, kH264, "h264", AudioCodec::Aac, kAac, "aac"},
};

class TsStreams : public ::testing::TestWithParam<AvCase> {};

TEST_P(TsStreams, DecodeToTheSourcePicturesWithSteadyTimestamps)
{
    const AvCase& c = GetParam();
    const Clip video = VideoClip(c.video, 2);
    const Clip audio = AudioClip(c.audio, 2, 48000);
    const uint32_t samples = c.audio == AudioCodec::Aac ? 1024 : 1152;
    const Interleaved input = Interleave(video, c.videoEncode, &audio, c.audioEncode, 48000, samples);
    const StreamCapture out = WriteStream(c.packageType, input.frames);
    ASSERT_EQ(out.chunks.size(), input.frames.size());
    const std::string path = TempFile(std::string(c.name) + ".ts", out.bytes);

    // The KV variant sends audio as a private stream, which outside readers do not name.
    const bool audioNamed = c.packageType != kPackageKvTs;
    std::map<std::string, std::string> codecs;
    for (const ProbeRow& stream : Probe(path, "stream=codec_type,codec_name"))
        codecs[stream.at("codec_type")] = stream.at("codec_name");
    EXPECT_EQ(codecs["video"], c.videoCodecName);
    EXPECT_TRUE(codecs.contains("audio"));
    if (audioNamed) {
        EXPECT_EQ(codecs["audio"], c.audioCodecName);
    }

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto packets = Probe(path, "packet=pts", "-select_streams v");
    ASSERT_EQ(packets.size(), video.frames.size());
    for (size_t i = 1; i < packets.size(); ++i)
        EXPECT_EQ(std::stoll(packets[i].at("pts")) - std::stoll(packets[i - 1].at("pts")), 3600) << i;
    if (audioNamed) {
        const auto sound = Probe(path, "packet=pts", "-select_streams a");
        const size_t audioFrames = std::count_if(input.frames.begin(), input.frames.end(),
                                                 [](const WTFrameInfo& frame) { return frame.frameType == 2; });
        EXPECT_EQ(sound.size(), audioFrames);
        const int64_t step = int64_t(samples) * 90000 / 48000;
        for (size_t i = 1; i < sound.size(); ++i)
            EXPECT_NEAR(std::stoll(sound[i].at("pts")) - std::stoll(sound[i - 1].at("pts")), step, 90) << i;
        // Audio and video start together.
        EXPECT_EQ(sound[0].at("pts"), packets[0].at("pts"));
    }

    // Continuity counters run without a gap on every PID.
    std::map<uint16_t, int> last;
    for (const TsPacketView& packet : SplitPackets(out.bytes)) {
        if (last.contains(packet.pid)) {
            EXPECT_EQ(packet.continuity, (last[packet.pid] + 1) & 15) << packet.pid;
        }
        last[packet.pid] = packet.continuity;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, TsStreams, ::testing::ValuesIn(kAvCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReorderCase {
    const char* name;
    VideoCodec codec;
    uint32_t encodeType;
    const char* options;
};

// B pictures that other B pictures refer to, as x264 and x265 make them, and MPEG-2's two between anchors.
constexpr ReorderCase kReorderCases[] = {
    {"Mpeg2", VideoCodec::Mpeg2, kMpeg2, "-bf 2"},
    {"H264", VideoCodec::H264, kH264, "-bf 3 -x264-params repeat-headers=1:b-adapt=0"},
    {"H265", VideoCodec::H265, kH265,
     "-x265-params log-level=none:bframes=3:b-adapt=0:keyint=10:open-gop=0:scenecut=0:repeat-headers=1:info=0:"
     "pools=none"},
};

class TsReordered : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(TsReordered, BPicturesKeepTheirPresentationTimesAndDecodingSteps)
{
    const ReorderCase& c = GetParam();
    // A source that starts at 0 leaves no room before its first picture for those decoded ahead of it.
    const struct {
        uint32_t packageType;
        uint32_t start;
    } kRuns[] = {{kPackageTs, 1000}, {kPackageTs, 0}, {kPackageOstraTs, 0}};
    for (const auto& run : kRuns) {
        SCOPED_TRACE("package " + std::to_string(run.packageType) + " from " + std::to_string(run.start) + " ms");
        const ReorderedClip source = Reordered(c.codec, c.encodeType, c.options, run.start);
        const StreamCapture out = WriteStream(run.packageType, source.frames);
        ExpectReorderedTiming(TempFile(std::string("reordered.") + c.name + ".ts", out.bytes), source);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsReordered, ::testing::ValuesIn(kReorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TsWriter, BPicturesKeepTheirPlacesWhereTheSourceClockJumps)
{
    for (const uint32_t packageType : {kPackageTs, kPackageOstraTs}) {
        for (const int32_t jumpMs : {-2000, 10000}) {
            SCOPED_TRACE("package " + std::to_string(packageType) + ", clock moved by " + std::to_string(jumpMs));
            const JumpingClip source = JumpingReordered(jumpMs);
            const StreamCapture out = WriteStream(packageType, source.frames);
            ExpectTimingAcrossJump(TempFile("jumping.ts", out.bytes), source);
        }
    }
}

TEST(DecodeClock, LearnsTheDepthFromTheStreamAndStartsAfreshWhereTheClockJumps)
{
    // x264's pyramid in decoding order, without parameter sets that declare it: the first pictures cannot be
    // given room any more, the rest are sound. Then the source's clock goes back ten seconds, and later forward
    // twenty, and each time the depth now known gives the new line's first pictures their decoding steps of a frame.
    constexpr uint64_t kStart = 1000000, kBack = kStart - 900000, kForward = kBack + 1800000;
    const std::pair<uint64_t, uint64_t> kSteps[] = {
        {kStart, kStart},
        {kStart + 14400, kStart + 14400},
        {kStart + 7200, kStart + 14401},
        {kStart + 3600, kStart + 14402},
        {kStart + 10800, kStart + 14403},
        {kStart + 28800, kStart + 14404},
        {kStart + 21600, kStart + 14405},
        {kStart + 18000, kStart + 18000},
        {kStart + 25200, kStart + 21600},
        {kBack, kBack - 7200},
        {kBack + 14400, kBack - 3600},
        {kBack + 7200, kBack},
        {kBack + 3600, kBack + 3600},
        {kForward, kForward - 7200},
        {kForward + 14400, kForward - 3600},
        {kForward + 7200, kForward},
        {kForward + 3600, kForward + 3600},
    };
    DecodeClock clock;
    for (const auto& [pts, dts] : kSteps)
        EXPECT_EQ(clock.Next(pts, 3600), dts) << pts;
    EXPECT_EQ(clock.Depth(), 2u);
}

TEST(TsWriter, ChunksCarryRunningOffsetsAndFrameDescriptions)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    std::vector<WTFrameInfo> frames;
    for (size_t i = 0; i < video.frames.size(); ++i)
        frames.push_back(VideoFrame(video.frames[i].data, video.frames[i].key, kH264, 5000 + uint32_t(i) * 40));
    const StreamCapture out = WriteStream(kPackageTs, frames);
    ASSERT_EQ(out.chunks.size(), frames.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < out.chunks.size(); ++i) {
        const Chunk& chunk = out.chunks[i];
        EXPECT_EQ(chunk.offset, offset);
        EXPECT_EQ(chunk.offset32, uint32_t(offset));
        offset += chunk.length;
        const WTOutFrameInfo frame = chunk.frame;
        EXPECT_EQ(uint32_t{frame.valid}, 1u);
        EXPECT_EQ(uint64_t{frame.pts}, 5000u + i * 40);
        EXPECT_EQ(uint64_t{frame.dts}, uint64_t{frame.pts});
        EXPECT_EQ(uint32_t{frame.encodeType}, kH264);
        EXPECT_EQ(uint32_t{frame.widthOrChannels}, kClipWidth);
        EXPECT_EQ(uint32_t{frame.frameRateOrSampleRate}, kClipFrameRate);
    }
}

// One small frame shows the whole packet plan: PAT, PMT, then a PES that fits one packet with its PCR.
TEST(TsWriter, SmallKeyFrameGivesTablesAndOneStuffedPacket)
{
    const Bytes payload(81, 0xAB); // 19-byte header: a 100-byte PES
    WTFrameInfo frame = VideoFrame(payload, true, kMpeg2, 0);
    const StreamCapture out = WriteStream(kPackageTs, {frame});
    const auto packets = SplitPackets(out.bytes);
    ASSERT_EQ(packets.size(), 3u);

    const Bytes pat = Join({
        Hex("47"),       // sync_byte
        Hex("4000"),     // payload_unit_start_indicator, PID 0
        Hex("10"),       // adaptation_field_control: payload only; continuity_counter 0
        Hex("00"),       // pointer_field
        Hex("00"),       // table_id
        Hex("b00d"),     // section_syntax_indicator, reserved, section_length 13
        Hex("0001"),     // transport_stream_id
        Hex("c1"),       // version_number 0, current_next_indicator
        Hex("00"),       // section_number
        Hex("00"),       // last_section_number
        Hex("0001"),     // program_number
        Hex("e010"),     // program_map_PID 0x10
        Hex("76f144d1"), // CRC_32
    });
    EXPECT_EQ(Bytes(packets[0].bytes, packets[0].bytes + pat.size()), pat);
    EXPECT_EQ(std::count(packets[0].bytes + pat.size(), packets[0].bytes + 188, 0xFF), 188 - long(pat.size()));
    // PCR on the video PID, one MPEG-2 entry on 0x12, version 0.
    const Bytes pmt = Join({
        Hex("47"),       // sync_byte
        Hex("4010"),     // payload_unit_start_indicator, PID 0x10
        Hex("10"),       // adaptation_field_control: payload only; continuity_counter 0
        Hex("00"),       // pointer_field
        Hex("02"),       // table_id
        Hex("b012"),     // section_syntax_indicator, reserved, section_length 18
        Hex("0001"),     // program_number
        Hex("c1"),       // version_number 0, current_next_indicator
        Hex("00"),       // section_number
        Hex("00"),       // last_section_number
        Hex("e012"),     // PCR_PID 0x12
        Hex("f000"),     // program_info_length 0
        Hex("02"),       // stream_type: MPEG-2 video
        Hex("e012"),     // elementary_PID 0x12
        Hex("f000"),     // ES_info_length 0
        Hex("b4469c21"), // CRC_32
    });
    EXPECT_EQ(Bytes(packets[1].bytes, packets[1].bytes + pmt.size()), pmt);
    EXPECT_EQ(std::count(packets[1].bytes + pmt.size(), packets[1].bytes + 188, 0xFF), 188 - long(pmt.size()));

    // A first frame at clock 0: PTS 0, and the PCR there too, with no room to run ahead of it.
    const Bytes pes = Join({
        Hex("47"),            // sync_byte
        Hex("4012"),          // payload_unit_start_indicator, PID 0x12
        Hex("30"),            // adaptation_field_control: adaptation field and payload; continuity_counter 0
        Hex("53"),            // adaptation_field_length 83
        Hex("10"),            // PCR_flag
        Hex("00000000 7e00"), // program_clock_reference_base 0, reserved, extension 0
        Bytes(76, 0xFF),      // stuffing_byte
        Hex("000001"),        // packet_start_code_prefix
        Hex("e0"),            // stream_id
        Hex("005e"),          // PES_packet_length 94
        Hex("84"),            // data_alignment_indicator
        Hex("c0"),            // PTS_DTS_flags: both
        Hex("0a"),            // PES_header_data_length 10
        Hex("3100010001"),    // PTS 0
        Hex("1100010001"),    // DTS 0
    });
    EXPECT_EQ(packets[2].pid, 0x12);
    EXPECT_EQ(Bytes(packets[2].bytes, packets[2].bytes + pes.size()), pes);
    EXPECT_EQ(Bytes(packets[2].bytes + pes.size(), packets[2].bytes + 188), payload);
}

// A PES's first packet carries 176 bytes behind its PCR and each later one 182; the last is stuffed in its
// adaptation field. Frames whose PES ends just before, on and just after those edges come back whole.
TEST(TsWriter, PesComesBackWholeFromPacketsOfEveryFill)
{
    constexpr size_t kHeader = 19;
    for (size_t length : {157u, 158u, 339u, 340u, 341u, 521u, 522u, 523u, 157u + 182 * 40}) {
        SCOPED_TRACE(length);
        Bytes payload(length);
        for (size_t i = 0; i < length; ++i)
            payload[i] = uint8_t(i * 7 % 251);
        const StreamCapture out = WriteStream(kPackageTs, {VideoFrame(payload, true, kMpeg2, 0)});
        Bytes pes;
        size_t count = 0;
        for (const TsPacketView& packet : SplitPackets(out.bytes)) {
            if (packet.pid != 0x12)
                continue;
            const uint8_t* p = packet.bytes;
            EXPECT_EQ(p[3] & 0x30, 0x30) << count;              // adaptation field and payload, always
            EXPECT_EQ(p[5], count == 0 ? 0x10 : 0x00) << count; // the PCR_flag on the first alone
            const size_t field = 5 + p[4];
            const size_t stuffed = count == 0 ? 6 + 6 : 6; // behind the flags and the PCR
            EXPECT_EQ(std::count(p + stuffed, p + field, 0xFF), long(field - stuffed)) << count;
            pes.insert(pes.end(), p + field, p + 188);
            ++count;
        }
        EXPECT_EQ(count, 1 + (kHeader + length - 176 + 181) / 182);
        ASSERT_EQ(pes.size(), kHeader + length);
        EXPECT_EQ(Bytes(pes.begin(), pes.begin() + 4), Hex("000001e0"));
        EXPECT_EQ(Bytes(pes.begin() + kHeader, pes.end()), payload);
    }
}

TEST(TsWriter, PcrBaseKeepsItsThirtyThirdBit)
{
    // 47721859 ms is past 2^32 ticks of 90 kHz.
    const Bytes payload(81, 0x11);
    const StreamCapture out = WriteStream(kPackageTs, {VideoFrame(payload, true, kMpeg2, 47721859)});
    const auto packets = SplitPackets(out.bytes);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(PcrBase(packets[2].bytes), 47721859ull * 90 - 900);
}

TEST(TsWriter, FramesWithoutTimestampsAdvanceBySequence)
{
    const Bytes payload(300, 0x22);
    std::vector<WTFrameInfo> frames;
    for (uint32_t i = 0; i < 4; ++i) {
        WTFrameInfo frame = VideoFrame(payload, i == 0, kMpeg2, 0);
        frame.sequence = i == 3 ? 5 : i + 1; // one frame lost before the last
        frames.push_back(frame);
    }
    const StreamCapture out = WriteStream(kPackageTs, frames);
    ASSERT_EQ(out.chunks.size(), 4u);
    std::vector<uint64_t> pts;
    for (const Chunk& chunk : out.chunks)
        pts.push_back(uint64_t{chunk.frame.pts});
    EXPECT_EQ(pts, (std::vector<uint64_t>{0, 40, 80, 160}));
}

TEST(TsWriter, AudioAfterALossRestartsAtTheNextKeyFrame)
{
    const Bytes video(300, 0x01);
    const Bytes aac = Hex("fff15080 017f fc 00"); // one 11-byte ADTS frame
    WTFrameInfo lost = AudioFrame(aac, kAac, 1040, 48000);
    lost.discontinuity = 1;
    const std::vector<WTFrameInfo> frames = {
        VideoFrame(video, true, kMpeg2, 1000), AudioFrame(aac, kAac, 1000, 48000), lost,
        VideoFrame(video, true, kMpeg2, 5000), AudioFrame(aac, kAac, 1063, 48000),
    };
    const StreamCapture out = WriteStream(kPackageTs, frames);
    ASSERT_EQ(out.chunks.size(), frames.size());
    std::vector<uint64_t> pts;
    for (const Chunk& chunk : out.chunks)
        pts.push_back(uint64_t{chunk.frame.pts});
    // The audio follows the video within 128 ms, and after the loss takes the key frame's time.
    EXPECT_EQ(pts, (std::vector<uint64_t>{1000, 1000, 1040, 5000, 5000}));
}

TEST(TsWriter, AudioFrameLongerThanThirtyTwoBitsOfTicksAdvancesTheClockAsFarAsTheyCount)
{
    // 60000 G.711 bytes at 1 Hz last 60000 s, 5.4e9 ticks; the next frame has no time of its own.
    const Bytes sound(60000, 0xD5);
    const std::vector<WTFrameInfo> frames = {AudioFrame(sound, 14, 1000, 1), AudioFrame(sound, 14, 0, 1)};
    const StreamCapture out = WriteStream(kPackageKvTs, frames);
    ASSERT_EQ(out.chunks.size(), 2u);
    EXPECT_EQ(uint64_t{out.chunks[0].frame.pts}, 1000u);
    EXPECT_EQ(uint64_t{out.chunks[1].frame.pts}, (90000 + uint64_t(UINT32_MAX)) / 90);
}

TEST(TsWriter, HeaderBaseTimeStartsTheClock)
{
    const Bytes video(300, 0x01);
    WTHeaderInfo header{};
    header.size = sizeof header;
    header.videoPresent = 1;
    header.videoEncodeType = kMpeg2;
    header.videoFrameRate = 25;
    header.baseTimestamp = 5000;
    const StreamCapture out =
        WriteStream(kPackageTs, {VideoFrame(video, true, kMpeg2, 100), VideoFrame(video, false, kMpeg2, 140)}, &header);
    ASSERT_EQ(out.chunks.size(), 2u);
    EXPECT_EQ(uint64_t{out.chunks[0].frame.pts}, 5000u);
    EXPECT_EQ(uint64_t{out.chunks[1].frame.pts}, 5040u);
}

/// The PES starts of a stream with their 90 kHz times (the DTS, else the PTS), and the PCR fields, in stream order.
struct TsTimes {
    struct Pes {
        size_t packet;
        uint16_t pid;
        bool timed;
        uint64_t time;
        uint16_t length;
    };
    struct Pcr {
        size_t packet;
        uint16_t pid;
        uint64_t base;
    };
    std::vector<Pes> pes;
    std::vector<Pcr> pcrs;
    std::vector<Bytes> pmts; ///< Each program map section, up to its CRC.
};

uint64_t PesTime(const uint8_t* t)
{
    return uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 | uint64_t(t[3]) << 7 |
           t[4] >> 1;
}

TsTimes ReadTimes(const Bytes& stream, uint16_t pmtPid = 0x10)
{
    TsTimes times;
    const auto packets = SplitPackets(stream);
    for (size_t i = 0; i < packets.size(); ++i) {
        const uint8_t* p = packets[i].bytes;
        size_t payload = 4;
        if (p[3] & 0x20) {
            if (p[4] > 0 && (p[5] & 0x10))
                times.pcrs.push_back({i, packets[i].pid, PcrBase(p)});
            payload = 5 + p[4];
        }
        if (packets[i].pid == pmtPid && packets[i].start)
            times.pmts.emplace_back(p + 5, p + 5 + 3 + ((p[6] & 0x0F) << 8 | p[7]) - 4);
        if (!packets[i].start || packets[i].pid == 0 || packets[i].pid == pmtPid || payload >= 188)
            continue;
        const uint8_t* pes = p + payload;
        const uint8_t flags = pes[7];
        const bool timed = (flags & 0x80) != 0;
        const uint64_t time = (flags & 0x40) ? PesTime(pes + 14) : timed ? PesTime(pes + 9) : 0;
        times.pes.push_back({i, packets[i].pid, timed, time, uint16_t(pes[4] << 8 | pes[5])});
    }
    return times;
}

class TsArrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(TsArrival, SoundKeepsItsPlaceAndThePcrLeadsWithoutFallingOrWrapping)
{
    const ArrivalCase& c = GetParam();
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Clip audio = AudioClip(AudioCodec::Aac, 2, 48000);
    const std::vector<WTFrameInfo> frames = Arrive(c, video, audio);
    const StreamCapture out = WriteStream(kPackageTs, frames);
    ASSERT_EQ(out.chunks.size(), frames.size());
    const std::string path = TempFile(std::string("arrival.") + c.name + ".ts", out.bytes);

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto pictures = Probe(path, "packet=pts,dts", "-select_streams v");
    const auto sound = Probe(path, "packet=pts", "-select_streams a");
    ASSERT_EQ(pictures.size(), video.frames.size());
    ASSERT_EQ(sound.size(), audio.frames.size());
    const int64_t offset = std::stoll(pictures[0].at("pts")) - std::stoll(sound[0].at("pts"));
    EXPECT_NEAR(double(offset), 90.0 * (int64_t(c.videoStart) - int64_t(c.audioStart)), 90 * 20);
    // GStreamer times nothing of a stream whose clock breaks, and starts the sound where the clock reference lets it.
    const GstReading gst = GstDecode(path, "tsdemux", false, true);
    EXPECT_EQ(gst.pictures.size(), video.frames.size()) << "GStreamer";
    ASSERT_TRUE(gst.firstPicture && gst.firstSound) << "GStreamer's times";
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, (double(c.videoStart) - double(c.audioStart)) / 1000, 0.020)
        << "GStreamer";

    const TsTimes times = ReadTimes(out.bytes);
    // One program map throughout, listing both streams: a reader that meets a stream its first map did not list
    // takes the next map for a new program and drops pictures.
    ASSERT_FALSE(times.pmts.empty());
    for (const Bytes& pmt : times.pmts) {
        EXPECT_EQ(pmt, times.pmts[0]);
    }
    EXPECT_EQ(times.pmts[0].size(), 12u + 2 * 5) << "two streams";
    ASSERT_FALSE(times.pcrs.empty());
    const auto firstPicture =
        std::find_if(times.pes.begin(), times.pes.end(), [](auto& pes) { return pes.pid == 0x12; });
    ASSERT_NE(firstPicture, times.pes.end());
    EXPECT_LE(times.pcrs[0].base, firstPicture->time);
    for (size_t i = 0; i < times.pcrs.size(); ++i) {
        EXPECT_EQ(times.pcrs[i].pid, 0x12) << "on the program map's PCR PID only";
        // A reader takes a step of half a second for a break in the clock, and shifts the times after it.
        if (i > 0) {
            EXPECT_GE(times.pcrs[i].base, times.pcrs[i - 1].base) << i;
            EXPECT_LE(times.pcrs[i].base - times.pcrs[i - 1].base, 90u * 500) << i;
        }
        // Nothing written after a PCR is due before it, nor what went ahead of the first: a reader times that
        // from the first PCR as well, and has no time for what lies before it.
        for (const TsTimes::Pes& pes : times.pes)
            if ((pes.packet >= times.pcrs[i].packet || i == 0) && pes.timed) {
                EXPECT_GE(pes.time, times.pcrs[i].base) << "PCR " << i << ", PES at packet " << pes.packet;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, TsArrival, ::testing::ValuesIn(kArrivalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TsWriter, AudioFrameTooLongForOnePesGoesInSeveral)
{
    Bytes frame = Hex("fff15080");
    frame.resize(70000, 0x12);
    const StreamCapture out = WriteStream(kPackageTs, {AudioFrame(frame, kAac, 1000, 48000)});
    const TsTimes times = ReadTimes(out.bytes);
    ASSERT_EQ(times.pes.size(), 2u);
    // The first holds its PTS and as much as the 16-bit length counts; the second goes on untimed.
    EXPECT_TRUE(times.pes[0].timed);
    EXPECT_EQ(times.pes[0].time, 90000u);
    EXPECT_EQ(times.pes[0].length, 0xFFFF);
    EXPECT_FALSE(times.pes[1].timed);
    EXPECT_EQ(times.pes[1].length, 3 + 70000 - (0xFFFF - 8));
    const auto packets = SplitPackets(out.bytes);
    const uint8_t* second = packets[times.pes[1].packet].bytes;
    const size_t at = second[3] & 0x20 ? 5 + second[4] : 4;
    const Bytes untimed = Join({
        Hex("000001"), // packet_start_code_prefix
        Hex("c0"),     // stream_id
        Hex("117c"),   // PES_packet_length: 3 + the 4473 bytes left
        Hex("80"),     // no data_alignment_indicator: the frame began in the first PES
        Hex("00"),     // PTS_DTS_flags: none
        Hex("00"),     // PES_header_data_length 0
    });
    EXPECT_EQ(Bytes(second + at, second + at + untimed.size()), untimed);
    // The audio-only stream's PCR rides on the audio PID, with the first PES of the frame.
    ASSERT_EQ(times.pcrs.size(), 1u);
    EXPECT_EQ(times.pcrs[0].pid, 0x13);
    EXPECT_EQ(times.pcrs[0].base, 90000u - 900);
}

TEST(TsWriter, PicturesWithoutSoundWaitNoLongerThanTheirFirstStretch)
{
    const Clip video = VideoClip(VideoCodec::H264, 2);
    StreamCapture capture;
    const WTCreateParam create = capture.CreateParam();
    WTHandle writer = WT_CreateHandle(kPackageTs, &create);
    size_t written = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const WTFrameInfo frame = VideoFrame(video.frames[i].data, video.frames[i].key, kH264, uint32_t(i * 40));
        ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
        // 0.8 s of pictures wait for sound; then they go, and every later one at once.
        EXPECT_EQ(capture.chunks.size(), i < 20 ? 0u : i + 1) << i;
        written = capture.chunks.size();
    }
    EXPECT_EQ(written, video.frames.size());
    WT_CreateTailer(writer, nullptr);
    WT_DestroyHandle(writer);
    EXPECT_EQ(capture.chunks.size(), video.frames.size());
    EXPECT_EQ(PictureChecksums(TempFile("waited.ts", capture.bytes)), PictureChecksums(video.path));
}

TEST(TsWriter, RefusesWhatItCannotWrite)
{
    const Bytes payload(100, 0x33);
    struct Case {
        const char* name;
        uint32_t packageType;
        WTFrameInfo frame;
        uint32_t result;
    } cases[] = {
        {"extension data", kPackageTs,
         [&] {
             auto f = VideoFrame(payload, true, kH264, 0);
             f.frameType = 3;
             return f;
         }(),
         WT_FRAME_REFUSED},
        {"P frame before the first key frame", kPackageTs, VideoFrame(payload, false, kH264, 0), WT_FRAME_REFUSED},
        {"G.711 in the standard variant", kPackageTs, AudioFrame(payload, 14, 0, 8000), WT_FRAME_REFUSED},
        {"G.711 in the KV variant", kPackageKvTs, AudioFrame(payload, 14, 0, 8000), WT_OK},
        {"MPEG-4 in the Ostra variant", kPackageOstraTs, VideoFrame(payload, true, kMpeg4, 0), WT_FRAME_REFUSED},
        {"empty frame", kPackageTs, VideoFrame(ByteView(payload).first(0), true, kH264, 0), WT_BAD_ARGUMENT},
    };
    for (Case& c : cases) {
        StreamCapture capture;
        const WTCreateParam create = capture.CreateParam();
        WTHandle writer = WT_CreateHandle(c.packageType, &create);
        EXPECT_EQ(WT_InputFrame(writer, &c.frame), c.result) << c.name;
        WT_CreateTailer(writer, nullptr);
        EXPECT_EQ(capture.chunks.size(), c.result == WT_OK ? 1u : 0u) << c.name;
        WT_DestroyHandle(writer);
    }
    // A type that is not a transport stream leaves the writer without a packager.
    CTsPacket writer(kPackagePs, nullptr);
    WTFrameInfo frame = VideoFrame(payload, true, kH264, 0);
    EXPECT_EQ(writer.InputData(&frame, nullptr), WT_NO_HANDLE);
    EXPECT_TRUE(writer.IsFrameSupported(&frame));
}

TEST(TsWriter, WritesIntoTheCallersPacketWithinItsSize)
{
    const Bytes payload(1000, 0x44);
    const WTFrameInfo frame = VideoFrame(payload, true, kH264, 0);
    StreamCapture capture;
    CTsPacket writer(kPackageTs, nullptr);
    writer.SetCallbackEx(StreamCapture::OnOutput, &capture);
    // PAT, PMT and six packets of PES: eight packets.
    Memory::CPacket small(188 * 7);
    EXPECT_EQ(writer.InputData(&frame, small), WT_FRAME_REFUSED);
    Memory::CPacket enough(188 * 8);
    EXPECT_EQ(writer.InputData(&frame, enough), WT_OK);
    ASSERT_EQ(capture.chunks.size(), 1u);
    EXPECT_EQ(capture.chunks[0].length, 188u * 8);
    EXPECT_EQ(capture.bytes, Bytes(enough.getBuffer(), enough.getBuffer() + enough.size()));
}

TEST(TsWriter, GrowsItsBufferForAFrameOfThreeMegabytes)
{
    const Bytes payload(3000000, 0x55);
    const StreamCapture out = WriteStream(kPackageTs, {VideoFrame(payload, true, kMpeg2, 0)});
    ASSERT_EQ(out.chunks.size(), 1u);
    EXPECT_EQ(out.bytes.size(), 188u * (2 + 1 + (3000000 + 19 - 176 + 181) / 182));
}

// Writers share the buffer that a frame's packets wait in; a frame written from inside another writer's output
// callback must not write over the packets that the callback is being handed.
TEST(TsWriter, AFrameWrittenFromInsideAnotherWritersOutputLeavesItsPacketsAlone)
{
    const Bytes first(5000, 0x11), second(9000, 0x22);
    const WTFrameInfo outer = VideoFrame(first, true, kH264, 0);
    const WTFrameInfo inner = VideoFrame(second, true, kMpeg2, 40);
    auto alone = [](const WTFrameInfo& frame) {
        StreamCapture capture;
        CTsPacket writer(kPackageTs, nullptr);
        writer.SetCallbackEx(StreamCapture::OnOutput, &capture);
        EXPECT_EQ(writer.InputData(&frame, nullptr), WT_OK);
        return capture.bytes;
    };

    struct Nested {
        CTsPacket outer{kPackageTs, nullptr}, inner{kPackageTs, nullptr};
        StreamCapture outerCapture, innerCapture;
        const WTFrameInfo* innerFrame = nullptr;
        static int OnOuter(WTOutputInfo* output, void* frame, void* user)
        {
            auto* self = static_cast<Nested*>(user);
            EXPECT_EQ(self->inner.InputData(self->innerFrame, nullptr), WT_OK);
            return StreamCapture::OnOutput(output, frame, &self->outerCapture);
        }
    } nested;
    nested.innerFrame = &inner;
    nested.outer.SetCallbackEx(Nested::OnOuter, &nested);
    nested.inner.SetCallbackEx(StreamCapture::OnOutput, &nested.innerCapture);
    EXPECT_EQ(nested.outer.InputData(&outer, nullptr), WT_OK);
    EXPECT_EQ(nested.outerCapture.bytes, alone(outer));
    EXPECT_EQ(nested.innerCapture.bytes, alone(inner));
}

// The Ostra variant: its own PIDs, a PCR packet after every hundredth table or PES packet, and AAC always listed.
TEST(TsOstra, FeedsItsPcrPidByPacketCount)
{
    const Bytes payload(182 * 60, 0x66);
    std::vector<WTFrameInfo> frames;
    for (uint32_t i = 0; i < 20; ++i)
        frames.push_back(VideoFrame(payload, i % 10 == 0, kH264, 1000 + i * 40));
    const StreamCapture out = WriteStream(kPackageOstraTs, frames);
    const auto packets = SplitPackets(out.bytes);
    uint32_t counted = 0;
    std::vector<uint64_t> pcrs;
    for (size_t i = 0; i < packets.size(); ++i) {
        const TsPacketView& packet = packets[i];
        if (packet.pid == 0x23) {
            EXPECT_EQ(counted % 100, pcrs.empty() ? 2u : 0u) << i << ": the first after the first PAT and PMT";
            const Bytes adaptation = Join({
                Hex("b7"), // adaptation_field_length: the rest of the packet
                Hex("10"), // PCR_flag
            });
            EXPECT_EQ(Copy(ByteView(packet.bytes + 4, 2)), adaptation);
            pcrs.push_back(PcrBase(packet.bytes));
            continue;
        }
        ++counted;
        EXPECT_TRUE(packet.pid == 0 || packet.pid == 0x20 || packet.pid == 0x21) << packet.pid;
        if (packet.pid == 0x21) {
            EXPECT_EQ(packet.bytes[5], 0x00) << "no PCR in the PES packets";
        }
        if (packet.pid == 0x20) {
            // PCR on 0x23; H.264 on 0x21 and AAC on 0x22.
            const Bytes entries = Join({
                Hex("e023"), // PCR_PID 0x23
                Hex("f000"), // program_info_length 0
                Hex("1b"),   // stream_type: H.264
                Hex("e021"), // elementary_PID 0x21
                Hex("f000"), // ES_info_length 0
                Hex("0f"),   // stream_type: AAC
                Hex("e022"), // elementary_PID 0x22
                Hex("f000"), // ES_info_length 0
            });
            EXPECT_EQ(Copy(ByteView(packet.bytes + 13, entries.size())), entries);
        }
    }
    ASSERT_GE(pcrs.size(), 10u);
    // The first video frame set the PCR clock 10 ms before its time, and its first packet went at once; each step
    // is 30 or 31 ms.
    EXPECT_EQ(pcrs[0], 1000u * 90 - 900);
    for (size_t i = 1; i < pcrs.size(); ++i)
        EXPECT_EQ(pcrs[i] - pcrs[i - 1], i == 13 ? 2790u : 2700u) << i;
}

class TsOstraArrival : public ::testing::TestWithParam<ArrivalCase> {};

// Its clock runs by packet count, but a reader times a PES only from a PCR ahead of it: the first PCR comes before
// the first PES, at or below the times of all that precede the next one.
TEST_P(TsOstraArrival, SoundKeepsItsPlaceAndTheFirstPcrLeadsEveryPes)
{
    const ArrivalCase& c = GetParam();
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Clip audio = AudioClip(AudioCodec::Aac, 2, 48000);
    const StreamCapture out = WriteStream(kPackageOstraTs, Arrive(c, video, audio));
    const std::string path = TempFile(std::string("ostra.") + c.name + ".ts", out.bytes);

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto pictures = Probe(path, "packet=pts", "-select_streams v");
    const auto sound = Probe(path, "packet=pts", "-select_streams a");
    ASSERT_EQ(sound.size(), audio.frames.size());
    ASSERT_FALSE(pictures.empty());
    const int64_t offset = std::stoll(pictures[0].at("pts")) - std::stoll(sound[0].at("pts"));
    EXPECT_NEAR(double(offset), 90.0 * (int64_t(c.videoStart) - int64_t(c.audioStart)), 90 * 20);
    // GStreamer times nothing of a stream whose clock breaks, and starts the sound where the clock reference lets it.
    const GstReading gst = GstDecode(path, "tsdemux", false, true);
    EXPECT_EQ(gst.pictures.size(), video.frames.size()) << "GStreamer";
    ASSERT_TRUE(gst.firstPicture && gst.firstSound) << "GStreamer's times";
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, (double(c.videoStart) - double(c.audioStart)) / 1000, 0.020)
        << "GStreamer";

    const TsTimes times = ReadTimes(out.bytes, 0x20);
    ASSERT_GE(times.pcrs.size(), 2u);
    ASSERT_FALSE(times.pes.empty());
    EXPECT_EQ(times.pcrs[0].pid, 0x23);
    EXPECT_LT(times.pcrs[0].packet, times.pes[0].packet);
    for (const TsTimes::Pes& pes : times.pes)
        if (pes.packet < times.pcrs[1].packet) {
            EXPECT_GE(pes.time, times.pcrs[0].base) << "PES at packet " << pes.packet;
        }
}

INSTANTIATE_TEST_SUITE_P(Timing, TsOstraArrival, ::testing::ValuesIn(kArrivalCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Wrapton::Testing
