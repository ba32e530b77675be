/*
 * Rebuilds the excitation of a subframe from transmitted indexes. The past excitation,
 * interpolated at a delay in thirds of a sample, and a vector of four pulses are weighed by their
 * gains and summed by Mix. The code gain is sent as a correction to a prediction from earlier
 * corrections, so Predict has to run before Update within a subframe.
 */
#include "Excitation.h"
#include "FilterTables.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G729 {

unsigned DelayParity(unsigned index)
{
    // The two lowest bits are left out: index 3 still gives 1, while index 4 gives 0.
    return (1 + std::popcount(index >> 2)) & 1;
}

PitchDelay DecodeAbsoluteDelay(int index)
{
    constexpr int kFractionalIndexes = 197;
    if (index >= kFractionalIndexes)
        return {index - 112, 0};
    // Index 0 gives 19 1/3, index 1 gives 20 less a third, and index 196 gives 84 2/3, just below
    // the first whole delay, 85.
    return {(index + 2) / 3 + kMinDelay - 1, (index + 2) % 3 - 1};
}

PitchDelay DecodeRelativeDelay(int index, int firstDelay)
{
    // A first delay of 60 makes this 55, so index 0 means 54 1/3.
    const int shortest = std::clamp(firstDelay - 5, kMinDelay, kMaxDelay - 9);
    return {shortest + (index + 2) / 3 - 1, (index + 2) % 3 - 1};
}

void RepeatPast(Word16* excitation, PitchDelay delay)
{
    // The filter only interpolates forward from a sample: D + 1/3 starts one sample earlier at
    // phase 2, D - 1/3 starts at D with phase 1.
    const Word16* from = excitation - delay.whole - (delay.thirds > 0);
    const int phase = (3 - delay.thirds) % 3;
    // Must run in ascending order, since delays shorter than the subframe read samples written
    // here.
    for (int i = 0; i < kSubframe; ++i) {
        Word32 sum = 0;
        for (int tap = 0; tap < 10; ++tap) {
            sum = L_mac(sum, from[i - tap], kExcitationInterpolation[3 * tap + phase]);
            sum = L_mac(sum, from[i + 1 + tap], kExcitationInterpolation[3 * tap + 3 - phase]);
        }
        excitation[i] = round(sum);
    }
}

Subframe FixedVector(unsigned positions, unsigned signs, int delay, Word16 sharpening)
{
    Subframe code = {};
    for (unsigned track = 0; track < 4; ++track, positions >>= 3) {
        // The last pulse has one more bit, which chooses between tracks 3 and 4.
        const unsigned place = track < 3 ? 5 * (positions & 7) : 5 * (positions >> 1 & 7) + (positions & 1);
        code[place + track] = signs >> track & 1 ? 8191 : -8192;
    }
    // Working in place makes each repeat echo again, scaled once more; a delay of 40 or more
    // changes nothing.
    for (int i = delay; i < kSubframe; ++i)
        code[i] = add(code[i], mult(code[i - delay], shl(sharpening, 1)));
    return code;
}

void Mix(Word16* excitation, const Subframe& code, Gains gains)
{
    // Q0 by Q14 and Q13 by Q1 both reach Q15 through the doubling; the shift makes Q16 for
    // rounding.
    for (int i = 0; i < kSubframe; ++i)
        excitation[i] = round(L_shl(L_mac(L_mult(excitation[i], gains.pitch), code[i], gains.code), 1));
}

constexpr Word16 kDecibelsPerDoubling = 24660; // 3.0103 in Q13

GainPrediction GainPredictor::Predict(const Subframe& code) const
{
    constexpr Word16 kOctavesPerDecibel = 5439; // 0.166 in Q15
    constexpr Word32 kMeanEnergy = 32588 * 64;  // 127.3 dB in Q14, the scale of the code included

    Word32 energy = 0;
    for (Word16 sample : code)
        energy = L_mac(energy, sample, sample);
    const Logarithm log = Log2(energy);
    Word32 decibels = L_shl(L_add(Mpy_32_16({log.exponent, log.fraction}, -kDecibelsPerDoubling), kMeanEnergy), 10);
    for (size_t i = 0; i < m_pastEnergy.size(); ++i)
        decibels = L_mac(decibels, kEnergyPredictor[i], m_pastEnergy[i]);
    const Halves octaves = L_Extract(L_mult(extract_h(decibels), kOctavesPerDecibel) >> 8);
    return {extract_l(Pow2({14, octaves.lo})), octaves.hi};
}

Word16 GainPredictor::CodeGain(GainPrediction prediction, Word32 correction)
{
    // The sum of two Q13 table entries can reach 41438, so it is halved to fit 16 bits.
    return extract_h(L_shl(L_mult(extract_l(correction >> 1), prediction.mantissa), prediction.exponent - 10));
}

void GainPredictor::Update(Word32 correction)
{
    const Logarithm error = Log2(correction);
    std::shift_right(m_pastEnergy.begin(), m_pastEnergy.end(), 1);
    // The product is 3.01 dB per octave in Q11, which reads as 6.02 dB in Q10: a correction of
    // 16384 (2.0) stores 6165.
    m_pastEnergy[0] =
        mult(extract_h(L_shl(L_Comp({sub(error.exponent, 13), error.fraction}), 13)), kDecibelsPerDoubling);
}

Gains GainDecoder::Decode(unsigned codeA, unsigned codeB, const Subframe& code)
{
    const GainPrediction prediction = m_predictor.Predict(code);
    const auto& a = kGainA[kGainARows[codeA]];
    const auto& b = kGainB[kGainBRows[codeB]];
    const Word32 correction = a[1] + b[1];
    m_predictor.Update(correction);
    return {add(a[0], b[0]), GainPredictor::CodeGain(prediction, correction)};
}

} // namespace Korvel::AudioCodec::G729
