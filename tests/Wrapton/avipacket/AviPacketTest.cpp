#include "../mp4/Mp4Output.h"

#include "avipacket/AviPacket.h"

#include "support/Ffmpeg.h"
#include "support/Gstreamer.h"
#include "support/Input.h"

#include "common/Scan.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

/// The payloads of every chunk with `id` in a file's first "movi" list, in order, with their idx1 flags.
struct Chunk {
    Bytes payload;
    uint32_t flags = 0;
};

std::vector<Chunk> ChunksOf(ByteView file, const char* id)
{
    std::vector<Chunk> chunks;
    // "idx1" follows the movi list, whose size counts from its "movi" fourcc at 4124.
    const size_t index = 4124 + LoadU32LE(&file[4120]);
    if (index + 8 > file.size() || std::memcmp(&file[index], "idx1", 4) != 0)
        return chunks;
    const uint32_t entries = LoadU32LE(&file[index + 4]) / 16;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = &file[index + 8 + 16 * i];
        if (std::memcmp(entry, id, 4) != 0)
            continue;
        const size_t at = 4124 + LoadU32LE(entry + 8);
        const uint32_t size = LoadU32LE(entry + 12);
        EXPECT_EQ(std::memcmp(&file[at], id, 4), 0);
        EXPECT_EQ(LoadU32LE(&file[at + 4]), size);
        chunks.push_back(
            {Bytes(file.begin() + ptrdiff_t(at + 8), file.begin() + ptrdiff_t(at + 8 + size)), LoadU32LE(entry + 4)});
    }
    return chunks;
}

/// ffprobe gives the raw Motion JPEG packets the positions of its read blocks: cut the pictures at their end markers.
Clip CutJpegPictures(Clip clip)
{
    const Bytes whole = clip.Whole();
    clip.frames.clear();
    for (size_t start = 0; start < whole.size();) {
        const size_t end = FindBytes(whole, "\xFF\xD9", start);
        const size_t next = end == kNotFound ? whole.size() : end + 2;
        clip.frames.push_back({Bytes(whole.begin() + ptrdiff_t(start), whole.begin() + ptrdiff_t(next)), true});
        start = next;
    }
    return clip;
}

struct CodecCase {
    VideoCodec codec;
    uint32_t encodeType;
    const char* name;
};

class AviVideo : public ::testing::TestWithParam<CodecCase> {};

TEST_P(AviVideo, DecodesToTheSourcePicturesWithEveryAacFrame)
{
    const CodecCase& param = GetParam();
    Clip video = VideoClip(param.codec, 1.2);
    if (param.codec == VideoCodec::Jpeg)
        video = CutJpegPictures(std::move(video));
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(kPackageAvi);
    size_t audioAt = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        const uint32_t subType =
            param.codec == VideoCodec::Jpeg ? 8 : SubTypeOf(param.codec, picture.data, picture.key);
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, param.encodeType, subType)), 0u);
        // Two ADTS frames in each call.
        for (int n = 0; n < 2 && audioAt + 1 < audio.frames.size(); ++n, audioAt += 2) {
            Bytes pair = audio.frames[audioAt].data;
            pair.insert(pair.end(), audio.frames[audioAt + 1].data.begin(), audio.frames[audioAt + 1].data.end());
            ASSERT_EQ(writer.Input(AudioFrame(pair, 26, 44100, 2)), 0u);
        }
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");

    const auto streams =
        Probe(path, "stream=codec_name,width,height,nb_read_frames,sample_rate,channels", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), param.name);
    EXPECT_EQ(streams[0].at("width"), std::to_string(kClipWidth));
    EXPECT_EQ(streams[0].at("height"), std::to_string(kClipHeight));
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    EXPECT_EQ(streams[1].at("channels"), "2");
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(audioAt));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));

    // Key frames, and only they, are flagged; AAC chunks are the frames without their ADTS headers.
    const auto pictures = ChunksOf(writer.Output().file, "00dc");
    ASSERT_EQ(pictures.size(), video.frames.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].flags == 0x10, video.frames[i].key || param.codec == VideoCodec::Jpeg) << i;
    const auto sounds = ChunksOf(writer.Output().file, "01wb");
    ASSERT_EQ(sounds.size(), audioAt);
    EXPECT_EQ(sounds[3].payload, Bytes(audio.frames[3].data.begin() + 7, audio.frames[3].data.end()));
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviVideo,
                         ::testing::Values(CodecCase{VideoCodec::H264, 2, "h264"},
                                           CodecCase{VideoCodec::H265, 12, "hevc"},
                                           CodecCase{VideoCodec::Mpeg4, 1, "mpeg4"},
                                           CodecCase{VideoCodec::Jpeg, 3, "mjpeg"}));

