// Sound through whole conversions, judged by ffmpeg: every sample or coded frame of the source that the target can
// carry arrives, unchanged where it passes as it is.
#include "TableConvert.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Gstreamer.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace Korvel::Testing {
namespace {

/// The format tag of a WAV file's format chunk, which ffmpeg writes right after the RIFF header.
uint16_t FormatTag(const Bytes& wav)
{
    return wav.size() < 22 ? 0 : uint16_t(wav[20] | wav[21] << 8);
}

// ffmpeg writes the extensible format, whose sub-format names the samples, for more than 48 kHz or two channels.
TEST(Sound, ExtensibleWavOf16BitSamplesConvertsToTheSameSamples)
{
    struct Case {
        int rate;
        int channels;
    };
    for (const Case c : {Case{88200, 1}, Case{96000, 2}, Case{48000, 6}}) {
        const std::string source =
            MakeMedia("wav", ToneInput(0.5, c.rate) + "-ac " + std::to_string(c.channels) + " -c:a pcm_s16le -f wav");
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        ASSERT_EQ(FormatTag(ReadFile(source)), 0xFFFE);
        const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_WAV);
        ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
        const std::string output = TempFile("extensible.wav", std::get<Bytes>(converted));
        const std::vector<ProbeRow> streams = Probe(output, "stream=sample_rate,channels");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(streams[0].at("channels"), std::to_string(c.channels));
        EXPECT_EQ(DecodeSound(output), DecodeSound(source));
    }
}

// Deeper samples reach the target cut to 16 bits, in the plain format and in the extensible one that ffmpeg writes
// for more than two channels.
TEST(Sound, WavOfDeeperSamplesConvertsToTheSamplesCutTo16Bits)
{
    for (const char* codec : {"pcm_s24le", "pcm_s32le"})
        for (const int channels : {1, 2, 6}) {
            const std::string source = MakeMedia("wav", ToneInput(0.5, 48000) + "-ac " + std::to_string(channels) +
                                                            " -c:a " + codec + " -f wav");
            SCOPED_TRACE(std::string(codec) + ", " + std::to_string(channels) + " channels");
            const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_WAV);
            ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
            const std::string output = TempFile("deep.wav", std::get<Bytes>(converted));
            EXPECT_EQ(Probe(output, "stream=codec_name").at(0).at("codec_name"), "pcm_s16le");
            EXPECT_EQ(DecodeSound(output), DecodeSound(source, "", "-c:a pcm_s16le"));
        }
}

// Six channels of 16-bit samples make blocks of 12 bytes, which 4096-byte frames would cut through.
TEST(Sound, SixChannelWavIsReencodedWhole)
{
    const std::string source = MakeMedia("wav", ToneInput(0.5, 48000) + "-ac 6 -c:a pcm_s16le -f wav");
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_AAC);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::string output = TempFile("six.aac", std::get<Bytes>(converted));
    const std::vector<ProbeRow> streams = Probe(output, "stream=channels");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("channels"), "6");
    EXPECT_GE(DecodeSound(output, "", "-ac 1").size(), DecodeSound(source, "", "-ac 1").size());
}

/// The checksum of each sound packet, in order, as ffprobe reads the file.
std::vector<std::string> SoundPackets(const std::string& path)
{
    std::vector<std::string> hashes;
    for (const ProbeRow& row : Probe(path, "packet=data_hash", "-select_streams a -show_data_hash md5"))
        hashes.push_back(row.at("data_hash"));
    return hashes;
}

// A program stream cuts its sound into packs of a size, so most layer II frames begin in one input and end in the
// next, and each input begins inside a frame.
TEST(Sound, LayerTwoCutIntoPacksReachesMp4FrameByFrame)
{
    const std::string vob = MakeMedia("vob", PatternInput(1, "320x240") + ToneInput(1, 44100) +
                                                 "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a mp2 -f vob");
    const std::string source = TempFile("mapped.ps", WithStreamMap(ReadFile(vob)));
    const std::vector<std::string> frames = SoundPackets(vob);
    ASSERT_GE(frames.size(), 38u);
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_MP4);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::vector<std::string> got = SoundPackets(TempFile("packs.mp4", std::get<Bytes>(converted)));
    // The file begins with the first picture, which ffmpeg puts after the first pack of sound: the frame wholly in
    // that pack and the one that begins there are the only ones missing.
    ASSERT_GE(got.size(), frames.size() - 2);
    EXPECT_EQ(got, std::vector<std::string>(frames.end() - ptrdiff_t(got.size()), frames.end()));
}

