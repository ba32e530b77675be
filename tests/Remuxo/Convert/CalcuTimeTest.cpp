#include "Convert/CalcuTime.h"

#include <gtest/gtest.h>

namespace Korvel::Remuxo {
namespace {

/// The stamp of the first piece of re-encoded audio of an input frame with this time stamp.
uint32_t StampOf(CCalcuTime& time, uint32_t timestamp)
{
    Sievra::QZ_FRAME_INFO frame{};
    frame.timestamp = timestamp;
    time.Rebase(frame);
    Wrapton::WTFrameInfo record{};
    uint32_t elapsed = 0;
    time.Stamp(record, frame, 0, elapsed);
    return record.timestamp;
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

} // namespace
} // namespace Korvel::Remuxo
