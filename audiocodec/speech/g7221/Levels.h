// The region deviations and the reconstruction levels that both directions derive from the power indexes.
#pragma once

#include "Layout.h"

#include <cmath>

namespace Korvel::AudioCodec::G7221 {

/// Fraction bits of the deviation table, so that the quieter regions of a frame keep their level.
constexpr int kDeviationFraction = 3;
/// Centroids are Q12 in units of the deviation.
constexpr int kCentroidFraction = 12;

constexpr int kQuantizerFraction = 28;

/// The quantiser step of a category in deviations: 2^((category - 3) / 2).
inline double StepSize(int category)
{
    return std::exp2((std::min(category, 6) - 3) / 2.0);
}

/// The encoder's rounding offset of a category, in steps: a dead zone that widens as the steps grow, so that
/// the coarser categories spend fewer bits on small values. It chooses among valid streams only.
inline double DeadZoneRounding(int category)
{
    return 0.3 + 0.03 * category;
}

struct Levels {
    Levels()
    {
        for (int e = 0; e < kDeviationEntries; ++e) {
            const double deviation = std::exp2((e - kPowerIndexBias) / 2.0);
            deviationQ3[e] = int32_t(std::min(std::lround(deviation * (1 << kDeviationFraction)), long(INT16_MAX)));
            deviation0[e] = int32_t(std::lround(deviation));
            for (int q = 0; q < kCodedCategories; ++q)
                stepInverse[e][q] = std::llround(std::exp2(kQuantizerFraction) / (deviation * StepSize(q)));
        }
        for (int q = 0; q < kCodedCategories; ++q) {
            for (int k = 0; k <= kLargestMagnitude[q]; ++k)
                centroid[q][k] = int32_t(std::lround(kCentroids[q][k] * (1 << kCentroidFraction)));
            rounding[q] = std::llround(DeadZoneRounding(q) * std::exp2(kQuantizerFraction));
        }
    }

    int32_t deviationQ3[kDeviationEntries];
    int32_t deviation0[kDeviationEntries];
    /// One over the quantiser step of each deviation and category, so that a coefficient times it is its
    /// magnitude in steps, with kQuantizerFraction bits of fraction.
    int64_t stepInverse[kDeviationEntries][kCodedCategories];
    /// What the encoder adds before truncating to a magnitude, in the same units.
    int64_t rounding[kCodedCategories];
    int32_t centroid[kCodedCategories][14];
};

inline const Levels& TheLevels()
{
    static const Levels levels;
    return levels;
}

} // namespace Korvel::AudioCodec::G7221