struct SoundCase {
    uint32_t encodeType;
    uint32_t channels;
    uint32_t bits;
    const char* name;
};

class AviSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(AviSound, ComesBackByteForByteWithItsRateAndChannels)
{
    const SoundCase& sound = GetParam();
    Bytes samples(8000 * sound.channels * sound.bits / 8);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 7 + i / 251);
    const Clip video = VideoClip(VideoCodec::H264, 1);
    Mp4Writer writer(kPackageAvi);
    const size_t piece = 800 * sound.channels * sound.bits / 8 + 1; // odd chunks get a pad byte
    for (size_t at = 0, i = 0; at < samples.size(); at += piece, ++i) {
        const ClipFrame& picture = video.frames[i % video.frames.size()];
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, i == 0 ? 0 : 1)), 0u);
        ASSERT_EQ(writer.Input(AudioFrame(Slice(ByteView(samples), at, piece), sound.encodeType, 8000, sound.channels,
                                          0, sound.bits)),
                  0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");

    const auto stream = Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].at("codec_name"), sound.name);
    EXPECT_EQ(stream[0].at("sample_rate"), "8000");
    EXPECT_EQ(stream[0].at("channels"), std::to_string(sound.channels));
    const Bytes back = OutputOf("ffmpeg -v error -i " + Quoted(path) + " -map 0:a -c copy -f data -");
    EXPECT_EQ(back, samples);
    // Whole samples of every channel, and the bytes of a second of them.
    const size_t format = 12 + 76 + 1156 + 12 + 64;
    const uint32_t blockAlign = sound.channels * sound.bits / 8;
    EXPECT_EQ(LoadU16LE(&writer.Output().file[format + 20]), blockAlign);
    EXPECT_EQ(LoadU32LE(&writer.Output().file[format + 16]), blockAlign * 8000);
}

INSTANTIATE_TEST_SUITE_P(Formats, AviSound,
                         ::testing::Values(SoundCase{16, 1, 16, "pcm_s16le"}, SoundCase{16, 2, 16, "pcm_s16le"},
                                           SoundCase{14, 1, 8, "pcm_alaw"}, SoundCase{22, 2, 8, "pcm_mulaw"}));

struct AviArrival {
    Arrival arrival;
    size_t emptyFrames; ///< The sound's lead in whole frames, the nearest
};

class AviTiming : public ::testing::TestWithParam<AviArrival> {};

// Each stream of an AVI is timed by counting its chunks from 0: sound that leads the first picture is written ahead
// of it, every frame of it, and empty video chunks hold the pictures back by as long, to the nearest frame.
TEST_P(AviTiming, SoundThatLeadsThePicturesIsKeptAndKeepsItsPlace)
{
    const AviArrival& param = GetParam();
    Mp4Writer writer(kPackageAvi);
    const Arrived fed = FeedArrival(writer, param.arrival);
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");
    const double lead = double(param.emptyFrames) / kClipFrameRate;

    const auto streams = Probe(path, "stream=codec_name,nb_read_frames", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(fed.video.frames.size()));
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(fed.sounds));
    EXPECT_NEAR(SoundLead(path), lead, 0.002);
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(fed.video.path));
    const GstReading gst = GstDecode(path, "avidemux", false, true);
    EXPECT_EQ(gst.pictures, PictureChecksums(fed.video.path));
    ASSERT_TRUE(gst.firstPicture && gst.firstSound);
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, lead, 0.002);

    const auto pictures = ChunksOf(writer.Output().file, "00dc");
    ASSERT_EQ(pictures.size(), fed.video.frames.size() + param.emptyFrames);
    for (size_t i = 0; i < param.emptyFrames; ++i) {
        EXPECT_TRUE(pictures[i].payload.empty()) << i;
        EXPECT_EQ(pictures[i].flags, 0u) << i;
    }
    EXPECT_EQ(pictures[param.emptyFrames].flags, 0x10u);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, AviTiming,
    ::testing::Values(AviArrival{{"SoundFirst", kPackageAvi, 1200, 1000, 0}, 5},
                      // Sound bundled in long packets arrives after the pictures that it leads, by less than a frame.
                      AviArrival{{"SoundLeadsButArrivesLate", kPackageAvi, 1023, 1000, 300}, 1},
                      AviArrival{{"Together", kPackageAvi, 1000, 1000, 0}, 0}),
    [](const ::testing::TestParamInfo<AviArrival>& info) { return std::string(info.param.arrival.name); });

