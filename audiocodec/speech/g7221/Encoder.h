// The frame encoder: region powers, categorization, vector quantisation with rate control, and the bit stream.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec::G7221 {

/// Codes the coefficients of one frame (scaled by 2^magShift) into bits / 16 words at `out`.
void G7221_EncodeFrame(int16_t bits, int16_t regions, int16_t* mlt, int16_t magShift, uint16_t* out);

} // namespace Korvel::AudioCodec::G7221
