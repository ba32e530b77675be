/*
 * Checks the sample rate converter for level, pitch, length, output layout and refusals. A small
 * class owns one converter and gives each call an output area of the size that the library asks
 * for, filled with a marker byte. A converter keeps its filter history and phase between calls, so
 * the tests create a new one for each independent conversion and compare cut input with uncut
 * input.
 */
#include "audiocodec/Resampler.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Korvel::Testing;

// Keeps the configuration as well as the converter, since the output room and the input rate of
// each call are taken from it.
class Resampler {
public:
    Resampler(int32_t inRate, int32_t outRate, int32_t outBytes = 2) : m_config{inRate, outRate, outBytes}
    {
        AudioResampler_Create(&m_resampler);
        EXPECT_EQ(AudioResampler_Config(m_resampler, &m_config), 0);
    }
    ~Resampler() { AudioResampler_Destroy(m_resampler); }

    int32_t Process(ByteView input, Bytes& output, int32_t offset = 2, int32_t channels = 1)
    {
        const size_t start = output.size();
        // Appends to what earlier calls produced. The 0xEE filling shows later which bytes the
        // converter left alone.
        output.resize(start + AudioResampler_OutputRoom(m_config, int32_t(input.size()), offset), 0xEE);
        AudioInBuf in{.data = input.data(),
                      .frequency = m_config.inRate,
                      .datalen = int32_t(input.size()),
                      .depth = 16,
                      .offset = offset,
                      .channels = channels};
        // The address is taken after the resize, which may move the storage.
        AudioOutBuf out{.data = output.data() + start};
        const int32_t result = AudioResampler_Process(m_resampler, &in, &out);
        // Wider slots keep the whole room, so that a test can also look at the bytes past the
        // output.
        if (m_config.outBytes == 2)
            output.resize(start + size_t(out.datalen));
        return result;
    }

    Pcm Resample(const Pcm& input, size_t piece = SIZE_MAX)
    {
        Bytes output;
        const Bytes bytes = ToBytes(input);
        // `piece` counts bytes, not samples, and the default is cut down to the whole input. The
        // pieces go through the same converter, so its state carries over.
        for (const Bytes& part : Pieces(bytes, std::min(piece, bytes.size())))
            EXPECT_EQ(Process(part, output), 0);
        return ToPcm(output);
    }

private:
    AudioResamplerConfig m_config;
    AudioResampler* m_resampler = nullptr;
};

TEST(Resampler, ConstantInputSettlesWhereTheRoundedTapsLeaveIt)
{
    // The taps sum to a little less than unity and each product is shifted down before the sum.
    const Pcm constant(400, 1000);
    EXPECT_EQ(Resampler(8000, 16000).Resample(constant).back(), 999);
    EXPECT_EQ(Resampler(8000, 48000).Resample(constant).back(), 998);
}

TEST(Resampler, DownsamplingTakesTheSampleBeforeWithoutFilter)
{
    // The first output comes with input 1 and is the silence before it, 0. The next comes with
    // input 3 and is the 2 before it, so the final 10 never appears.
    EXPECT_EQ(Resampler(16000, 8000).Resample({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), (Pcm{0, 2, 4, 6, 8}));
}

TEST(Resampler, KeepsPitchAndDurationAndIgnoresHowTheInputIsCut)
{
    struct Case {
        int32_t inRate;
        int32_t outRate;
    };
    for (const Case c : {Case{8000, 16000}, Case{8000, 48000}, Case{16000, 8000}, Case{44100, 8000}, Case{8000, 96000},
                         Case{96000, 8000}, Case{22050, 22050}}) {
        const Pcm tone = Tone(440, c.inRate, 0.5);
        const Pcm whole = Resampler(c.inRate, c.outRate).Resample(tone);
        EXPECT_NEAR(double(whole.size()), tone.size() * double(c.outRate) / c.inRate, 2) << c.inRate << c.outRate;
        EXPECT_NEAR(Pitch(whole, c.outRate), 440, 2) << c.inRate << " to " << c.outRate;
        // Odd pieces also cut samples in two: the half is not read, so each piece here holds whole samples.
        EXPECT_EQ(Resampler(c.inRate, c.outRate).Resample(tone, 2 * 37), whole) << c.inRate << c.outRate;
    }
}

TEST(Resampler, ARateNearItsLimitKeepsThePhaseFromWrapping)
{
    // From 2^31 - 1 Hz to 8000 Hz the first sample gives an output at phase 0, and the next one comes when the phase
    // has fallen below 8000 again, 268,435 samples later (2^31 - 1 - 8000 is 268,434.4 steps of 8000).
    const Pcm input(300000, 1000);
    // The first size is a count of samples used as bytes, so it cuts the 600,000 bytes into two
    // calls, and the second output falls in the second one. With 4096 bytes a piece, the phase has
    // to last through more than a hundred calls.
    for (const size_t piece : {input.size(), size_t(4096)}) {
        const Pcm output = Resampler(INT32_MAX, 8000).Resample(input, piece);
        EXPECT_EQ(output.size(), 2u) << piece;
    }
}

TEST(Resampler, WritesOnlyTheFirstTwoBytesOfEachSlot)
{
    Resampler copy(8000, 8000, 4);
    Bytes output;
    ASSERT_EQ(copy.Process(Hex("01 02 03 04"), output), 0);
    // Two samples fill two slots of four bytes, and the room had space for a third, which stays
    // untouched.
    EXPECT_EQ(output, Hex("01 02 EE EE 03 04 EE EE EE EE EE EE"));
}

TEST(Resampler, RefusesWhatItCannotResample)
{
    Resampler stereo(8000, 16000);
    Bytes output;
    EXPECT_EQ(stereo.Process(Bytes(8), output, 4, 2), -4);
    EXPECT_EQ(stereo.Process(Bytes(8), output, 1), -3);
    // The view has an address but no length, so the refusal is for the length and not for a null
    // pointer.
    const uint8_t none[2] = {};
    EXPECT_EQ(stereo.Process(ByteView(none, 0), output), -2);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }));

    // The constructor expects the configuration to succeed, so an input rate of zero is refused
    // only when samples arrive.
    Resampler silent(0, 16000);
    EXPECT_EQ(silent.Process(Bytes(8), output), -5);
}

} // namespace
} // namespace Korvel::AudioCodec