class AviReordered : public ::testing::TestWithParam<uint32_t> {};

// Readers take the chunks' times for decoding times and show a picture that B pictures precede as many frames later
// (ffmpeg does so with its own file): ffmpeg shows the first picture where the source shows it against the tone,
// whether the sound leads it by more than that delay or by less, and both readers decode every picture.
TEST_P(AviReordered, TheToneIsHeardWhereTheSourceHasItAgainstThePicturesShown)
{
    Mp4Writer writer(kPackageAvi);
    const ArrivedReordered fed = FeedReordered(writer, GetParam());
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");
    EXPECT_NEAR(HeardSoundLead(path), fed.heardLead, 0.02);
    const std::vector<std::string> pictures = PictureChecksums(fed.clip.video.path);
    EXPECT_EQ(PictureChecksums(path), pictures);
    EXPECT_EQ(GstDecode(path, "avidemux").pictures, pictures);
}

INSTANTIATE_TEST_SUITE_P(SoundLeads, AviReordered, ::testing::Values(0u, 200u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "By" + std::to_string(info.param) + "ms";
                         });

/// Seconds into a mono 16 kHz decoding where the tone is first heard.
double ToneOnset(const Pcm& sound)
{
    const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t sample) { return std::abs(sample) > 1000; });
    return double(loud - sound.begin()) / 16000;
}

// Sound that begins after the first picture is timed, as AAC in AVI is, by its chunks from the start of the file:
// it begins behind frames of silence as long as its distance from the pictures, to within half a frame, and both
// readers hear the tone there.
TEST(AviPacket, SoundThatStartsAfterThePicturesBeginsBehindSilence)
{
    Mp4Writer writer(kPackageAvi);
    const Arrived fed = FeedArrival(writer, Arrival{"SoundLate", kPackageAvi, 1000, 1200, 0});
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");
    const double sourceOnset =
        ToneOnset(DecodeSound(AudioClip(AudioCodec::Aac, 1.6, 44100, 2).path, "", "-ac 1 -ar 16000"));

    const size_t silentFrames = (200 * 44100 + 512000) / 1024000;
    const auto streams = Probe(path, "stream=codec_name,nb_read_frames", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(fed.sounds + silentFrames));
    OutputOf("ffmpeg -v error -xerror -i " + Quoted(path) + " -f null -");
    EXPECT_NEAR(ToneOnset(DecodeSound(path, "", "-ac 1 -ar 16000")) - sourceOnset, 0.2, 0.02);

    const std::string raw = TempPath("late.pcm");
    const CommandResult gst = RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + Quoted(path) +
                                         " ! avidemux ! aacparse ! avdec_aac ! audioconvert ! audioresample ! "
                                         "audio/x-raw,format=S16LE,channels=1,rate=16000 ! filesink location=" +
                                         Quoted(raw));
    ASSERT_EQ(gst.status, 0) << gst.errors;
    EXPECT_NEAR(ToneOnset(ToPcm(ReadFile(raw))) - sourceOnset, 0.2, 0.02);
    EXPECT_EQ(GstDecode(path, "avidemux").pictures, PictureChecksums(fed.video.path));
}

