/*
 * Checks the MP4 and MOV writer by giving its files to other readers: ffprobe and ffmpeg for
 * streams, times and decoded pictures, GStreamer for the start of sound and pictures, and direct
 * byte checks for the boxes. A typical test makes a clip, feeds it frame by frame through
 * WriteFeed or a loop of its own, calls Finish, saves the file and compares its picture checksums
 * with the source's. Finish has to come before Save, because without it the file lacks its closing
 * data; the backup test is the one that completes a cut file by other means. The parameterised
 * suites run one body over package types, codecs, timings or start times.
 */
#include "Mp4Output.h"

#include "support/Ffmpeg.h"
#include "support/Gstreamer.h"
#include "support/Input.h"
#include "support/StartCodes.h"

#include "common/Scan.h"

#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

using ::testing::ElementsAre;

// Whole milliseconds, exact for 25 pictures a second (40), while a rate such as 30 would be cut to
// 33 and drift away from the rate.
constexpr uint32_t kFrameMs = 1000 / kClipFrameRate;

// What WriteFeed is to write. Both clips are borrowed and must outlive the call. `video` has to be
// set, since its pictures drive the loop; a null `audio` gives a file without sound.
struct Feed {
    const Clip* video = nullptr;
    const Clip* audio = nullptr;
    VideoCodec videoCodec = VideoCodec::H264;
    AudioCodec audioCodec = AudioCodec::Aac;
    // Must be the clip's own rate, because WriteFeed works out the time of each sound frame from
    // it.
    uint32_t sampleRate = 44100;
    uint32_t channels = 1;
    // When false every frame is stamped 0, and the writer counts time by the rate instead.
    bool timestamps = true;
    uint32_t audioTracks = 1;
    /// The stamps count from `clockStart`, over 16 bits with `sixteenBitClock`, and from `jumpAtMs` on they are
    /// moved by `jumpMs`, as by a source's clock set anew.
    uint32_t clockStart = 1;
    bool sixteenBitClock = false;
    // The default lies later than any frame of a feed, so nothing jumps unless a test asks for it.
    uint32_t jumpAtMs = UINT32_MAX;
    int32_t jumpMs = 0;
};

/// The stamp of a frame of the feed at `time`.
uint32_t FeedStamp(const Feed& feed, uint32_t time)
{
    // The sum is unsigned and wraps, so a negative jump subtracts: a clock from 100000 with a jump
    // of -2000 stamps the frame at 1000 ms with 99000.
    const uint32_t stamp = feed.clockStart + time + (time >= feed.jumpAtMs ? uint32_t(feed.jumpMs) : 0);
    // Without timestamps the answer is 0 whatever the clock says. The 16-bit clock keeps the low
    // half of the stamp, so 65540 becomes 4.
    return !feed.timestamps ? 0 : feed.sixteenBitClock ? stamp & 0xFFFF : stamp;
}

/// Writes the clips interleaved by time, audio frames 1024 samples long.
void WriteFeed(Mp4Writer& writer, const Feed& feed)
{
    const uint32_t videoType = EncodeTypeOf(feed.videoCodec);
    size_t audioAt = 0;
    // Each picture goes in first, followed by the sound up to one picture time ahead of it. A
    // failed ASSERT leaves this function but not the test that called it, which runs on already
    // marked as failed.
    for (size_t i = 0; i < feed.video->frames.size(); ++i) {
        const ClipFrame& picture = feed.video->frames[i];
        const uint32_t time = uint32_t(i) * kFrameMs;
        // Motion JPEG pictures come with their own sub type.
        const uint32_t subType =
            feed.videoCodec == VideoCodec::Jpeg ? 8 : SubTypeOf(feed.videoCodec, picture.data, picture.key);
        WTFrameInfo frame = VideoFrame(picture.data, videoType, subType, FeedStamp(feed, time));
        ASSERT_EQ(writer.Input(frame), 0u);
        for (; feed.audio && audioAt < feed.audio->frames.size(); ++audioAt) {
            // Worked out from the index and not added up, so the rounding does not pile up: at
            // 44.1 kHz frame 100 lies at 2321.99 ms and is taken as 2321.
            const uint32_t audioTime = uint32_t(audioAt * 1024 * 1000 / feed.sampleRate);
            const bool lastPicture = i + 1 == feed.video->frames.size();
            // The last picture lifts the limit, so that the sound left over is written too and the
            // tests can expect all of the clip's sound frames.
            if (audioTime > time + kFrameMs && !lastPicture)
                break;
            // All tracks get the same data with the same stamp and differ in the index alone,
            // which lets a test expect equal lengths.
            for (uint32_t track = 0; track < feed.audioTracks; ++track) {
                WTFrameInfo sound = AudioFrame(feed.audio->frames[audioAt].data, EncodeTypeOf(feed.audioCodec),
                                               feed.sampleRate, feed.channels, FeedStamp(feed, audioTime));
                sound.audioTracks = uint8_t(feed.audioTracks);
                sound.audioTrackIndex = uint8_t(track);
                ASSERT_EQ(writer.Input(sound), 0u);
            }
        }
    }
    ASSERT_EQ(writer.Finish(), 0u);
}

std::string StreamField(const std::string& path, const std::string& select, const std::string& field)
{
    // `-count_frames` makes ffprobe read the stream through, which nb_read_frames needs. No such
    // stream gives an empty string, so that a comparison fails with a message and not on a missing
    // row.
    const auto rows = Probe(path, "stream=" + field, "-count_frames -select_streams " + select);
    return rows.empty() ? "" : rows[0].at(field);
}

struct FamilyCase {
    uint32_t packageType;
    VideoCodec codec;
    const char* extension;
};

