/*
 * Raises a magnitude to the power 4/3 and scales it by quarter powers of two, with floating point
 * used only to fill the tables on the first call. The index splits into whole octaves, done as a
 * shift, and a remainder of 0 to 3, done by table. Magnitudes below 64 are looked up; larger ones
 * are normalised and go through a polynomial. Each path ends in a saturating shift to Q25.
 */
#include "Power43.h"

#include "FixedMath.h"

#include <array>
#include <cmath>

namespace Korvel::AudioCodec::Mp3 {

namespace {

struct PowerTables {
    std::array<std::array<int32_t, 4>, 4> small = {};   ///< x^(4/3) 2^(-r/4), x below 4, Q28.
    std::array<std::array<int32_t, 4>, 16> middle = {}; ///< The same below 16, Q25.
    std::array<int32_t, 64> large = {};                 ///< x^(4/3) below 64, Q23.
    std::array<int32_t, 4> quarter = {};                ///< 2^(-r/4), Q31.
    std::array<int32_t, 8> thirds = {};                 ///< 2^(-((k + 1) mod 3) / 3), Q31.

    PowerTables()
    {
        for (int r = 0; r < 4; ++r) {
            // 2^0 in Q31 would be 2^31, one more than int32_t holds, so it is capped.
            quarter[r] = int32_t(std::min<int64_t>(RoundToInteger(std::ldexp(std::exp2(-r / 4.0), 31)), INT32_MAX));
            for (int x = 0; x < 16; ++x) {
                const double value = std::pow(x, 4.0 / 3) * std::exp2(-r / 4.0);
                middle[x][r] = int32_t(RoundToInteger(std::ldexp(value, 25)));
                if (x < 4)
                    small[x][r] = int32_t(RoundToInteger(std::ldexp(value, 28)));
            }
        }
        for (int x = 0; x < 64; ++x)
            large[x] = int32_t(RoundToInteger(std::ldexp(std::pow(x, 4.0 / 3), 23)));
        for (int k = 0; k < 8; ++k)
            thirds[k] =
                int32_t(std::min<int64_t>(RoundToInteger(std::ldexp(std::exp2(-((k + 1) % 3) / 3.0), 31)), INT32_MAX));
    }
};

const PowerTables& Tables()
{
    static const PowerTables tables;
    return tables;
}

// Left shifts after normalising by k: 4(14 - k)/3 rounded up, less 5 for going from Q30 to Q25.
constexpr int kExponents[8] = {14, 13, 11, 10, 9, 7, 6, 5};

} // namespace

int32_t Power43(uint32_t magnitude, int index)
{
    const PowerTables& tables = Tables();
    // Index -5 gives octave -2 and fraction 3, since 2^(5/4) is 2^2 times 2^(-3/4).
    const int octave = index >> 2; // floor
    const int fraction = index & 3;
    const int shift = std::min(octave, 31);
    if (magnitude < 4)
        return ShiftSaturated(tables.small[magnitude][fraction], shift + 3);
    if (magnitude < 16)
        return ShiftSaturated(tables.middle[magnitude][fraction], shift);
    if (magnitude < 64)
        return ShiftSaturated(MulHigh(tables.large[magnitude], tables.quarter[fraction]), shift - 3);
    magnitude = std::min(magnitude, kLargestMagnitude);
    int32_t n = int32_t(magnitude << 17);
    int k = 0;
    if (n < (1 << 27)) {
        n <<= 4;
        k += 4;
    }
    if (n < (1 << 29)) {
        n <<= 2;
        k += 2;
    }
    if (n < (1 << 30)) {
        n <<= 1;
        k += 1;
    }
    // For 64, n ends at 2^30 with k = 7: (1/2)^(4/3) times thirds[7] is 1/4, which the exponent 5
    // + 5 turns into 256.
    int32_t y = Mpeg::PowerFourThirds(n);
    y = int32_t(uint32_t(MulHigh(y, tables.thirds[k])) * 8u);
    y = MulHigh(y, tables.quarter[fraction]);
    return ShiftSaturated(y, shift - kExponents[k]);
}

} // namespace Korvel::AudioCodec::Mp3