/// Seconds into a file's first sound track, decoded through GStreamer to mono 16 kHz, where the tone is first heard.
double GstToneOnset(const std::string& path, const std::string& decoder)
{
    const std::string raw = TempPath("late-gst.pcm");
    const CommandResult gst = RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + Quoted(path) +
                                         " ! avidemux name=d d.audio_0 ! " + decoder +
                                         "audioconvert ! audioresample ! "
                                         "audio/x-raw,format=S16LE,channels=1,rate=16000 ! filesink location=" +
                                         Quoted(raw));
    EXPECT_EQ(gst.status, 0) << gst.errors;
    return ToneOnset(ToPcm(ReadFile(raw)));
}

struct LateSamples {
    SoundCase sound;
    const char* rawFormat; ///< ffmpeg's name for the raw samples
    const char* gstDecoder;
};

class AviLateSamples : public ::testing::TestWithParam<LateSamples> {};

// PCM and G.711 are timed by their bytes from the start of the file: sound that begins 200 ms after the first
// picture begins behind 200 ms of coded silence, and both readers hear the tone there.
TEST_P(AviLateSamples, BeginBehindTheirOwnSilence)
{
    const LateSamples& param = GetParam();
    const SoundCase& sound = param.sound;
    const std::string source =
        MakeMedia("raw", ToneInput(1.2, 8000) + "-ac " + std::to_string(sound.channels) + " -f " + param.rawFormat);
    const Bytes samples = ReadFile(source);
    const double sourceOnset = ToneOnset(
        DecodeSound(source, std::string("-f ") + param.rawFormat + " -ar 8000 -ac " + std::to_string(sound.channels),
                    "-ac 1 -ar 16000"));
    const size_t piece = 320 * sound.channels * sound.bits / 8; // 40 ms
    const Clip video = VideoClip(VideoCodec::H264, 1.6);
    Mp4Writer writer(kPackageAvi);
    size_t at = 0;
    for (size_t picture = 0; picture < video.frames.size(); ++picture) {
        const uint32_t time = 1000 + uint32_t(picture * 40);
        for (; at < samples.size() && 1200 + at / piece * 40 <= time; at += piece)
            ASSERT_EQ(writer.Input(AudioFrame(Slice(ByteView(samples), at, piece), sound.encodeType, 8000,
                                              sound.channels, 1200 + uint32_t(at / piece * 40), sound.bits)),
                      0u);
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[picture].data, 2, video.frames[picture].key ? 0 : 1, time)), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("avi");

    // 1,600 samples of silence, ahead of every byte of the sound.
    const auto chunks = ChunksOf(writer.Output().file, "01wb");
    Bytes written;
    for (const Chunk& chunk : chunks)
        written.insert(written.end(), chunk.payload.begin(), chunk.payload.end());
    const size_t silence = 1600 * sound.channels * sound.bits / 8;
    ASSERT_EQ(written.size(), silence + at);
    const uint8_t silent = sound.encodeType == 14 ? 0xD5 : sound.encodeType == 22 ? 0xFF : 0x00;
    EXPECT_EQ(std::count(written.begin(), written.begin() + ptrdiff_t(silence), silent), ptrdiff_t(silence));
    EXPECT_TRUE(std::equal(written.begin() + ptrdiff_t(silence), written.end(), samples.begin()));

    EXPECT_NEAR(SoundLead(path), 0, 0.002);
    EXPECT_NEAR(ToneOnset(DecodeSound(path, "", "-ac 1 -ar 16000")) - sourceOnset, 0.2, 0.02);
    EXPECT_NEAR(GstToneOnset(path, param.gstDecoder) - sourceOnset, 0.2, 0.02);
    const GstReading gst = GstDecode(path, "avidemux", false, true);
    EXPECT_EQ(gst.pictures, PictureChecksums(video.path));
    ASSERT_TRUE(gst.firstPicture && gst.firstSound);
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, 0, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Formats, AviLateSamples,
                         ::testing::Values(LateSamples{{16, 1, 16, "pcm_s16le"}, "s16le", ""},
                                           LateSamples{{16, 2, 16, "pcm_s16le"}, "s16le", ""},
                                           LateSamples{{14, 1, 8, "pcm_alaw"}, "alaw", "alawdec ! "},
                                           LateSamples{{22, 2, 8, "pcm_mulaw"}, "mulaw", "mulawdec ! "}),
                         [](const ::testing::TestParamInfo<LateSamples>& info) {
                             return std::string(info.param.rawFormat) + std::to_string(info.param.sound.channels);
                         });