// Transport and program streams mark layer II and MP3 alike as MPEG audio. Each target gets the tone, whole: as it
// is where it carries the codec, re-encoded where it does not.
TEST(Sound, MpegAudioOfEachLayerFromTsAndPsReachesEveryFileTarget)
{
    struct Source {
        const char* name;
        std::string path;
        const char* codec; ///< Of the sound, as ffprobe names it.
    };
    const std::string video = PatternInput(2, "176x144");
    const std::string layer2 = video + ToneInput(2, 48000, 1000) + "-c:v libx264 -bf 0 -g 25 -ac 2 -c:a mp2 ";
    const std::string layer3 =
        video + ToneInput(2, 44100, 1000) + "-c:v libx264 -bf 0 -g 25 -ac 1 -c:a libmp3lame -b:a 64k ";
    const std::vector<Source> sources = {
        {"layer II in TS", MakeMedia("ts", layer2 + "-f mpegts"), "mp2"},
        {"MP3 in TS", MakeMedia("ts", layer3 + "-f mpegts"), "mp3"},
        {"layer II in PS", TempFile("layer2.ps", WithStreamMap(ReadFile(MakeMedia("vob", layer2 + "-f vob")))), "mp2"},
        {"MP3 in PS", TempFile("layer3.ps", WithStreamMap(ReadFile(MakeMedia("vob", layer3 + "-f vob")))), "mp3"},
    };
    struct Target {
        int32_t type;
        const char* extension;
    };
    for (const Source& source : sources) {
        const std::string kept = Probe(source.path, "stream=codec_name", "-select_streams a").at(0).at("codec_name");
        ASSERT_EQ(kept, source.codec) << source.name;
        const int sourceRate =
            std::stoi(Probe(source.path, "stream=sample_rate", "-select_streams a").at(0).at("sample_rate"));
        const double seconds = double(DecodeSound(source.path, "", "-ac 1").size()) / sourceRate;
        for (const Target target : {Target{RX_TYPE_FLV, "flv"}, Target{RX_TYPE_ASF, "asf"}, Target{RX_TYPE_AVI, "avi"},
                                    Target{RX_TYPE_MP4, "mp4"}, Target{RX_TYPE_AAC, "aac"}, Target{RX_TYPE_MP3, "mp3"},
                                    Target{RX_TYPE_WAV, "wav"}}) {
            SCOPED_TRACE(std::string(source.name) + " to " + target.extension);
            const std::variant<Bytes, std::string> converted = ConvertFile(source.path, target.type);
            ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
            const std::string output =
                TempFile(std::string("mpeg-audio.") + target.extension, std::get<Bytes>(converted));
            const std::vector<ProbeRow> streams = Probe(output, "stream=sample_rate", "-select_streams a");
            ASSERT_EQ(streams.size(), 1u);
            const int rate = std::stoi(streams[0].at("sample_rate"));
            const Pcm sound = DecodeSound(output, "", "-ac 1");
            EXPECT_NEAR(Pitch(sound, rate), 1000, 10);
            EXPECT_NEAR(double(sound.size()) / rate, seconds, 0.1);
        }
    }
}

// MP3 from a transport stream is the MP3 target's own codec: every frame arrives as it was sent.
TEST(Sound, Mp3FromATransportStreamReachesTheMp3TargetFrameForFrame)
{
    const std::string inputs = PatternInput(1) + ToneInput(1, 32000);
    const std::string source = MakeMedia("ts", inputs + "-c:v libx264 -c:a libmp3lame -ac 1 -f mpegts");
    // The same frames as ffmpeg copies them out, without an info frame or a tag.
    const std::string frames =
        MakeMedia("mp3", inputs + "-map 1 -c:a libmp3lame -ac 1 -write_xing 0 -id3v2_version 0 -f mp3");
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_MP3);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::vector<std::string> sent = SoundPackets(frames);
    ASSERT_GE(sent.size(), 20u);
    EXPECT_EQ(SoundPackets(TempFile("passed.mp3", std::get<Bytes>(converted))), sent);
}

// The AVI writer carries PCM of 16 bits: 8-bit samples are widened, as ffmpeg widens them.
TEST(Sound, EightBitPcmReachesAviAsTheSameSamples)
{
    const std::string source =
        MakeMedia("avi", PatternInput(1) + ToneInput(1, 8000) + "-c:v libx264 -bf 0 -g 25 -c:a pcm_u8 -f avi");
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_AVI);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::string output = TempFile("widened.avi", std::get<Bytes>(converted));
    EXPECT_EQ(Probe(output, "stream=codec_name", "-select_streams a").at(0).at("codec_name"), "pcm_s16le");
    const Pcm expected = DecodeSound(source);
    ASSERT_GE(expected.size(), 7000u);
    EXPECT_EQ(DecodeSound(output), expected);
}

