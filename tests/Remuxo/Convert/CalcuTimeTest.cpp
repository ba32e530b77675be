#include "Convert/CalcuTime.h"

#include <gtest/gtest.h>

namespace Korvel::Remuxo {
namespace {

/// The first piece of re-encoded audio of an input frame with this time stamp, as stamped; layer II at 16 kHz, whose
/// encoder primes it with `primingSamples`.
Wrapton::WTFrameInfo Stamped(CCalcuTime& time, uint32_t timestamp, uint32_t encoderDelayMs, uint16_t primingSamples)
{
    Sievra::QZ_FRAME_INFO frame{};
    frame.timestamp = timestamp;
    time.Rebase(frame);
    Wrapton::WTFrameInfo record{};
    record.encodeType = kEncodeMpegAudio;
    record.samplesPerSec = 16000;
    record.primingSamples = primingSamples;
    uint32_t elapsed = 0;
    time.Stamp(record, frame, 0, elapsed, encoderDelayMs);
    return record;
}

uint32_t StampOf(CCalcuTime& time, uint32_t timestamp)
{
    return Stamped(time, timestamp, 0, 0).timestamp;
}

TEST(CalcuTime, StampsFollowTheInputForwardByAnyGapAndNeverStepBack)
{
    struct Case {
        uint32_t next;
        uint32_t stamped;
    };
    // From 1000: forward by a frame, by 40 s and by 65 s (gaps a 16-bit difference takes for steps back), then a
    // step back, which keeps the last stamp, then on again.
    CCalcuTime time;
    EXPECT_EQ(StampOf(time, 1000), 1000u);
    for (const Case& step :
         {Case{1040, 1040}, Case{41040, 41040}, Case{106040, 106040}, Case{105000, 106040}, Case{206040, 206040}}) {
        SCOPED_TRACE(step.next);
        EXPECT_EQ(StampOf(time, step.next), step.stamped);
    }
}

// A target without edits hears the encoder's output on time only if its stamps go back by the encoder's delay; the
// first stamp of the channel bounds how far, and every later stamp goes back as far. The priming that the stamps
// could not take stays in the records, for the writer to put before the sound; with an edit, all of it stays.
TEST(CalcuTime, StampsGoEarlierByTheEncoderDelayAsFarAsTheFirstStampAllows)
{
    struct Case {
        bool earlier;
        uint32_t first;
        uint32_t expectedFirst;
        uint32_t expectedSecond; ///< Of the input 40 ms on.
        uint16_t primingLeft;    ///< Of 481 samples at 16 kHz, 30 ms.
    };
    constexpr uint32_t kDelayMs = 30;
    constexpr uint16_t kPriming = 481;
    for (const Case& c : {Case{true, 1000, 970, 1010, 0}, Case{true, 20, 0, 40, 481 - 320}, Case{true, 0, 0, 40, 481},
                          Case{false, 1000, 1000, 1040, 481}}) {
        SCOPED_TRACE(std::to_string(c.first) + (c.earlier ? " earlier" : " as it is"));
        CCalcuTime time(c.earlier);
        const Wrapton::WTFrameInfo first = Stamped(time, c.first, kDelayMs, kPriming);
        EXPECT_EQ(first.timestamp, c.expectedFirst);
        EXPECT_EQ(first.primingSamples, c.primingLeft);
        const Wrapton::WTFrameInfo second = Stamped(time, c.first + 40, kDelayMs, kPriming);
        EXPECT_EQ(second.timestamp, c.expectedSecond);
        EXPECT_EQ(second.primingSamples, c.primingLeft);
    }
}

TEST(CalcuTime, PiecesGivenBackAtTheEndFollowTheLastStampOfTheirChannel)
{
    CCalcuTime time;
    Wrapton::WTFrameInfo flushed{};
    flushed.encodeType = 26;
    flushed.samplesPerSec = 8000;
    Sievra::QZ_FRAME_INFO second{};
    second.currentChannel = 1;
    time.Continue(flushed, second);
    EXPECT_EQ(flushed.timestamp, 0u) << "nothing stamped on that channel yet";

    EXPECT_EQ(StampOf(time, 1000), 1000u);
    for (uint32_t expected : {1128u, 1256u}) {
        Sievra::QZ_FRAME_INFO first{};
        time.Continue(flushed, first);
        EXPECT_EQ(flushed.timestamp, expected);
    }
    flushed.timestamp = 0;
    time.Continue(flushed, second);
    EXPECT_EQ(flushed.timestamp, 0u) << "the other channel has its own stamps";
}

} // namespace
} // namespace Korvel::Remuxo
