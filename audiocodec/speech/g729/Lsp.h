#pragma once

#include "Filters.h"

namespace Korvel::AudioCodec::G729 {

/// Line spectral frequencies, radians in Q13, and their cosines in Q15.
using Lsf = std::array<Word16, kOrder>;
using Lsp = std::array<Word16, kOrder>;

constexpr Lsp kInitialLsp = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

/// The cosine of a frequency, by interpolation in a 64-entry table.
Word16 Cosine(Word16 frequency);
Lpc ToFilter(const Lsp& lsp);

/// The quantised residuals that the indexes of a speech frame and of a SID frame stand for.
Lsf SpeechResidual(unsigned first, unsigned lower, unsigned upper);
Lsf NoiseResidual(unsigned first, unsigned second);

/// The filters of both subframes: halfway from `previous`, then `current`.
std::array<Lpc, 2> InterpolateFilters(const Lsp& previous, const Lsp& current);

/// Rebuilds spectra from their indexes. Speech and SID frames share its moving-average memory.
class LspDecoder {
public:
    LspDecoder() { m_past.fill({2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396}); }

    Lsp Speech(unsigned predictor, unsigned first, unsigned lower, unsigned upper);
    Lsp Noise(unsigned predictor, unsigned first, unsigned second);

    /// The last four residuals, newest first.
    const std::array<Lsf, 4>& Past() const { return m_past; }

private:
    Lsp Predict(const Lsf& residual, const Word16 (&weight)[kOrder], const Word16 (&predictor)[4][kOrder]);

    std::array<Lsf, 4> m_past;
};

} // namespace Korvel::AudioCodec::G729