// 120 ms of stereo Opus at 96 kbit/s makes packets longer than an Ethernet frame; they are sound all the same.
TEST(Sound, LongOpusPacketsFromARecordingReachAvi)
{
    constexpr double kSeconds = 2;
    const std::string ogg =
        MakeMedia("ogg", ToneInput(kSeconds, 48000, 1000) + "-ac 2 -c:a libopus -b:a 96k -frame_duration 120");
    const Bytes packets = OutputOf("ffmpeg -nostdin -v error -i " + Quoted(ogg) + " -map 0:a -c copy -f data -");
    const Clip video = VideoClip(VideoCodec::H264, kSeconds);
    std::vector<KvavFrame> pictures = KvavFrames(video, VideoCodec::H264);
    Bytes stream;
    size_t at = 0;
    size_t longest = 0;
    uint32_t next = 0;
    std::vector<ProbeRow> rows = Probe(ogg, "packet=size");
    for (KvavFrame& picture : pictures) {
        const uint32_t time = (picture.sequence - 1) * 40;
        picture.milliseconds = uint16_t(time);
        Append(stream, picture.Build());
        for (; next < rows.size() && next * 120 < time + 40; ++next) {
            const size_t size = std::stoul(rows[next].at("size"));
            KvavFrame sound;
            sound.kind = Kav::kKindAudio;
            sound.sequence = next;
            sound.milliseconds = uint16_t(next * 120);
            sound.Record(AudioRecord(2, 38, Kav::SampleRateIndex(48000)));
            sound.payload.assign(packets.begin() + ptrdiff_t(at), packets.begin() + ptrdiff_t(at + size));
            Append(stream, sound.Build());
            at += size;
            longest = std::max(longest, size);
        }
    }
    ASSERT_GT(longest, 1500u);
    const std::variant<Bytes, std::string> converted = ConvertFile(TempFile("opus.kav", stream), RX_TYPE_AVI);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::string output = TempFile("opus.avi", std::get<Bytes>(converted));
    const std::vector<ProbeRow> streams = Probe(output, "stream=sample_rate", "-select_streams a");
    ASSERT_EQ(streams.size(), 1u);
    const int rate = std::stoi(streams[0].at("sample_rate"));
    const Pcm sound = DecodeSound(output, "", "-ac 1");
    EXPECT_NEAR(Pitch(sound, rate), 1000, 10);
    EXPECT_NEAR(double(sound.size()) / rate, kSeconds, 0.2);
}

// The recorders' audio record names G.722 by its codec alone, with no bit rate: the standard's full rate is meant.
TEST(Sound, G722FromARecordingReachesTheTargetsOfPicturesAndSound)
{
    constexpr double kSeconds = 2;
    constexpr uint32_t kPiece = 160; // 20 ms at 8 bits a sample pair
    const Bytes g722 = ReadFile(MakeMedia("g722", ToneInput(kSeconds, 16000, 1000) + "-c:a g722 -f g722"));
    const Clip video = VideoClip(VideoCodec::H264, kSeconds);
    Bytes stream;
    size_t next = 0;
    for (KvavFrame& picture : KvavFrames(video, VideoCodec::H264)) {
        const uint32_t time = (picture.sequence - 1) * 40;
        picture.milliseconds = uint16_t(time);
        Append(stream, picture.Build());
        for (; (next + 1) * kPiece <= g722.size() && next * 20 < time + 40; ++next) {
            KvavFrame sound;
            sound.kind = Kav::kKindAudio;
            sound.sequence = uint32_t(next);
            sound.milliseconds = uint16_t(next * 20);
            sound.Record(AudioRecord(1, 35, Kav::SampleRateIndex(16000)));
            sound.payload.assign(g722.begin() + ptrdiff_t(next * kPiece),
                                 g722.begin() + ptrdiff_t((next + 1) * kPiece));
            Append(stream, sound.Build());
        }
    }
    const std::string source = TempFile("g722.kav", stream);
    struct Target {
        int32_t type;
        const char* extension;
    };
    for (const Target target : {Target{RX_TYPE_MP4, "mp4"}, Target{RX_TYPE_TS, "ts"}, Target{RX_TYPE_AVI, "avi"},
                                Target{RX_TYPE_FLV, "flv"}, Target{RX_TYPE_ASF, "asf"}}) {
        SCOPED_TRACE(target.extension);
        const std::variant<Bytes, std::string> converted = ConvertFile(source, target.type);
        ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
        const std::string output = TempFile(std::string("g722.") + target.extension, std::get<Bytes>(converted));
        const std::vector<ProbeRow> streams = Probe(output, "stream=sample_rate", "-select_streams a");
        ASSERT_EQ(streams.size(), 1u);
        const int rate = std::stoi(streams[0].at("sample_rate"));
        const Pcm sound = DecodeSound(output, "", "-ac 1");
        EXPECT_NEAR(Pitch(sound, rate), 1000, 10);
        // All of it, and at most what the re-encoding adds: a last frame (72 ms of layer II at 16 kHz) and the
        // coder's delay.
        const double seconds = double(sound.size()) / rate;
        EXPECT_GE(seconds, kSeconds - 0.05);
        EXPECT_LE(seconds, kSeconds + 0.15);
    }
}

