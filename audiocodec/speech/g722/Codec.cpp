/*
 * Splits 16-bit samples into a low and a high band at half the rate, codes each band with its own
 * adaptive quantiser, and runs the reverse path to rebuild the samples. One step takes a pair of
 * samples to one code word or back. Filter history and band state live in the caller's G722_State,
 * so the frames of a stream must pass through in order with the same state.
 */
#include "Codec.h"
#include "Tables.h"

#include <algorithm>

namespace Korvel::AudioCodec::G722 {
namespace {

/// The filter taps doubled, as the fixed-point filters use them.
constexpr Word16 Tap(int i)
{
    return Word16(2 * kQmf[i]);
}

constexpr Word16 LimitBand(Word32 x)
{
    return Word16(std::clamp<Word32>(x, -16384, 16383));
}

struct SubBands {
    Word16 low;
    Word16 high;
};

/// The transmit filter: the even taps take the newer sample of the pair, the odd taps the older one.
SubBands Split(Word16 older, Word16 newer, Word16* line)
{
    // Copying from the back is needed because the ranges overlap: a forward copy would overwrite
    // history before it has moved.
    std::copy_backward(line, line + kQmfTaps - 2, line + kQmfTaps);
    line[0] = newer;
    line[1] = older;
    Word32 even = 0;
    Word32 odd = 0;
    for (int i = 0; i < kQmfTaps; i += 2) {
        even = L_mac0(even, Tap(i), line[i]);
        odd = L_mac0(odd, Tap(i + 1), line[i + 1]);
    }
    // Taps and sums are both doubled, so the shift by 16 divides the plain kQmf products by 2^14,
    // short of saturation.
    const Word32 low = L_add(L_add(even, odd), L_add(even, odd));
    const Word32 high = L_add(L_sub(even, odd), L_sub(even, odd));
    return {LimitBand(L_shr(low, 16)), LimitBand(L_shr(high, 16))};
}

/// The receive filter: writes the two output samples that one pair of band samples makes.
void Join(Word16 low, Word16 high, Word16* line, int16_t* out)
{
    std::copy_backward(line, line + kQmfTaps - 2, line + kQmfTaps);
    line[0] = sub(low, high);
    line[1] = add(low, high);
    Word32 first = 0;
    Word32 second = 0;
    for (int i = 0; i < kQmfTaps; i += 2) {
        first = L_mac0(first, Tap(i), line[i]);
        second = L_mac0(second, Tap(i + 1), line[i + 1]);
    }
    out[0] = saturate(L_shr(first, 12));
    out[1] = saturate(L_shr(second, 12));
}

} // namespace

void G722_ResetEncoder(G722_State* state)
{
    *state = G722_State{};
}

void G722_ResetDecoder(G722_State* state)
{
    *state = G722_State{};
}

int16_t G722_EncodeFrame(const int16_t* in, uint16_t* codes, int16_t n, G722_State* state)
{
    const int16_t pairs = int16_t(n / 2);
    for (int j = 0; j < pairs; ++j) {
        const SubBands bands = Split(in[2 * j], in[2 * j + 1], state->transmit);
        const Word16 low = state->low.Quantize(bands.low);
        const Word16 high = state->high.Quantize(bands.high);
        // Adapt replaces the estimate and step that Quantize measures against, so each band is
        // quantised first.
        state->low.Adapt(low);
        state->high.Adapt(high);
        codes[j] = CodeWord(high, low);
    }
    return pairs;
}

int16_t G722_DecodeFrame(const uint16_t* codes, int16_t* out, int16_t mode, int16_t n, G722_State* state)
{
    for (int j = 0; j < n; ++j) {
        // Undoes CodeWord: 181 gives low 53 and high 2, as 2 * 64 + 53 = 181.
        const Word16 low = Word16(codes[j] & 63);
        const Word16 high = Word16(codes[j] >> 6 & 3);
        // Must precede Adapt, which overwrites the estimate and step that this code was made with.
        const Word16 lowSample = ReconstructLow(state->low, low, mode);
        const Word16 highSample = ReconstructHigh(state->high, high);
        state->low.Adapt(low);
        state->high.Adapt(high);
        Join(lowSample, highSample, state->receive, out + 2 * j);
    }
    return shl(n, 1);
}

} // namespace Korvel::AudioCodec::G722
