// The coder's analysis of the input: the high-pass filter, the four windowed LPC analyses of a frame with the
// sine detector, and the formant perceptual weighting.
#pragma once

#include "Lsp.h"

namespace Korvel::AudioCodec::G7231 {

using Frame = std::array<Word16, kFrame>;

/// Removes the DC and halves the signal.
class HighPass {
public:
    void Run(Frame& frame);

private:
    Word16 m_lastInput = 0;
    Word32 m_lastOutput = 0;
};

class LpcAnalysis {
public:
    /// The unquantised filters of the four subframes.
    FrameFilters Run(const Frame& frame);
    /// At least 14 of the last 15 subframes had a second reflection coefficient above 31130.
    bool SineLike() const { return m_sineHistory < 0; }

private:
    Lpc Levinson(const std::array<Word16, kOrder + 1>& correlation);

    static constexpr int kWindow = 180;
    std::array<Word16, kWindow - kSubframe> m_past = {};
    Word16 m_sineHistory = 0;
};

/// The zeros and poles of the perceptual weighting filter of each subframe.
struct Weighting {
    Lpc zeros;
    Lpc poles;
};
using FrameWeighting = std::array<Weighting, kSubframes>;

FrameWeighting WeightingFilters(const FrameFilters& lpc);

/// A pole-zero filter with coefficients in Q13, keeping its input and output history.
struct PoleZeroMemory {
    Lpc input = {};
    Lpc output = {};

    /// One sample through (1 - sum zeros z^-i) / (1 - sum poles z^-i).
    Word16 Next(Word16 x, const Weighting& filter);
};

} // namespace Korvel::AudioCodec::G7231
