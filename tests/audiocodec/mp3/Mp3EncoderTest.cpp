/*
 * Drives the MP3 encoder's C interface from creation through configuration and encoding to
 * destruction, and checks the bytes it returns. They are judged from outside, by having ffmpeg
 * decode them, and from inside, by comparing headers, frame sizes and side information with exact
 * values. The stream tests get their bytes from EncodePcm, which feeds PCM piece by piece and
 * joins the output; where single frames matter, Frames splits that stream again. Incomplete frames
 * and refused settings are tested on the raw calls, because there the result of each call counts.
 * No handle outlives the test or helper that created it.
 */
#include "common/BitReader.h"
#include "common/MpegAudio.h"
#include "mp3/EncoderLibrary.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::AudioCodec::Mp3 {
namespace {

using namespace Testing;

struct Encoded {
    Bytes stream;
    std::vector<uint32_t> pieces;
};

// Configures a fresh encoder and passes it the PCM in pieces of `piece` bytes, the last one
// possibly shorter. There is no flushing call at the end, so the stream can stop inside a frame.
// The checks are EXPECT rather than ASSERT because ASSERT needs a function that returns void.
Encoded EncodePcm(const Pcm& pcm, uint32_t rate, uint32_t bitRate, uint32_t channels, uint32_t controlMode = 0,
                  size_t piece = 4096)
{
    mp3EncHandle* handle = nullptr;
    EXPECT_EQ(MP3_ENC_Create(&handle), 0);
    MP3_ENC_Param param{rate, bitRate, channels, controlMode};
    EXPECT_EQ(MP3_ENC_Config(handle, &param), 0);
    Bytes bytes = ToBytes(pcm);
    Encoded encoded;
    Bytes out(piece * 2 + 8192);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const int32_t count = int32_t(std::min(piece, bytes.size() - at));
        AudioInBuf in{bytes.data() + at, int32_t(rate), count, 16, int32_t(2 * channels), int32_t(channels)};
        uint32_t length = 0;
        EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), 0);
        // A call may return no bytes, or bytes from several frames, so only the `length` bytes
        // reported for this call are taken from the reused buffer.
        encoded.stream.insert(encoded.stream.end(), out.begin(), out.begin() + length);
        encoded.pieces.push_back(length);
    }
    MP3_ENC_Destroy(handle);
    return encoded;
}

struct ToneCase {
    uint32_t rate;
    uint32_t bitRate;
    uint32_t channels;
};

class ComesBackFromFfmpeg : public testing::TestWithParam<ToneCase> {};

TEST_P(ComesBackFromFfmpeg, AtItsPitchAndLevel)
{
    const ToneCase& c = GetParam();
    // The pitch scales with the rate and so stays well below half of it: 550 Hz at 8000 Hz,
    // 2806.25 Hz at 44100 Hz.
    const double frequency = c.rate / 16.0 + 50;
    const Pcm pcm = Tone(frequency, int(c.rate), 2, int(c.channels), 8000);
    const std::string path = TempFile("tone.mp3", EncodePcm(pcm, c.rate, c.bitRate, c.channels).stream);
    const auto streams = Probe(path, "stream=sample_rate,bit_rate,channels");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(streams[0].at("bit_rate"), std::to_string(c.bitRate));
    const Pcm decoded = DecodeSound(path);
    // The measurements below need enough sound to work on, so a mostly missing decode ends the
    // test here.
    ASSERT_GT(decoded.size(), pcm.size() / 2);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        const Pcm channel = Channel(decoded, int(c.channels), int(ch));
        EXPECT_NEAR(Pitch(channel, int(c.rate)), frequency, frequency * 0.005);
        const Pcm original = Channel(pcm, int(c.channels), int(ch));
        // The decoded sound starts late by the codec delay, which costs up to 0.3 dB at the lowest rates.
        EXPECT_NEAR(20 * std::log10(Rms(channel) / Rms(original)), 0, 0.5);
        EXPECT_GT(SignalToNoise(original, channel, 2400), 40);
    }
}

// One case for each of nine sample rates, three from each MPEG version that MP3 covers, with bit
// rates from 8000 to 320000.
INSTANTIATE_TEST_SUITE_P(Mp3, ComesBackFromFfmpeg,
                         testing::Values(ToneCase{44100, 128000, 2}, ToneCase{48000, 64000, 1},
                                         ToneCase{32000, 320000, 2}, ToneCase{22050, 64000, 2},
                                         ToneCase{24000, 32000, 1}, ToneCase{16000, 24000, 1},
                                         ToneCase{11025, 16000, 2}, ToneCase{12000, 8000, 1}, ToneCase{8000, 8000, 1}));

