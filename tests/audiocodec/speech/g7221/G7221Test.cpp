/*
 * Tests the G.722.1 encoder and decoder, mostly through the sub-library's C calls and in two
 * places through its inner functions and tables. A frame is 20 ms of PCM and becomes a fixed
 * number of bits, written either packed or as G.192 words, in either byte order. Config derives
 * the frame sizes from the rates, and the Encoder and Decoder structs use them to size their
 * buffers around one handle. The transform overlaps neighbouring frames, so output lags input by
 * one frame; RoundTrip removes that lag, while the tests on lost frames count with it.
 */
#include "g7221/Decoder.h"
#include "g7221/Encoder.h"
#include "g7221/Sublib.h"
#include "g7221/Transform.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace G7221Format;
using G7221::Code;

// A sampling rate and a bit rate, from which the frame sizes follow. For 32000 Hz and 48000 bit/s
// a frame is 640 samples and 960 bits.
struct Config {
    int32_t frequency;
    int32_t bitrate;

    int32_t Bandwidth() const { return frequency == 16000 ? 7000 : 14000; }
    int FrameSamples() const { return frequency / 50; }
    int Bits() const { return bitrate / 50; }
    G7221_Param Param(uint32_t flags = 0) const { return {bitrate, Bandwidth(), flags, frequency}; }
    // G.192 spends a 16-bit word on a bit and puts two words in front, so 960 bits take 2 * 962 =
    // 1924 bytes; packed they take 120.
    size_t FrameBytes(uint32_t flags) const { return flags & kG192 ? 2 * size_t(Bits() + 2) : size_t(Bits() / 8); }
};

// Tests pick entries by index: 0 is the lowest rate at 16000 Hz and 5 the highest at 32000 Hz, so
// keep the order.
constexpr Config kConfigs[] = {{16000, 16000}, {16000, 24000}, {16000, 32000},
                               {32000, 24000}, {32000, 32000}, {32000, 48000}};

struct Encoder {
    explicit Encoder(const Config& config, uint32_t flags = 0) : config(config)
    {
        EXPECT_EQ(G7221_ENC_Create(&handle), 0);
        const G7221_Param param = config.Param(flags);
        EXPECT_EQ(G7221_ENC_Config(&param, &handle), 0);
    }
    ~Encoder() { G7221_ENC_Destroy(handle); }

    // Appends to `out` and returns the result unchecked, so that a test can feed one handle in
    // pieces.
    int32_t Encode(ByteView pcm, Bytes& out, int32_t offset = 2)
    {
        Bytes input = Copy(pcm);
        AudioInBuf in{input.data(), config.frequency, int32_t(input.size()), 16, offset, 1};
        const size_t before = out.size();
        // Room for the whole frames in this input plus one that carried samples may complete, at
        // the G.192 size, which is the larger of the two formats.
        out.resize(before + (input.size() / 2 / size_t(config.FrameSamples()) + 1) * 2 * (config.Bits() + 2));
        uint32_t length = 0;
        const int32_t result = G7221_ENC_Encode(handle, &in, out.data() + before, &length);
        out.resize(before + length);
        return result;
    }
    Bytes Encode(const Pcm& pcm)
    {
        Bytes out;
        EXPECT_EQ(Encode(ToBytes(pcm), out), 0);
        return out;
    }

    Config config;
    G7221_EncHandle* handle = nullptr;
};

struct Decoder {
    explicit Decoder(const Config& config, uint32_t flags = 0) : config(config)
    {
        EXPECT_EQ(G7221_DEC_Create(&handle), 0);
        const G7221_Param param = config.Param(flags);
        EXPECT_EQ(G7221_DEC_Reset(&param, &handle), 0);
    }
    ~Decoder() { G7221_DEC_Destroy(handle); }

    Pcm Decode(ByteView frames)
    {
        Bytes input = Copy(frames);
        // 40 bytes is the smallest frame, 16000 / 50 / 8, so size / 40 is an upper bound on the
        // frames in the input for these configurations; one more allows for bytes carried from
        // earlier calls.
        Bytes pcm((input.size() / 40 + 1) * 2 * size_t(config.FrameSamples()));
        AudioOutBuf out{pcm.data()};
        EXPECT_EQ(G7221_DEC_Decode(handle, input.data(), int32_t(input.size()), &out), 0);
        pcm.resize(size_t(out.datalen));
        return ToPcm(pcm);
    }

