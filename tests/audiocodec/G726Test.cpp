/*
 * Tests G.726 coding at 2 to 5 bits a sample and in both bit packings. The first half goes through
 * the wrapper's handle and compares with ffmpeg in both directions, by signal-to-noise ratio
 * rather than equality. The second half drives G726_State directly, to control how a stream is cut
 * into calls. There a state has to be created, configured, used for all pieces of one stream and
 * then destroyed by the functions of its own direction.
 */
#include "g726/G726.h"
#include "Codec.h"
#include "support/Ffmpeg.h"

#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

struct Packing {
    // How code words are laid out in bytes: 0 goes with ffmpeg's g726 and 1 with its g726le.
    int bits;
    int format;
    const char* ffmpegFormat;
    double minimumSnr; ///< Of ffmpeg's decoding against ours. ffmpeg's arithmetic is not the standard's, and at
                       ///< 40 kbit/s the two drift further apart on speech.
};

// The coded stream is raw, so ffmpeg has to be told the width of a code word and the sample rate.
std::string FfmpegOptions(const Packing& packing)
{
    return "-f " + std::string(packing.ffmpegFormat) + " -code_size " + std::to_string(packing.bits) +
           " -sample_rate 8000";
}

AUDIO_CODEC_Config G726Config(AUDIO_TYPE type, const Packing& packing)
{
    // The bitrate is the code-word width times 8000 samples a second, from 16000 for 2 bits to
    // 40000 for 5. The input length of 65536 bytes holds the 2 seconds of PCM that the tests pass
    // in one call, which are 32000 bytes.
    AUDIO_CODEC_Config config = Config(type, 8000, 1, packing.bits * 8000, 1 << 16);
    config.code_format = packing.format;
    // ffmpeg leaks the same at every rate.
    config.standard = packing.bits == 5 ? 1 : 0;
    return config;
}

Bytes Code(AUDIO_TYPE type, const Packing& packing, ByteView input)
{
    Codec codec;
    AUDIO_CODEC_Config config = G726Config(type, packing);
    EXPECT_EQ(codec.Init(config), 0);
    AudioOutBuf out;
    Bytes output;
    // The output buffer gets the size that Init stored in the config, so Init has to come first.
    EXPECT_EQ(codec.Run(input, config.outlen, out, output), 0);
    return output;
}

class G726Rates : public testing::TestWithParam<Packing> {};

TEST_P(G726Rates, FfmpegDecodesOurStream)
{
    const Pcm speech = SpeechLike(8000, 2);
    const Bytes coded = Code(AUDIO_TYPE::G726Encoder, GetParam(), ToBytes(speech));
    // The 16000 samples fill whole bytes at all these widths, for example 16000 * 3 / 8 = 6000, so
    // no bits are left pending at the end.
    EXPECT_EQ(coded.size(), speech.size() * GetParam().bits / 8);
    const Pcm theirs = DecodeSound(TempFile("ours.g726", coded), FfmpegOptions(GetParam()));
    const Pcm ours = ToPcm(Code(AUDIO_TYPE::G726Decoder, GetParam(), coded));
    ASSERT_EQ(ours.size(), speech.size());
    EXPECT_GT(SignalToNoise(ours, theirs), GetParam().minimumSnr);
    // The required quality against the source grows with the width, from 4 at 2 bits to 10 at 5
    // bits. This catches an encoder and decoder that agree with each other but distort the sound.
    EXPECT_GT(SignalToNoise(speech, ours), 2.0 * GetParam().bits);
}

TEST_P(G726Rates, WeDecodeFfmpegsStream)
{
    // The same number picks ffmpeg's encoder here and our unpacking below, so the two sides have
    // to agree on the packing. The bitrate is given in thousands: 5 bits make 40k.
    const std::string codec = GetParam().format == 0 ? "g726" : "g726le";
    const std::string path = MakeMedia(codec, ToneInput(2, 8000, 440) + "-c:a " + codec + " -b:a " +
                                                  std::to_string(GetParam().bits * 8) + "k -f " + codec);
    const Pcm theirs = DecodeSound(path, FfmpegOptions(GetParam()));
    const Pcm ours = ToPcm(Code(AUDIO_TYPE::G726Decoder, GetParam(), ReadFile(path)));
    EXPECT_GT(SignalToNoise(theirs, ours), GetParam().minimumSnr);
}

INSTANTIATE_TEST_SUITE_P(, G726Rates,
                         testing::Values(Packing{2, 0, "g726", 20}, Packing{3, 1, "g726le", 20},
                                         Packing{4, 0, "g726", 20}, Packing{4, 1, "g726le", 20},
                                         Packing{5, 1, "g726le", 10}, Packing{5, 0, "g726", 10}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits) + "Bits" + info.param.ffmpegFormat;
                         });

} // namespace
} // namespace Korvel::AudioCodec

