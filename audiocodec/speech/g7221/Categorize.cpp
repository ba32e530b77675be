#include "Layout.h"

namespace Korvel::AudioCodec::G7221 {
namespace {

int ExpectedBits(const Layout& layout, const int* categories)
{
    int bits = 0;
    for (int r = 0; r < layout.regions; ++r)
        bits += kExpectedBits[categories[r]];
    return bits;
}

int RawCategory(int offset, int powerIndex)
{
    return std::clamp((offset - powerIndex) >> 1, 0, kCategories - 1);
}

/// The offset that spends about the budget: the largest, found by halving steps, whose expected bits reach
/// the budget less 32.
int FindOffset(const Layout& layout, const int* powerIndex, int budget)
{
    int offset = -32;
    for (int step = 32; step > 0; step >>= 1) {
        const int trial = offset + step;
        int bits = 0;
        for (int r = 0; r < layout.regions; ++r)
            bits += kExpectedBits[RawCategory(trial, powerIndex[r])];
        if (bits >= budget - 32)
            offset = trial;
    }
    return offset;
}

/// The region that most deserves a finer category: the smallest offset - index - 2 * category among those
/// that can go finer, the first of equals from region 0.
int FinerCandidate(const Layout& layout, const int* powerIndex, const int* categories, int offset)
{
    int best = -1;
    int bestValue = 0;
    for (int r = 0; r < layout.regions; ++r) {
        const int value = offset - powerIndex[r] - 2 * categories[r];
        if (categories[r] > 0 && (best < 0 || value < bestValue)) {
            best = r;
            bestValue = value;
        }
    }
    return best;
}

/// The region that can best take a coarser category: the largest value, the first of equals from the last region.
int CoarserCandidate(const Layout& layout, const int* powerIndex, const int* categories, int offset)
{
    int best = -1;
    int bestValue = 0;
    for (int r = layout.regions - 1; r >= 0; --r) {
        const int value = offset - powerIndex[r] - 2 * categories[r];
        if (categories[r] < kCategories - 1 && (best < 0 || value > bestValue)) {
            best = r;
            bestValue = value;
        }
    }
    return best;
}

} // namespace

Categorization Categorize(const Layout& layout, const int* powerIndex, int availableBits)
{
    int budget = availableBits;
    if (budget > layout.budgetKnee)
        budget = ((budget - layout.budgetKnee) * 5 >> 3) + layout.budgetKnee;
    const int offset = FindOffset(layout, powerIndex, budget);

    int finer[kMaxRegions];
    int coarser[kMaxRegions];
    for (int r = 0; r < layout.regions; ++r)
        finer[r] = coarser[r] = RawCategory(offset, powerIndex[r]);
    int finerBits = ExpectedBits(layout, finer);
    int coarserBits = finerBits;

    int finerMoves[kMaxCategorizations];
    int coarserMoves[kMaxCategorizations];
    int finerCount = 0;
    int coarserCount = 0;
    for (int move = 0; move < layout.categorizations - 1; ++move) {
        const bool wantFiner = finerBits + coarserBits <= 2 * budget;
        // When no region can move the wanted way, the other way keeps the list complete.
        const int finerRegion = FinerCandidate(layout, powerIndex, finer, offset);
        const int coarserRegion = CoarserCandidate(layout, powerIndex, coarser, offset);
        if (finerRegion < 0 && coarserRegion < 0)
            break;
        if ((wantFiner && finerRegion >= 0) || coarserRegion < 0) {
            finerBits += kExpectedBits[finer[finerRegion] - 1] - kExpectedBits[finer[finerRegion]];
            --finer[finerRegion];
            finerMoves[finerCount++] = finerRegion;
        } else {
            coarserBits += kExpectedBits[coarser[coarserRegion] + 1] - kExpectedBits[coarser[coarserRegion]];
            ++coarser[coarserRegion];
            coarserMoves[coarserCount++] = coarserRegion;
        }
    }

    Categorization result;
    std::copy_n(finer, layout.regions, result.categories);
    int next = 0;
    for (int i = finerCount - 1; i >= 0; --i)
        result.order[next++] = finerMoves[i];
    for (int i = 0; i < coarserCount; ++i)
        result.order[next++] = coarserMoves[i];
    return result;
}

} // namespace Korvel::AudioCodec::G7221