/// The stream form's output, as a live client gathers it from the data callback.
Bytes ConvertLive(ByteView stream, int32_t targetType)
{
    Bytes out;
    const RX_DataCallback gather = [](const uint8_t* data, uint32_t length, void* user) {
        Append(*static_cast<Bytes*>(user), ByteView(data, length));
    };
    int64_t handle = 0;
    EXPECT_EQ(RX_Open(targetType, gather, &out, &handle), RX_OK);
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; at < stream.size(); at += kBlock) {
        const int32_t fed = RX_InputData(handle, stream.data() + at, int32_t(std::min(kBlock, stream.size() - at)));
        EXPECT_TRUE(fed == RX_OK || fed == RX_PARSER_FAILED) << fed; // 4 while the type is still detected
    }
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    return out;
}

// A camera that sends its sound only after some seconds of pictures: the ASF stream, whose header goes out once,
// names the sound that it carries and decodes from a pipe without a complaint, the sound in its place, whole. The
// pictures wait a few seconds for it; sound that comes later still finds a header without sound, and is left out.
TEST(Sound, SoundThatBeginsAfterTheFirstPicturesReachesAnAsfStreamAsItIsCarried)
{
    constexpr double kSeconds = 3.5;
    struct Case {
        const char* name;
        uint8_t codec; ///< of the native audio record
        uint32_t rate;
        const char* encoder; ///< ffmpeg's, for the source's sound
        uint32_t frameMs;    ///< G.711 is cut into frames of this length
        const char* carried; ///< the codec and rate that the stream carries, as ffprobe names them; null: none
        const char* carriedRate;
        uint32_t soundStartMs;
    };
    const Case cases[] = {
        {"AAC after a second", 26, 44100, nullptr, 0, "aac", "44100", 1000},
        {"AAC after two seconds", 26, 44100, nullptr, 0, "aac", "44100", 2000},
        {"A-law after a second", 14, 8000, "pcm_alaw -f alaw", 40, "pcm_alaw", "8000", 1000},
        // Re-encoded to 8 kHz before the writer sees it.
        {"16 kHz mu-law after a second", 22, 16000, "pcm_mulaw -f mulaw", 40, "pcm_mulaw", "8000", 1200},
        {"AAC after the pictures stopped waiting", 26, 44100, nullptr, 0, nullptr, nullptr, 3200},
    };
    const Clip video = VideoClip(VideoCodec::H264, kSeconds);
    const std::vector<std::string> pictures = PictureChecksums(video.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double soundSeconds = kSeconds - c.soundStartMs / 1000.0;
        // The sound's frames and their lengths in ms.
        std::vector<std::pair<Bytes, double>> sounds;
        if (c.codec == 26) {
            for (ClipFrame& frame : AudioClip(AudioCodec::Aac, soundSeconds, int(c.rate), 1).frames)
                sounds.emplace_back(std::move(frame.data), 1024 * 1000.0 / c.rate);
        } else {
            const Bytes samples =
                ReadFile(MakeMedia("g711", ToneInput(soundSeconds, int(c.rate)) + "-c:a " + c.encoder));
            const size_t piece = c.rate * c.frameMs / 1000;
            for (size_t at = 0; at + piece <= samples.size(); at += piece)
                sounds.emplace_back(Bytes(samples.begin() + ptrdiff_t(at), samples.begin() + ptrdiff_t(at + piece)),
                                    c.frameMs);
        }
        Bytes stream;
        size_t next = 0;
        double soundTime = c.soundStartMs;
        for (KvavFrame& picture : KvavFrames(video, VideoCodec::H264)) {
            const uint32_t time = (picture.sequence - 1) * 40;
            picture.milliseconds = uint16_t(time);
            Append(stream, picture.Build());
            for (; next < sounds.size() && soundTime <= time; ++next, soundTime += sounds[next - 1].second) {
                KvavFrame sound;
                sound.kind = Kav::kKindAudio;
                sound.sequence = uint32_t(next);
                sound.milliseconds = uint16_t(soundTime);
                sound.Record(AudioRecord(1, c.codec, Kav::SampleRateIndex(c.rate)));
                sound.payload = sounds[next].first;
                Append(stream, sound.Build());
            }
        }
        const Bytes live = ConvertLive(stream, RX_TYPE_ASF_STREAM);
        ASSERT_FALSE(live.empty());
        // A stream is read as it arrives, from a pipe.
        EXPECT_NO_THROW(OutputOf("ffmpeg -v error -f asf -i pipe:0 -f null -", live));
        const std::string output = TempFile("late-sound.asf", live);
        EXPECT_EQ(PictureChecksums(output), pictures);
        const std::vector<ProbeRow> sound = Probe(output, "stream=codec_name,sample_rate", "-select_streams a");
        if (!c.carried) {
            EXPECT_TRUE(sound.empty());
            continue;
        }
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_EQ(sound[0].at("codec_name"), c.carried);
        EXPECT_EQ(sound[0].at("sample_rate"), c.carriedRate);
        const Pcm decoded = DecodeSound(output, "", "-ac 1 -ar 8000");
        EXPECT_NEAR(Pitch(decoded, 8000), 440, 2);
        EXPECT_NEAR(double(decoded.size()) / 8000, double(next) * sounds[0].second / 1000, 0.1);
        EXPECT_NEAR(SoundLead(output), -(c.soundStartMs / 1000.0), 0.02);
        const GstReading gst = GstDecode(output, "asfdemux", false, true);
        EXPECT_EQ(gst.pictures, pictures);
        ASSERT_TRUE(gst.firstPicture && gst.firstSound);
        EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, -(c.soundStartMs / 1000.0), 0.02);
    }
}