namespace Korvel::AudioCodec {
namespace {

using namespace Korvel::Testing;

// Here the rate is the number of bits in a code word, not the bitrate that the wrapper's config
// takes. The caller owns the state and has to destroy it with the function that matches the
// encoder flag.
G726::G726_State* Configured(int bits, uint32_t format, bool encoder)
{
    G726::G726_State* state = nullptr;
    const G726::G726_Param param{.rate = bits, .options = format};
    if (encoder) {
        G726::G726_ENC_Create(&state);
        EXPECT_EQ(G726::G726_ENC_Config(state, &param), 0);
    } else {
        G726::G726_DEC_Create(&state);
        EXPECT_EQ(G726::G726_DEC_Config(state, &param), 0);
    }
    return state;
}

Bytes EncodePieces(int bits, uint32_t format, const Bytes& pcm, size_t piece)
{
    // One state serves all pieces, since it carries the adaptation and the unfinished byte from
    // call to call.
    G726::G726_State* state = Configured(bits, format, true);
    Bytes coded;
    for (const Bytes& part : Pieces(pcm, piece)) {
        Bytes out(part.size() + 8);
        AudioInBuf in{.data = part.data(), .frequency = 8000, .datalen = int32_t(part.size()), .offset = 2};
        uint32_t length = 0;
        EXPECT_EQ(G726::G726_ENC_Encode(state, &in, out.data(), &length), 0);
        coded.insert(coded.end(), out.begin(), out.begin() + length);
    }
    G726::G726_ENC_Destroy(&state);
    return coded;
}

Bytes DecodePieces(int bits, uint32_t format, const Bytes& coded, size_t piece)
{
    G726::G726_State* state = Configured(bits, format, false);
    Bytes pcm;
    for (const Bytes& part : Pieces(coded, piece)) {
        // At 2 bits a byte holds four code words, which decode to 8 bytes of PCM, the largest
        // expansion of the four widths.
        Bytes out(part.size() * 8 + 8);
        AudioOutBuf record{.data = out.data()};
        EXPECT_EQ(G726::G726_DEC_Decode(state, part.data(), int32_t(part.size()), &record), 0);
        pcm.insert(pcm.end(), out.begin(), out.begin() + record.datalen);
    }
    G726::G726_DEC_Destroy(&state);
    return pcm;
}

TEST(G726, CodeWordsAndTheirBitsCarryOverBetweenCalls)
{
    const Bytes pcm = ToBytes(SpeechLike(8000, 0.2));
    for (const int bits : {2, 3, 4, 5}) {
        for (const uint32_t format : {0u, 1u}) {
            const Bytes whole = EncodePieces(bits, format, pcm, pcm.size());
            // Pieces of an odd number of samples leave bits of a byte pending at every call.
            EXPECT_EQ(EncodePieces(bits, format, pcm, 14), whole) << bits << " " << format;
            const Bytes decoded = DecodePieces(bits, format, whole, whole.size());
            // For example, 1600 samples at 3 bits are 600 bytes, and 600 * 8 / 3 * 2 gives back
            // 3200 bytes of PCM.
            EXPECT_EQ(decoded.size(), whole.size() * 8 / bits * 2);
            // With one byte a call, code words straddle calls: at 3 bits the first byte holds two
            // words and leaves 2 bits for the next call.
            EXPECT_EQ(DecodePieces(bits, format, whole, 1), decoded) << bits << " " << format;
        }
    }
}

TEST(G726, TheTwoFormatsPackInOppositeOrder)
{
    // Two samples at 4 bits fill exactly one byte, so the order of the two halves is all that can
    // differ.
    const Bytes pcm = ToBytes(Pcm{3000, -3000});
    const Bytes first = EncodePieces(4, 0, pcm, pcm.size());
    const Bytes second = EncodePieces(4, 1, pcm, pcm.size());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], uint8_t(second[0] << 4 | second[0] >> 4));
    // If both halves were equal, swapping them would change nothing and the check above would
    // prove nothing.
    EXPECT_NE(first[0] >> 4, first[0] & 15);
}

TEST(G726, FullScaleDecodesWithoutWrapping)
{
    // A full-scale square wave whose sign changes after 16 samples, which drives the decoder's
    // prediction past the 16-bit range.
    Pcm square(4000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 16) % 2 == 0 ? 32767 : -32768;
    // The coarser rates ring at full scale whatever the output stage does.
    for (const int bits : {4, 5}) {
        const Pcm decoded = ToPcm(DecodePieces(bits, 0, EncodePieces(bits, 0, ToBytes(square), 8000), 4000));
        // Counts samples of the wrong sign in the second half of each run of 16. The 4000 samples
        // make 250 runs, so a single wrapped sample in each would already give 250, well above the
        // limit.
        int flips = 0;
        // Once the coder has followed an edge, an overshoot past full scale must not turn into the other sign.
        for (size_t i = 0; i < decoded.size(); ++i)
            flips += i % 16 >= 8 && (decoded[i] < 0) != (square[i] < 0);
        // A wrapped sample shows as several flips per edge; the coder's own ringing as a few in all.
        EXPECT_LT(flips, 60) << bits;
    }
}

TEST(G726, AStateThatNoConfigSetUpCodesNothing)
{
    // Without a config there is no code-word width: decoding would look for code words of no bits forever.
    for (const bool encoder : {true, false}) {
        G726::G726_State* state = nullptr;
        ASSERT_EQ(encoder ? G726::G726_ENC_Create(&state) : G726::G726_DEC_Create(&state), 0);
        const Bytes input = ToBytes(Pcm{1000, -1000, 2000, -2000});
        Bytes out(64, 0xAA);
        if (encoder) {
            AudioInBuf in{.data = input.data(), .frequency = 8000, .datalen = int32_t(input.size()), .offset = 2};
            // A value that the encoder would hardly produce by chance; finding it again shows that
            // the failed call did not write the length. The 0xAA fill does the same for the output
            // buffer.
            uint32_t length = 7;
            EXPECT_EQ(G726::G726_ENC_Encode(state, &in, out.data(), &length), G726::kBadRate);
            EXPECT_EQ(length, 7u);
        } else {
            AudioOutBuf record{.data = out.data()};
            EXPECT_EQ(G726::G726_DEC_Decode(state, input.data(), int32_t(input.size()), &record), G726::kBadRate);
            EXPECT_EQ(record.datalen, 0);
        }
        EXPECT_EQ(out, Bytes(64, 0xAA));
        encoder ? G726::G726_ENC_Destroy(&state) : G726::G726_DEC_Destroy(&state);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
