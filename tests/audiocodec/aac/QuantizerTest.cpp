/*
 * Checks the requantizer, which raises a value to the power 4/3, scales it by quarter powers of
 * two and returns fixed point, against fixed values and floating-point results.
 */
#include "aac/Quantizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::AudioCodec::Aac {
namespace {

TEST(AacQuantizer, GivesTheStandardsValues)
{
    struct Case {
        int32_t q;
        int scalefactor;
        int32_t expected;
    };
    // The spectrum carries 5 fractional bits.
    for (const Case& c : {Case{1, 100, 32}, Case{-1, 100, -32}, Case{8191, 100, 5283632}, Case{8191, 200, INT32_MAX},
                          Case{-8191, 255, -INT32_MAX}, Case{3, 40, 0}, Case{0, 255, 0}}) {
        // A scalefactor of 100 means a gain of one, so 1 gives 32. Results too large stop at plus
        // or minus INT32_MAX.
        EXPECT_EQ(Requantizer(c.scalefactor - 100)(c.q), c.expected) << c.q << " at " << c.scalefactor;
    }
}

TEST(AacQuantizer, FollowsTheFourThirdsPowerOverTheWholeRange)
{
    for (int s : {-37, -20, 0, 1, 2, 3, 30}) {
        const Requantizer requantize(s);
        for (int32_t q = 1; q < 8192; ++q) {
            const double exact = std::pow(q, 4.0 / 3) * std::pow(2.0, s / 4.0) * 32;
            if (exact >= INT32_MAX)
                break;
            // For 8191 at step 0 the tolerance is about 11.6.
            ASSERT_NEAR(requantize(q), exact, exact * 2e-6 + 1) << q << " at " << s;
        }
    }
}

} // namespace
} // namespace Korvel::AudioCodec::Aac
