#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Files.h"

#include <gtest/gtest.h>

namespace Korvel::Testing {
namespace {

struct Reentry {
    int64_t handle = 0;
    int frames = 0;
    int32_t closeResult = -1;
};

void CloseFromCallback(const RX_FRAME_INFO*, const uint8_t*, uint32_t, void* user)
{
    auto* reentry = static_cast<Reentry*>(user);
    if (reentry->frames++ == 0)
        reentry->closeResult = RX_Close(reentry->handle);
}

TEST(Handles, ACallbackCannotCloseItsOwnHandle)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    Reentry reentry;
    ASSERT_EQ(RX_OpenProc(22, RX_TYPE_RAW, nullptr, CloseFromCallback, &reentry, &reentry.handle), RX_OK);
    EXPECT_EQ(RX_InputData(reentry.handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(reentry.closeResult, RX_WRONG_MODE);
    EXPECT_GT(reentry.frames, 1) << "the handle goes on working";
    EXPECT_EQ(RX_Close(reentry.handle), RX_OK);
}

} // namespace
} // namespace Korvel::Testing