class Mp4Family : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Mp4Family, DecodesThePicturesOfTheSourceAndItsSound)
{
    const FamilyCase& param = GetParam();
    const Clip video = VideoClip(param.codec, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(param.packageType);
    // The sample rate is left at the feed's default of 44100, which is the rate the audio clip was
    // made with; a clip of another rate would need it set here.
    WriteFeed(writer, {.video = &video, .audio = &audio, .videoCodec = param.codec, .channels = 2});
    const std::string path = writer.Save(param.extension);

    EXPECT_EQ(StreamField(path, "v", "codec_name"), param.codec == VideoCodec::H264 ? "h264" : "hevc");
    // The frame counts catch a lost or doubled frame by number, while the checksums below catch a
    // damaged or misplaced picture.
    EXPECT_EQ(StreamField(path, "v", "nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(StreamField(path, "a", "codec_name"), "aac");
    EXPECT_EQ(StreamField(path, "a", "channels"), "2");
    EXPECT_EQ(StreamField(path, "a", "nb_read_frames"), std::to_string(audio.frames.size()));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    EXPECT_FALSE(DecodeSound(path).empty());
}

// Five package types with two codecs. The test expects "hevc" for whatever is not H.264, so a
// third codec here would need its own name there.
INSTANTIATE_TEST_SUITE_P(PackageTypes, Mp4Family,
                         ::testing::Values(FamilyCase{kPackageMp4, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMov, VideoCodec::H264, "mov"},
                                           FamilyCase{kPackageMp4NoSeek, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMp464, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMov64, VideoCodec::H264, "mov"},
                                           FamilyCase{kPackageMp4, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMov, VideoCodec::H265, "mov"},
                                           FamilyCase{kPackageMp4NoSeek, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMp464, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMov64, VideoCodec::H265, "mov"}));

struct VideoCodecCase {
    VideoCodec codec;
    // The codec's name as ffprobe reports it, such as mpeg2video for MPEG-2.
    const char* name;
};

class Mp4VideoCodec : public ::testing::TestWithParam<VideoCodecCase> {};

/// ffprobe gives the raw Motion JPEG packets the positions of its read blocks: cut the pictures at their end markers.
Clip CutJpegPictures(Clip clip)
{
    const Bytes whole = clip.Whole();
    clip.frames.clear();
    for (size_t start = 0; start < whole.size();) {
        // FF D9 ends a JPEG picture. Within the compressed data an FF is followed by a stuffed 00
        // or a restart marker, so the pair does not turn up there by chance.
        const size_t end = FindBytes(whole, "\xFF\xD9", start);
        // Steps over the marker's two bytes: one found at 998 makes the next picture start at
        // 1000. With no marker left the rest becomes the last picture, so no byte is lost and the
        // loop ends.
        const size_t next = end == kNotFound ? whole.size() : end + 2;
        // Marked as key, since a JPEG picture is decoded without any other; the packet flags are
        // compared with this later.
        clip.frames.push_back({Bytes(whole.begin() + ptrdiff_t(start), whole.begin() + ptrdiff_t(next)), true});
        start = next;
    }
    return clip;
}

TEST_P(Mp4VideoCodec, IsRecognisedWithItsSizeAndDecodesToTheSourcePictures)
{
    Clip video = VideoClip(GetParam().codec, 1);
    if (GetParam().codec == VideoCodec::Jpeg)
        video = CutJpegPictures(std::move(video));
    Mp4Writer writer(kPackageMp4);
    WriteFeed(writer, {.video = &video, .videoCodec = GetParam().codec});
    const std::string path = writer.Save("mp4");

    const auto stream = Probe(path, "stream=codec_name,width,height,nb_read_frames", "-count_frames");
    // Only pictures were fed, so a second row would mean that the writer had made a track for
    // sound that never came.
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].at("codec_name"), GetParam().name);
    EXPECT_EQ(stream[0].at("width"), std::to_string(kClipWidth));
    EXPECT_EQ(stream[0].at("height"), std::to_string(kClipHeight));
    EXPECT_EQ(stream[0].at("nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto packets = Probe(path, "packet=flags");
    // Asserted before the loop, which uses one index for both lists. ffprobe's flags begin with K
    // for a key packet, and that has to agree with the clip picture by picture, in both
    // directions.
    ASSERT_EQ(packets.size(), video.frames.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].at("flags").starts_with('K'), video.frames[i].key) << i;
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4VideoCodec,
                         ::testing::Values(VideoCodecCase{VideoCodec::Mpeg4, "mpeg4"},
                                           VideoCodecCase{VideoCodec::Mpeg2, "mpeg2video"},
                                           VideoCodecCase{VideoCodec::Jpeg, "mjpeg"}));

TEST(Mp4Packet, TakesEncodeTypeEightAsH264)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    Mp4Writer writer(kPackageMp4);
    // EncodeTypeOf gives 2 for H.264, so the 8 is written out here. The source is the same kind of
    // clip, and the decoded pictures have to match it as they do for 2.
    for (const ClipFrame& picture : video.frames)
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 8, picture.key ? 0 : 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    EXPECT_EQ(PictureChecksums(writer.Save("mp4")), PictureChecksums(video.path));
}

/// A 16-bit stereo ramp that tells every sample apart.
Bytes StereoPcm(size_t frames)
{
    Pcm samples;
    for (size_t i = 0; i < frames; ++i) {
        // The left channel climbs by 7 a frame and the right falls by 3, so swapped channels or a
        // missing sample change the result. The left one reaches 32767 at frame 4681 and wraps to
        // negative values after it.
        samples.push_back(int16_t(i * 7));
        samples.push_back(int16_t(-int(i) * 3));
    }
    return ToBytes(samples);
}

// One form of sound and the whole input for it. `name` is the codec as ffprobe reports it, and
// `whole` is cut into pieces of `frameBytes`, which divides it evenly in the cases below.
struct SoundCase {
    std::string name;
    uint32_t encodeType;
    uint32_t sampleRate;
    uint32_t channels;
    Bytes whole;
    size_t frameBytes; ///< Of each input frame; 0 keeps the clip's frames.
};

class Mp4Sound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(Mp4Sound, IsRecognisedWithItsRateChannelsAndDuration)
{
    const SoundCase& sound = GetParam();
    const Clip video = VideoClip(VideoCodec::H264, 2);
    Mp4Writer writer(kPackageMov);
    // A key picture has to come first, because the writer holds the media back until one arrives.
    // One is enough, as the checks below look at the sound alone.
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    for (size_t at = 0; at < sound.whole.size(); at += sound.frameBytes) {
        const ByteView piece = Slice(ByteView(sound.whole), at, sound.frameBytes);
        ASSERT_EQ(writer.Input(AudioFrame(piece, sound.encodeType, sound.sampleRate, sound.channels)), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("mov");

    const auto stream = Probe(path, "stream=codec_name,sample_rate,channels,duration", "-select_streams a");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].at("codec_name"), sound.name);
    EXPECT_EQ(stream[0].at("sample_rate"), std::to_string(sound.sampleRate));
    EXPECT_EQ(stream[0].at("channels"), std::to_string(sound.channels));
    // Type 16 has two bytes a sample, A-law one. The first case has 32000 bytes, and 32000 / 2 / 2
    // channels / 8000 Hz is 1 s; the second has 16000 / 2 / 1 / 16000, or 0.5 s.
    const double seconds = sound.encodeType == 16 ? sound.whole.size() / 2.0 / sound.channels / sound.sampleRate
                                                  : sound.whole.size() / double(sound.channels) / sound.sampleRate;
    EXPECT_NEAR(std::stod(stream[0].at("duration")), seconds, 0.001);
    // Uncompressed samples must come back byte for byte, order and channels included. For A-law
    // the test stops at the properties and the duration.
    if (sound.encodeType == 16) {
        EXPECT_EQ(ToBytes(DecodeSound(path)), sound.whole);
    }
}

// The stereo ramp serves the mono case as well: 4000 frames are 16000 bytes, which are then read
// as 8000 samples of one channel.
INSTANTIATE_TEST_SUITE_P(Codecs, Mp4Sound,
                         ::testing::Values(SoundCase{"pcm_s16le", 16, 8000, 2, StereoPcm(8000), 640},
                                           SoundCase{"pcm_s16le", 16, 16000, 1, StereoPcm(4000), 1000},
                                           SoundCase{"pcm_alaw", 14, 8000, 2, Bytes(16000, 0xD5), 320},
                                           SoundCase{"pcm_alaw", 14, 8000, 1, Bytes(8000, 0x55), 160}));

TEST(Mp4Packet, SplitsMpegAudioAndAacInputIntoOneSampleAFrame)
{
    const Clip video = VideoClip(VideoCodec::H264, 1);
    // Layer II input is expected under the name mp3 too, so the name in the row is what ffprobe
    // says of the file and not what was fed.
    for (const auto& [codec, name, rate, type] : {std::tuple{AudioCodec::Mp3, "mp3", 44100, kPackageMp4},
                                                  {AudioCodec::Mp2, "mp3", 48000, kPackageMov},
                                                  {AudioCodec::Aac, "aac", 16000, kPackageMp4},
                                                  {AudioCodec::Mp3, "mp3", 22050, kPackageMov64}}) {
        const Clip audio = AudioClip(codec, 1, rate, 1);
        Mp4Writer writer(type);
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
        // Three frames a call, and a last call with what is left.
        for (size_t i = 0; i < audio.frames.size(); i += 3) {
            Bytes joined;
            // The bound keeps the last group within the clip: of 40 frames the last call starts at
            // 39 and carries a single one.
            for (size_t j = i; j < std::min(i + 3, audio.frames.size()); ++j)
                Append(joined, audio.frames[j].data);
            ASSERT_EQ(writer.Input(AudioFrame(joined, EncodeTypeOf(codec), uint32_t(rate), 1)), 0u);
        }
        ASSERT_EQ(writer.Finish(), 0u);
        const std::string path = writer.Save("mp4");
        EXPECT_EQ(StreamField(path, "a", "codec_name"), name);
        EXPECT_EQ(StreamField(path, "a", "sample_rate"), std::to_string(rate));
        // The count must be that of the clip's frames and not of the calls: 40 frames handed over
        // in 14 calls still have to read as 40 samples.
        EXPECT_EQ(StreamField(path, "a", "nb_read_frames"), std::to_string(audio.frames.size())) << name;
        EXPECT_FALSE(DecodeSound(path).empty());
    }
}

// A rate and whether the frames carry stamps. The two ways of timing agree at 25 pictures a second
// and part at 30, which is why both rates are run.
struct TimingCase {
    uint32_t frameRate;
    bool timestamps;
};

class Mp4Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Mp4Timing, GivesEveryPictureItsTimeAndKeyFlag)
{
    const auto [rate, timestamps] = GetParam();
    const Clip video = VideoClip(VideoCodec::H264, 1.6);
    Mp4Writer writer(kPackageMp4);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        // Timestamps step by the rounded frame time; without them the writer counts frames at the rate.
        const uint32_t step = 1000 / rate;
        // The stamps begin at 5000 and yet the expected times begin at 0, so the writer has to
        // count from the first stamp. A stamp of 0 throughout stands for having none.
        const uint32_t time = timestamps ? uint32_t(i) * step + 5000 : 0;
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1, time, rate)), 0u);
        // At 30 a second, picture 3 is expected at 99 with stamps, three steps of 33, but at 100
        // without them, from 3 * 1000 / 30. The file's times are compared with these as they
        // stand, so its picture track has to count in milliseconds.
        expected.push_back(timestamps ? uint32_t(i) * step : uint32_t(i * 1000 / rate));
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const auto packets = Probe(writer.Save("mp4"), "packet=pts,flags");
    ASSERT_EQ(packets.size(), video.frames.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].at("pts"), std::to_string(expected[i])) << i;
        EXPECT_EQ(packets[i].at("flags").starts_with('K'), video.frames[i].key) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp4Timing,
                         ::testing::Values(TimingCase{25, false}, TimingCase{30, false}, TimingCase{25, true},
                                           TimingCase{30, true}));