/// The frames of a stream, found by walking the headers.
std::vector<ByteView> Frames(ByteView stream)
{
    std::vector<ByteView> frames;
    // A header takes four bytes, so a shorter remainder ends the walk.
    for (size_t at = 0; at + 4 <= stream.size();) {
        const auto header = ReadMpegAudioHeader(stream.subspan(at));
        // A frame size of zero must stop the walk as well, or `at` would never advance.
        if (!header || header->FrameSize() == 0)
            break;
        // The size comes from the header, not from the bytes present, so exact size checks must
        // leave out a last frame that may be cut.
        frames.push_back(Slice(stream, at, header->FrameSize()));
        at += header->FrameSize();
    }
    return frames;
}

TEST(Mp3Encoder, PadsFramesToTheExactBitRate)
{
    const Encoded encoded = EncodePcm(Tone(1000, 44100, 2, 2), 44100, 128000, 2);
    const std::vector<ByteView> frames = Frames(encoded.stream);
    ASSERT_GT(frames.size(), 50u);
    // The third byte holds the padding bit, 0x02: clear in the first frame of 417 bytes, set in
    // the second of 418.
    EXPECT_EQ(ToHex(frames[0].first(4)), "FF FB 90 84");
    EXPECT_EQ(ToHex(frames[1].first(4)), "FF FB 92 84");
    // 417 bytes and 42300/44100 of a byte per frame: the first and the 25th frame are short.
    size_t bytes = 0;
    for (size_t i = 0; i < 26; ++i) {
        EXPECT_EQ(frames[i].size(), i == 0 || i == 24 ? 417u : 418u) << "frame " << i;
        bytes += frames[i].size();
    }
    // And over the whole stream (but its cut last frame), the exact rate to the byte.
    for (size_t i = 26; i + 1 < frames.size(); ++i)
        bytes += frames[i].size();
    // 128000 bit/s is 16000 bytes per second, and a frame lasts 1152/44100 s. Multiplying before
    // dividing rounds down once for the whole stream instead of once per frame: two frames give
    // 36864000 / 44100 = 835 bytes, which is 417 + 418.
    EXPECT_EQ(bytes, (frames.size() - 1) * 1152 * 16000 / 44100);
}

TEST(Mp3Encoder, MainDataBeginsInEachFrameWithoutTheReservoir)
{
    // Speech-like input leaves bits over in quiet frames, which the reservoir would carry forward.
    const Pcm pcm = SpeechLike(22050, 3);
    const auto beginnings = [&](uint32_t controlMode) {
        std::vector<uint32_t> begins;
        const Encoded encoded = EncodePcm(pcm, 22050, 32000, 1, controlMode);
        for (ByteView frame : Frames(encoded.stream))
            begins.push_back(frame[4]); // 8 bits at the lower rates
        return begins;
    };
    const std::vector<uint32_t> withReservoir = beginnings(0);
    const std::vector<uint32_t> without = beginnings(1);
    // Shows that this input does make the encoder use the reservoir; without that, the zeros
    // expected below would prove nothing.
    EXPECT_GT(*std::max_element(withReservoir.begin(), withReservoir.end()), 0u);
    EXPECT_EQ(std::count(without.begin(), without.end(), 0u), std::ssize(without));
}

TEST(Mp3Encoder, SavesTheBitsOfSilenceUpToTheReservoirLimit)
{
    // 511 bytes is as far back as main data can begin; frames of more than 7680 bits may not reach back at all.
    for (const auto& [bitRate, limit] : {std::pair{128000u, 511u}, std::pair{320000u, 0u}}) {
        const Encoded encoded = EncodePcm(Pcm(44100 * 2), 44100, bitRate, 2);
        uint32_t largest = 0;
        for (ByteView frame : Frames(encoded.stream)) {
            // At this rate the field has 9 bits: all of byte 4 and the top bit of byte 5. Bytes FF
            // 80 give 510 | 1 = 511. A 320000 bit/s frame has about 8359 bits, hence its limit of
            // 0.
            largest = std::max(largest, uint32_t(frame[4]) << 1 | frame[5] >> 7);
            // The first granule of the left channel: part2_3_length 0, big_values 0, global_gain 89.
            CBitReader side(frame.subspan(4));
            // Skips the 9 bits just read, 3 private bits and 8 bits of scale factor sharing, four
            // for each channel.
            side.SkipBits(9 + 3 + 8);
            EXPECT_EQ(side.GetBits(12), 0u);
            EXPECT_EQ(side.GetBits(9), 0u);
            EXPECT_EQ(side.GetBits(8), 89u);
        }
        EXPECT_EQ(largest, limit) << bitRate;
        const Pcm decoded = DecodeSound(TempFile("silence.mp3", encoded.stream));
        EXPECT_EQ(Rms(decoded), 0);
    }
}

