#include "common/BitWriter.h"
#include "common/MpegAudio.h"
#include "mp3/DecoderLibrary.h"
#include "mp3/StreamDecoder.h"
#include "mp3/Tables.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace Korvel::AudioCodec::Mp3 {
namespace {

using namespace Testing;

/// Tones, noise and clicks (for short blocks), different in the two channels.
std::string MusicInput(int rate, int channels, double seconds = 2)
{
    const std::string left = "0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)+0.05*random(0)+0.6*lt(mod(t\\,0.37)\\,0.002)";
    const std::string right = "0.3*sin(2*PI*660*t)+0.1*sin(2*PI*1800*t+sin(2*PI*3*t))+0.4*lt(mod(t\\,0.29)\\,0.003)";
    return "-f lavfi -i \"aevalsrc=" + left + (channels == 2 ? "|" + right : "") + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "\" ";
}

Pcm DecodeWhole(ByteView stream, PcmOutput* format = nullptr, size_t piece = SIZE_MAX)
{
    StreamDecoder decoder;
    Bytes out(stream.size() * 64 + 8 * kLargestFramePcmBytes);
    PcmOutput pcm{out.data()};
    for (size_t at = 0; at < stream.size(); at += piece) {
        const ByteView part = Slice(stream, at, piece);
        const Bytes copy(part.begin(), part.end()); // its own allocation, for the sanitizer
        EXPECT_EQ(decoder.Decode(copy, pcm), copy.size());
    }
    if (format)
        *format = pcm;
    out.resize(size_t(pcm.datalen));
    return ToPcm(out);
}

struct FfmpegCase {
    int rate;
    int channels;
    std::string options;
    /// ffmpeg ends band 17 of the 24 kHz table at line 330, where the standard has 332, so there it differs
    /// from us in the bands of streams that scale them.
    int largestDifference = 2;
};

class AgreesWithFfmpeg : public testing::TestWithParam<FfmpegCase> {};

TEST_P(AgreesWithFfmpeg, OnTheSamePcm)
{
    const FfmpegCase& c = GetParam();
    const std::string path =
        MakeMedia("mp3", MusicInput(c.rate, c.channels) + "-c:a libmp3lame -write_xing 0 " + c.options);
    const Pcm expected = DecodeSound(path);
    PcmOutput format;
    const Pcm actual = DecodeWhole(ReadFile(path), &format);
    EXPECT_EQ(format.frequency, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_GT(SignalToNoise(expected, actual), 60);
    EXPECT_LE(LargestDifference(expected, actual), c.largestDifference);
}

INSTANTIATE_TEST_SUITE_P(Mp3, AgreesWithFfmpeg,
                         testing::Values(FfmpegCase{44100, 2, "-b:a 128k -joint_stereo 1"},
                                         // Channels this alike are coded as middle and side.
                                         FfmpegCase{44100, 2, "-b:a 96k -af \"pan=stereo|c0=c0|c1=0.9*c0+0.1*c1\""},
                                         FfmpegCase{44100, 2, "-b:a 192k -joint_stereo 0"},
                                         FfmpegCase{48000, 1, "-q:a 2"},
                                         FfmpegCase{32000, 2, "-b:a 64k -write_id3v1 1"},
                                         FfmpegCase{22050, 2, "-b:a 64k"}, FfmpegCase{24000, 1, "-b:a 48k", 100},
                                         FfmpegCase{16000, 2, "-q:a 5"}, FfmpegCase{11025, 1, "-b:a 24k"},
                                         FfmpegCase{12000, 2, "-b:a 32k"}, FfmpegCase{8000, 1, "-b:a 8k"}));

Bytes StereoStream()
{
    return ReadFile(MakeMedia("mp3", MusicInput(44100, 2, 1) + "-c:a libmp3lame -b:a 128k -write_xing 0"));
}

/// The stream without the ID3v2 tag that ffmpeg writes in front.
ByteView FramesOf(ByteView stream)
{
    const size_t tag = 10 + (size_t(stream[6]) << 21 | size_t(stream[7]) << 14 | size_t(stream[8]) << 7 | stream[9]);
    return stream.subspan(tag);
}

TEST(Mp3StreamDecoder, GivesTheSamePcmHoweverTheInputIsSplit)
{
    const Bytes stream = StereoStream();
    const Pcm whole = DecodeWhole(stream);
    ASSERT_FALSE(whole.empty());
    for (size_t piece : {1, 7, 417, 1000})
        EXPECT_EQ(DecodeWhole(stream, nullptr, piece), whole) << piece;
}

TEST(Mp3StreamDecoder, SkipsTagsWhateverTheyHold)
{
    const Bytes stream = StereoStream();
    const ByteView frames = FramesOf(stream);
    const Pcm expected = DecodeWhole(frames);
    // Tag bodies made of real frames would decode if the tag were not skipped as a whole.
    const ByteView body = frames.first(300);
    const Bytes withFooter = Join({Hex("49 44 33 04 00 10 00 00 02 2C"), body, Hex("33 44 49 04 00 10 00 00 02 2C")});
    const Bytes v1 = Join({AsBytes("TAG"), frames.first(125)});
    EXPECT_EQ(DecodeWhole(Join({withFooter, frames, v1})), expected);
    EXPECT_EQ(DecodeWhole(Join({withFooter, frames, v1}), nullptr, 3), expected);
}

TEST(Mp3StreamDecoder, FindsFramesAgainAfterGarbage)
{
    const Bytes stream = StereoStream();
    const ByteView frames = FramesOf(stream);
    const Pcm clean = DecodeWhole(frames);
    // Garbage after the fifth frame, with a stray sync word in it.
    const auto header = ReadMpegAudioHeader(frames);
    ASSERT_TRUE(header);
    size_t at = 0;
    for (int i = 0; i < 5; ++i)
        at += ReadMpegAudioHeader(frames.subspan(at))->FrameSize();
    const Bytes garbage = Join({Hex("00 FF 13 FF FF"), RandomBytes(57, 3)});
    const Pcm recovered = DecodeWhole(Join({frames.first(at), garbage, frames.subspan(at)}));
    // A frame or two around the garbage may be lost; the rest is the same sound.
    EXPECT_GE(recovered.size(), clean.size() - 3 * 2304);
    EXPECT_EQ(Pcm(recovered.end() - 20000, recovered.end()), Pcm(clean.end() - 20000, clean.end()));
}

TEST(Mp3StreamDecoder, DecodesDamagedAndRandomBytesCleanly)
{
    const Bytes stream = StereoStream();
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        DecodeWhole(Damaged(stream, seed), nullptr, 1 + seed * 37);
        DecodeWhole(RandomBytes(20000, seed));
    }
}

TEST(Mp3StreamDecoder, ResetForgetsTheOldStream)
{
    const Bytes stream = StereoStream();
    const ByteView frames = FramesOf(stream);
    const Bytes later = Copy(frames.subspan(frames.size() / 2));
    StreamDecoder decoder;
    Bytes out(frames.size() * 40);
    PcmOutput pcm{out.data()};
    decoder.Decode(frames.first(frames.size() / 2 + 100), pcm);
    decoder.Reset();
    pcm.datalen = 0;
    decoder.Decode(later, pcm);
    out.resize(size_t(pcm.datalen));
    EXPECT_EQ(ToPcm(out), DecodeWhole(later));
}

TEST(Mp3StreamDecoder, AcceptsNoFreeFormatFrames)
{
    const Bytes stream = StereoStream();
    Bytes freeFormat = Copy(FramesOf(stream));
    for (size_t i = 0; i + 4 < freeFormat.size(); ++i)
        if (freeFormat[i] == 0xFF && freeFormat[i + 1] == 0xFB)
            freeFormat[i + 2] &= 0x0F;
    EXPECT_TRUE(DecodeWhole(freeFormat).empty());
}

/// Joint-stereo frames in which the left channel holds +-1 in its first 40 lines and the right channel nothing
/// but the intensity position `position` in every band: MPEG-1 at 44.1 kHz and 128 kbit/s, or MPEG-2 at 22.05 kHz
/// and 64 kbit/s with the given intensity_scale.
Bytes IntensityStream(bool mpeg1, int modeExtension, int position, int intensityScale = 0)
{
    std::mt19937 random(7);
    const int granules = mpeg1 ? 2 : 1;
    ByteWriter stream;
    for (int frame = 0; frame < 6; ++frame) {
        ByteWriter bytes;
        BitWriter bits(bytes);
        bits.Bits(32, (mpeg1 ? 0xFFFB9044 : 0xFFF38044) | uint32_t(modeExtension) << 4);
        bits.Bits(mpeg1 ? 9 + 3 + 8 : 8 + 2, 0); // main_data_begin, private bits, scfsi
        // Three bits for each of 21 bands: scalefac_compress 13 in MPEG-1; in MPEG-2 the right channel's
        // partitions of 7, 7 and 7 bands, 3 bits each.
        const uint32_t rightCompress = mpeg1 ? 13 : uint32_t((3 * 36 + 3 * 6 + 3) << 1 | intensityScale);
        for (int granule = 0; granule < granules; ++granule) {
            // part2_3_length, big_values, global_gain, scalefac_compress, no window switching, tables 1,
            // region counts, (preflag,) scalefac_scale, count1 table
            bits.Bits(12, 20 * 5), bits.Bits(9, 20), bits.Bits(8, 190), bits.Bits(mpeg1 ? 4 : 9, 0), bits.Bits(1, 0);
            bits.Bits(15, 1 << 10 | 1 << 5 | 1), bits.Bits(7, 15 << 3 | 7), bits.Bits(mpeg1 ? 3 : 2, 0);
            bits.Bits(12, 63), bits.Bits(9, 0), bits.Bits(8, 190), bits.Bits(mpeg1 ? 4 : 9, rightCompress);
            bits.Bits(1, 0), bits.Bits(15, 0), bits.Bits(7, 0), bits.Bits(mpeg1 ? 3 : 2, 0);
        }
        for (int granule = 0; granule < granules; ++granule) {
            for (int pair = 0; pair < 20; ++pair)
                bits.Bits(3 + 2, random() & 3); // the code of (1, 1), then two signs
            for (int band = 0; band < 21; ++band)
                bits.Bits(3, uint32_t(position));
        }
        bits.Flush();
        bytes.Zeros((mpeg1 ? 417 : 208) - bytes.Size());
        stream.Write(bytes.View());
    }
    return Copy(stream.View());
}

using StereoPair = std::pair<Pcm, Pcm>;

StereoPair DecodeIntensity(bool mpeg1, int modeExtension, int position, int intensityScale = 0)
{
    const Pcm pcm = DecodeWhole(IntensityStream(mpeg1, modeExtension, position, intensityScale));
    return {Channel(pcm, 2, 0), Channel(pcm, 2, 1)};
}

/// Checks that the channels are the whole signal times the two factors, to the rounding of both.
void ExpectShares(const StereoPair& channels, const Pcm& whole, double left, double right, const std::string& what)
{
    ASSERT_EQ(channels.first.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_NEAR(channels.first[i], left * whole[i], 3) << what << " at " << i;
        ASSERT_NEAR(channels.second[i], right * whole[i], 3) << what << " at " << i;
    }
}

TEST(Mp3FrameDecoder, SplitsIntensityStereoByPosition)
{
    for (bool mpeg1 : {true, false}) {
        // 7 marks a band as not intensity coded; with middle/side, both channels are then the middle.
        const auto [whole, silent] = DecodeIntensity(mpeg1, 1, 7);
        ASSERT_GT(Rms(whole), 100);
        EXPECT_EQ(Rms(silent), 0);
        ExpectShares(DecodeIntensity(mpeg1, 3, 7), whole, 1 / std::numbers::sqrt2, 1 / std::numbers::sqrt2, "middle");

        for (int modeExtension : {1, 3}) {
            for (int position = 0; position < 7; ++position) {
                const std::string what =
                    (mpeg1 ? "MPEG-1 " : "MPEG-2 ") + std::to_string(modeExtension) + "/" + std::to_string(position);
                if (mpeg1) {
                    // The whole signal split in the ratio tan(position pi/12).
                    const double ratio = std::tan(position * std::numbers::pi / 12);
                    const double left = position == 6 ? 1 : ratio / (1 + ratio);
                    ExpectShares(DecodeIntensity(true, modeExtension, position), whole, left, 1 - left, what);
                } else {
                    // One channel keeps the signal, the other is attenuated in steps of 2^-1/4 or 2^-1/2.
                    for (int scale : {0, 1}) {
                        const double step = std::exp2(scale ? -0.5 : -0.25);
                        const double left = position & 1 ? std::pow(step, (position + 1) / 2) : 1;
                        const double right = position & 1 ? 1 : std::pow(step, position / 2);
                        ExpectShares(DecodeIntensity(false, modeExtension, position, scale), whole, left, right,
                                     what + " scale " + std::to_string(scale));
                    }
                }
            }
        }
    }
}

/// How the first granule of a hand-made mono frame codes its 28 values of +-1.
struct GranuleCoding {
    bool windowSwitching = false;
    int blockType = 0;
    bool mixed = false;
    int table = 1;
};

/// A mono MPEG-1 frame at 44.1 kHz and 128 kbit/s whose first granule holds +-1 in lines 0 to 27 and whose second
/// is empty.
Bytes MonoFrame(const GranuleCoding& coding)
{
    std::mt19937 random(5);
    const bool coded = PairCodeFor(coding.table).rows != nullptr;
    ByteWriter bytes;
    BitWriter bits(bytes);
    bits.Bits(32, 0xFFFB90C4);
    bits.Bits(9 + 5 + 4, 0); // main_data_begin, private bits, scfsi
    bits.Bits(12, coded ? 14 * 5 : 0), bits.Bits(9, 14), bits.Bits(8, 200), bits.Bits(4, 0);
    bits.Bits(1, coding.windowSwitching);
    if (coding.windowSwitching)
        bits.Bits(2, uint32_t(coding.blockType)), bits.Bits(1, coding.mixed),
            bits.Bits(10, uint32_t(coding.table) * 33), bits.Bits(9, 0);
    else
        bits.Bits(15, uint32_t(coding.table) * (1 << 10 | 1 << 5 | 1)), bits.Bits(7, 15 << 3 | 7);
    bits.Bits(3, 0);
    bits.Bits(59, 0); // an empty long-block second granule
    for (int pair = 0; coded && pair < 14; ++pair)
        bits.Bits(3 + 2, random() & 3); // table 1's code of (1, 1), then two signs
    bits.Flush();
    bytes.Zeros(417 - bytes.Size());
    return Copy(bytes.View());
}

TEST(Mp3FrameDecoder, DecodesEachBlockKindOfAGranule)
{
    const Pcm reference = DecodeWhole(MonoFrame({}));
    ASSERT_EQ(reference.size(), 1152u);
    ASSERT_GT(Rms(reference), 100);
    // The values lie below the first short band, so a mixed block's long part must give the same sound.
    EXPECT_EQ(DecodeWhole(MonoFrame({.windowSwitching = true, .blockType = 2, .mixed = true})), reference);
    // Start and stop blocks window differently, pure short blocks transform differently.
    for (int blockType : {1, 2, 3}) {
        const Pcm other = DecodeWhole(MonoFrame({.windowSwitching = true, .blockType = blockType}));
        ASSERT_EQ(other.size(), 1152u);
        EXPECT_GT(Rms(other), 100);
        EXPECT_NE(other, reference) << blockType;
    }
    // Window switching to block type 0 is forbidden, and such a granule is silent; table 4 has no codes.
    EXPECT_EQ(DecodeWhole(MonoFrame({.windowSwitching = true, .blockType = 0})), Pcm(1152));
    EXPECT_EQ(DecodeWhole(MonoFrame({.table = 4})), Pcm(1152));
    // Table 14 does not exist: the frame gives no sound at all.
    EXPECT_TRUE(DecodeWhole(MonoFrame({.table = 14})).empty());
}

class Mp3DecoderLibrary : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MP3_DEC_Create(&m_handle), 0); }
    void TearDown() override { MP3_DEC_Destroy(m_handle); }

    mp3DecHandle* m_handle = nullptr;
};

