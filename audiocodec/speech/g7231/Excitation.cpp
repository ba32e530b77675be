/*
 * Rebuilds a subframe's excitation from its parameters as the sum of two parts. The adaptive part
 * filters the past excitation, repeated at the pitch lag, with five taps. The fixed part places
 * signed pulses, from a combinatorial position code at the high rate or four tracks at the low
 * one, and may repeat them at the pitch. Coder and decoder both call these functions, so a change
 * here alters both alike.
 */
#include "Excitation.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kMaxPulses = 6;
constexpr int kAcelpPulses = 4;

} // namespace

const int16_t* PitchGainRow(Rate rate, int halfFrameLag, int gainIndex)
{
    if (rate == Rate::High && halfFrameLag < kShortLag)
        return kPitchGains85[gainIndex];
    return kPitchGains170[gainIndex];
}

std::array<Word16, kSubframe + kPitchTaps - 1> Repeat(const Word16* pastEnd, int lag)
{
    std::array<Word16, kSubframe + kPitchTaps - 1> out;
    const int half = kPitchTaps / 2;
    for (int i = 0; i < half; ++i)
        out[i] = pastEnd[-lag - half + i];
    // The modulus repeats the last `lag` samples when the lag is shorter than the subframe: at lag
    // 40, sample 40 is sample 0 again. The lag must be positive.
    for (int i = 0; i < kSubframe + half; ++i)
        out[half + i] = pastEnd[-lag + i % lag];
    return out;
}

Subframe AdaptiveContribution(const Word16* past, Rate rate, int halfFrameLag, int lagOffset, int gainIndex)
{
    const auto repeated = Repeat(past + kPitchMax, halfFrameLag - 1 + lagOffset);
    const int16_t* taps = PitchGainRow(rate, halfFrameLag, gainIndex);
    Subframe out;
    for (int i = 0; i < kSubframe; ++i) {
        Word32 acc = 0;
        for (int j = 0; j < kPitchTaps; ++j)
            acc = L_mac(acc, repeated[i + j], taps[j]);
        // Taps have 14 fractional bits, so 16384 passes a sample unchanged.
        out[i] = round(L_shl(acc, 1));
    }
    return out;
}

void AddPulseTrain(Subframe& code, int lag)
{
    // The copies are taken from the original pulses; reading from `code` would add the earlier
    // copies again. At lag 25 they start at 25 and 50.
    const Subframe single = code;
    for (int start = lag; start < kSubframe; start += lag)
        for (int i = start; i < kSubframe; ++i)
            code[i] = add(code[i], single[i - start]);
}

const std::array<std::array<Word32, kSubframe / 2>, 6>& PositionCodeTable()
{
    static constexpr auto table = [] {
        std::array<std::array<Word32, kSubframe / 2>, 6> t{};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < kSubframe / 2; ++j) {
                const int n = 29 - j;
                const int k = 5 - i;
                Word32 c = k > n ? 0 : 1;
                // Each division is exact, because c is a whole binomial coefficient after every
                // step.
                for (int m = 1; m <= k && k <= n; ++m)
                    c = c * (n - k + m) / m;
                t[i][j] = c;
            }
        return t;
    }();
    return table;
}

Word32 PositionCodeCount(int subframe)
{
    Word32 c = 1;
    for (int m = 1; m <= kPulses[subframe]; ++m)
        c = c * (30 - kPulses[subframe] + m) / m;
    return c;
}

Sharpening SharpeningFor(int subframeLag, int gainIndex)
{
    return {subframeLag + kSharpening[gainIndex][0], kSharpening[gainIndex][1]};
}

Subframe FixedContribution(const G723_FrameParams& frame, int subframe)
{
    const SubframeParams& sub = frame.subframes[subframe];
    const Word16 gain = kFixedGains[sub.fixedGain];
    Subframe code = {};
    if (frame.rate == Rate::High) {
        if (sub.positions >= PositionCodeCount(subframe))
            return code;
        const auto& combinations = PositionCodeTable();
        // Five-pulse subframes start one row down, so that the row always matches the number of
        // pulses still to place.
        int pulse = kMaxPulses - kPulses[subframe];
        Word32 rest = sub.positions;
        for (int i = 0; i < kSubframe / 2 && pulse < kMaxPulses; ++i) {
            // The entry counts the codes with a pulse at this place. With six pulses it is C(29,
            // 5) = 118755 for place 0: code 0 puts pulses at places 0 to 5, while code 118755
            // skips place 0 and puts them at 1 to 6.
            if (rest >= combinations[pulse][i]) {
                rest -= combinations[pulse][i];
                continue;
            }
            ++pulse;
            // The first pulse has the highest sign bit, and a set bit means negative; in the
            // four-track code below a set bit means positive.
            const bool negative = sub.signs >> (kMaxPulses - pulse) & 1;
            code[sub.grid + 2 * i] = negative ? Word16(-gain) : gain;
        }
        if (sub.train == 1)
            AddPulseTrain(code, frame.lags[subframe / 2]);
        return code;
    }

    // Pulse k sits on track 8m + 2k + grid; positions from 60 up mean no pulse.
    for (int k = 0; k < kAcelpPulses; ++k) {
        const int position = 8 * (sub.positions >> (3 * k) & 7) + 2 * k + sub.grid;
        if (position < kSubframe)
            code[position] = (sub.signs >> k & 1) ? gain : Word16(-gain);
    }
    const Sharpening sharpening = SharpeningFor(frame.LagOf(subframe), sub.adaptiveGain);
    // Works in place and upwards, so an echo is itself echoed, weaker each time.
    if (sharpening.lag < kShortLag)
        for (int i = sharpening.lag; i < kSubframe; ++i)
            code[i] = add(code[i], mult(code[i - sharpening.lag], sharpening.gain));
    return code;
}

void Mix(Word16* excitation, const Subframe& fixed, const Subframe& adaptive)
{
    for (int i = 0; i < kSubframe; ++i)
        excitation[i] = add(shl(fixed[i], 1), adaptive[i]);
}

} // namespace Korvel::AudioCodec::G7231