// The silence is bounded by real rates and channel counts: a record that claims more gets none, and no more than
// ten seconds of it.
TEST(AviPacket, LateSampleSoundOfCraftedRatesGetsNoSilence)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    const Bytes samples(320, 0x55);
    const struct {
        uint32_t rate, channels, lateMs;
    } cases[] = {{4000000000u, 1, 200}, {8000, 100000, 200}, {8000, 1, 10001}};
    for (const auto& c : cases) {
        Mp4Writer writer(kPackageAvi);
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0, 1000)), 0u);
        ASSERT_EQ(writer.Input(AudioFrame(samples, 14, c.rate, c.channels, 1000 + c.lateMs, 8)), 0u);
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[1].data, 2, 1, 1040)), 0u);
        ASSERT_EQ(writer.Finish(), 0u);
        const auto chunks = ChunksOf(writer.Output().file, "01wb");
        ASSERT_EQ(chunks.size(), 1u) << c.rate << " " << c.channels << " " << c.lateMs;
        EXPECT_EQ(chunks[0].payload, samples);
    }
}

TEST(AviPacket, WithoutStreamsWritesTheBareFile)
{
    Mp4Writer writer(kPackageAvi);
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    ASSERT_EQ(file.size(), 4136u);
    EXPECT_EQ(LoadU32LE(&file[4]), 4128u);
    EXPECT_EQ(std::memcmp(&file[4116], "LIST\x04\0\0\0movi", 12), 0);
    EXPECT_EQ(std::memcmp(&file[4128], "idx1\0\0\0\0", 8), 0);
    EXPECT_EQ(LoadU32LE(&file[12 + 76 + 4]), 4020u); // the closing junk after "avih"
}

TEST(AviPacket, RefusesAnotherVideoCodecAndUnknownFrames)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    Mp4Writer writer(kPackageAvi);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[1].data, 12, 1)), 5u);
    EXPECT_EQ(writer.Input(AudioFrame(video.frames[1].data, 31, 44100, 1)), 5u);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[1].data, 2, 1)), 0u);
    // A short frame that holds no ADTS frame is dropped.
    const uint8_t shortAac[] = {0xFF, 0xF1, 0x50};
    EXPECT_EQ(writer.Input(AudioFrame(shortAac, 26, 44100, 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    EXPECT_EQ(ChunksOf(writer.Output().file, "00dc").size(), 2u);
    EXPECT_TRUE(ChunksOf(writer.Output().file, "01wb").empty());
}

int KeepAll(WTOutputInfo* out, void* user)
{
    auto& file = *static_cast<Bytes*>(user);
    if (file.size() < out->offset + out->length)
        file.resize(out->offset + out->length);
    std::copy(out->data, out->data + out->length, file.begin() + ptrdiff_t(out->offset));
    return 0;
}

TEST(AviPacket, StreamsDeclaredByTheHeaderTakeTheAacConfigurationFromTheFirstFrame)
{
    Bytes file;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &file;
    create.output = KeepAll;
    WTHandle writer = WT_CreateHandle(kPackageAvi, &create);
    ASSERT_NE(writer, nullptr);
    WTHeaderInfo header{};
    header.size = sizeof header;
    auto put = [&](size_t offset, uint32_t value) { StoreU32LE(reinterpret_cast<uint8_t*>(&header) + offset, value); };
    put(4, 1), put(8, 2), put(12, kClipWidth), put(16, kClipHeight), put(20, 25);
    put(132, 1), put(136, 26), put(140, 2), put(144, 16), put(148, 48000);
    ASSERT_EQ(WT_CreateHeader(writer, &header), 0u);
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    const Clip audio = AudioClip(AudioCodec::Aac, 0.4, 48000, 2);
    for (size_t i = 0; i < video.frames.size(); ++i) {
        WTFrameInfo picture = VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1);
        ASSERT_EQ(WT_InputFrame(writer, &picture), 0u);
        if (i < audio.frames.size()) {
            WTFrameInfo sound = AudioFrame(audio.frames[i].data, 26, 48000, 2);
            ASSERT_EQ(WT_InputFrame(writer, &sound), 0u);
        }
    }
    ASSERT_EQ(WT_CreateTailer(writer, nullptr), 0u);
    WT_DestroyHandle(writer);

    // The audio "strf" follows the 1156-byte video list and the audio "strh".
    const size_t format = 12 + 76 + 1156 + 12 + 64;
    ASSERT_EQ(std::memcmp(&file[format], "strf", 4), 0);
    EXPECT_EQ(LoadU16LE(&file[format + 8]), 0xFF);
    EXPECT_EQ(LoadU16LE(&file[format + 20]), 1536); // block align: 768 a channel
    EXPECT_EQ(LoadU16LE(&file[format + 24]), 2);    // the configuration's length
    EXPECT_EQ(file[format + 26], 0x11);             // AAC LC, 48000 Hz, stereo
    EXPECT_EQ(file[format + 27], 0x90);
    const std::string path = TempFile("declared.avi", file);
    const auto stream = Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].at("codec_name"), "aac");
    EXPECT_EQ(stream[0].at("sample_rate"), "48000");
    EXPECT_EQ(stream[0].at("channels"), "2");
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
}

