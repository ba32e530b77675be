// The speech codecs against independent implementations of the same standards, both ways, on spoken words: G.722
// and G.726 code and decode exactly as spandsp does, and G.729 streams cross with bcg729's.

#include "audiocodec/Codec.h"
#include "g729/Sublib.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <spandsp.h>
}

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

/// Sentences spoken by espeak-ng at a normal level, resampled to `sampleRate`.
const Pcm& Spoken(int sampleRate)
{
    static std::map<int, Pcm> spoken;
    Pcm& pcm = spoken[sampleRate];
    if (pcm.empty()) {
        const std::string wave = TempPath("peer-spoken.wav");
        OutputOf("espeak-ng -w " + Quoted(wave) +
                 " 'Recorders and intercoms store speech. They keep the pauses between the words, and the quiet "
                 "hiss of the room. Seven, eight, nine: the door is open.'");
        pcm = DecodeSound(wave, "", "-ar " + std::to_string(sampleRate));
    }
    return pcm;
}

/// One call of a wrapper codec over all of `input`.
Bytes RunOnce(AUDIO_CODEC_Config config, ByteView input)
{
    Codec codec;
    config.inlen = uint32_t(input.size());
    EXPECT_EQ(codec.Init(config), kAudioOk);
    AudioOutBuf out;
    Bytes output;
    EXPECT_EQ(codec.Run(input, config.outlen, out, output, config.frequency), kAudioOk);
    return output;
}

/// Runs `input` through a wrapper codec in calls of at most a hundred frames of `frameBytes`.
Bytes RunInCalls(const AUDIO_CODEC_Config& config, ByteView input, size_t frameBytes)
{
    Bytes all;
    Codec codec;
    AUDIO_CODEC_Config mine = config;
    mine.inlen = uint32_t(50 * frameBytes);
    EXPECT_EQ(codec.Init(mine), kAudioOk);
    for (size_t at = 0; at < input.size(); at += 50 * frameBytes) {
        AudioOutBuf out;
        Bytes output;
        EXPECT_EQ(codec.Run(input.subspan(at, std::min(50 * frameBytes, input.size() - at)), mine.outlen, out, output,
                            mine.frequency),
                  kAudioOk);
        all.insert(all.end(), output.begin(), output.end());
    }
    return all;
}

// The wrapper's 48000 bit/s selects the sub-library's finest coding, the standard's 64 kbit/s mode.
constexpr int32_t kG722Finest = 48000;

Bytes SpandspG722Encode(const Pcm& pcm)
{
    g722_encode_state_t* state = g722_encode_init(nullptr, 64000, 0);
    Bytes codes(pcm.size() / 2);
    codes.resize(size_t(g722_encode(state, codes.data(), pcm.data(), int(pcm.size()))));
    g722_encode_free(state);
    return codes;
}

Pcm SpandspG722Decode(ByteView codes)
{
    g722_decode_state_t* state = g722_decode_init(nullptr, 64000, 0);
    Pcm pcm(codes.size() * 2);
    pcm.resize(size_t(g722_decode(state, pcm.data(), codes.data(), int(codes.size()))));
    g722_decode_free(state);
    return pcm;
}

TEST(SpeechPeers, G722CodesAndDecodesSpeechAsSpandspDoes)
{
    Pcm speech = Spoken(16000);
    speech.resize(speech.size() / 320 * 320);
    const Bytes theirs = SpandspG722Encode(speech);
    const Bytes ours = RunInCalls(Config(AUDIO_TYPE::G722Encoder, 16000, 1, kG722Finest), ToBytes(speech), 640);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    // Each decodes the other's stream sample for sample.
    EXPECT_TRUE(ToPcm(RunInCalls(Config(AUDIO_TYPE::G722Decoder, 16000, 1, kG722Finest), theirs, 160)) ==
                SpandspG722Decode(theirs));
    EXPECT_TRUE(ToPcm(RunInCalls(Config(AUDIO_TYPE::G722Decoder, 16000, 1, kG722Finest), ours, 160)) ==
                SpandspG722Decode(ours));
}

