#include "Tools/CalculateTime.h"

#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::Hex;

FrameInfo Video(uint32_t sequence, uint32_t stamp, uint32_t subType)
{
    FrameInfo frame{};
    frame.frameType = kFrameVideo;
    frame.frameSeq = sequence;
    frame.timestamp = stamp;
    frame.subType = subType;
    return frame;
}

TEST(CalculateTime, FirstEstimateAfterThreeStamps)
{
    CCalculateTime engine;
    const float expected[] = {0, 0, 0, 25};
    for (uint32_t i = 0; i < 4; ++i) {
        FrameInfo frame = Video(i + 1, 40 * i, kSubPredicted);
        EXPECT_EQ(engine.CalcFrameRate(&frame), expected[i]) << i;
    }
}

TEST(CalculateTime, StreamWithBidirectionalFramesRunsAtItsDisplayRate)
{
    // Decode order I P B B P B B ..., stamps in display order at 25 frames per second, for five seconds.
    CCalculateTime engine;
    float rate = 0;
    uint32_t sequence = 1;
    for (uint32_t group = 0; group < 42; ++group) {
        const uint32_t base = 120 * group;
        FrameInfo reference = Video(sequence++, base + 120, group % 8 == 0 ? kSubKey : kSubPredicted);
        rate = engine.CalcFrameRate(&reference);
        for (uint32_t b : {40u, 80u}) {
            FrameInfo bidirectional = Video(sequence++, base + b, kSubBidirectional);
            rate = engine.CalcFrameRate(&bidirectional);
        }
    }
    EXPECT_EQ(rate, 25);
}

TEST(CalculateTime, EndlessBidirectionalFramesHoldBoundedStamps)
{
    // Damaged sub types can make every frame bidirectional; the stamps waiting for a reference stay few, and the
    // estimate comes back once references arrive.
    CCalculateTime engine;
    uint32_t sequence = 1;
    for (uint32_t i = 0; i < 5000; ++i) {
        FrameInfo frame = Video(sequence++, 40 * i, kSubBidirectional);
        engine.CalcFrameRate(&frame);
        ASSERT_LE(engine.PendingStamps(), CCalculateTime::kMaxPending);
    }
    float rate = 0;
    for (uint32_t i = 5000; i < 5010; ++i) {
        FrameInfo frame = Video(sequence++, 40 * i, kSubPredicted);
        rate = engine.CalcFrameRate(&frame);
    }
    EXPECT_EQ(rate, 25);
}

TEST(CalculateTime, BackwardStepRestartsOnlyForReferenceFrames)
{
    for (uint32_t subType : {kSubBidirectional, kSubPredicted}) {
        CCalculateTime engine;
        float rate = 0;
        uint32_t sequence = 1;
        for (uint32_t stamp : {0u, 40u, 80u, 60u, 120u}) {
            FrameInfo frame = Video(sequence++, stamp, stamp == 60 ? subType : kSubPredicted);
            rate = engine.CalcFrameRate(&frame);
        }
        // Kept, the four stamps give intervals of 40, 20 and 20 ms; restarted, there are none yet.
        EXPECT_EQ(rate, subType == kSubBidirectional ? 38 : 0) << subType;
    }
}

TEST(CalculateTime, PauseCountsAsAnIntervalButNotAsTime)
{
    CCalculateTime engine;
    float rate = 0;
    uint32_t sequence = 1;
    for (uint32_t stamp : {0u, 40u, 80u, 120u, 2120u, 2160u, 2200u}) {
        FrameInfo frame = Video(sequence++, stamp, kSubPredicted);
        rate = engine.CalcFrameRate(&frame);
    }
    // Five intervals in 160 ms of accumulated time.
    EXPECT_EQ(rate, 31);
}

TEST(CalculateTime, DealRate)
{
    CCalculateTime engine;
    uint32_t rate = 900000, denominator = 36000;
    EXPECT_TRUE(engine.DealRate(&rate, &denominator));
    EXPECT_EQ(rate, 9000u);
    EXPECT_EQ(denominator, 360u);
    rate = 900000, denominator = 9;
    EXPECT_FALSE(engine.DealRate(&rate, &denominator));
    EXPECT_EQ(rate, 900000u);
    EXPECT_EQ(denominator, 9u);
}

TEST(CalculateTime, AudioFrameDurations)
{
    // MPEG-1 layer II, 192 kbit/s at 48 kHz: 576 bytes a frame.
    Bytes mp2 = Hex("FF FD A4 00");
    mp2.resize(576);
    mp2 = Testing::Join({mp2, mp2});
    // ADTS frames of 10 bytes in all four header forms.
    const Bytes adts = Testing::Join({
        Hex("FF F1 50 80 01 5F FC"), Bytes(3), // MPEG-4, no CRC
        Hex("FF F0 50 80 01 5F FC"), Bytes(3), // MPEG-4, CRC
        Hex("FF F8 50 80 01 5F FC"), Bytes(3), // MPEG-2, CRC
        Hex("FF F9 50 80 01 5F FC"), Bytes(3), // MPEG-2, no CRC
    });
    const Bytes pcm(3200);
    struct Case {
        const char* name;
        uint32_t encodeType;
        ByteView payload;
        uint32_t sampleRate;
        uint32_t channels;
        double milliseconds;
    };
    const Case cases[] = {
        {"layer II", kEncodeMpegAudio, mp2, 48000, 2, 48},  {"ADTS", kEncodeAac, adts, 44100, 1, 4 * 1024000.0 / 44100},
        {"PCM mono", kEncodePcm16, pcm, 8000, 1, 200},      {"PCM stereo", kEncodePcm16, pcm, 8000, 2, 100},
        {"G.711 stereo", kEncodeG711A, pcm, 8000, 2, 200},  {"no sample rate", kEncodePcm16, pcm, 0, 1, 0},
        {"not in the table", kEncodeH264, pcm, 8000, 1, 0},
    };
    const CCalculateTime engine;
    for (const Case& c : cases) {
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.encodeType = c.encodeType;
        frame.body = c.payload.data();
        frame.bodyLength = uint32_t(c.payload.size());
        frame.samplesPerSec = c.sampleRate;
        frame.channels = c.channels;
        EXPECT_NEAR(engine.GetAudioFrameDuration(&frame), c.milliseconds, 1e-9) << c.name;
    }
}

} // namespace
} // namespace Korvel::Sievra
