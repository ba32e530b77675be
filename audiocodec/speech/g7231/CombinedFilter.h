// The filter through which the coder judges an excitation: synthesis with the quantised predictor, the formant
// perceptual weighting and the harmonic noise shaping, as one chain per subframe.
#pragma once

#include "Analysis.h"
#include "Excitation.h"
#include "OpenLoop.h"

namespace Korvel::AudioCodec::G7231 {

struct CombinedFilter {
    Lpc synthesis;
    Weighting weighting;
    HarmonicFilter harmonic;
};

/// The response to an excitation of 8192 at the subframe's first sample, from rest, at twice the gain of the
/// ringing: it starts at 8192 where the ringing of the same excitation would start at 4096.
Subframe ImpulseResponse(const CombinedFilter& filter);

/// The chain's memories between subframes.
class Ringing {
public:
    /// Takes from the target what the memories alone put out over the next subframe, rounding each difference once.
    void Subtract(Subframe& target, const CombinedFilter& filter) const;
    /// Runs the chosen excitation through the chain.
    void Update(const Word16* excitation, const CombinedFilter& filter);

private:
    /// Runs `excitation` (zeros if null); with a target, takes the harmonic filter's output from it.
    void Run(const Word16* excitation, const CombinedFilter& filter, Subframe* target);

    Lpc m_speech = {};
    Lpc m_weighted = {};
    /// The weighted synthesised speech of the past, for the harmonic filter.
    std::array<Word16, kPitchMax> m_past = {};
};

} // namespace Korvel::AudioCodec::G7231