TEST(SpeechPeers, G722SaturatesLoudSoundWhereSpandspWraps)
{
    // The standard's reference code limits the transmit filter's sub-band samples to 15 bits and saturates the
    // receive filter. spandsp lets both wrap. A full-scale tone codes alike, but spandsp's decoding of those codes
    // wraps into noise where ours follows the tone. A full-scale square wave overloads the sub-bands: the codes part
    // there, and ours decode closer to the input than spandsp's do.
    const Pcm tone = Tone(1000, 16000, 1, 1, 32767);
    const Bytes codes = SpandspG722Encode(tone);
    EXPECT_TRUE(RunOnce(Config(AUDIO_TYPE::G722Encoder, 16000, 1, kG722Finest), ToBytes(tone)) == codes);
    const Pcm oursDecoded = ToPcm(RunOnce(Config(AUDIO_TYPE::G722Decoder, 16000, 1, kG722Finest), codes));
    EXPECT_GT(SignalToNoise(tone, oursDecoded, 40), 35);
    EXPECT_LT(SignalToNoise(tone, SpandspG722Decode(codes), 40), 10);

    Pcm square(16000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i / 40 % 2 ? 32767 : -32768;
    const Bytes ours = RunOnce(Config(AUDIO_TYPE::G722Encoder, 16000, 1, kG722Finest), ToBytes(square));
    const Bytes theirs = SpandspG722Encode(square);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_FALSE(ours == theirs);
    EXPECT_GT(SignalToNoise(square, ToPcm(RunOnce(Config(AUDIO_TYPE::G722Decoder, 16000, 1, kG722Finest), ours)), 40),
              SignalToNoise(square, SpandspG722Decode(theirs), 40) + 10);
}

struct G726Case {
    int bits;
    int codeFormat;
    int packing; ///< spandsp's name for the same bit order.
};

TEST(SpeechPeers, G726CodesAndDecodesSpeechAsSpandspDoesAtEveryRate)
{
    const Pcm& speech = Spoken(8000);
    for (const G726Case c : {G726Case{2, 0, G726_PACKING_LEFT},
                             {3, 1, G726_PACKING_RIGHT},
                             {4, 0, G726_PACKING_LEFT},
                             {4, 1, G726_PACKING_RIGHT},
                             {5, 0, G726_PACKING_LEFT}}) {
        SCOPED_TRACE(c.bits);
        Pcm pcm(speech.begin(), speech.begin() + ptrdiff_t(speech.size() / 8 * 8));
        g726_state_t* encoder = g726_init(nullptr, c.bits * 8000, G726_ENCODING_LINEAR, c.packing);
        Bytes theirs(pcm.size());
        theirs.resize(size_t(g726_encode(encoder, theirs.data(), pcm.data(), int(pcm.size()))));
        g726_free(encoder);

        AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G726Encoder, 8000, 1, c.bits * 8000);
        config.code_format = c.codeFormat;
        const Bytes ours = RunOnce(config, ToBytes(pcm));
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);

        g726_state_t* decoder = g726_init(nullptr, c.bits * 8000, G726_ENCODING_LINEAR, c.packing);
        Pcm theirsDecoded(pcm.size());
        theirsDecoded.resize(size_t(g726_decode(decoder, theirsDecoded.data(), theirs.data(), int(theirs.size()))));
        g726_free(decoder);
        config.type = AUDIO_TYPE::G726Decoder;
        EXPECT_TRUE(ToPcm(RunOnce(config, theirs)) == theirsDecoded);
    }
}

/// bcg729's frames of `pcm`, each at the size it was coded (10, 2 or 0 bytes).
std::vector<Bytes> Bcg729Encode(const Pcm& pcm, bool vad)
{
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(vad);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        uint8_t frame[10];
        uint8_t length = 0;
        bcg729Encoder(encoder, pcm.data() + at, frame, &length);
        frames.emplace_back(frame, frame + length);
    }
    closeBcg729EncoderChannel(encoder);
    return frames;
}

Pcm Bcg729Decode(const std::vector<Bytes>& frames)
{
    bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
    Pcm pcm;
    for (const Bytes& frame : frames) {
        int16_t out[80];
        // bcg729 takes a frame not sent as a SID frame without bytes; any other call renders it as a lost frame.
        const bool sid = frame.size() == 2 || frame.empty();
        bcg729Decoder(decoder, frame.empty() ? nullptr : frame.data(), uint8_t(frame.size()), 0, sid, 0, out);
        pcm.insert(pcm.end(), out, out + 80);
    }
    closeBcg729DecoderChannel(decoder);
    return pcm;
}