TEST(Mp4Packet, ShowsBPicturesInDisplayOrderWithoutTimestamps)
{
    // Without the pyramid no B picture serves as a reference for another, the simpler form of
    // reordering. Repeated headers put the parameter sets in front of each key picture.
    const Clip video = VideoClip(VideoCodec::H264, 1, "-bf 2 -x264-params repeat-headers=1:b-pyramid=0");
    Mp4Writer writer(kPackageMp4);
    size_t bPictures = 0;
    for (const ClipFrame& picture : video.frames) {
        // No timestamps are given, so the sub type is what tells the writer which pictures are
        // shown earlier than they arrive.
        const uint32_t subType = SubTypeOf(VideoCodec::H264, picture.data, picture.key);
        bPictures += subType == 2;
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, subType)), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    // Makes sure that the encoder did use B pictures; without them the order would be right
    // whatever the writer did.
    ASSERT_GT(bPictures, 5u);
    const std::string path = writer.Save("mp4");

    // Frames are listed as the decoder puts them out, in display order, so their times must rise
    // strictly. Two pictures at the same time would fail here as well.
    const auto frames = Probe(path, "frame=pts", "-select_streams v");
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(std::stol(frames[i - 1].at("pts")), std::stol(frames[i].at("pts"))) << i;
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
}

// A codec and the encoder options that make its source reorder pictures.
struct ReorderCase {
    VideoCodec codec;
    const char* options;
};

class Mp4Reordered : public ::testing::TestWithParam<ReorderCase> {};

// B pictures that other B pictures refer to come out of order twice over; their timestamps are presentation times.
TEST_P(Mp4Reordered, TimesBPicturesByTheirPresentationTimestamps)
{
    const auto [codec, options] = GetParam();
    const std::string source = MakeMedia("ts", PatternInput(4) + VideoOptions(codec, options) + "-f mpegts");
    const std::string stream = TempPath("reordered.es");
    // Pictures are read from a bare stream and their times from the transport stream it was copied
    // from. Copying keeps the packets and their order, so the two pair up by index, and the
    // assertion on the counts below guards that.
    OutputOf("ffmpeg -v error -y -i " + Quoted(source) + " -c copy -f " +
             (codec == VideoCodec::H264 ? "h264 " : "hevc ") + Quoted(stream));
    const Clip video = ReadClip(stream);
    const auto sourcePackets = Probe(source, "packet=pts_time", "-select_streams v");
    ASSERT_EQ(sourcePackets.size(), video.frames.size());

    Mp4Writer writer(kPackageMp4);
    std::vector<long> sourceTimes;
    size_t bPictures = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        const uint32_t subType = SubTypeOf(codec, picture.data, picture.key);
        bPictures += subType == 2;
        // The times are those of display while the pictures come in decoding order, so the stamps
        // handed over go up and down.
        sourceTimes.push_back(std::lround(std::stod(sourcePackets[i].at("pts_time")) * 1000));
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, EncodeTypeOf(codec), subType, uint32_t(sourceTimes.back()))),
                  0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    ASSERT_GT(bPictures, 20u);
    const std::string path = writer.Save("mp4");

    const auto packets = Probe(path, "packet=pts,dts", "-select_streams v");
    ASSERT_EQ(packets.size(), video.frames.size());
    // The file may move all pictures by one amount, which the first picture gives. If source time
    // 1480 reads 80, the shift is -1400, and a picture of 1600 must then read 200.
    const long shift = std::stol(packets[0].at("pts")) - sourceTimes[0];
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(std::stol(packets[i].at("pts")) - sourceTimes[i], shift) << i;
        if (i > 0) {
            // Decoding times have to rise strictly even where the times of display fall back.
            EXPECT_LT(std::stol(packets[i - 1].at("dts")), std::stol(packets[i].at("dts"))) << i;
        }
    }
    // Four seconds of pictures, with one picture time of 40 ms allowed either way.
    EXPECT_NEAR(std::stod(StreamField(path, "v", "duration")), 4.0, 0.04);
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(source));
}

// In both sources B pictures can refer to B pictures: x265 is told so by b-pyramid=1, and x264
// does it by default. The repeated headers give the H.265 stream its parameter sets at each key
// picture.
INSTANTIATE_TEST_SUITE_P(Codecs, Mp4Reordered,
                         ::testing::Values(ReorderCase{VideoCodec::H264, "-bf 3 -g 50"},
                                           ReorderCase{VideoCodec::H265,
                                                       "-x265-params log-level=none:bframes=3:b-pyramid=1:keyint=50:"
                                                       "open-gop=0:scenecut=0:repeat-headers=1:info=0:pools=none"}));

