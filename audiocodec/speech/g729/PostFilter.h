#pragma once

#include "Filters.h"

namespace Korvel::AudioCodec::G729 {

/// The adaptive post-filter of the main body: harmonic, formant, tilt and gain stages.
class PostFilter {
public:
    /// Ten past samples precede `speech`. A `delay` of 0 leaves the harmonic stage out.
    Subframe Run(const Word16* speech, const Lpc& a, int delay);

private:
    static constexpr int kPastResidual = 152;

    void ControlGain(const Word16* speech, Subframe& signal);

    // The long interpolation filter never reaches past the subframe, as the shortest delay exceeds its half length.
    std::array<Word16, kPastResidual + kSubframe> m_residual = {};
    FilterMemory m_memory = {};
    /// Q14.
    Word16 m_gain = 16384;
};

} // namespace Korvel::AudioCodec::G729
