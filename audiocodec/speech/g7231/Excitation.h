// The two codebooks as both coder and decoder rebuild them from a frame's parameters.
#pragma once

#include "FrameFormat.h"

namespace Korvel::AudioCodec::G7231 {

using Subframe = std::array<Word16, kSubframe>;

/// The row of the five-tap pitch gain table for a lag: 6.3 kbit/s has a small table for short lags.
const int16_t* PitchGainRow(Rate rate, int halfFrameLag, int gainIndex);

/// The past excitation repeated at `lag`, with two samples of margin on either side for the five taps.
std::array<Word16, kSubframe + kPitchTaps - 1> Repeat(const Word16* pastEnd, int lag);

/// The pitch predictor's output; `past` holds the kPitchMax samples before the subframe.
Subframe AdaptiveContribution(const Word16* past, Rate rate, int halfFrameLag, int lagOffset, int gainIndex);

/// Repeats the subframe at `lag` as a pulse train.
void AddPulseTrain(Subframe& code, int lag);

/// The fixed codebook's pulses with their gain. A 6.3 kbit/s positions code beyond the valid ones gives none.
Subframe FixedContribution(const G723_FrameParams& frame, int subframe);

/// excitation = 2 * fixed + adaptive, saturated.
void Mix(Word16* excitation, const Subframe& fixed, const Subframe& adaptive);

/// The binomial coefficients that code 6.3 kbit/s pulse positions: [i][j] = C(29 - j, 5 - i).
const std::array<std::array<Word32, kSubframe / 2>, 6>& PositionCodeTable();

/// The number of positions codes of a 6.3 kbit/s subframe, C(30, pulses).
Word32 PositionCodeCount(int subframe);

/// For 5.3 kbit/s: the pitch sharpening lag and gain that go with the subframe's lag and gain index.
struct Sharpening {
    int lag;
    Word16 gain;
};
Sharpening SharpeningFor(int subframeLag, int gainIndex);

} // namespace Korvel::AudioCodec::G7231