// Sound and pictures whose clock is set anew halfway go on where they were, all of both kept: within a clock a stamp
// of sound that comes early keeps the last one, but a clock set back is taken as the pictures take it. A 16-bit
// clock that wraps has not jumped.
TEST(Mp4Packet, KeepsAllOfTheSoundInStepWithThePicturesWhereTheSourceClockJumps)
{
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Clip audio = AudioClip(AudioCodec::Aac, 2, 44100, 1);
    // `what` only labels a failure; the other members go into the feed as they are.
    struct Case {
        const char* what;
        uint32_t clockStart;
        bool sixteenBitClock;
        int32_t jumpMs;
    };
    // In the last case the jump is 0 and the clock itself wraps: from 64500 the picture at 1040 ms
    // would be stamped 65540, which 16 bits turn into 4.
    for (const Case& c : {Case{"set back 2 s", 100000, false, -2000}, Case{"set back 30 s", 100000, false, -30000},
                          Case{"set back 65 s", 100000, false, -65000}, Case{"set on 10 s", 100000, false, 10000},
                          Case{"a 16-bit clock that wraps", 64500, true, 0}}) {
        SCOPED_TRACE(c.what);
        Mp4Writer writer(kPackageMp4);
        // Sound and pictures go through the same jump, each frame from its own source time of 1000
        // ms on, so a stamp of either is moved by the same amount.
        WriteFeed(writer, {.video = &video,
                           .audio = &audio,
                           .clockStart = c.clockStart,
                           .sixteenBitClock = c.sixteenBitClock,
                           .jumpAtMs = 1000,
                           .jumpMs = c.jumpMs});
        const std::string path = writer.Save("mp4");
        const auto pictures = Probe(path, "packet=pts", "-select_streams v");
        ASSERT_EQ(pictures.size(), video.frames.size());
        // Evenly spaced from 0 across the jump: neither a gap nor a repeated time may be left at
        // 1000 ms.
        for (size_t i = 0; i < pictures.size(); ++i)
            ASSERT_EQ(std::stol(pictures[i].at("pts")), long(i * kFrameMs)) << i;
        // The sound's stamps are whole milliseconds: its times follow them to within one.
        const auto sound = Probe(path, "packet=pts", "-select_streams a");
        ASSERT_EQ(sound.size(), audio.frames.size());
        // The sound track counts samples, 1024 to a frame. One millisecond at 44.1 kHz is 44.1
        // samples, so 45 is the tolerance for a stamp cut to whole milliseconds.
        for (size_t i = 0; i < sound.size(); ++i)
            ASSERT_NEAR(std::stol(sound[i].at("pts")), long(i * 1024), 45) << i;
    }
}

// A camera's clock set back or forth, or a recorder that restarts its times, at a key picture halfway: the file
// carries its time line on, the first picture of the new clock one picture after the last one before it, so that
// every picture keeps its place against the source's own line. Steps of just under a multiple of 65.536 s back, or
// over half of it forth, are steps a 16-bit difference reads the wrong way.
TEST(Mp4Packet, CarriesItsTimeLineOnByOnePictureWhereTheSourceClockJumps)
{
    for (const char* options : {"-bf 0 -g 25", "-bf 2 -g 25"}) {
        const std::string source =
            MakeMedia("ts", PatternInput(4) + VideoOptions(VideoCodec::H264, options) + "-f mpegts");
        const std::string stream = TempPath("jumping.h264");
        OutputOf("ffmpeg -v error -y -i " + Quoted(source) + " -c copy -f h264 " + Quoted(stream));
        const Clip video = ReadClip(stream);
        const auto sourcePackets = Probe(source, "packet=pts_time", "-select_streams v");
        ASSERT_EQ(sourcePackets.size(), video.frames.size());
        // The clock has to change at a key picture, so the search starts in the middle and goes on
        // to the next one; the assertion below fails if the second half has none.
        size_t jumpAt = video.frames.size() / 2;
        while (jumpAt < video.frames.size() && !video.frames[jumpAt].key)
            ++jumpAt;
        ASSERT_LT(jumpAt, video.frames.size());
        // Read as 16-bit differences, -65000 would pass for 536, -131000 for 72 and 40000 for
        // -25536, so small or reversed steps would hide the jump.
        for (const int32_t jumpMs : {-2000, -60000, -65000, -131000, -40000, 10000, 40000}) {
            SCOPED_TRACE(std::string(options) + ", moved by " + std::to_string(jumpMs) + " ms");
            Mp4Writer writer(kPackageMp4);
            std::vector<long> sourceTimes;
            for (size_t i = 0; i < video.frames.size(); ++i) {
                const ClipFrame& picture = video.frames[i];
                // Keeps the source's own line without the jump, since the results are measured
                // against it. The added 100000 leaves room for the steps back, and the cast below
                // takes a sum under 0 modulo 2^32.
                sourceTimes.push_back(std::lround(std::stod(sourcePackets[i].at("pts_time")) * 1000) + 100000);
                const uint32_t time = uint32_t(sourceTimes.back() + (i >= jumpAt ? jumpMs : 0));
                ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2,
                                                  SubTypeOf(VideoCodec::H264, picture.data, picture.key), time)),
                          0u);
            }
            ASSERT_EQ(writer.Finish(), 0u);
            const std::string path = writer.Save("mp4");
            const auto packets = Probe(path, "packet=pts,dts", "-select_streams v");
            ASSERT_EQ(packets.size(), video.frames.size());
            // Taken from the first picture, before the jump, and then required of those behind it
            // too. A writer that lost or added a picture time at the jump would differ from there
            // on.
            const long shift = std::stol(packets[0].at("pts")) - sourceTimes[0];
            for (size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(std::stol(packets[i].at("pts")) - sourceTimes[i], shift) << i;
                if (i > 0) {
                    // A step back in the stamps must not show in the decoding times, which keep
                    // rising over the jump.
                    ASSERT_LT(std::stol(packets[i - 1].at("dts")), std::stol(packets[i].at("dts"))) << i;
                }
            }
            EXPECT_NEAR(std::stod(StreamField(path, "v", "duration")), 4.0, 0.04);
        }
    }
}

TEST(Mp4Packet, BeginsWithTheFirstKeyFrameAndKeepsTheSoundBeforeIt)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.8);
    const Clip audio = AudioClip(AudioCodec::Aac, 0.2);
    Mp4Writer writer(kPackageMp4);
    ASSERT_EQ(writer.Input(AudioFrame(audio.frames[0].data, 26, 44100, 1)), 0u);
    // A predicted picture ahead of any key picture: the call succeeds, but the picture is dropped,
    // as the checksums at the end show.
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[1].data, 2, 1)), 0u);
    // Each chunk adds a position, so a single one means that the sound is held in memory and not
    // yet written.
    EXPECT_EQ(writer.Output().positions.size(), 1u) << "only the head";
    for (const ClipFrame& picture : video.frames)
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, picture.key ? 0 : 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("mp4");
    const auto streams = Probe(path, "stream=codec_type,nb_read_frames", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    // The second stream is the sound, with one frame: the one that came before the first key
    // picture must not be lost with the picture dropped there.
    EXPECT_EQ(streams[1].at("nb_read_frames"), "1");
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
}

