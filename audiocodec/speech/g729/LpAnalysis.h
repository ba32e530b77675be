// The encoder's linear prediction: autocorrelation of the analysis window, Levinson-Durbin recursion, and the
// conversion of the filter to line spectral pairs and frequencies.
#pragma once

#include "Lsp.h"

namespace Korvel::AudioCodec::G729 {

constexpr int kWindow = 240;
/// Annex B's detector needs two lags more than the filter.
constexpr int kLags = 13;

/// Normalised autocorrelations as high and low halves; r(0) is `hi[0]` * 2^(`exponent` + 15).
struct Autocorrelation {
    std::array<Word16, kLags> hi = {};
    std::array<Word16, kLags> lo = {};
    Word16 exponent = 0;
};

/// The autocorrelation of the 240 samples through the asymmetric analysis window.
Autocorrelation Autocorrelate(const Word16* speech);

/// Widens the formant peaks by 60 Hz, in place, lags 1 to 12.
void LagWindow(Autocorrelation& r);

struct Prediction {
    Lpc a = {4096};
    /// The first two reflection coefficients, Q15.
    std::array<Word16, 2> reflection = {};
    /// The energy of the prediction error, in the scale of r(0).
    Word16 error = 0;
};

/// The recursion with its fallback: a filter that turns unstable is replaced by the last stable one.
class Levinson {
public:
    Prediction Solve(const Word16* hi, const Word16* lo);
    /// Only the leading coefficient of the fallback is set again.
    void Restart() { m_lastFilter[0] = 4096; }

private:
    Lpc m_lastFilter = {4096};
    std::array<Word16, 2> m_lastReflection = {};
};

/// The line spectral pairs of a filter; `fallback` when fewer than ten roots are found.
Lsp ToLsp(const Lpc& a, const Lsp& fallback);

/// The frequencies whose cosines are the pairs, the exact inverse of Cosine().
Lsf ToLsf(const Lsp& lsp);

} // namespace Korvel::AudioCodec::G729
