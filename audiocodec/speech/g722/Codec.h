// The G.722 frame coder: the quadrature mirror filters around two ADPCM bands.
#pragma once

#include "Band.h"

#include <cstdint>

namespace Korvel::AudioCodec::G722 {

constexpr int kQmfTaps = 24;

/// A code word is IH * 64 + IL: the higher band's 2-bit code above the lower band's 6-bit code.
constexpr uint16_t CodeWord(Word16 high, Word16 low)
{
    return uint16_t(high << 6 | low);
}

/// The coder's whole state. The encoder uses the transmit delay line, the decoder the receive one.
struct G722_State {
    LowBand low;
    HighBand high;
    Word16 transmit[kQmfTaps] = {}; ///< Input samples, newest first.
    Word16 receive[kQmfTaps] = {};  ///< Difference and sum of the bands, newest pair first.
};

void G722_ResetEncoder(G722_State* state);
void G722_ResetDecoder(G722_State* state);

/// Codes n samples into n / 2 code words; an odd last sample is ignored. Returns n / 2.
int16_t G722_EncodeFrame(const int16_t* in, uint16_t* codes, int16_t n, G722_State* state);

/// Decodes n code words into 2n samples in `mode` 1 (64 kbit/s), 2 (56) or 3 (48). Returns 2n.
int16_t G722_DecodeFrame(const uint16_t* codes, int16_t* out, int16_t mode, int16_t n, G722_State* state);

} // namespace Korvel::AudioCodec::G722