// When pictures and sound begin. With `reorder` set the source gets B pictures, and its own times
// are moved so that the first one shown falls on `pictureStart`.
struct Start {
    const char* name;
    uint32_t packageType;
    uint32_t pictureStart;         ///< ms
    uint32_t soundStart;           ///< ms
    const char* reorder = nullptr; ///< x264 options for B pictures, stamped with presentation times
};

class Mp4Start : public ::testing::TestWithParam<Start> {};

// The first sound and the first picture keep their distance, whichever starts first: the later track begins
// with an empty edit, and pictures that B pictures precede are shown from the first one shown.
TEST_P(Mp4Start, FirstSoundKeepsItsPlaceAgainstThePictures)
{
    const Start& start = GetParam();
    const Clip video = start.reorder ? Clip{} : VideoClip(VideoCodec::H264, 1);
    const ReorderedClip reordered =
        start.reorder ? MakeReorderedClip(VideoCodec::H264, start.reorder) : ReorderedClip{};
    // Refers to whichever of the two clips was made; the other one is empty. Both live to the end
    // of the test, so the reference stays good.
    const Clip& pictures = start.reorder ? reordered.video : video;
    const uint32_t firstShown = start.reorder ? *std::min_element(reordered.times.begin(), reordered.times.end()) : 0;
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 1);
    Mp4Writer writer(start.packageType);
    size_t sound = 0;
    for (size_t picture = 0; picture < pictures.frames.size(); ++picture) {
        // The time of arrival, one step of 40 ms a picture in decoding order. It settles how much
        // sound goes in before the picture, and is the stamp as well unless pictures are
        // reordered.
        const uint32_t time = start.pictureStart + uint32_t(picture * 40);
        for (; sound < audio.frames.size(); ++sound) {
            const uint32_t soundTime = start.soundStart + uint32_t(sound * 1024 * 1000 / 44100);
            if (soundTime > time)
                break;
            ASSERT_EQ(writer.Input(AudioFrame(audio.frames[sound].data, 26, 44100, 1, soundTime)), 0u);
        }
        const ClipFrame& frame = pictures.frames[picture];
        // Moves the source's times so that the earliest lands on `pictureStart`: with 1400 as the
        // earliest and a start of 1200, a picture of 1480 is stamped 1280.
        const uint32_t shown = start.reorder ? start.pictureStart + reordered.times[picture] - firstShown : time;
        ASSERT_EQ(writer.Input(VideoFrame(frame.data, 2, SubTypeOf(VideoCodec::H264, frame.data, frame.key), shown)),
                  0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save(start.packageType == kPackageMov ? "mov" : "mp4");
    // Positive when the sound starts first: 1200 and 1000 give 0.2 s, while 1000 and 1080 give
    // -0.08 s. The conversion to double comes before the subtraction, which would wrap for the
    // second pair if left unsigned.
    const double lead = (double(start.pictureStart) - start.soundStart) / 1000;
    const std::vector<std::string> expected = PictureChecksums(start.reorder ? reordered.source : video.path);
    EXPECT_EQ(PictureChecksums(path), expected);
    EXPECT_NEAR(SoundLead(path), lead, 0.002);
    // A second reader with its own handling of edit lists, which has to find the same pictures and
    // the same distance between the two tracks.
    const GstReading gst = GstDecode(path, "qtdemux", false, true);
    EXPECT_EQ(gst.pictures, expected);
    // Both values are optional and are taken out on the next line, so a reading without sound or
    // pictures must end the test here.
    ASSERT_TRUE(gst.firstPicture && gst.firstSound);
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, lead, 0.002);
}

// The case's name becomes part of the test's name, where googletest takes letters, digits and
// underscores, so a name here must not contain spaces.
INSTANTIATE_TEST_SUITE_P(Starts, Mp4Start,
                         ::testing::Values(Start{"SoundFirst", kPackageMp4, 1200, 1000},
                                           Start{"SoundFirstMov", kPackageMov, 1200, 1000},
                                           Start{"PicturesFirst", kPackageMp4, 1000, 1080},
                                           Start{"SoundFirstBeforeReordered", kPackageMp4, 1200, 1000, "-bf 3 -g 25"}),
                         [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

TEST(Mp4Packet, RefusesWhatItCannotCarry)
{
    Mp4Writer writer(kPackageMp4);
    const uint8_t byte = 0;
    WTFrameInfo frame = VideoFrame({&byte, 1}, 5, 0);
    EXPECT_EQ(writer.Input(frame), 5u) << "an encode type without a sample entry";
    frame = AudioFrame({&byte, 1}, 22, 8000, 1);
    EXPECT_EQ(writer.Input(frame), 5u);
    // The same record answered 5 a moment ago for its encode type; empty, it answers 3, so the
    // length is checked before the type.
    frame.length = 0;
    EXPECT_EQ(writer.Input(frame), 3u);

    const void* entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(WT_GetPacketCapacity(writer.Handle(), 0, &entries, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(WT_GetPacketCapacity(writer.Handle(), 2, &entries, &count), 3u);
}

TEST(Mp4Packet, PutsTheMovieBoxIntoReservedSpaceWhenItFits)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.8);
    for (uint32_t type : {kPackageMp4, kPackageMp4NoSeek, kPackageMov64}) {
        // The 4000 bytes have to hold the whole movie box, which they do for a short clip without
        // sound. A longer clip could outgrow them, and the order of the boxes below would change.
        Mp4Writer writer(type, 4000);
        WriteFeed(writer, {.video = &video});
        const Bytes& file = writer.Output().file;
        const std::vector<std::string> boxes = TopLevelBoxes(file);
        // At least four boxes, so that the first three can be compared without running past the
        // list and the media still follows them.
        ASSERT_GE(boxes.size(), 4u);
        EXPECT_THAT(std::vector(boxes.begin(), boxes.begin() + 3), ElementsAre("ftyp", "free", "moov")) << type;
        EXPECT_EQ(boxes.back(), "mdat") << "the file ends with the last sample";
        EXPECT_EQ(PictureChecksums(writer.Save("mp4")), PictureChecksums(video.path));
    }
    // Without reserved space the forward-only form never goes back.
    Mp4Writer writer(kPackageMp4NoSeek);
    WriteFeed(writer, {.video = &video});
    const auto& positions = writer.Output().positions;
    // Offsets in the order of writing must not fall, which means that the output could go to
    // something that cannot seek back.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(TopLevelBoxes(writer.Output().file).back(), "moov");
    EXPECT_EQ(PictureChecksums(writer.Save("mp4")), PictureChecksums(video.path));
}

// Feeds two writers alike and takes a backup from one of them halfway. The cut file completed with
// it must play its half, and both finished files must be equal.
TEST(Mp4Packet, BackupCompletesAFileCutInMidRunAndChangesNothing)
{
    struct Case {
        uint32_t packageType;
        uint32_t reserved;
        const char* extension;
    };
    // All five package types without reserved space, then two of them with 8192 bytes kept free
    // for the movie box.
    const Case cases[] = {{kPackageMp4, 0, "mp4"},         {kPackageMov, 0, "mov"},       {kPackageMp464, 0, "mp4"},
                          {kPackageMov64, 0, "mov"},       {kPackageMp4NoSeek, 0, "mp4"}, {kPackageMp4, 8192, "mp4"},
                          {kPackageMp4NoSeek, 8192, "mp4"}};
    const Clip video = VideoClip(VideoCodec::H264, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2);
    const std::vector<std::string> all = PictureChecksums(video.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageType) + " with " + std::to_string(c.reserved) + " reserved");
        Mp4Writer writer(c.packageType, c.reserved), untouched(c.packageType, c.reserved);
        const size_t half = video.frames.size() / 2;
        for (size_t i = 0; i < video.frames.size(); ++i) {
            // Taken before picture `half` goes in, so the cut file holds the pictures 0 to half -
            // 1 and the sound given with them.
            if (i == half) {
                WTBackupInfo backup{};
                backup.size = sizeof backup;
                const uint32_t length = WT_GetBackup(writer.Handle(), &backup);
                ASSERT_GT(length, 0u);
                ASSERT_EQ(length, backup.length);
                // Works on a copy of the output, so neither the backup nor the patched media size
                // reaches the file that the writer goes on with.
                const Bytes cut = CompleteWithBackup(writer.Output().file, backup, c.packageType != kPackageMp4NoSeek);
                const std::string path = TempFile(std::string("cut.") + c.extension, cut);
                // Exactly the first half of the source's checksums: one picture fewer or one
                // damaged at the cut would fail.
                EXPECT_EQ(PictureChecksums(path), std::vector(all.begin(), all.begin() + ptrdiff_t(half)));
                EXPECT_EQ(StreamField(path, "a", "codec_name"), "aac");
            }
            // Both writers get the same frames in the same order, so a difference between their
            // files can be laid to the backup.
            for (Mp4Writer* w : {&writer, &untouched}) {
                ASSERT_EQ(w->Input(VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1)), 0u);
                if (i < audio.frames.size()) {
                    ASSERT_EQ(w->Input(AudioFrame(audio.frames[i].data, 26, 44100, 1)), 0u);
                }
            }
        }
        ASSERT_EQ(writer.Finish(), 0u);
        ASSERT_EQ(untouched.Finish(), 0u);
        EXPECT_TRUE(writer.Output().file == untouched.Output().file) << "the backup changed the file";
        EXPECT_EQ(PictureChecksums(writer.Save(c.extension)), all);
    }
}

