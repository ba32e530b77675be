// The encoder's pitch analysis: the open-loop estimate from the weighted speech, the closed-loop fractional search
// against the target, the coding of the delays, and the taming that keeps the pitch loop from growing without limit.
#pragma once

#include "Excitation.h"

namespace Korvel::AudioCodec::G729 {

/// The delay of the frame; 143 past samples of weighted speech precede `speech`.
int OpenLoopPitch(const Word16* speech);

/// The delays that the closed-loop search of a subframe may choose.
struct DelayRange {
    int shortest;
    int longest;
};

DelayRange FirstSubframeRange(int openLoop);
DelayRange SecondSubframeRange(int firstDelay);

/// The delay in [shortest - 1/3, longest + 1/3] whose past excitation, through the weighted synthesis filter
/// `response`, best matches `target`. `excitation` is the subframe, with 154 past samples before it; the subframe
/// itself holds the LPC residual, which stands in for the excitation at delays below 40.
PitchDelay ClosedLoopPitch(const Word16* excitation, const Subframe& target, const Subframe& response, DelayRange range,
                           bool firstSubframe);

unsigned EncodeAbsoluteDelay(PitchDelay delay);
unsigned EncodeRelativeDelay(PitchDelay delay, DelayRange range);

/// A sum of products, half the L_mac sum, as value * 2^(15 - exponent) with the value normalised.
struct Correlation {
    Word16 value = 0;
    Word16 exponent = 0;
};

/// The energy of the pitch vector `filtered` (`ofTarget` false) or its correlation with `target`, summed with L_mac.
/// A sum that saturates is formed again with the pitch vector a quarter as large, and its exponent lowered to match.
Correlation PitchCorrelation(const Subframe& target, const Subframe& filtered, bool ofTarget);

/// The pitch gain in Q14 that best scales `filtered` to `target`, at most 1.2.
Word16 PitchGain(const Subframe& target, const Subframe& filtered);

/// Tracks the worst-case growth of the excitation through the pitch loop over the last four subframes.
class Taming {
public:
    /// Whether a delay would reach into excitation that has grown too much, so that the pitch gain must stay below 1.
    bool Needed(PitchDelay delay) const;
    void Update(Word16 pitchGain, int delay);

private:
    std::array<Word32, 4> m_error = {16384, 16384, 16384, 16384};
};

} // namespace Korvel::AudioCodec::G729