std::vector<Bytes> OurG729Encode(const Pcm& pcm, uint32_t vad)
{
    G729_ENC_State* encoder = nullptr;
    EXPECT_EQ(G729_ENC_Create(&encoder), 0);
    EXPECT_EQ(G729_ENC_Config(encoder, &vad), 0);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        Pcm samples(pcm.begin() + ptrdiff_t(at), pcm.begin() + ptrdiff_t(at + 80));
        AudioInBuf in{reinterpret_cast<const uint8_t*>(samples.data()), 8000, 160, 16, 2, 1};
        uint8_t frame[10];
        uint32_t length = 0;
        EXPECT_EQ(G729_ENC_Encode(encoder, &in, frame, &length), 0);
        frames.emplace_back(frame, frame + length);
    }
    G729_ENC_Destroy(&encoder);
    return frames;
}

Pcm OurG729Decode(const std::vector<Bytes>& frames)
{
    G729_DEC_State* decoder = nullptr;
    EXPECT_EQ(G729_DEC_Create(&decoder), 0);
    Pcm pcm;
    for (const Bytes& frame : frames) {
        int16_t out[80];
        AudioOutBuf record{reinterpret_cast<uint8_t*>(out)};
        // A frame not sent is 0 bytes, but still given by a pointer.
        const uint8_t none = 0;
        EXPECT_EQ(G729_DEC_Decode(decoder, frame.empty() ? &none : frame.data(), int32_t(frame.size()), &record), 0);
        pcm.insert(pcm.end(), out, out + 80);
    }
    G729_DEC_Destroy(&decoder);
    return pcm;
}

double LevelDb(const Pcm& pcm)
{
    return 20 * std::log10(Rms(pcm));
}

TEST(SpeechPeers, G729StreamsCrossWithBcg729sBothWays)
{
    const Pcm& speech = Spoken(8000);
    for (const bool vad : {false, true}) {
        SCOPED_TRACE(vad);
        // bcg729 decodes our stream about as well as its own.
        const std::vector<Bytes> theirs = Bcg729Encode(speech, vad);
        const Pcm theirRoundTrip = Bcg729Decode(theirs);
        const Pcm oursByThem = Bcg729Decode(OurG729Encode(speech, vad));
        const double theirSnr = SignalToNoise(speech, theirRoundTrip, 80);
        EXPECT_GT(SignalToNoise(speech, oursByThem, 80), theirSnr - 1);
        EXPECT_NEAR(LevelDb(oursByThem), LevelDb(theirRoundTrip), 1);

        // We decode their stream, silence descriptions included, within 1 dB of their own decoding.
        const Pcm theirsByUs = OurG729Decode(theirs);
        ASSERT_EQ(theirsByUs.size(), theirRoundTrip.size());
        EXPECT_NEAR(LevelDb(theirsByUs), LevelDb(theirRoundTrip), 1);
        EXPECT_GT(SignalToNoise(speech, theirsByUs, 80), theirSnr - 1);
    }
}

/// Gaussian noise of the given RMS, through 1 / (1 - `pole` z^-1) with its level kept.
Pcm SteadyNoise(size_t samples, double rms, double pole, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, rms * std::sqrt(1 - pole * pole));
    Pcm noise(samples);
    double last = 0;
    for (int16_t& sample : noise)
        sample = int16_t(std::clamp(last = pole * last + normal(random), -32768.0, 32767.0));
    return noise;
}

TEST(SpeechPeers, G729ComfortNoiseCrossesWithBcg729sAtItsLevel)
{
    // After the detectors' start-up both sides describe the noise by SID frames; each decoder renders the other's
    // descriptions as loud as the other's own decoder does.
    for (const double pole : {0.0, 0.9}) {
        for (const double rms : {30.0, 300.0, 3000.0}) {
            SCOPED_TRACE(testing::Message() << "pole " << pole << ", RMS " << rms);
            const Pcm noise = SteadyNoise(8000 * 8, rms, pole, 21);
            const auto tail = [](const Pcm& pcm) { return LevelDb(Pcm(pcm.end() - 8000 * 4, pcm.end())); };
            const std::vector<Bytes> theirs = Bcg729Encode(noise, true);
            const std::vector<Bytes> ours = OurG729Encode(noise, 1);
            ASSERT_GT(std::ranges::count(theirs, Bytes()), 300);
            ASSERT_GT(std::ranges::count(ours, Bytes()), 300);
            EXPECT_NEAR(tail(OurG729Decode(theirs)), tail(Bcg729Decode(theirs)), 1);
            EXPECT_NEAR(tail(Bcg729Decode(ours)), tail(OurG729Decode(ours)), 1);
        }
    }
}

} // namespace
} // namespace Korvel::AudioCodec