    Config config;
    G7221_DecHandle* handle = nullptr;
};

/// Our decoding of our coding, without the frame of delay that the lapped transform adds.
Pcm RoundTrip(const Config& config, const Pcm& input)
{
    Pcm output = Decoder(config).Decode(Encoder(config).Encode(input));
    // The limit by size keeps the erase valid when the output is shorter than a frame. The result
    // is one frame shorter than the input.
    output.erase(output.begin(), output.begin() + std::min<size_t>(output.size(), config.FrameSamples()));
    return output;
}

// Copies one frame out of `pcm`. Nothing checks the index, so the caller must make sure that the
// frame lies inside.
Pcm Frame(const Pcm& pcm, const Config& config, size_t index)
{
    const auto begin = pcm.begin() + std::ptrdiff_t(index * size_t(config.FrameSamples()));
    return Pcm(begin, begin + config.FrameSamples());
}

TEST(G7221, RoundTripsToneAndSpeechAtTheRightLevelInEveryConfiguration)
{
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(std::to_string(config.frequency) + " Hz, " + std::to_string(config.bitrate) + " bit/s");
        // A tone at any level up to full scale comes back at its level, within 1 dB, as cleanly as a quiet one.
        for (const double amplitude : {1000.0, 8000.0, 16384.0, 29491.0, 32767.0}) {
            SCOPED_TRACE(amplitude);
            const Pcm tone = Tone(1000, config.frequency, 1, 1, amplitude);
            const Bytes coded = Encoder(config).Encode(tone);
            EXPECT_EQ(coded.size(), tone.size() / size_t(config.FrameSamples()) * config.FrameBytes(0));
            const Pcm toneOut = RoundTrip(config, tone);
            EXPECT_NEAR(Pitch(toneOut, config.frequency), 1000, 2);
            // The level in decibels: a ratio of 1.12 gives about +1 dB and would just reach the
            // bound.
            const double level = 20 * std::log10(Rms(toneOut) / Rms(tone));
            EXPECT_NEAR(level, 0, 1);
            EXPECT_GT(SignalToNoise(tone, toneOut), 20);
        }

        const Pcm speech = SpeechLike(config.frequency, 2);
        const Pcm speechOut = RoundTrip(config, speech);
        EXPECT_NEAR(Rms(speechOut) / Rms(speech), 1, 0.1);
        EXPECT_GT(SignalToNoise(speech, speechOut), 15);

        // Noise fill keeps silence silent.
        const Pcm silence = RoundTrip(config, Pcm(size_t(config.frequency) / 5));
        EXPECT_TRUE(std::ranges::all_of(silence, [](int16_t sample) { return sample == 0; }));
    }
}

/// Loud noise, full-scale square waves and silence, which push rate control and scaling to their ends.
std::vector<Pcm> HardSignals(int sampleRate)
{
    // As many bytes as the rate has samples in a second, hence half a second of 16-bit noise.
    const Bytes noise = RandomBytes(size_t(sampleRate), 3);
    Pcm square(size_t(sampleRate) / 2);
    // The sign changes after 20 samples: 0 to 19 are -32768, 20 to 39 are 32767. That makes 400 Hz
    // at 16000 Hz and 800 Hz at 32000 Hz.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i / 20 % 2 ? 32767 : -32768;
    return {ToPcm(noise), square, Pcm(size_t(sampleRate) / 4), Tone(440, sampleRate, 0.5, 1, 32000)};
}