// Where a target takes the sound re-encoded, the encoder's delay (the priming frame of AAC, the filter banks of layer
// II) must not make it late: the tone is heard where it is heard in the source, against the first picture. MP4 and
// MOV skip the priming by the sound's edit list. The other containers play it: the sound goes earlier by it where
// its time leaves room, and where the sound starts with the pictures, the pictures go later instead (AVI, which
// times pictures by their count, to the nearest picture).
TEST(Sound, ReencodedSoundIsHeardWhereTheSourceHasIt)
{
    struct Target {
        int32_t type;
        const char* extension;
        const char* demuxer;
    };
    constexpr Target kMp4{RX_TYPE_MP4, "mp4", "qtdemux"}, kMov{RX_TYPE_MOV, "mov", "qtdemux"},
        kTs{RX_TYPE_TS, "ts", "tsdemux"}, kPs{RX_TYPE_PS, "ps", "mpegpsdemux"}, kFlv{RX_TYPE_FLV, "flv", "flvdemux"},
        kAsf{RX_TYPE_ASF, "asf", "asfdemux"}, kAvi{RX_TYPE_AVI, "avi", "avidemux"};
    struct Case {
        const char* name;
        std::string source;
        std::vector<Target> targets;
    };
    const std::string video = PatternInput(3, "320x240") + " ";
    const std::string h264 = "-c:v libx264 -bf 0 -g 50 ";
    const std::vector<Case> cases = {
        // A camera's G.711 beside its pictures, both from 0: a transport or program stream has no time before 0 to
        // put the delay in.
        {"A-law from 0",
         MakeMedia("avi", video + ToneInput(3, 8000) + h264 + "-c:a pcm_alaw -f avi"),
         {kMp4, kMov, kTs, kPs}},
        {"A-law 200 ms after the pictures",
         MakeMedia("flv", video + "-itsoffset 0.2 " + ToneInput(3, 8000) + h264 + "-c:a pcm_alaw -f flv"),
         {kMp4, kMov, kTs, kPs}},
        // Re-encoded to AAC, with a frame of priming, for all but MP4.
        {"MP3 from 0",
         MakeMedia("avi", video + ToneInput(3, 44100) + h264 + "-ac 1 -c:a libmp3lame -f avi"),
         {kMp4, kFlv, kAsf, kAvi}},
    };
    for (const Case& c : cases) {
        const double lead = HeardSoundLead(c.source);
        for (const Target& target : c.targets) {
            SCOPED_TRACE(std::string(c.name) + " to " + target.extension);
            const std::variant<Bytes, std::string> converted = ConvertFile(c.source, target.type);
            ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
            const std::string output = TempFile(std::string("delay.") + target.extension, std::get<Bytes>(converted));
            EXPECT_NEAR(HeardSoundLead(output), lead, 0.02);
            if (!target.demuxer)
                continue;
            const GstReading gst = GstDecode(output, target.demuxer, false, true, true);
            ASSERT_TRUE(gst.firstPicture && gst.heardSound);
            EXPECT_NEAR(*gst.firstPicture - *gst.heardSound, lead, 0.02) << "GStreamer";
        }
    }
}

