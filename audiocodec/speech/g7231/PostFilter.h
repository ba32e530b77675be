// The decoder's postfilters: the pitch postfilter on the excitation, then the formant postfilter with its tilt
// compensation and the gain scaling unit on the synthesised speech.
#pragma once

#include "Excitation.h"

namespace Korvel::AudioCodec::G7231 {

/// The excitation of a frame after the kPitchMax samples before it.
using FrameExcitation = std::array<Word16, kPitchMax + kFrame>;

/// One subframe's pitch postfilter: output = gain * x[n] + tapGain * x[n + lag], lag negative for the past.
struct PitchPostFilter {
    int lag = 0;
    Word16 tapGain = 0;
    Word16 gain = 0x7FFF;

    /// Chooses the filter from the (normalised) excitation around the half frame's lag.
    static PitchPostFilter Find(const FrameExcitation& excitation, int lag, int subframe, Rate rate);
    void Run(const FrameExcitation& excitation, int subframe, Word16* out) const;
};

class FormantPostFilter {
public:
    /// Filters the subframe in place and scales it back to the energy it came with.
    void Run(Word16* speech, const Lpc& lpc);

private:
    Word32 Shape(Word16* speech, const Lpc& lpc);
    void ScaleGain(Word16* speech, Word32 inputEnergy);

    Lpc m_zeros = {};
    Lpc m_poles = {};
    Word16 m_reflection = 0;
    Word16 m_gain = 0x1000;
};

} // namespace Korvel::AudioCodec::G7231
