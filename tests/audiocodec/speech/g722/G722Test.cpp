/*
 * Tests the G.722 encoder and decoder through their C calls, with ffmpeg as an independent second
 * decoder and encoder. A frame is 320 samples of 16-bit PCM at 16000 Hz and becomes 160 code
 * bytes, one byte for two samples; the mode decides how many high bits of a code count. The
 * Encoder and Decoder structs create a handle, set its mode, pass input through it and destroy it.
 * A handle carries an incomplete frame from one call to the next, so several tests feed the same
 * stream whole and in pieces and compare the results.
 */
#include "g722/Sublib.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;

// Owns one handle from construction to destruction. The checks are EXPECT because gtest's fatal
// ASSERT macros cannot be used in a constructor or in a function that returns a value.
struct Encoder {
    explicit Encoder(int32_t mode)
    {
        EXPECT_EQ(G722_ENC_Create(&handle), 0);
        EXPECT_EQ(G722_ENC_Config(&mode, &handle), 0);
    }
    ~Encoder() { G722_ENC_Destroy(&handle); }

    // Appends the codes to `out`, so that successive calls on one handle build one stream. The
    // result code is returned unchecked, for the test to judge.
    int32_t Encode(ByteView pcm, Bytes& out, int32_t offset = 2, int32_t frequency = 16000, int32_t channels = 1)
    {
        Bytes input = Copy(pcm);
        AudioInBuf in{input.data(), frequency, int32_t(input.size()), 16, offset, channels};
        const size_t before = out.size();
        // Four bytes of input give one code, so half the input size is twice what is needed; the
        // extra frame leaves room for samples carried over from earlier calls.
        out.resize(before + input.size() / 2 + G722Format::kFrameBytes);
        uint32_t length = 0;
        const int32_t result = G722_ENC_Encode(handle, &in, out.data() + before, &length);
        // `length` starts at 0, so a refused call that leaves it alone adds nothing to `out`.
        out.resize(before + length);
        return result;
    }
    Bytes Encode(const Pcm& pcm)
    {
        Bytes out;
        EXPECT_EQ(Encode(ToBytes(pcm), out), 0);
        return out;
    }

    G722_EncHandle* handle = nullptr;
};

struct Decoder {
    explicit Decoder(int32_t mode)
    {
        EXPECT_EQ(G722_DEC_Create(&handle), 0);
        EXPECT_EQ(G722_DEC_Reset(&mode, &handle), 0);
    }
    ~Decoder() { G722_DEC_Destroy(&handle); }

    Pcm Decode(ByteView codes)
    {
        // A code gives two 16-bit samples, which is 4 bytes; the extra frame leaves room for codes
        // that earlier calls left behind.
        Bytes pcm(4 * codes.size() + 4 * G722Format::kFrameBytes);
        AudioOutBuf out{pcm.data()};
        EXPECT_EQ(G722_DEC_Decode(handle, codes.data(), int32_t(codes.size()), &out), 0);
        // These three fields must be set even when the call completes no frame and datalen is 0.
        EXPECT_EQ(out.frequency, 16000);
        EXPECT_EQ(out.offset, 2);
        EXPECT_EQ(out.channels, 1);
        pcm.resize(size_t(out.datalen));
        return ToPcm(pcm);
    }

    G722_DecHandle* handle = nullptr;
};

Pcm FfmpegDecode(ByteView codes, int bits)
{
    // ffmpeg, like us, takes one byte per code whatever the mode and ignores the bits that the mode drops.
    const std::string path = TempFile("codes.g722", codes);
    // A raw code stream has no header, so ffmpeg must be told the format and how many bits of a
    // code to use.
    return DecodeSound(path, "-f g722 -bits_per_codeword " + std::to_string(bits));
}

// The length has to be a whole number of 320-sample frames: tests expect input.size() / 2 codes,
// and a remainder would stay inside the encoder.
Pcm Speech()
{
    return SpeechLike(16000, 2);
}