/// A transport stream of pictures and A-law sound: ffmpeg carries A-law as private data, which the stream types of
/// the cameras' own streams name as A-law (0x90) once the program map says so.
Bytes CameraTransportStream(const std::string& arguments)
{
    constexpr size_t kPacket = 188;
    constexpr uint16_t kProgramMapPid = 0x1000; // ffmpeg's
    Bytes ts = ReadFile(MakeMedia("ts", arguments + " -c:a pcm_alaw -f mpegts"));
    for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        uint8_t* packet = ts.data() + at;
        if ((uint16_t((packet[1] & 0x1F) << 8) | packet[2]) != kProgramMapPid || !(packet[1] & 0x40))
            continue;
        uint8_t* section = packet + 5 + packet[4];
        const size_t length = size_t((section[1] & 0x0F) << 8 | section[2]);
        const size_t end = 3 + length - 4;
        for (size_t es = 12 + size_t((section[10] & 0x0F) << 8 | section[11]); es + 5 <= end;
             es += 5 + size_t((section[es + 3] & 0x0F) << 8 | section[es + 4]))
            if (section[es] == 0x06)
                section[es] = 0x90;
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < end; ++i) {
            crc ^= uint32_t(section[i]) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
        }
        for (int i = 0; i < 4; ++i)
            section[end + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    }
    return ts;
}

/// When the sound decoded on the file's time line, gaps kept, first passes `level`, in seconds. ffmpeg would close
/// a step of the times of a TS or PS over 10 s itself.
double HeardAt(const std::string& path, int16_t level)
{
    const Pcm sound = ToPcm(OutputOf("ffmpeg -v error -dts_delta_threshold 1000 -i " + path +
                                     " -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar 8000 -f s16le -"));
    for (size_t n = 0; n < sound.size(); ++n)
        if (std::abs(sound[n]) > level)
            return double(n) / 8000;
    return -1;
}

/// Whether pictures sorted by their times follow each other a picture's step apart, as they were sent: none shown
/// on another's time or out of its place, and no gap.
::testing::AssertionResult EvenlySpaced(const std::vector<double>& times, double step, size_t gapBefore = 0)
{
    for (size_t n = 1; n < times.size(); ++n)
        if (n != gapBefore && std::abs(times[n] - times[n - 1] - step) > step / 4)
            return ::testing::AssertionFailure()
                   << "picture " << n << " at " << times[n] << " s, after one at " << times[n - 1] << " s";
    return ::testing::AssertionSuccess();
}

