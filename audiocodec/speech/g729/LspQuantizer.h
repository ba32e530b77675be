#pragma once

#include "Lsp.h"

namespace Korvel::AudioCodec::G729 {

struct SpeechSpectrum {
    unsigned predictor = 0, first = 0, lower = 0, upper = 0;
};

struct NoiseSpectrum {
    unsigned predictor = 0, first = 0, second = 0;
};

/// Chooses the indexes for a spectrum and keeps the memory that a decoder of them keeps, which speech and SID
/// frames share.
class LspQuantizer {
public:
    /// Returns the quantised pairs, as the decoder will rebuild them.
    Lsp Speech(const Lsf& lsf, SpeechSpectrum& code);
    Lsp Noise(Lsf lsf, NoiseSpectrum& code);

private:
    /// What remains for the codebooks to code once the prediction from the past is taken off.
    Lsf Target(const Lsf& lsf, const Word16 (&predictor)[4][kOrder], const Word16 (&inverseWeight)[kOrder]) const;

    LspDecoder m_decoder;
};

} // namespace Korvel::AudioCodec::G729