// Calls the frame functions directly, because the decoder's public call conceals a bad frame and
// still returns 0, which would hide a frame that the encoder wrote wrongly.
TEST(G7221, EveryFrameOfTheEncoderDecodesAsAGoodFrame)
{
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(std::to_string(config.frequency) + " Hz, " + std::to_string(config.bitrate) + " bit/s");
        const int16_t n = int16_t(config.FrameSamples());
        // A region covers 500 Hz: 14 of them make 7000 Hz and 28 make 14000 Hz.
        const int16_t regions = int16_t(config.frequency == 16000 ? 14 : 28);
        std::vector<Pcm> signals = HardSignals(config.frequency);
        signals.push_back(SpeechLike(config.frequency, 1));
        for (const Pcm& signal : signals) {
            // State that runs from frame to frame and starts afresh for a new signal. 640 is the
            // larger frame size, and the 16000 Hz configurations use the first 320 elements.
            int16_t history[640] = {}, mlt[640], coefs[640], oldCoefs[640] = {}, seeds[4] = {1, 1, 1, 1};
            int16_t magShift = 0, oldMagShift = 0;
            for (size_t at = 0; at + size_t(n) <= signal.size(); at += size_t(n)) {
                // The longest frame has 960 bits, which is 60 words.
                uint16_t words[60];
                // The transform returns the scaling it applied to `mlt`; EncodeFrame needs that
                // shift together with the coefficients.
                const int16_t shift = G7221::G7221_SamplesToMlt(&signal[at], history, mlt, n);
                G7221::G7221_EncodeFrame(int16_t(config.Bits()), regions, mlt, shift, words);
                G7221::G7221_BitReader reader(words, config.Bits());
                ASSERT_TRUE(
                    G7221::G7221_DecodeFrame(&reader, seeds, regions, coefs, &magShift, &oldMagShift, oldCoefs, 0))
                    << at;
            }
        }
    }
}

TEST(G7221, WritesG192FramesAndBothByteOrders)
{
    const Config config{32000, 48000};
    const Pcm speech = SpeechLike(config.frequency, 1);
    const Bytes packed = Encoder(config).Encode(speech);
    const Bytes g192 = Encoder(config, kG192).Encode(speech);
    const Bytes g192Big = Encoder(config, kG192 | kBigEndian).Encode(speech);
    const Bytes packedBig = Encoder(config, kBigEndian).Encode(speech);
    ASSERT_EQ(g192.size(), speech.size() / 640 * 1924);
    // The first word, 0x6B21, marks a good frame and the second, 0x03C0, gives its 960 bits. The
    // two formats differ here in byte order alone.
    EXPECT_EQ(ToHex(ByteView(g192).subspan(0, 4)), "21 6B C0 03");
    EXPECT_EQ(ToHex(ByteView(g192Big).subspan(0, 4)), "6B 21 03 C0");
    for (size_t frame = 0; frame < g192.size(); frame += 1924)
        for (size_t word = frame + 4; word < frame + 1924; word += 2) {
            const uint16_t soft = LoadU16LE(&g192[word]);
            ASSERT_TRUE(soft == kG192Zero || soft == kG192One) << word;
        }
    ASSERT_EQ(packedBig.size(), packed.size());
    // Big-endian output is the same sequence of 16-bit words with the bytes of a word swapped.
    for (size_t i = 0; i < packed.size(); i += 2) {
        ASSERT_EQ(packedBig[i], packed[i + 1]);
        ASSERT_EQ(packedBig[i + 1], packed[i]);
    }
    // Every format and order decodes to the same audio.
    const Pcm expected = Decoder(config).Decode(packed);
    EXPECT_EQ(Decoder(config, kG192).Decode(g192), expected);
    EXPECT_EQ(Decoder(config, kG192 | kBigEndian).Decode(g192Big), expected);
    EXPECT_EQ(Decoder(config, kBigEndian).Decode(packedBig), expected);
}

