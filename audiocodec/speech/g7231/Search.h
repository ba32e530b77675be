// The coder's excitation search for one subframe: the adaptive codebook with pitch-gain taming, then the fixed
// codebook of the rate.
#pragma once

#include "CombinedFilter.h"

namespace Korvel::AudioCodec::G7231 {

/// How much an excitation error could have grown through the pitch loop, per 30 samples of the past, newest
/// first. Large estimates keep the adaptive gains small so that a lost frame cannot make the decoder diverge.
class Taming {
public:
    /// How many of the pitch gain table's entries the lags from `low` to `high` may use.
    int UsableGains(int low, int high, bool sineLike, int tableSize) const;
    void Update(int lag, const int16_t* gainRow);

private:
    Word32 LargestError(int nearest, int farthest) const;

    std::array<Word32, 5> m_errors = {4, 4, 4, 4, 4};
};

struct SubframeSearch {
    Subframe target;
    Subframe impulse;
    /// The kPitchMax samples of excitation before the subframe.
    const Word16* past;
    Rate rate;
    int subframe;
};

/// Chooses the lag (for subframes 0 and 2, the half frame's lag) and the gain index of the adaptive codebook, and
/// returns the target left for the fixed codebook.
Subframe SearchAdaptive(const SubframeSearch& search, G723_FrameParams& frame, const Taming& taming, bool sineLike);

/// Multipulse search with optional pulse train at 6.3 kbit/s.
void SearchMultipulse(const SubframeSearch& search, const Subframe& target, G723_FrameParams& frame);

/// Four-pulse algebraic search at 5.3 kbit/s, within a budget of entries into its innermost loop that a subframe
/// may leave partly to the next: `carry` is that remainder.
void SearchAlgebraic(const SubframeSearch& search, const Subframe& target, G723_FrameParams& frame, Word16& carry);

} // namespace Korvel::AudioCodec::G7231
