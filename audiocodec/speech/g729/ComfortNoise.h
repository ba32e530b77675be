#pragma once

#include "Excitation.h"

namespace Korvel::AudioCodec::G729 {

constexpr Word16 kNoiseSeed = 11111;

/// The SID energy index for one frame's excitation energy, `mantissa` * 2^`scale`, summed with L_mac.
int QuantizeNoiseEnergy(Word16 mantissa, int scale);

/// The share of the past excitation in a subframe of comfort noise.
struct NoisePitch {
    /// Q14.
    Word16 gain;
    int delay;
};

/// Fills the subframe at `excitation` with Annex B's mixture of past excitation, Gaussian noise and pulses.
NoisePitch MakeNoise(Word16* excitation, Word16 gain, Word16& seed);

} // namespace Korvel::AudioCodec::G729
