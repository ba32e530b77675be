#pragma once

#include "Lsp.h"

namespace Korvel::AudioCodec::G729 {

/// The factors of the weighting filter A(z / gamma1) / A(z / gamma2), Q15.
struct WeightingFactors {
    Word16 numerator;
    Word16 denominator;
};

/// Adapts the weighting to the spectrum: a flat spectrum takes fixed factors, a tilted one a denominator factor that
/// falls as the closest two frequencies approach each other. Which of the two it is follows the log-area ratios of
/// the first two reflection coefficients, with hysteresis.
class PerceptualWeighting {
public:
    /// `reflection` belongs to the frame, `interpolated` to its first subframe and `current` to its second.
    std::array<WeightingFactors, 2> Factors(const std::array<Word16, 2>& reflection, const Lsf& interpolated,
                                            const Lsf& current);
    /// The log-area ratios of the last frame survive.
    void Restart() { m_flat = true; }

private:
    bool m_flat = true;
    /// Log-area ratios of the last frame, Q12.
    std::array<Word32, 2> m_lastRatio = {};
};

} // namespace Korvel::AudioCodec::G729