TEST(Mp4Packet, IgnoresTimestampsOnRequestAndClearsThemInTheRecord)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    Mp4Writer writer(kPackageMp4);
    const char key[] = "wt_mp4_timestamp_framerate";
    // The length passed is that of the array, closing zero included.
    ASSERT_EQ(WT_SetParam(writer.Handle(), 0, key, sizeof key), 0u);
    for (size_t i = 0; i < video.frames.size(); ++i) {
        // Stamps 100 ms apart and starting at 7, unlike the 40 ms of the rate, so that a stamp
        // that was used after all would show in the last picture's time.
        WTFrameInfo frame = VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1, uint32_t(i * 100 + 7));
        ASSERT_EQ(writer.Input(frame), 0u);
        // The writer changes the caller's own record, through the pointer that Input passes on.
        // The braces give the comparison a copy of the field and not a reference to it.
        EXPECT_EQ(uint32_t{frame.timestamp}, 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const auto packets = Probe(writer.Save("mp4"), "packet=pts");
    ASSERT_EQ(packets.size(), video.frames.size());
    EXPECT_EQ(packets.back().at("pts"), std::to_string((video.frames.size() - 1) * kFrameMs));
}

/// The 16.16 width in the video track's header.
uint32_t TrackHeaderWidth(ByteView file)
{
    const size_t tkhd = FindBytes(file, "tkhd");
    // The search finds the type, 4 bytes into the box. With 32-bit times the width lies 84 bytes
    // from the box's start, behind 48 bytes of head, IDs and times and the 36-byte matrix. The
    // first header in the file is the picture track's.
    return tkhd == kNotFound ? 0 : LoadU32BE(&file[tkhd - 4 + 84]);
}

TEST(Mp4Packet, CarriesRotationAspectRatioAndCreationTimeIntoTheHeaders)
{
    // 5:3 has no row in the table of aspect ratios, so the stream gives it explicitly.
    const Clip video = VideoClip(VideoCodec::H264, 0.4, "-vf setsar=5/3");
    Mp4Writer writer(kPackageMp4);
    for (const ClipFrame& picture : video.frames) {
        WTFrameInfo frame = VideoFrame(picture.data, 2, picture.key ? 0 : 1);
        frame.rotation = 90;
        frame.time = 1700000000; // 2023-11-14 22:13:20 UTC
        ASSERT_EQ(writer.Input(frame), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("mp4");

    const auto side = Probe(path, "stream_side_data=rotation");
    ASSERT_FALSE(side.empty());
    // ffprobe gives the angle counterclockwise, so a turn of 90 degrees clockwise reads as -90.
    EXPECT_EQ(side[0].at("rotation"), "-90");
    EXPECT_EQ(Probe(path, "format_tags=creation_time")[0].at("tag:creation_time"), "2023-11-14T22:13:20.000000Z");
    // The whole part and the remainder are brought to 16.16 separately. A width of 100 would give
    // 500 / 3 = 166 with 2 left over: 166 * 65536 plus 131072 / 3 = 43690.
    EXPECT_EQ(TrackHeaderWidth(writer.Output().file), (kClipWidth * 5 / 3 << 16) + (kClipWidth * 5 % 3 << 16) / 3);
}

TEST(Mp4Packet, WidensTheTrackByTheAspectRatioOfEachCodec)
{
    struct Case {
        VideoCodec codec;
        uint32_t encodeType;
        uint32_t horizontal, vertical; ///< The ratio set on the source.
        bool widened;
    };
    // H.264 and H.265 count only a ratio that their SPS spells out (5:3 has no row in their table); MPEG-4 also
    // one from its table.
    const Case cases[] = {
        {VideoCodec::H264, 2, 5, 3, true},   {VideoCodec::H264, 2, 4, 3, false},   {VideoCodec::H265, 12, 5, 3, true},
        {VideoCodec::H265, 12, 4, 3, false}, {VideoCodec::Mpeg4, 1, 12, 11, true}, {VideoCodec::Mpeg4, 1, 5, 3, true},
        {VideoCodec::Mpeg2, 9, 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encodeType) + " at " + std::to_string(c.horizontal) + ":" +
                     std::to_string(c.vertical));
        const Clip video =
            VideoClip(c.codec, 0.2, "-vf setsar=" + std::to_string(c.horizontal) + "/" + std::to_string(c.vertical));
        Mp4Writer writer(kPackageMp4);
        // One key picture is enough, as its headers carry the ratio that the track header is made
        // from.
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, c.encodeType, 0)), 0u);
        ASSERT_EQ(writer.Finish(), 0u);
        // Multiplied and shifted in 64 bits before the division, so the fraction is cut once, at
        // the last of the 16 bits.
        const uint64_t scaled = (uint64_t(kClipWidth) * c.horizontal << 16) / c.vertical;
        EXPECT_EQ(TrackHeaderWidth(writer.Output().file), c.widened ? scaled : kClipWidth << 16);
    }
}

