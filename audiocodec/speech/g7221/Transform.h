// The modulated lapped transform of 20 ms frames: a sine window folds two frames into one, and a fast DCT-IV
// turns that into as many coefficients. The inverse unfolds with the same window and overlaps the halves.
#pragma once

#include "Layout.h"

namespace Korvel::AudioCodec::G7221 {

/// Windows the previous frame (`history`) and this one (`input`) of n samples, scales them by 2^magShift so that
/// the largest fills about 14 bits, and transforms them into n coefficients. Copies input into history. Returns
/// magShift.
int16_t G7221_SamplesToMlt(const int16_t* input, int16_t* history, int16_t* mlt, int16_t n);

/// Transforms n coefficients scaled by 2^magShift back and overlaps them with the previous frame's second half
/// (`oldSamples`, n / 2 values, which it then replaces) into n output samples.
void G7221_MltToSamples(const int16_t* coefs, int32_t* oldSamples, int16_t* out, int16_t n, int16_t magShift);

} // namespace Korvel::AudioCodec::G7221