TEST(G7221, OutputDoesNotDependOnHowTheInputIsSplit)
{
    const Config config{16000, 16000};
    const Bytes pcm = ToBytes(SpeechLike(config.frequency, 1));
    const Bytes whole = Encoder(config).Encode(ToPcm(pcm));
    Encoder encoder(config);
    Bytes pieces;
    // 202 bytes are 101 samples, which does not divide the frame of 320, so frames begin and end
    // inside pieces.
    for (const Bytes& piece : Pieces(pcm, 202))
        ASSERT_EQ(encoder.Encode(piece, pieces), 0);
    EXPECT_EQ(pieces, whole);
    // Here the second channel is silent; an offset of 4 bytes must step over it and give the same
    // codes as mono.
    Pcm stereo;
    for (int16_t sample : ToPcm(pcm))
        stereo.insert(stereo.end(), {sample, 0});
    Bytes wide;
    ASSERT_EQ(Encoder(config).Encode(ToBytes(stereo), wide, 4), 0);
    EXPECT_EQ(wide, whole);

    // 7-byte pieces run across the 40-byte frames and split words; the caller's bytes stay as they were.
    for (uint32_t flags : {kPacked, kBigEndian}) {
        SCOPED_TRACE(flags);
        const Bytes coded = Encoder(config, flags).Encode(ToPcm(pcm));
        const Pcm expected = Decoder(config, flags).Decode(coded);
        Decoder decoder(config, flags);
        Pcm decoded;
        for (Bytes& piece : Pieces(coded, 7)) {
            const Bytes before = piece;
            // Room for one frame is enough, since 7 more bytes can complete at most one frame of
            // 40.
            Bytes out(2 * size_t(config.FrameSamples()));
            AudioOutBuf record{out.data()};
            ASSERT_EQ(G7221_DEC_Decode(decoder.handle, piece.data(), int32_t(piece.size()), &record), 0);
            // Holds for big-endian input too: the decoder may not swap bytes in the caller's
            // buffer.
            EXPECT_EQ(piece, before);
            const Pcm part = ToPcm(ByteView(out).subspan(0, size_t(record.datalen)));
            decoded.insert(decoded.end(), part.begin(), part.end());
        }
        EXPECT_EQ(decoded, expected);
        // An odd byte at the end of a call is kept, not dropped.
        Decoder odd(config, flags);
        // 41 bytes are one frame and half a word. The next call starts at byte 41, so the kept
        // byte must be joined with its other half for the rest to match.
        EXPECT_EQ(odd.Decode(ByteView(coded).subspan(0, 41)).size(), size_t(config.FrameSamples()));
        const Pcm rest = odd.Decode(ByteView(coded).subspan(41));
        EXPECT_EQ(rest, Pcm(expected.begin() + config.FrameSamples(), expected.end()));
    }
}

/// A G.192 stream whose frames `erased` are marked as lost, one of them with a damaged soft bit instead.
Bytes Erase(Bytes g192, const Config& config, std::initializer_list<size_t> erased)
{
    const size_t size = config.FrameBytes(kG192);
    bool first = true;
    for (size_t frame : erased) {
        // The first listed frame keeps its good header. Byte 10 lies past the 4 header bytes and
        // three soft bits, so the fourth soft bit becomes 0, which stands for neither bit value.
        // The other frames get the header word for a lost frame.
        if (first)
            StoreU16LE(&g192[frame * size + 10], 0);
        else
            StoreU16LE(&g192[frame * size], kG192Erased);
        first = false;
    }
    return g192;
}

TEST(G7221, OneBadFrameRepeatsTheLastSpectrumAndTwoFadeToSilence)
{
    for (const Config& config : {kConfigs[0], kConfigs[5]}) {
        SCOPED_TRACE(config.frequency);
        const Bytes g192 = Encoder(config, kG192).Encode(SpeechLike(config.frequency, 1));
        const Pcm intact = Decoder(config, kG192).Decode(g192);
        // Output frame k ends with input frame k - 1; speech is loud around frame 20.
        const Pcm once = Decoder(config, kG192).Decode(Erase(g192, config, {20}));
        // Output frame 19 is built from coded frames 18 and 19, so damage to frame 20 must not
        // reach it.
        EXPECT_EQ(Frame(once, config, 19), Frame(intact, config, 19));
        EXPECT_NEAR(Rms(Frame(once, config, 20)) / Rms(Frame(intact, config, 20)), 1, 0.5);
        EXPECT_GT(Rms(Frame(once, config, 22)), 0);

        // Frame 20 repeats the spectrum before it, while 21 and 22 become silent. Output frame 21
        // still holds the tail of 20, output frame 22 overlaps two silent spectra and is exactly
        // 0, and by output frame 24 two good frames overlap again.
        const Pcm thrice = Decoder(config, kG192).Decode(Erase(g192, config, {20, 21, 22}));
        EXPECT_GT(Rms(Frame(thrice, config, 21)), 0);
        EXPECT_EQ(Rms(Frame(thrice, config, 22)), 0);
        EXPECT_GT(Rms(Frame(thrice, config, 24)), 0);
    }
}

