// The coder's open-loop pitch analysis on the weighted speech: the lag of each half frame and the harmonic noise
// shaping filter of each subframe.
#pragma once

#include "Arithmetic.h"

namespace Korvel::AudioCodec::G7231 {

/// The weighted speech of the frame after the kPitchMax samples before it.
using WeightedSpeech = std::array<Word16, kPitchMax + kFrame>;

/// The lag from kPitchMin to kPitchMax - 3 that best predicts the 120 samples at `start`; shorter lags win
/// unless a longer one predicts clearly better, which keeps multiples of the pitch out.
int OpenLoopLag(const WeightedSpeech& speech, int start);

/// y[n] = x[n] - gain * x[n - lag], which shapes the coding noise along the harmonics.
struct HarmonicFilter {
    int lag = 0;
    Word16 gain = 0;

    /// Chosen around the half frame's lag for the subframe at `start` of the normalised speech.
    static HarmonicFilter Find(const WeightedSpeech& normalised, int start, int lag);
};

} // namespace Korvel::AudioCodec::G7231
