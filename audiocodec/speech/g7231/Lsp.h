// Line spectral pairs: their predictive split-vector code, their interpolation and the conversions to and from
// the prediction filter. Frequencies run from 0 to 32768 for 0 to 4000 Hz; filters are Q13.
#pragma once

#include "Arithmetic.h"

namespace Korvel::AudioCodec::G7231 {

/// The four subframes' filters of a frame.
using FrameFilters = std::array<Lpc, kSubframes>;

extern const Lsp kInitialLsp;

/// round(16384 cos(2 pi i / 512)).
const std::array<Word16, 512>& CosineTable();

/// The vector that `index` codes against the previous frame's. A lost frame predicts more strongly from the
/// past, ignores the index and asks for wider spacing.
Lsp DecodeLsp(Word32 index, const Lsp& previous, bool lost);

/// Moves from `previous` to `current` over the four subframes.
FrameFilters InterpolateFilters(const Lsp& previous, const Lsp& current);

Lpc LspToLpc(Lsp lsp);

/// The analysis side: the filter's line spectral pairs, or `previous` where they cannot all be found.
Lsp LpcToLsp(const Lpc& lpc, const Lsp& previous);

/// The index that codes `lsp` best against the previous frame's vector.
Word32 QuantizeLsp(const Lsp& lsp, const Lsp& previous);

} // namespace Korvel::AudioCodec::G7231
