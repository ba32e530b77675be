/*
 * Pins down which sub-type values IsKeyOrJpegSubType accepts and refuses.
 */
#include "StreamAnalyzer.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

TEST(Records, KeyKindsOfSubType)
{
    for (uint32_t subType : {0u, 8u, 18u, 20u})
        EXPECT_TRUE(IsKeyOrJpegSubType(subType)) << subType;
    // 19 lies between the accepted 18 and 20, so a plain range check fails here.
    for (uint32_t subType : {1u, 2u, 19u, 0xFFFFFFFFu})
        EXPECT_FALSE(IsKeyOrJpegSubType(subType)) << subType;
}

} // namespace
} // namespace Korvel::Sievra