struct ModeCase {
    int32_t mode;
    int bits;
};
// The bits that count are the top 9 - mode bits of the code byte. The stream stays at one byte per
// code in the three modes.
constexpr ModeCase kModes[] = {{1, 8}, {2, 7}, {3, 6}};

TEST(G722, FfmpegDecodesOurStreamAsWeDoInEveryMode)
{
    const Pcm input = Speech();
    for (auto [mode, bits] : kModes) {
        SCOPED_TRACE(mode);
        const Bytes codes = Encoder(mode).Encode(input);
        ASSERT_EQ(codes.size(), input.size() / 2);
        const Pcm ours = Decoder(mode).Decode(codes);
        const Pcm theirs = FfmpegDecode(codes, bits);
        EXPECT_GT(SignalToNoise(theirs, ours), 60);
        // The filter pair delays by 22 samples; coarser modes lose about 6 dB each.
        EXPECT_GT(SignalToNoise(input, theirs, 40), 34 - 6 * (mode - 1));
    }
}

TEST(G722, WeDecodeFfmpegsStreamAsItDoesInEveryMode)
{
    const std::string path = MakeMedia("g722", "-f lavfi -i sine=f=700:d=1:sample_rate=16000 -ac 1 -c:a g722");
    // One stream serves the three modes, because in modes 2 and 3 both decoders ignore the low
    // bits.
    const Bytes codes = ReadFile(path);
    for (auto [mode, bits] : kModes) {
        SCOPED_TRACE(mode);
        EXPECT_GT(SignalToNoise(FfmpegDecode(codes, bits), Decoder(mode).Decode(codes)), 60);
    }
}

TEST(G722, EncoderKeepsPartialFramesAndMasksTheBitsThatTheModeDrops)
{
    const Bytes pcm = ToBytes(Speech());
    for (auto [mode, bits] : kModes) {
        SCOPED_TRACE(mode);
        Encoder whole(mode);
        Bytes expected;
        ASSERT_EQ(whole.Encode(pcm, expected), 0);
        // The mask of unused low bits is 0, 1 and 3 for modes 1, 2 and 3. With mask 0 the check
        // below passes whatever the codes are, so mode 1 gets a check of its own at the end.
        const uint8_t dropped = uint8_t((1 << (8 - bits)) - 1);
        EXPECT_TRUE(std::ranges::none_of(expected, [&](uint8_t code) { return code & dropped; }));

        Encoder split(mode);
        Bytes pieces;
        std::vector<size_t> sizes;
        for (const Bytes& piece : Pieces(pcm, 200)) {
            const size_t before = pieces.size();
            ASSERT_EQ(split.Encode(piece, pieces), 0);
            sizes.push_back(pieces.size() - before);
        }
        EXPECT_EQ(pieces, expected);
        // 100 samples a call: the fourth completes the first frame.
        EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 4), (std::vector<size_t>{0, 0, 0, 160}));
    }
    // Mode 1 uses every bit.
    Bytes codes;
    Encoder(1).Encode(pcm, codes);
    EXPECT_TRUE(std::ranges::any_of(codes, [](uint8_t code) { return code & 1; }));
}

TEST(G722, EncoderTakesTheFirstSampleOfWiderSampleFrames)
{
    const Pcm mono = Speech();
    // The second channel is the first one inverted, so reading or mixing it in would change the
    // codes. The encoder is still told one channel; the offset of 4 bytes alone makes it skip the
    // second sample.
    Pcm stereo;
    for (int16_t sample : mono)
        stereo.insert(stereo.end(), {sample, int16_t(-sample)});
    Bytes wide;
    ASSERT_EQ(Encoder(1).Encode(ToBytes(stereo), wide, 4), 0);
    EXPECT_EQ(wide, Encoder(1).Encode(mono));

    // An odd offset stops before a sample that would end beyond the input.
    Encoder odd(1);
    Bytes out;
    // With an offset of 3 the samples start at bytes 0 and 3. The second would need byte 4, one
    // past the end, so a single sample is taken and `fill` is 1.
    const std::vector<Bytes> tight = Pieces(Hex("01 02 03 04"), 4);
    EXPECT_EQ(odd.Encode(tight[0], out, 3), 0);
    EXPECT_EQ(odd.handle->fill, 1);
}

