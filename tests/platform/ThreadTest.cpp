/*
 * Takes one thread object through a start, a refused second start, a stop and a restart.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

namespace Korvel::Platform {
namespace {

class Counter : public CThread {
public:
    Counter() : CThread("Counter") {}
    // The thread must end before `turns` is destroyed, and the test leaves its second run going,
    // so this is what stops it.
    ~Counter() override { destroyThread(); }
    std::atomic<int> turns{0};

protected:
    void threadProc() override
    {
        while (looping())
            ++turns;
    }
};

TEST(Thread, RunsUntilStoppedAndCanRunAgain)
{
    Counter counter;
    EXPECT_TRUE(counter.isThreadOver());
    ASSERT_TRUE(counter.createThread());
    EXPECT_FALSE(counter.createThread());
    while (counter.turns < 10) {
    }
    counter.destroyThread();
    EXPECT_TRUE(counter.isThreadOver());
    ASSERT_TRUE(counter.createThread());
}

} // namespace
} // namespace Korvel::Platform