TEST(Mp3Encoder, HeaderFollowsTheLowerRates)
{
    const Encoded encoded = EncodePcm(Tone(300, 8000, 1), 8000, 8000, 1);
    const std::vector<ByteView> frames = Frames(encoded.stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ToHex(frames[0].first(4)), "FF E3 18 C4");
    // 576 samples at 8000 Hz last 72 ms, which at 8000 bit/s makes 576 bits or 72 bytes.
    EXPECT_EQ(frames[0].size(), 72u);
}

TEST(Mp3Encoder, HoldsSamplesUntilAFrameIsWhole)
{
    mp3EncHandle* handle = nullptr;
    ASSERT_EQ(MP3_ENC_Create(&handle), 0);
    MP3_ENC_Param param{44100, 128000, 2, 0};
    ASSERT_EQ(MP3_ENC_Config(handle, &param), 0);
    Bytes pcm = ToBytes(Tone(1000, 44100, 1, 2));
    Bytes out(8192);
    // Starts at 1 so that the zero expected below must have been written by the call.
    uint32_t length = 1;
    AudioInBuf in{pcm.data(), 44100, 2000, 16, 4, 2}; // 1000 samples
    EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), 0);
    EXPECT_EQ(length, 0u);
    in = {pcm.data() + 2000, 44100, 2608, 16, 4, 2}; // 1304 more complete the frame
    EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), 0);
    // Header and stereo side information alone take 4 + 32 = 36 bytes, so a greater length means
    // that main data follows.
    EXPECT_GT(length, 36u);
    EXPECT_EQ(ToHex(ByteView(out).first(2)), "FF FB");
    MP3_ENC_Destroy(handle);
}

TEST(Mp3Encoder, RefusesWhatItCannotCode)
{
    struct ConfigCase {
        uint32_t rate, bitRate, channels;
        int32_t result;
    };
    // The result names the cause: -1 the sample rate, -3 the bit rate, -4 the channel count. Bit
    // rates are judged together with the sample rate: 320000 is refused at 22050 Hz but coded at
    // 32000 Hz above. A value between the standard steps, such as 128999, is accepted.
    for (const ConfigCase& c :
         {ConfigCase{96000, 128000, 2, -1}, ConfigCase{44100, 8000, 2, -3}, ConfigCase{22050, 320000, 2, -3},
          ConfigCase{44100, 0, 2, -3}, ConfigCase{44100, 128999, 2, 0}, ConfigCase{44100, 128000, 3, -4}}) {
        mp3EncHandle* handle = nullptr;
        ASSERT_EQ(MP3_ENC_Create(&handle), 0);
        MP3_ENC_Param param{c.rate, c.bitRate, c.channels, 0};
        EXPECT_EQ(MP3_ENC_Config(handle, &param), c.result) << c.rate << " " << c.bitRate;
        Bytes pcm(4608 * 2);
        Bytes out(8192);
        uint32_t length = 0;
        AudioInBuf in{pcm.data(), int32_t(c.rate), int32_t(pcm.size()), 16, 4, 2};
        // After a failed configuration nothing is encoded.
        EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), c.result == 0 ? 0 : -7);
        MP3_ENC_Destroy(handle);
    }

    mp3EncHandle* handle = nullptr;
    ASSERT_EQ(MP3_ENC_Create(&handle), 0);
    MP3_ENC_Param param{44100, 128000, 2, 0};
    ASSERT_EQ(MP3_ENC_Config(handle, &param), 0);
    Bytes pcm(4608);
    Bytes out(8192);
    uint32_t length = 0;
    struct InputCase {
        int32_t datalen, depth, offset, channels, result;
    };
    // Each row spoils one field. The offset must equal the bytes of one sample for all channels, 2
    // * 2 = 4 here, so both 2 and 6 are refused.
    for (const InputCase& c : {InputCase{0, 16, 4, 2, -2}, InputCase{100, 16, 4, 0, -4}, InputCase{100, 16, 2, 2, -5},
                               InputCase{100, 16, 6, 2, -5}, InputCase{100, 8, 4, 2, -6}}) {
        AudioInBuf in{pcm.data(), 44100, c.datalen, c.depth, c.offset, c.channels};
        EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), c.result) << c.offset;
    }
    // A null handle gives the same result as a handle whose configuration failed.
    EXPECT_EQ(MP3_ENC_Encode(nullptr, nullptr, out.data(), &length), -7);
    MP3_ENC_Destroy(handle);
}

} // namespace
} // namespace Korvel::AudioCodec::Mp3