/// The times of the pictures as ffmpeg reads them, sorted: AVI and ASF give decoding times alone, which they show the
/// pictures by.
std::vector<double> PictureTimes(const std::string& path)
{
    std::vector<double> pictures;
    for (const ProbeRow& row : Probe(path, "packet=pts_time,dts_time", "-select_streams v"))
        pictures.push_back(std::stod(row.at(row.at("pts_time") != "N/A" ? "pts_time" : "dts_time")));
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

// A camera whose clock is set back, or a recorder that restarts its times, or a camera that drops a second or two of
// pictures: the re-encoded sound after the jump stays with the pictures, as each writer times them, and none of it is
// lost on one stamp. A tone starts with the second half. The transport stream takes the jump as it comes and carries
// its time line on; the other targets carry it on, the first picture of the new clock one picture after the latest
// one before it, and those that show pictures at their own times keep B pictures in their places. A gap forward is
// kept, the sound after it on time although the encoder still held some of the sound before it; MP4 closes one of more
// than 3 s up the same way in both tracks, FLV one that B pictures could not explain. Jumps of just under a multiple
// of 65.536 s back are ones that 16 bits read as forward.
TEST(Sound, ReencodedSoundStaysWithThePicturesWhereTheSourceClockJumps)
{
    const std::string video = PatternInput(4, "320x240") + " ";
    const std::string silence = "-f lavfi -i aevalsrc=0:s=8000:d=4 ";
    const std::string tone = "-f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)':s=8000:d=4\" ";
    struct Target {
        int32_t type;
        const char* extension;
        const char* demuxer;
        bool showsPresentationTimes; ///< on a time line carried on across the jump
    };
    constexpr Target kTs{RX_TYPE_TS, "ts", "tsdemux", false}, kMp4{RX_TYPE_MP4, "mp4", "qtdemux", true},
        kMov{RX_TYPE_MOV, "mov", "qtdemux", true}, kPs{RX_TYPE_PS, "ps", "mpegpsdemux", true},
        kFlv{RX_TYPE_FLV, "flv", "flvdemux", true}, kAsf{RX_TYPE_ASF, "asf", "asfdemux", false},
        kAvi{RX_TYPE_AVI, "avi", "avidemux", false};
    struct Case {
        const char* pictures;
        int32_t jumpSeconds;
        std::vector<Target> targets;
    };
    const char* const kNoB = "-bf 0 ";
    const char* const kB = "-bf 2 ";
    const Case kCases[] = {
        {kNoB, -2, {kTs, kMp4, kMov, kPs, kFlv, kAsf, kAvi}},
        {kNoB, -60, {kTs, kMp4, kMov, kPs, kFlv, kAsf, kAvi}},
        {kNoB, -65, {kTs, kMp4, kMov, kPs, kFlv, kAsf, kAvi}},
        {kNoB, 2, {kTs, kMp4, kMov, kPs}},
        {kNoB, 10, {kTs, kMp4, kMov, kPs, kFlv, kAsf, kAvi}},
        {kB, -2, {kTs, kMp4, kMov, kPs, kFlv}},
        {kB, -60, {kTs, kMp4, kMov, kPs, kFlv}},
        {kB, -65, {kTs, kMp4, kMov, kPs, kFlv}},
        {kB, 1, {kFlv}},
        {kB, 2, {kTs, kPs, kFlv}},
        {kB, 10, {kTs, kMp4, kMov, kPs, kFlv}},
    };
    for (const Case& c : kCases) {
        const std::string h264 = std::string("-c:v libx264 -g 25 ") + c.pictures;
        const Bytes first = CameraTransportStream(video + silence + h264 + "-output_ts_offset 100");
        const Bytes second =
            CameraTransportStream(video + tone + h264 + "-output_ts_offset " + std::to_string(104 + c.jumpSeconds));
        const std::string source = TempFile("clock-jump-source.ts", Join({first, second}));
        for (const Target& target : c.targets) {
            SCOPED_TRACE(std::string(c.pictures) + "moved by " + std::to_string(c.jumpSeconds) + " s, to " +
                         target.extension);
            const std::variant<Bytes, std::string> converted = ConvertFile(source, target.type);
            ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
            const std::string output =
                TempFile(std::string("clock-jump.") + target.extension, std::get<Bytes>(converted));
            const std::vector<double> pictures = PictureTimes(output);
            ASSERT_EQ(pictures.size(), 200u);
            // A gap forward stays before the first picture of the new clock where the target keeps its times: in
            // PS always, in MP4 and QuickTime where it is not over 3 s.
            const bool gapKept =
                c.jumpSeconds > 0 && (target.type == RX_TYPE_PS || (c.jumpSeconds <= 3 && target.type != RX_TYPE_FLV));
            const size_t gapBefore = gapKept ? 100 : 0;
            if (target.showsPresentationTimes) {
                EXPECT_TRUE(EvenlySpaced(pictures, 0.04, gapBefore));
            }
            const double start = std::stod(Probe(output, "format=start_time").at(0).at("start_time"));
            EXPECT_NEAR(HeardAt(output, 3000), pictures[100] - start, 0.02);
            const Pcm sound = DecodeSound(output, "", "-ac 1 -ar 8000");
            EXPECT_NEAR(double(sound.size()) / 8000, 8, 0.15) << "all of the sound";

            const GstReading gst = GstDecode(output, target.demuxer, false, true, true);
            ASSERT_EQ(gst.pictureTimes.size(), 200u) << "GStreamer";
            ASSERT_TRUE(gst.pictureTimes[100] && gst.heardSound) << "GStreamer";
            EXPECT_NEAR(*gst.heardSound, *gst.pictureTimes[100], 0.02) << "GStreamer";
            if (target.showsPresentationTimes) {
                std::vector<double> shown;
                for (const std::optional<double>& time : gst.pictureTimes)
                    shown.push_back(time.value_or(-1));
                EXPECT_TRUE(EvenlySpaced(shown, 0.04, gapBefore)) << "GStreamer";
            }
        }
    }
}

/// A camera's sound codec, and the frames that its recordings carry it in.
struct GapCodec {
    const char* name;
    uint8_t code; ///< of the native audio record
    uint32_t rate;
    const char* encoder; ///< ffmpeg's output options for a raw stream; null for Opus, cut from Ogg by its packets
    size_t frameBytes;   ///< of each frame of a raw stream
    uint32_t frameMs;
};

/// A camera's native recording of pictures and of sound in `codec`, silent for 4 s and then a tone for 4 s, whose
/// clock moves forward by `gapMs` with the tone's first frame and its picture.
Bytes RecordingWithAGap(const GapCodec& codec, uint32_t gapMs)
{
    constexpr uint32_t kHalfMs = 4000;
    const std::string sound =
        "-f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)*gte(t,4)':s=" + std::to_string(codec.rate) + ":d=8\" ";
    std::vector<Bytes> frames;
    if (codec.encoder) {
        const Bytes coded = ReadFile(MakeMedia("raw", sound + codec.encoder));
        for (size_t at = 0; at + codec.frameBytes <= coded.size(); at += codec.frameBytes)
            frames.emplace_back(coded.begin() + ptrdiff_t(at), coded.begin() + ptrdiff_t(at + codec.frameBytes));
    } else {
        const std::string ogg =
            MakeMedia("ogg", sound + "-c:a libopus -b:a 32k -frame_duration " + std::to_string(codec.frameMs));
        const Bytes packets = OutputOf("ffmpeg -nostdin -v error -i " + Quoted(ogg) + " -map 0:a -c copy -f data -");
        size_t at = 0;
        for (const ProbeRow& row : Probe(ogg, "packet=size")) {
            const size_t size = std::stoul(row.at("size"));
            frames.emplace_back(packets.begin() + ptrdiff_t(at), packets.begin() + ptrdiff_t(at + size));
            at += size;
        }
    }
    // The clock starts at 20 s: a transport stream's reader would take times that start at 0 for times that wrapped.
    const auto at = [&](uint32_t ms) {
        const uint32_t moved = 20000 + (ms >= kHalfMs ? ms + gapMs : ms);
        return std::pair{Kav::PackedTime{2024, 5, 17, 13, 45, moved / 1000}, uint16_t(moved)};
    };
    Bytes stream;
    size_t next = 0;
    for (KvavFrame& picture : KvavFrames(VideoClip(VideoCodec::H264, 8), VideoCodec::H264)) {
        const uint32_t time = (picture.sequence - 1) * 40;
        std::tie(picture.time, picture.milliseconds) = at(time);
        Append(stream, picture.Build());
        for (; next < frames.size() && next * codec.frameMs < time + 40; ++next) {
            KvavFrame frame;
            frame.kind = Kav::kKindAudio;
            frame.sequence = uint32_t(next);
            std::tie(frame.time, frame.milliseconds) = at(uint32_t(next * codec.frameMs));
            frame.Record(AudioRecord(1, codec.code, Kav::SampleRateIndex(codec.rate)));
            frame.payload = frames[next];
            Append(stream, frame.Build());
        }
    }
    return stream;
}

// A gap in a camera's recording whose sound is in a codec that tells its samples frame by frame: the re-encoded tone
// after the gap is heard with the first picture after it, in each target that times re-encoded sound itself, also where
// the first frame after the gap completes a piece that frames before it began, and where the decoder keeps short frames
// for the next. GStreamer closes a gap in a program stream's clock and its decoder may then draw the sound after it
// onto the sound before it: ffmpeg alone judges those.
TEST(Sound, ReencodedSoundOfEveryCountedCodecStaysWithThePicturesAfterAGap)
{
    struct Target {
        int32_t type;
        const char* extension;
        const char* demuxer; ///< null: ffmpeg alone judges
    };
    constexpr Target kTargets[] = {
        {RX_TYPE_MP4, "mp4", "qtdemux"}, {RX_TYPE_TS, "ts", "tsdemux"}, {RX_TYPE_PS, "ps", nullptr}};
    constexpr GapCodec kCodecs[] = {
        {"G.726 at 32 kbit/s", 28, 8000, "-c:a g726 -b:a 32k -f g726", 160, 40},
        {"G.726 at 24 kbit/s", 29, 8000, "-c:a g726 -b:a 24k -f g726", 120, 40},
        {"G.722", 35, 16000, "-c:a g722 -f g722", 320, 40},
        {"G.722 in frames of 10 ms", 35, 16000, "-c:a g722 -f g722", 80, 10},
        {"Opus", 38, 48000, nullptr, 0, 20},
    };
    for (const GapCodec& codec : kCodecs) {
        // MP4 closes a gap of more than 3 s up in both tracks.
        for (const uint32_t gapMs : {2000u, 10000u}) {
            const std::string source = TempFile("gap-source.kav", RecordingWithAGap(codec, gapMs));
            for (const Target& target : kTargets) {
                SCOPED_TRACE(std::string(codec.name) + " after " + std::to_string(gapMs) + " ms, to " +
                             target.extension);
                const std::variant<Bytes, std::string> converted = ConvertFile(source, target.type);
                ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
                const std::string output = TempFile(std::string("gap.") + target.extension, std::get<Bytes>(converted));
                const std::vector<double> pictures = PictureTimes(output);
                ASSERT_EQ(pictures.size(), 200u);
                const double start = std::stod(Probe(output, "format=start_time").at(0).at("start_time"));
                EXPECT_NEAR(HeardAt(output, 3000), pictures[100] - start, 0.02);
                if (!target.demuxer)
                    continue;
                const GstReading gst = GstDecode(output, target.demuxer, false, true, true);
                ASSERT_EQ(gst.pictureTimes.size(), 200u) << "GStreamer";
                ASSERT_TRUE(gst.pictureTimes[100] && gst.heardSound) << "GStreamer";
                EXPECT_NEAR(*gst.heardSound, *gst.pictureTimes[100], 0.02) << "GStreamer";
            }
        }
    }
}

} // namespace
} // namespace Korvel::Testing