TEST(Mp4Packet, KeepsThreeSoundTracksApartAndOfEqualLength)
{
    const Clip video = VideoClip(VideoCodec::H264, 1);
    const Clip audio = AudioClip(AudioCodec::Aac, 1, 16000, 1);
    // With stamps and without them, since the tracks take their times in two different ways and
    // have to come out equally long in both.
    for (bool timestamps : {true, false}) {
        Mp4Writer writer(kPackageMov);
        WriteFeed(writer,
                  {.video = &video, .audio = &audio, .sampleRate = 16000, .timestamps = timestamps, .audioTracks = 3});
        const auto streams = Probe(writer.Save("mov"), "stream=id,codec_name,duration,nb_read_frames",
                                   "-count_frames -select_streams a");
        ASSERT_EQ(streams.size(), 3u);
        // A set drops equal entries, so three remaining IDs mean that no two tracks share one.
        std::set<std::string> ids;
        for (const ProbeRow& stream : streams) {
            ids.insert(stream.at("id"));
            EXPECT_EQ(stream.at("codec_name"), "aac");
            EXPECT_EQ(stream.at("duration"), streams[0].at("duration"));
            EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(audio.frames.size()));
        }
        EXPECT_EQ(ids.size(), 3u);
    }
}

TEST(Mp4Packet, DropsSoundOfAnotherCodecOrAnUnknownTrack)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 0.2, 16000, 1);
    Mp4Writer writer(kPackageMp4);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    for (const ClipFrame& sound : audio.frames) {
        WTFrameInfo frame = AudioFrame(sound.data, 26, 16000, 1);
        // Two tracks are announced, so the indexes 0 and 1 exist. The first call fills track 0,
        // and nothing in this test is sent to track 1.
        frame.audioTracks = 2;
        ASSERT_EQ(writer.Input(frame), 0u);
        // One past the last announced track. The frame is dropped, yet the answer is 0, so a
        // caller cannot tell from it.
        frame.audioTrackIndex = 2;
        ASSERT_EQ(writer.Input(frame), 0u);
        const uint8_t shortFrame[3] = {0xFF, 0xF1, 0x50};
        // Track 0 already carries type 26, and this sends it type 31. It is dropped without an
        // error too; the frame count at the end shows that it added no sample.
        WTFrameInfo other = AudioFrame(shortFrame, 31, 16000, 1);
        other.audioTracks = 2;
        ASSERT_EQ(writer.Input(other), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const auto streams =
        Probe(writer.Save("mp4"), "stream=codec_name,nb_read_frames", "-count_frames -select_streams a");
    // The second track was announced but got no sound, so it must not appear as an empty stream.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(audio.frames.size()));
}

TEST(Mp4Packet, TakesAtMostTwentySoundTracks)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 0.2, 16000, 1);
    // The limit and one more. Beyond it the sound is not cut down to twenty tracks: the file has
    // none at all, although every input is answered with 0.
    for (uint32_t tracks : {20u, 21u}) {
        Mp4Writer writer(kPackageMp4);
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
        for (uint32_t track = 0; track < tracks; ++track) {
            WTFrameInfo frame = AudioFrame(audio.frames[0].data, 26, 16000, 1);
            frame.audioTracks = uint8_t(tracks);
            frame.audioTrackIndex = uint8_t(track);
            ASSERT_EQ(writer.Input(frame), 0u);
        }
        ASSERT_EQ(writer.Finish(), 0u);
        const auto streams = Probe(writer.Save("mp4"), "stream=id", "-select_streams a");
        EXPECT_EQ(streams.size(), tracks == 20 ? 20u : 0u);
        if (!streams.empty()) {
            EXPECT_EQ(streams.back().at("id"), "0x15") << "track IDs 2 to 21 after the picture's 1";
        }
    }
}

TEST(Mp4Packet, KeepsExtensionDataInTheMediaWithoutATrack)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    const Bytes extension(300, 0x7E);
    Mp4Writer writer(kPackageMp4NoSeek);
    for (const ClipFrame& picture : video.frames) {
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, picture.key ? 0 : 1)), 0u);
        // Built as a picture record and then turned into type 3; the encode type and sub type stay
        // 0.
        WTFrameInfo frame = VideoFrame(extension, 0, 0);
        frame.frameType = 3;
        ASSERT_EQ(writer.Input(frame), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("mp4");
    // The picture track must be the only one, although as many pieces of extension data as
    // pictures were written between them.
    EXPECT_EQ(Probe(path, "stream=codec_type").size(), 1u);
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    // The bytes must stand in the file in one unbroken run of 300, so they were stored as given.
    EXPECT_NE(FindBytes(writer.Output().file, extension), kNotFound);
}

/// Joins the pieces of a chunk into the kept file as a file would, or refuses them when the output says so.
int KeepPieces(const WTOutputPiece* pieces, uint32_t count, uint64_t offset, void* user)
{
    auto& output = *static_cast<Mp4Output*>(user);
    // Refuses before anything is recorded, so that the file and the positions look as if the
    // pieces had not been offered.
    if (output.refusePieces)
        return -1;
    // One position for the whole chunk and not one a piece, as KeepOutput records it, or the two
    // ways of writing could not be compared.
    output.positions.push_back(offset);
    ++output.pieceChunks;
    for (uint32_t i = 0; i < count; ++i) {
        if (output.file.size() < offset + pieces[i].length)
            output.file.resize(offset + pieces[i].length);
        std::copy(pieces[i].data, pieces[i].data + pieces[i].length, output.file.begin() + ptrdiff_t(offset));
        // Pieces lie end to end: 4 bytes at 1000 are followed by the next piece at 1004.
        offset += pieces[i].length;
    }
    return 0;
}

/// The clip's pictures, every third one with zeros behind its last unit and the next with bytes in front of its
/// first start code: both belong to no unit, and a sample leaves them out.
std::vector<Bytes> PaddedFrames(const Clip& video)
{
    std::vector<Bytes> frames;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        Bytes frame = video.frames[i].data;
        // Pictures 1, 4, 7 and so on get the zeros, 2, 5, 8 the bytes in front, and 0, 3, 6 stay
        // as they are, so the first key picture is unchanged.
        if (i % 3 == 1)
            frame.insert(frame.end(), {0, 0, 0});
        if (i % 3 == 2)
            frame.insert(frame.begin(), {0x5A, 0});
        frames.push_back(std::move(frame));
    }
    return frames;
}