/// Keeps only pieces up to 64 bytes and the end of the output: headers and index chunks, not pictures.
struct HeaderSink {
    std::vector<std::pair<uint64_t, Bytes>> kept;
    uint64_t end = 0;
};

int KeepHeaders(WTOutputInfo* out, void* user)
{
    auto& sink = *static_cast<HeaderSink*>(user);
    sink.end = std::max(sink.end, out->offset + out->length);
    if (out->length <= 4104 && std::memcmp(out->data, "00dc", 4) != 0)
        sink.kept.push_back({out->offset, Bytes(out->data, out->data + out->length)});
    return 0;
}

TEST(AviPacket, ContinuesPastOneGibibyteInIndexedRiffs)
{
    HeaderSink sink;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &sink;
    create.output = KeepHeaders;
    WTHandle writer = WT_CreateHandle(kPackageAvi, &create);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WT_CreateHeader(writer, nullptr), 0u);
    Bytes picture(4 << 20, 0x55);
    const uint32_t frames = 700; // 2.7 GiB: the first RIFF and two continuation RIFFs
    for (uint32_t i = 0; i < frames; ++i) {
        WTFrameInfo frame = VideoFrame(picture, 2, i % 25 == 0 ? 0 : 1);
        ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
    }
    ASSERT_EQ(WT_CreateTailer(writer, nullptr), 0u);
    WT_DestroyHandle(writer);

    std::vector<uint64_t> riffs;
    std::vector<std::pair<uint64_t, uint32_t>> stdIndexes; // offset, entries
    for (const auto& [offset, bytes] : sink.kept) {
        if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(&bytes[8], "AVIX", 4) == 0)
            riffs.push_back(offset);
        if (std::memcmp(bytes.data(), "ix00", 4) == 0)
            stdIndexes.push_back({offset, LoadU32LE(&bytes[12])});
    }
    std::sort(riffs.begin(), riffs.end());
    riffs.erase(std::unique(riffs.begin(), riffs.end()), riffs.end());
    ASSERT_EQ(riffs.size(), 2u);
    ASSERT_EQ(stdIndexes.size(), 3u);
    uint32_t indexed = 0;
    for (const auto& index : stdIndexes)
        indexed += index.second;
    EXPECT_EQ(indexed, frames);

    // The last header list written has the OpenDML header and a super index over the three standard indexes.
    const Bytes* list = nullptr;
    for (const auto& [offset, bytes] : sink.kept)
        if (offset == 12)
            list = &bytes;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 4104u);
    const size_t super = 76 + 12 + 64 + 48;
    EXPECT_EQ(std::memcmp(&(*list)[super], "indx", 4), 0);
    EXPECT_EQ(LoadU32LE(&(*list)[super + 12]), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadU64LE(&(*list)[super + 32 + 16 * i]), stdIndexes[i].first);
        EXPECT_EQ(LoadU32LE(&(*list)[super + 44 + 16 * i]), stdIndexes[i].second);
    }
    EXPECT_NE(FindBytes(*list, "odml"), kNotFound);
    EXPECT_EQ(LoadU32LE(&(*list)[FindBytes(*list, "dmlh") + 8]), frames);
}

