// The frame decoder: reads powers, categorization and vectors, fills uncoded parts with noise, checks the frame
// and conceals bad ones.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec::G7221 {

/// Reads a frame's bits from 16-bit words, most significant bit first. `bitsLeft` may go below 0.
struct G7221_BitReader {
    G7221_BitReader(const uint16_t* frame, int bits) : next(frame), end(frame + bits / 16), bitsLeft(bits) {}

    int Bit()
    {
        if (bitsInWord == 0) {
            word = next < end ? *next++ : 0xFFFF;
            bitsInWord = 16;
        }
        --bitsInWord;
        --bitsLeft;
        last = word >> bitsInWord & 1;
        return last;
    }

    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | uint32_t(Bit());
        return value;
    }

    const uint16_t* next;
    const uint16_t* end;
    uint16_t word = 0;
    int bitsInWord = 0;
    int bitsLeft;
    int last = 0;
};

/// Decodes one frame's coefficients (n of them for the layout of `regions`) and their scaling shift, or conceals
/// the frame with the last good one when `frameError` is set or the frame proves bad. Returns whether it was good.
bool G7221_DecodeFrame(G7221_BitReader* reader, int16_t* seeds, int16_t regions, int16_t* coefs, int16_t* magShift,
                       int16_t* oldMagShift, int16_t* oldCoefs, int16_t frameError);

} // namespace Korvel::AudioCodec::G7221
