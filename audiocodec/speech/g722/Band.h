// One sub-band of the G.722 coder: the adaptive quantiser's scale factor and the pole-zero predictor that the
// encoder and the decoder both run on the quantised difference signal.
#pragma once

#include "../FixedPoint.h"

namespace Korvel::AudioCodec::G722 {

using namespace Fixed;

/// The ADPCM state of one band, named as in the standard: a and b are the pole and zero predictor coefficients
/// (index 0 unused), d the quantised difference, p the partially reconstructed and r the reconstructed signal
/// (newest first), det the quantiser step, nb its logarithm, s the signal estimate with its parts sp and sz.
struct Band {
    Word16 a[3] = {};
    Word16 b[7] = {};
    Word16 det = 0;
    Word16 d[7] = {};
    Word16 nb = 0;
    Word16 p[3] = {};
    Word16 r[3] = {};
    Word16 s = 0;
    Word16 sp = 0;
    Word16 sz = 0;

    /// Takes the quantised difference of this sample into the predictor and makes the next estimate.
    void Predict(Word16 difference);
};

/// The lower band (6-bit quantiser) and the higher band (2-bit quantiser).
struct LowBand : Band {
    LowBand() { det = 32; }
    /// The 6-bit code of the difference between the band's sample and the estimate.
    Word16 Quantize(Word16 sample) const;
    /// Adapts the step size and the predictor to the code; returns the predictor's difference signal.
    void Adapt(Word16 code);
};

struct HighBand : Band {
    HighBand() { det = 8; }
    Word16 Quantize(Word16 sample) const;
    void Adapt(Word16 code);
};

/// The lower band's signal for a 6-bit code as a decoder of `mode` (1, 2 or 3) reads it, before adaptation.
Word16 ReconstructLow(const LowBand& band, Word16 code, int mode);
/// The higher band's signal for a code, before adaptation.
Word16 ReconstructHigh(const HighBand& band, Word16 code);

} // namespace Korvel::AudioCodec::G722
