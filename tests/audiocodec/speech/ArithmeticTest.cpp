/*
 * Checks the fixed-point operations under the G.729 codec, first at the edges of their ranges
 * against exact values, then over the whole positive 32-bit range against floating-point
 * mathematics. The tests also pin down side effects: printed messages, the overflow flag and the
 * advancing random seed.
 */
#include "g729/Arithmetic.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec::G729 {
namespace {

TEST(FixedPoint, SaturatesAndShiftsAtTheEdges)
{
    // In 16-bit fractions 32768 would stand for 1, so -1 times -1 exceeds kMax16 and saturates. A
    // negative count shifts the other way: shr(3, -2) is 3 << 2 = 12. L_mls rounds down: -65537 *
    // 0.5 = -32768.5 becomes -32769.
    const std::pair<Word32, Word32> cases[] = {
        {mult(kMin16, kMin16), kMax16},
        {L_mult(kMin16, kMin16), kMax32},
        {L_abs(kMin32), kMax32},
        {round(kMax32), kMax16},
        {shl(-1, 20), kMin16},
        {shr(-1, 20), -1},
        {shr(3, -2), 12},
        {shr_r(3, 1), 2},
        {L_shl(1, 40), kMax32},
        {L_shr_r(-1, 32), 0},
        {lshr(-1, 1), kMax16},
        {norm_s(-1), 15},
        {norm_l(1), 30},
        {div_s(1, 2), 16384},
        {div_s(3, 3), kMax16},
        {div_l(65536, 2, {}), 16384},
        {L_mls(-65537, 16384), -32769},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.first, row.second) << "case " << &row - cases;
}

TEST(G729Arithmetic, BadDivisionsAreReportedAndGoOn)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(div_s(5, 3), kMax16);
    EXPECT_EQ(div_s(0, 0), kMax16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Division Error var1=5  var2=3\nDivision by 0, Fatal error \n");
}

TEST(G729Arithmetic, OnlyA16BitResultClearsTheOverflowFlag)
{
    OverflowFlag flag;
    flag.L_mult(kMin16, kMin16);
    flag.L_add(1, 1);
    EXPECT_TRUE(flag.IsSet());
    flag.add(1, 1);
    EXPECT_FALSE(flag.IsSet());
}

TEST(G729Arithmetic, FunctionsFollowTheirRealCounterparts)
{
    // Steps of about a seventh reach every magnitude in under 200 rounds; the 64-bit counter can
    // pass kMax32 without overflowing.
    for (int64_t x = 1; x <= kMax32; x += x / 7 + 1) {
        const double real = double(x);
        const Logarithm log = Log2(Word32(x));
        EXPECT_NEAR(log.exponent + log.fraction / 32768.0, std::log2(real), 3e-4) << x;
        EXPECT_NEAR(Pow2(log) / real, 1, 1e-3) << x;
        EXPECT_NEAR(Inv_sqrt(Word32(x)) * std::sqrt(real) / 0x1p30, 1, 1e-3) << x;
        // 0x60000000 is 0.75 of 2^31, and halving x keeps the dividend below that divisor.
        EXPECT_NEAR(Div_32(Word32(x / 2), L_Extract(0x60000000)), double(x / 2) / 0.75, 100) << x;
    }
    Word16 seed = 11111;
    for (int expected : {10260, -3043, -20782})
        EXPECT_EQ(Random(seed), expected);
}

} // namespace
} // namespace Korvel::AudioCodec::G729