TEST(G7221, FrameWithAPowerIndexOutOfRangeIsConcealed)
{
    // Region 0 at the top index, region 1 eleven steps higher, and 1-bits after: after a reset, concealment
    // has nothing to repeat.
    const Config config{16000, 16000};
    // The table is indexed by the step plus 12, since steps can be negative: a step of 11 is entry
    // 23 and a step of 0 is entry 12.
    const Code& up = G7221::PowerCodeOfRegion(1).codes[11 + 12];
    const Code& flat = G7221::PowerCodeOfRegion(1).codes[0 + 12];
    // The flat step is the counterpart: it keeps region 1 at region 0's index, which is in range,
    // so sound must come out. Without it, silence would not show that the power index was the
    // cause.
    for (const auto& [code, silent] : {std::pair{up, true}, std::pair{flat, false}}) {
        // Region 0's index takes 5 bits, and five 1-bits make 31, the top value.
        std::vector<int> bits = {1, 1, 1, 1, 1};
        for (int i = code.length - 1; i >= 0; --i)
            bits.push_back(int(code.bits >> i & 1));
        Bytes frame(40, 0xFF);
        // The frame starts as 1-bits and the zeros are cleared. Bits run from the top of a 16-bit
        // word, whose high byte comes second in little-endian order: bit 3 is mask 0x10 in byte 1,
        // and bit 9 is mask 0x40 in byte 0.
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == 0)
                frame[i / 16 * 2 + (i % 16 < 8 ? 1 : 0)] &= uint8_t(~(0x80 >> (i % 8)));
        // Two frames in a row, so that the output covers more than the first half-built overlap.
        const Pcm pcm = Decoder(config).Decode(Join({frame, frame}));
        EXPECT_EQ(Rms(pcm) == 0, silent);
    }
}

