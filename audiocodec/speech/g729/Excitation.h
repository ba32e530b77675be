#pragma once

#include "Filters.h"

namespace Korvel::AudioCodec::G729 {

constexpr int kMinDelay = 20;
constexpr int kMaxDelay = 143;
/// The longest delay and the reach of the interpolation filter.
constexpr int kPastExcitation = 154;
/// The limits of the pitch sharpening factor, Q14.
constexpr Word16 kMinSharpening = 3277;
constexpr Word16 kMaxSharpening = 13017;

struct PitchDelay {
    int whole;
    /// -1, 0 or 1.
    int thirds;
};

struct Gains {
    /// Q14.
    Word16 pitch;
    /// Q1.
    Word16 code;
};

unsigned DelayParity(unsigned index);
PitchDelay DecodeAbsoluteDelay(int index);
PitchDelay DecodeRelativeDelay(int index, int firstDelay);

/// Fills the subframe at `excitation` with the adaptive-codebook vector, from the samples before it.
void RepeatPast(Word16* excitation, PitchDelay delay);
/// The four pulses in Q13, repeated at the pitch delay.
Subframe FixedVector(unsigned positions, unsigned signs, int delay, Word16 sharpening);
/// Turns the adaptive-codebook vector at `excitation` into the total excitation.
void Mix(Word16* excitation, const Subframe& code, Gains gains);

/// The fixed-codebook gain that the last four subframes predict, as mantissa * 2^(exponent - 14).
struct GainPrediction {
    Word16 mantissa;
    Word16 exponent;
};

/// Predicts the fixed codebook's gain from the energies of the last four subframes.
class GainPredictor {
public:
    GainPrediction Predict(const Subframe& code) const;
    /// The gain that a correction factor (Q12) makes of the prediction, Q1.
    static Word16 CodeGain(GainPrediction prediction, Word32 correction);
    void Update(Word32 correction);

private:
    /// Decibels in Q10.
    std::array<Word16, 4> m_pastEnergy = {-14336, -14336, -14336, -14336};
};

/// Rebuilds gains from their indexes.
class GainDecoder {
public:
    Gains Decode(unsigned codeA, unsigned codeB, const Subframe& code);

private:
    GainPredictor m_predictor;
};

} // namespace Korvel::AudioCodec::G729
