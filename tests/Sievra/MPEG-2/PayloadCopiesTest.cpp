#include "StreamAnalzyer/MPEG-2/PayloadCopies.h"

#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

// A stream's frame buffer is handed over with each frame and replaced from the pool. The replacement is as large as
// what it replaces: pictures near 1 MiB, gathered 184 bytes at a time as from transport packets, move their storage
// only while the first of them grows it.
TEST(PayloadCopies, AReplacedFrameBufferKeepsTheSizeOfTheFramesBeforeIt)
{
    const Bytes picture = Testing::RandomBytes(1000000, 9);
    CPayloadCopies copies;
    CFrameBytes frame;
    std::vector<int> moves;
    for (int call = 0; call < 4; ++call) {
        int moved = 0;
        const uint8_t* storage = nullptr;
        for (size_t at = 0; at < picture.size(); at += 184) {
            ASSERT_TRUE(
                frame.Append(picture.data() + at, uint32_t(std::min<size_t>(184, picture.size() - at)), UINT32_MAX));
            moved += storage != nullptr && frame.Data() != storage;
            storage = frame.Data();
        }
        const uint32_t size = frame.Size();
        const uint8_t* handed = copies.Adopt(frame);
        ASSERT_EQ(size, picture.size());
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), handed));
        EXPECT_TRUE(frame.Empty());
        moves.push_back(moved);
        copies.Recycle();
    }
    EXPECT_GT(moves[0], 0);
    EXPECT_EQ(moves, (std::vector<int>{moves[0], 0, 0, 0}));
}

} // namespace
} // namespace Korvel::Sievra