TEST(G7221, RefusesBadConfigurationsAndInput)
{
    struct Case {
        G7221_Param param;
        int32_t encoder;
        int32_t decoder;
    };
    // The two sides check different things: where the sampling rate does not fit the bandwidth, as
    // in the first and third rows, the encoder refuses and the decoder accepts.
    const Case cases[] = {
        {{24000, 14000, 0, 16000}, G7221Result::kBadBandwidth, 0},
        {{16000, 14000, 0, 32000}, G7221Result::kBadBitrate, G7221Result::kBadBitrate},
        {{16000, 7000, 0, 8000}, G7221Result::kBadFrequency, 0},
        {{16000, 8000, 0, 16000}, G7221Result::kBadBandwidth, G7221Result::kBadBandwidth},
        {{16000, 7000, 0x02, 16000}, G7221Result::kBadFormat, G7221Result::kBadFormat},
        {{16000, 7000, 0x20, 16000}, G7221Result::kBadByteOrder, -8}, // the decoder's own code
    };
    for (const Case& c : cases) {
        G7221_EncHandle* encoder = nullptr;
        ASSERT_EQ(G7221_ENC_Create(&encoder), 0);
        EXPECT_EQ(G7221_ENC_Config(&c.param, &encoder), c.encoder);
        G7221_DecHandle* decoder = nullptr;
        ASSERT_EQ(G7221_DEC_Create(&decoder), 0);
        EXPECT_EQ(G7221_DEC_Reset(&c.param, &decoder), c.decoder);
        // A refused configuration leaves handles that take no input and touch nothing outside their buffers.
        Bytes pcm(1280);
        AudioInBuf in{pcm.data(), c.param.frequency, 1280, 16, 2, 1};
        uint32_t length = 0;
        if (c.encoder != 0) {
            EXPECT_EQ(G7221_ENC_Encode(encoder, &in, pcm.data(), &length), G7221Result::kBadFrequency);
        }
        // 640 bytes hold at most 16 frames of the smallest size, 40 bytes, and a decoded frame
        // takes at most 1280 bytes, so this is enough for whichever configuration was accepted.
        Bytes decoded(640 / 40 * 1280);
        AudioOutBuf out{decoded.data()};
        EXPECT_EQ(G7221_DEC_Decode(decoder, pcm.data(), 640, &out), 0);
        if (c.decoder != 0) {
            EXPECT_EQ(out.datalen, 0);
        }
        G7221_ENC_Destroy(encoder);
        G7221_DEC_Destroy(decoder);
    }

    Encoder encoder(Config{32000, 32000});
    Bytes pcm(1280);
    struct Input {
        int32_t length, offset, frequency, result;
    };
    for (const Input& input : {Input{0, 2, 32000, G7221Result::kBadLength},
                               {3, 2, 32000, G7221Result::kBadLength},
                               {1280, 0, 32000, G7221Result::kBadOffset},
                               {1280, 2, 16000, G7221Result::kBadFrequency}}) {
        AudioInBuf in{pcm.data(), input.frequency, input.length, 16, input.offset, 1};
        // A refused call must leave this value as it was.
        uint32_t length = 5;
        EXPECT_EQ(G7221_ENC_Encode(encoder.handle, &in, pcm.data(), &length), input.result);
        EXPECT_EQ(length, 5u);
    }
    // The refused calls must not have stored samples either, or the next good call would start in
    // the middle of a frame.
    EXPECT_EQ(encoder.handle->fill, 0);
    AudioInBuf in{nullptr, 32000, 1280, 16, 2, 1};
    uint32_t length = 0;
    EXPECT_EQ(G7221_ENC_Encode(encoder.handle, &in, pcm.data(), &length), G7221Result::kNullArgument);
    Decoder decoder(Config{32000, 32000});
    AudioOutBuf out{pcm.data()};
    EXPECT_EQ(G7221_DEC_Decode(decoder.handle, pcm.data(), 0, &out), G7221Result::kBadLength);
    EXPECT_EQ(G7221_DEC_Create(nullptr), G7221Result::kNullArgument);
    EXPECT_EQ(G7221_ENC_Destroy(nullptr), G7221Result::kNullArgument);
}

TEST(G7221, RandomAndDamagedFramesDecodeCleanly)
{
    for (const Config& config : kConfigs)
        for (uint32_t flags : {kPacked, kG192}) {
            SCOPED_TRACE(std::to_string(config.bitrate) + " " + std::to_string(flags));
            const Bytes random = RandomBytes(config.FrameBytes(flags) * 20, config.bitrate + flags);
            // A frame that cannot be decoded still produces its 20 ms, so the output length
            // follows from the number of input bytes and a damaged stream keeps its timing.
            EXPECT_EQ(Decoder(config, flags).Decode(random).size(), 20 * size_t(config.FrameSamples()));
            const Bytes coded = Encoder(config, flags).Encode(SpeechLike(config.frequency, 0.5));
            // The samples are not compared with anything here; the check is the one inside Decode,
            // that the call returns 0.
            for (uint32_t seed = 1; seed <= 4; ++seed)
                Decoder(config, flags).Decode(Damaged(coded, seed));
        }
}

TEST(G7221, HandlesOnTwoThreadsGiveWhatEachGivesAlone)
{
    const Config config{32000, 24000};
    const Pcm speech = SpeechLike(config.frequency, 1);
    const Bytes coded = Encoder(config).Encode(speech);
    const Pcm decoded = Decoder(config).Decode(coded);
    Bytes codedOnThread[2];
    Pcm decodedOnThread[2];
    // Each thread creates its own handles and writes the element of its own index; `speech`,
    // `coded` and `config` are shared but merely read. Any state shared between handles could make
    // the results differ from those computed beforehand on one thread.
    auto work = [&](int i) {
        codedOnThread[i] = Encoder(config).Encode(speech);
        decodedOnThread[i] = Decoder(config).Decode(coded);
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    for (int i : {0, 1}) {
        EXPECT_EQ(codedOnThread[i], coded);
        EXPECT_EQ(decodedOnThread[i], decoded);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
