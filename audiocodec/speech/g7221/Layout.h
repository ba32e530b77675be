// The two frame layouts of the codec (7 kHz at 16 kHz sampling, 14 kHz at 32 kHz), the region and category
// parameters that both directions share, and the plain integer arithmetic of the codec.
#pragma once

#include "Codes.h"

#include <algorithm>
#include <cstdint>

namespace Korvel::AudioCodec::G7221 {

constexpr int kRegionSize = 20;
constexpr int kMaxRegions = 28;
constexpr int kMaxFrameSamples = 640;
constexpr int kMaxCategorizations = 32;
constexpr int kRegion0Bits = 5;
/// Region 0's power index is sent plus this, in 5 bits.
constexpr int kRegion0Bias = 7;
constexpr int kMinPowerIndex = -15;
constexpr int kMinRegion0Index = -6;
constexpr int kMaxPowerIndex = 24;
/// Power indexes step by 3.01 dB; this much brings the lowest to entry 0 of the deviation tables.
constexpr int kPowerIndexBias = 24;
constexpr int kDeviationEntries = 64;

struct Layout {
    int frameSamples;
    int regions;
    int controlBits;
    int categorizations;
    /// Above this many bits the categorization budget grows at five eighths of the rate.
    int budgetKnee;

    constexpr int CodedSamples() const { return regions * kRegionSize; }
};

constexpr Layout kWideband{320, 14, 4, 16, 320};
constexpr Layout kSuperWideband{640, 28, 5, 32, 640};

constexpr const Layout& LayoutFor(int regions)
{
    return regions == kSuperWideband.regions ? kSuperWideband : kWideband;
}

/// Two's-complement wrapping, so that the codec's plain 16- and 32-bit arithmetic is never undefined.
constexpr int16_t Wrap16(int64_t x)
{
    return int16_t(uint16_t(uint64_t(x)));
}
constexpr int32_t Wrap32(int64_t x)
{
    return int32_t(uint32_t(uint64_t(x)));
}

constexpr int ClampIndex(int index, int size)
{
    return std::clamp(index, 0, size - 1);
}

/// The categories of a frame and the order in which rate control makes regions coarser.
struct Categorization {
    int categories[kMaxRegions] = {};
    int order[kMaxCategorizations - 1] = {};
};

/// Chooses the finest categories that `availableBits` can carry and the list that walks to the coarsest.
Categorization Categorize(const Layout& layout, const int* powerIndex, int availableBits);

} // namespace Korvel::AudioCodec::G7221