TEST(G722, EncoderRefusesBadInputAndModes)
{
    struct Case {
        int32_t length, offset, frequency, channels, result;
    };
    const Case cases[] = {
        {0, 2, 16000, 1, G722Result::kBadLength},     {3, 2, 16000, 1, G722Result::kBadLength},
        {640, 0, 16000, 1, G722Result::kBadOffset},   {640, 2, 8000, 1, G722Result::kBadFrequency},
        {640, 2, 16000, 2, G722Result::kBadChannels},
    };
    Encoder encoder(1);
    Bytes pcm(640);
    for (const Case& c : cases) {
        AudioInBuf in{pcm.data(), c.frequency, c.length, 16, c.offset, c.channels};
        uint8_t out[160];
        // An arbitrary mark: a refused call must leave the caller's length as it was.
        uint32_t length = 77;
        EXPECT_EQ(G722_ENC_Encode(encoder.handle, &in, out, &length), c.result);
        EXPECT_EQ(length, 77u);
    }
    AudioInBuf in{nullptr, 16000, 640, 16, 2, 1};
    uint32_t length = 0;
    EXPECT_EQ(G722_ENC_Encode(encoder.handle, &in, pcm.data(), &length), G722Result::kNullArgument);

    // A mode that does not exist leaves a fresh encoder unconfigured: it writes only zeros.
    G722_EncHandle* fresh = nullptr;
    ASSERT_EQ(G722_ENC_Create(&fresh), 0);
    for (int32_t mode : {0, 4})
        EXPECT_EQ(G722_ENC_Config(&mode, &fresh), G722Result::kBadMode);
    Bytes input = ToBytes(Speech());
    AudioInBuf speech{input.data(), 16000, 640, 16, 2, 1};
    uint8_t out[160];
    ASSERT_EQ(G722_ENC_Encode(fresh, &speech, out, &length), 0);
    EXPECT_EQ(length, 160u);
    EXPECT_TRUE(std::ranges::all_of(out, [](uint8_t code) { return code == 0; }));
    G722_ENC_Destroy(&fresh);
    EXPECT_EQ(G722_ENC_Create(nullptr), G722Result::kNullArgument);
}

TEST(G722, ReconfiguringRestartsTheStream)
{
    const Bytes pcm = ToBytes(Speech());
    Encoder encoder(1);
    Bytes out;
    // These two calls give two whole frames and leave 100 samples waiting. If Config kept them,
    // the 320 samples that follow would still give 160 codes, but different ones, so the test
    // compares contents with a new encoder's.
    ASSERT_EQ(encoder.Encode(ByteView(pcm).subspan(0, 1280), out), 0);
    ASSERT_EQ(encoder.Encode(ByteView(pcm).subspan(0, 200), out), 0);
    int32_t mode = 1;
    ASSERT_EQ(G722_ENC_Config(&mode, &encoder.handle), 0);
    Bytes restarted;
    ASSERT_EQ(encoder.Encode(ByteView(pcm).subspan(640, 640), restarted), 0);
    Bytes fresh;
    ASSERT_EQ(Encoder(1).Encode(ByteView(pcm).subspan(640, 640), fresh), 0);
    EXPECT_EQ(restarted, fresh);
}