TEST_F(Mp3DecoderLibrary, DecodesToSizeWithinItsRoom)
{
    const Bytes stream = StereoStream();
    Bytes out(20000);
    AudioOutBuf record{};
    record.data = out.data();
    EXPECT_EQ(MP3_DEC_DecodeToSize(m_handle, stream.data(), int32_t(stream.size()), &record), 0);
    EXPECT_EQ(record.leftlen, int32_t(stream.size())) << "no room set yet";

    uint32_t room = 0;
    EXPECT_EQ(MP3_DEC_GetSize(&m_handle, 1, &room), 0);
    EXPECT_EQ(room, 13824u);
    EXPECT_EQ(MP3_DEC_GetSize(&m_handle, 200, &room), 0);
    EXPECT_EQ(room, 16128u);
    EXPECT_EQ(MP3_DEC_GetSize(&m_handle, 0, &room), -2);
    EXPECT_EQ(MP3_DEC_GetSize(nullptr, 1, &room), -1);
    ASSERT_EQ(MP3_DEC_GetSize(&m_handle, 1, &room), 0);

    // Until the room is short of a frame; then the rest is left for later calls.
    Pcm pcm;
    size_t at = 0;
    int frames = 0;
    while (at < stream.size()) {
        ASSERT_EQ(MP3_DEC_DecodeToSize(m_handle, stream.data() + at, int32_t(stream.size() - at), &record), 0);
        EXPECT_LE(record.datalen, 3 * 4608);
        EXPECT_EQ(record.samplenum, record.datalen / 2);
        EXPECT_EQ(record.framenum, record.datalen / 4608);
        frames += record.framenum;
        const Pcm part = ToPcm(ByteView(out).first(size_t(record.datalen)));
        pcm.insert(pcm.end(), part.begin(), part.end());
        ASSERT_LT(record.leftlen, int32_t(stream.size() - at));
        at = stream.size() - size_t(record.leftlen);
    }
    EXPECT_EQ(pcm, DecodeWhole(stream));
    EXPECT_EQ(size_t(frames) * 2304, pcm.size());
    EXPECT_EQ(record.frequency, 44100);
    EXPECT_EQ(record.offset, 4);
}