/// Writes the chunks at their positions in a real file.
int WriteToFile(WTOutputInfo* out, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    const bool written =
        fseeko(file, off_t(out->offset), SEEK_SET) == 0 && std::fwrite(out->data, 1, out->length, file) == out->length;
    EXPECT_TRUE(written) << "at " << out->offset;
    return 0;
}

// A real file of 2.4 GiB in /tmp: too big and too slow for every run. Run it by hand with
//   wrapton_avi_test --gtest_also_run_disabled_tests --gtest_filter='*LastRiff*'
TEST(AviPacket, DISABLED_FfmpegCountsEveryFrameAndSeeksIntoTheLastRiffOfARealFile)
{
    // Lossless noise makes pictures of about 1.4 MB; one group of pictures, repeated, decodes the same each time.
    const Clip video = ReadClip(MakeMedia("h264", "-f lavfi -i testsrc2=size=1280x720:rate=25,noise=alls=60:allf=t "
                                                  "-t 1 -c:v libx264 -qp 0 -g 25 -bf 0 -pix_fmt yuv420p"));
    const Clip audio = AudioClip(AudioCodec::Aac, 1, 16000);
    ASSERT_EQ(video.frames.size(), 25u);
    const std::vector<std::string> pictures = PictureChecksums(video.path);
    const uint32_t repeats = 68;

    const std::string path = "/tmp/remuxo-large-" + std::to_string(getpid()) + ".avi";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{path};
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = file;
    create.output = WriteToFile;
    WTHandle writer = WT_CreateHandle(kPackageAvi, &create);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WT_CreateHeader(writer, nullptr), 0u);
    uint32_t sounds = 0;
    for (uint32_t r = 0; r < repeats; ++r) {
        for (size_t i = 0; i < video.frames.size(); ++i) {
            WTFrameInfo frame = VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1);
            frame.width = 1280;
            frame.height = 720;
            ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
            // 16 kHz AAC: 1024 samples are 64 ms, so 25 pictures carry 15.625 sound frames.
            for (; sounds * 64 < (r * 25 + i + 1) * 40; ++sounds) {
                WTFrameInfo sound = AudioFrame(audio.frames[sounds % audio.frames.size()].data, 26, 16000, 1);
                ASSERT_EQ(WT_InputFrame(writer, &sound), 0u);
            }
        }
    }
    ASSERT_EQ(WT_CreateTailer(writer, nullptr), 0u);
    WT_DestroyHandle(writer);
    ASSERT_EQ(std::fclose(file), 0);

    // The start of the last continuation RIFF.
    uint64_t lastRiff = 0;
    {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        uint64_t at = 0;
        uint8_t header[12];
        while (fseeko(in, off_t(at), SEEK_SET) == 0 && std::fread(header, 1, 12, in) == 12 &&
               std::memcmp(header, "RIFF", 4) == 0) {
            if (std::memcmp(header + 8, "AVIX", 4) == 0)
                lastRiff = at;
            at += 8 + uint64_t(LoadU32LE(header + 4));
        }
        std::fclose(in);
    }
    ASSERT_GT(lastRiff, uint64_t(2) << 30);

    const auto streams = Probe(path, "stream=codec_type,nb_read_packets", "-count_packets");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("nb_read_packets"), std::to_string(repeats * 25));
    EXPECT_EQ(streams[1].at("nb_read_packets"), std::to_string(sounds));

    // Seeking to the last group of pictures lands on its key frame, inside the last RIFF, and decodes to it.
    const double last = (repeats - 1) * 25 * 0.04;
    const auto packets =
        Probe(path, "packet=dts_time,pos,flags", "-select_streams v -read_intervals " + std::to_string(last) + "%+#1");
    ASSERT_FALSE(packets.empty());
    EXPECT_GT(std::stoull(packets[0].at("pos")), lastRiff);
    EXPECT_EQ(std::stod(packets[0].at("dts_time")), last);
    EXPECT_EQ(PictureChecksums(path, "-ss " + std::to_string(last + 0.2)).front(), pictures[5]);
}

} // namespace
} // namespace Korvel::Wrapton::Testing