TEST(G722, DecoderKeepsPartialFramesAndReadsOnlyTheModesBits)
{
    const Bytes codes = Encoder(1).Encode(Speech());
    for (auto [mode, bits] : kModes) {
        SCOPED_TRACE(mode);
        const Pcm whole = Decoder(mode).Decode(codes);
        ASSERT_EQ(whole.size(), 2 * codes.size());
        Decoder split(mode);
        Pcm pieces;
        // Pieces one code short of a frame: the first call gives nothing, the second completes a
        // frame and leaves 158 codes, and so the frame boundary moves through the pieces.
        for (const Bytes& piece : Pieces(codes, 159)) {
            const Pcm part = split.Decode(piece);
            pieces.insert(pieces.end(), part.begin(), part.end());
        }
        EXPECT_EQ(pieces, whole);

        Bytes noisy = codes;
        // Changes bits inside the dropped mask and no others. In mode 3, code 5 gives 35 & 3 = 3
        // and becomes 6; in mode 1 the mask is 0 and the codes stay as they are.
        for (uint8_t& code : noisy)
            code ^= uint8_t(code * 7 & ((1 << (8 - bits)) - 1));
        EXPECT_EQ(Decoder(mode).Decode(noisy), whole);
    }
    // Shows that the modes do read different bits; otherwise the comparison with the noisy codes
    // would prove little.
    EXPECT_NE(Decoder(1).Decode(codes), Decoder(2).Decode(codes));
    EXPECT_NE(Decoder(2).Decode(codes), Decoder(3).Decode(codes));
}

TEST(G722, DecoderRefusesBadArgumentsAndKeepsItsStream)
{
    const Bytes codes = Encoder(1).Encode(Speech());
    Decoder decoder(1);
    // 100 codes are less than a frame, so they wait in the handle. The refused reset below must
    // not discard them, or the joined stream would differ from one decoded whole.
    const Pcm first = decoder.Decode(ByteView(codes).subspan(0, 100));
    EXPECT_TRUE(first.empty());
    int32_t bad = 4;
    EXPECT_EQ(G722_DEC_Reset(&bad, &decoder.handle), G722Result::kBadMode);
    Pcm carried = decoder.Decode(ByteView(codes).subspan(100));
    EXPECT_EQ(carried, Decoder(1).Decode(codes));

    AudioOutBuf out{nullptr};
    EXPECT_EQ(G722_DEC_Decode(decoder.handle, codes.data(), 10, &out), G722Result::kNullArgument);
    Bytes pcm(640);
    out.data = pcm.data();
    out.datalen = 5;
    EXPECT_EQ(G722_DEC_Decode(decoder.handle, codes.data(), 0, &out), G722Result::kBadLength);
    EXPECT_EQ(out.datalen, 5);

    // A handle that was never reset decodes nothing and stays within its buffers.
    G722_DecHandle* unset = nullptr;
    ASSERT_EQ(G722_DEC_Create(&unset), 0);
    Bytes big(4096 * 4);
    out.data = big.data();
    EXPECT_EQ(G722_DEC_Decode(unset, codes.data(), int32_t(codes.size()), &out), 0);
    EXPECT_EQ(out.datalen, 0);
    G722_DEC_Destroy(&unset);
}

TEST(G722, RandomBytesDecodeAndThreadsShareNothing)
{
    const Bytes random = RandomBytes(16000, 7);
    const Pcm alone = Decoder(1).Decode(random);
    // Each thread writes its own element and merely reads `random`; the results are compared after
    // both joins.
    Pcm onThread[2];
    std::thread threads[] = {std::thread([&] { onThread[0] = Decoder(1).Decode(random); }),
                             std::thread([&] { onThread[1] = Decoder(1).Decode(random); })};
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(onThread[0], alone);
    EXPECT_EQ(onThread[1], alone);
    // Full-scale alternation stays within the band limits and decodes back to a loud signal.
    Pcm loud(3200);
    // Alternating signs at 16000 Hz make a tone at 8000 Hz, the highest frequency this rate can
    // hold.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = i % 2 ? 32767 : -32768;
    EXPECT_GT(Rms(Decoder(1).Decode(Encoder(1).Encode(loud))), 8000);
}

} // namespace
} // namespace Korvel::AudioCodec