// H.264 and H.265 samples handed over as pieces, each unit behind its length, make the same file at the same
// positions as whole chunks; an output that refuses them gets the whole chunks after all. Some frames carry bytes
// in front of their first start code or zeros behind their last unit, which the sample leaves out.
TEST(Mp4Packet, SamplesInPiecesMakeTheFileOfWholeChunks)
{
    const Clip aac = AudioClip(AudioCodec::Aac, 0.6);
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
        const Clip video = VideoClip(codec, 0.6);
        const std::vector<Bytes> frames = PaddedFrames(video);
        for (const uint32_t type : {kPackageMp4, kPackageMp4NoSeek}) {
            // Pieces: 0 not offered, 1 taken, 2 refused.
            const auto write = [&](int pieces) {
                // The lambda returns a value, so it uses EXPECT throughout; googletest's ASSERT
                // needs a function returning void.
                Mp4Writer writer(type);
                if (pieces != 0) {
                    // Set after the constructor has written the head, which therefore goes through
                    // KeepOutput as a whole chunk in all three ways.
                    EXPECT_EQ(WT_SetOutputPieces(writer.Handle(), KeepPieces), 0u);
                }
                writer.Output().refusePieces = pieces == 2;
                for (size_t i = 0; i < frames.size(); ++i) {
                    // Read from the clip's own picture and not from the padded one, so the padding
                    // cannot influence the sub type.
                    const uint32_t subType = SubTypeOf(codec, video.frames[i].data, video.frames[i].key);
                    WTFrameInfo frame = VideoFrame(frames[i], EncodeTypeOf(codec), subType, uint32_t(i) * 40);
                    frame.time = 1700000000; // the creation time, else the clock's
                    EXPECT_EQ(writer.Input(frame), 0u);
                    if (i < aac.frames.size()) {
                        EXPECT_EQ(writer.Input(AudioFrame(aac.frames[i].data, 26, 44100, 1, uint32_t(i) * 23)), 0u);
                    }
                }
                EXPECT_EQ(writer.Finish(), 0u);
                // One chunk in pieces for each picture; the sound frames arrive as whole chunks.
                // Refused pieces are not counted.
                EXPECT_EQ(writer.Output().pieceChunks, pieces == 1 ? frames.size() : 0u);
                if (pieces == 0) {
                    // Decoded for whole chunks alone, as the other two files are compared with
                    // this one byte for byte.
                    EXPECT_EQ(PictureChecksums(writer.Save("mp4")), PictureChecksums(video.path));
                }
                return std::pair{writer.Output().file, writer.Output().positions};
            };
            const auto whole = write(0);

            // Compares the bytes and the order of positions together, so the same file written by
            // other steps would fail.
            EXPECT_EQ(write(1), whole) << "package type " << type;
            EXPECT_EQ(write(2), whole) << "package type " << type;
        }
    }
}

/// The unit starts of an Annex-B frame as a reader hands them over.
std::vector<WTUnitStart> UnitStartsOf(ByteView frame)
{
    std::vector<WTUnitStart> starts;
    // The offset is that of the start code itself and not of the unit behind it; the code's length
    // says how far to go on to the unit.
    for (const auto& [offset, codeLength] : StartCodesOf(frame))
        starts.push_back({offset, codeLength});
    return starts;
}

TEST(Mp4Packet, TakesTheReadersUnitStartsAndIgnoresATableThatDoesNotFit)
{
    // Spoils the table of a frame; an empty result leaves the frame without one.
    using Spoil = void (*)(std::vector<WTUnitStart>&, size_t frameSize);
    // The lambdas capture nothing and so turn into this plain pointer, which also settles their
    // `auto` parameters. In a frame with a single unit the swap changes nothing; the table then
    // still fits and the file is the same.
    const struct {
        const char* name;
        Spoil spoil;
    } wrongTables[] = {
        {"offset past the end", [](auto& t, size_t size) { t.back().offset = uint32_t(size + 8); }},
        {"code cut by the end", [](auto& t, size_t size) { t.back().offset = uint32_t(size - 2); }},
        {"not at a start code", [](auto& t, size_t) { t.back().offset += 1; }},
        {"code longer than it is", [](auto& t, size_t) { t.front().codeLength += 1; }},
        {"no such code length", [](auto& t, size_t) { t.front().codeLength = 2; }},
        {"out of order", [](auto& t, size_t) { std::swap(t.front(), t.back()); }},
        {"the same code twice", [](auto& t, size_t) { t.push_back(t.back()); }},
    };
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
        const Clip video = VideoClip(codec, 0.4);
        const std::vector<Bytes> frames = PaddedFrames(video);
        enum class Table { None, Found, FirstOnly };
        const auto write = [&](Table table, Spoil spoil = nullptr) {
            Mp4Writer writer(kPackageMp4);
            for (size_t i = 0; i < frames.size(); ++i) {
                std::vector<WTUnitStart> starts = UnitStartsOf(frames[i]);
                // Keeps the entry of the first start code, so the later codes count as part of the
                // first unit.
                if (table == Table::FirstOnly)
                    starts.resize(1);
                if (spoil)
                    spoil(starts, frames[i].size());
                // Taken from the unpadded picture, while the unit table above belongs to the
                // padded frame that is handed over.
                const uint32_t subType = SubTypeOf(codec, video.frames[i].data, video.frames[i].key);
                WTFrameInfo frame = VideoFrame(frames[i], EncodeTypeOf(codec), subType, uint32_t(i) * 40);
                frame.time = 1700000000; // the creation time, else the clock's
                if (table != Table::None) {
                    // The record points into `starts`, which lives until the end of this turn of
                    // the loop and so through the call to Input.
                    frame.units = starts.data();
                    frame.unitCount = uint32_t(starts.size());
                }
                EXPECT_EQ(writer.Input(frame), 0u);
            }
            EXPECT_EQ(writer.Finish(), 0u);
            return writer.Output().file;
        };
        // The reference, for which the writer looks for the start codes itself. A table that does
        // not fit must lead to this same file, and so must a correct one.
        const Bytes scanned = write(Table::None);
        EXPECT_TRUE(write(Table::Found) == scanned);
        for (const auto& wrong : wrongTables)
            EXPECT_TRUE(write(Table::Found, wrong.spoil) == scanned) << wrong.name;
        // A table that fits is believed: naming the first start code alone makes each frame one unit.
        EXPECT_FALSE(write(Table::FirstOnly) == scanned);
    }
}

TEST(Mp4Packet, WritesAFileFromDamagedFramesOfEveryCodec)
{
    const Clip h264 = VideoClip(VideoCodec::H264, 0.2), h265 = VideoClip(VideoCodec::H265, 0.2);
    const Clip mpeg4 = VideoClip(VideoCodec::Mpeg4, 0.2), aac = AudioClip(AudioCodec::Aac, 0.2);
    const Clip mp3 = AudioClip(AudioCodec::Mp3, 0.2);
    // Odd seeds write MOV and even ones the forward-only form, so both kinds of output meet six of
    // the twelve seeds.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (const auto& [video, type] : {std::pair{&h264, 2u}, {&h265, 12u}, {&mpeg4, 1u}}) {
            Mp4Writer writer(seed % 2 ? kPackageMov : kPackageMp4NoSeek);
            // Asks for an answer of 0 to every damaged piece and for a file that still closes, not
            // for pictures that decode. The first frame's pieces go in with sub type 0 so that the
            // file can begin; the later ones take 0, 1 or 2 from the seed.
            for (size_t i = 0; i < video->frames.size(); ++i) {
                // Each damaged frame in an allocation of its own, so that the sanitizer sees a read past it.
                for (const Bytes& piece : Pieces(Damaged(video->frames[i].data, seed + uint32_t(i)), 97))
                    EXPECT_EQ(writer.Input(VideoFrame(piece, type, i == 0 ? 0 : seed % 3)), 0u);
                // Both codecs go to the same sound track, so the writer also meets a change of
                // codec in the middle of damaged input.
                for (const Clip* sound : {&aac, &mp3}) {
                    if (i >= sound->frames.size())
                        continue;
                    for (const Bytes& piece : Pieces(Damaged(sound->frames[i].data, seed), 61))
                        EXPECT_EQ(writer.Input(AudioFrame(piece, sound == &aac ? 26 : 31, 44100, 1)), 0u);
                }
            }
            EXPECT_EQ(writer.Finish(), 0u);
            // No space was reserved, so the movie box has to stand last. The walk over the boxes
            // gets there only if the sizes in front of it are right.
            EXPECT_EQ(TopLevelBoxes(writer.Output().file).back(), "moov");
        }
    }
}

} // namespace
} // namespace Korvel::Wrapton::Testing