TEST_F(Mp3DecoderLibrary, CountsASplitFrameOnceAndReportsItsFormat)
{
    const Bytes stream = StereoStream();
    const ByteView frames = FramesOf(stream);
    const size_t first = ReadMpegAudioHeader(frames)->FrameSize();
    Bytes out(10 * 4608);
    AudioOutBuf record{};
    record.data = out.data();
    uint32_t room = 0;
    ASSERT_EQ(MP3_DEC_GetSize(&m_handle, 10000, &room), 0);
    ASSERT_EQ(MP3_DEC_DecodeToSize(m_handle, frames.data(), int32_t(first / 2), &record), 0);
    EXPECT_EQ(record.framenum, 0);
    EXPECT_EQ(record.datalen, 0);
    EXPECT_EQ(record.leftlen, 0);
    ASSERT_EQ(MP3_DEC_DecodeToSize(m_handle, frames.data() + first / 2, int32_t(first - first / 2), &record), 0);
    EXPECT_EQ(record.framenum, 1);
    EXPECT_EQ(record.datalen, 4608);
    EXPECT_EQ(record.channels, 2);
    EXPECT_EQ(record.depth, 16);

    // The unsized decode writes all of it.
    ASSERT_EQ(MP3_DEC_Reset(m_handle, nullptr), 0);
    out.assign(frames.size() * 40, 0);
    record.data = out.data();
    ASSERT_EQ(MP3_DEC_Decode(m_handle, frames.data(), int32_t(frames.size()), &record), 0);
    EXPECT_EQ(ToPcm(ByteView(out).first(size_t(record.datalen))), DecodeWhole(frames));

    EXPECT_EQ(MP3_DEC_Decode(m_handle, frames.data(), 0, &record), -3);
    EXPECT_EQ(MP3_DEC_Decode(nullptr, frames.data(), 10, &record), -2);
    EXPECT_EQ(MP3_DEC_DecodeToSize(m_handle, nullptr, 10, &record), -2);
    EXPECT_EQ(MP3_DEC_Reset(nullptr, nullptr), -2);
    EXPECT_STREQ(MP3_DEC_GetVersion(), "317883");
}

} // namespace
} // namespace Korvel::AudioCodec::Mp3
