#include "GainTables.h"
#include "Search.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

using Wide = __int128;

constexpr int kFixedGainLevels = 24;
constexpr int kMaxPulses = 6;

/// The fixed codebook's search space: the target correlated with the (possibly modified) impulse response, and
/// the response's correlations between positions.
struct Correlations {
    std::array<int64_t, kSubframe> target;
    std::array<std::array<int64_t, kSubframe>, kSubframe> response;

    Correlations(const Subframe& t, const std::array<Word32, kSubframe>& h)
    {
        for (int p = 0; p < kSubframe; ++p) {
            int64_t sum = 0;
            for (int m = p; m < kSubframe; ++m)
                sum += int64_t(t[m]) * h[m - p];
            target[p] = sum;
        }
        // response(i, j), i <= j, is the sum over k = 0 .. 59 - j of h[k + j - i] h[k].
        for (int d = 0; d < kSubframe; ++d) {
            int64_t sum = 0;
            for (int k = 0; k + d < kSubframe; ++k) {
                sum += int64_t(h[k + d]) * h[k];
                const int j = kSubframe - 1 - k;
                const int i = j - d;
                response[i][j] = response[j][i] = sum;
            }
        }
    }

    /// The error, up to a constant and a factor, of pulses of amplitude `gain` (in code units, each contributing
    /// twice its amplitude of excitation) at `positions` with `signs`, through the response of ImpulseResponse().
    Wide Error(const int* positions, const int* signs, int count, int64_t gain) const
    {
        Wide cross = 0;
        Wide energy = 0;
        for (int a = 0; a < count; ++a) {
            cross += signs[a] * target[positions[a]];
            for (int b = 0; b < count; ++b)
                energy += signs[a] * signs[b] * response[positions[a]][positions[b]];
        }
        return Wide(gain) * gain * energy / 8192 - Wide(gain) * cross * 2;
    }
};

std::array<Word32, kSubframe> Widened(const Subframe& h)
{
    std::array<Word32, kSubframe> out;
    std::copy(h.begin(), h.end(), out.begin());
    return out;
}

constexpr int kGrids = 2;
/// The pulse amplitude is tried at this many gain levels on either side of the level nearest the strongest
/// correlation.
constexpr int kGainSteps = 2;
constexpr Word32 kWorstError = Word32(0xC0000000);

struct Pulses {
    Word32 error = kWorstError;
    int positions[kMaxPulses] = {};
    Word16 amplitudes[kMaxPulses] = {};
    int grid = 0;
    int gainIndex = 0;
    bool train = false;
};

/// The correlations of one search: the response with itself, normalised, and with the target, at the same
/// normalisation less four bits of headroom.
struct PulseCorrelations {
    Subframe response;
    Subframe autocorrelation;
    std::array<Word32, kSubframe> target;

    PulseCorrelations(const Subframe& target, const Subframe& h)
    {
        Subframe halved;
        for (int i = 0; i < kSubframe; ++i)
            halved[i] = shr(h[i], 1);
        Word32 acc = 0;
        for (int i = 0; i < kSubframe; ++i)
            acc = L_mac(acc, halved[i], halved[i]);
        const Word16 exp = norm_l(acc);
        autocorrelation[0] = round(L_shl(acc, exp));
        for (int d = 1; d < kSubframe; ++d) {
            acc = 0;
            for (int j = d; j < kSubframe; ++j)
                acc = L_mac(acc, halved[j], halved[j - d]);
            autocorrelation[d] = round(L_shl(acc, exp));
        }
        for (int i = 0; i < kSubframe; ++i) {
            acc = 0;
            for (int j = i; j < kSubframe; ++j)
                acc = L_mac(acc, target[j], h[j - i]);
            this->target[i] = L_shl(acc, sub(exp, 4));
        }
    }
};

/// The weighted error of the pulses as the decoder would build them, larger is better.
Word32 PulseScore(const Subframe& target, const Subframe& h, const Pulses& p, int count)
{
    Subframe code = {};
    for (int i = 0; i < count; ++i)
        code[p.positions[i]] = p.amplitudes[i];
    Subframe filtered;
    for (int n = kSubframe - 1; n >= 0; --n) {
        Word32 acc = 0;
        for (int i = 0; i <= n; ++i)
            acc = L_mac(acc, code[i], h[n - i]);
        filtered[n] = extract_h(L_shl(acc, 2));
    }
    Word32 score = 0;
    for (int i = 0; i < kSubframe; ++i) {
        score = L_mac(score, target[i], filtered[i]);
        score = L_sub(score, L_shr(L_mult(filtered[i], filtered[i]), 1));
    }
    return score;
}

/// One multipulse search, with the pulse train at `lag` folded into the response when the lag is short; keeps
/// in `best` whichever of its candidates and the earlier ones matches the target best.
void SearchPulses(const Subframe& target, const Subframe& impulse, int count, int lag, Pulses& best)
{
    Pulses trial;
    Subframe h = impulse;
    trial.train = lag < kShortLag;
    if (trial.train)
        AddPulseTrain(h, lag);
    const PulseCorrelations c(target, h);
    for (int grid = 0; grid < kGrids; ++grid) {
        trial.grid = grid;
        // The strongest correlation; the last of equals wins.
        Word32 strongest = 0;
        for (int i = grid; i < kSubframe; i += kGrids) {
            const Word32 magnitude = L_abs(c.target[i]);
            if (magnitude >= strongest) {
                strongest = magnitude;
                trial.positions[0] = i;
            }
        }
        Word32 nearest = 0x40000000;
        int level = kFixedGainLevels - kGainSteps;
        for (int i = level; i >= kGainSteps; --i) {
            const Word32 distance = L_abs(L_sub(L_mult(kFixedGains[i], c.autocorrelation[0]), strongest));
            if (distance < nearest) {
                nearest = distance;
                level = i;
            }
        }
        level -= kGainSteps;
        for (int step = 0; step < 2 * kGainSteps; ++step) {
            trial.gainIndex = level + step;
            const Word16 amplitude = kFixedGains[level + step];
            std::array<Word32, kSubframe> left = c.target;
            bool used[kSubframe] = {};
            trial.amplitudes[0] = left[trial.positions[0]] < 0 ? negate(amplitude) : amplitude;
            used[trial.positions[0]] = true;
            // Each further pulse goes where the target left is largest; the first of equals wins.
            for (int n = 1; n < count; ++n) {
                Word32 largest = kWorstError;
                for (int i = grid; i < kSubframe; i += kGrids) {
                    if (used[i])
                        continue;
                    left[i] = L_msu(left[i], trial.amplitudes[n - 1],
                                    c.autocorrelation[abs_s(Word16(i - trial.positions[n - 1]))]);
                    const Word32 magnitude = L_abs(left[i]);
                    if (magnitude > largest) {
                        largest = magnitude;
                        trial.positions[n] = i;
                    }
                }
                trial.amplitudes[n] = left[trial.positions[n]] >= 0 ? amplitude : negate(amplitude);
                used[trial.positions[n]] = true;
            }
            trial.error = PulseScore(target, h, trial, count);
            if (trial.error > best.error)
                best = trial;
        }
    }
}

void PackMultipulse(const Pulses& p, int subframe, SubframeParams& out)
{
    Word16 code[kSubframe] = {};
    for (int n = 0; n < kPulses[subframe]; ++n)
        code[p.positions[n]] = p.amplitudes[n];
    const auto& combinations = PositionCodeTable();
    int pulse = kMaxPulses - kPulses[subframe];
    Word32 positions = 0;
    Word16 signs = 0;
    for (int i = 0; i < kSubframe / 2 && pulse < kMaxPulses; ++i) {
        const Word16 value = code[p.grid + 2 * i];
        if (value == 0) {
            positions += combinations[pulse][i];
        } else {
            signs = Word16(signs << 1 | (value < 0 ? 1 : 0));
            ++pulse;
        }
    }
    out.positions = positions;
    out.signs = signs;
    out.grid = Word16(p.grid);
    out.fixedGain = Word16(p.gainIndex);
    out.train = p.train ? 1 : 0;
}

constexpr int kTracks = 4;
constexpr int kPlaces = 8;
constexpr Word16 kAlgebraicBudget = 120;

/// Pulse k of the algebraic code sits on track k: 8 m + 2 k + grid; positions from 60 up hold no pulse.
int TrackPosition(int track, int place, int grid)
{
    return 8 * place + 2 * track + grid;
}

/// The response with the decoder's pitch sharpening of the fixed code folded in.
std::array<Word32, kSubframe> SharpenedResponse(const Subframe& impulse, Sharpening sharpening)
{
    auto h = Widened(impulse);
    if (sharpening.lag < kShortLag)
        for (int n = sharpening.lag; n < kSubframe; ++n)
            h[n] += Word32(int64_t(h[n - sharpening.lag]) * sharpening.gain >> 15);
    return h;
}

/// The best four positions so far, as correlation^2 / energy.
struct AlgebraicChoice {
    Wide numerator = 0;
    Wide denominator = 1;
    int grid = 0;
    int places[kTracks] = {};
};

/// The signs of the pulses follow the target's correlation; with them folded in the search maximises sums of
/// magnitudes.
struct SignedCorrelations {
    const Correlations& c;

    int64_t Value(int p) const { return std::abs(c.target[p]); }
    int Sign(int p) const { return c.target[p] >= 0 ? 1 : -1; }
    int64_t Energy(int p, int q) const { return Sign(p) * Sign(q) * c.response[p][q]; }
};

/// Three pulses must correlate this well before the fourth track is searched.
int64_t EntryThreshold(const SignedCorrelations& c, int grid)
{
    int64_t largest = 0;
    int64_t average = 0;
    for (int track = 0; track < 3; ++track) {
        int64_t top = 0;
        for (int place = 0; place < kPlaces; ++place) {
            const int p = TrackPosition(track, place, grid);
            if (p < kSubframe) {
                top = std::max(top, c.Value(p));
                average += c.Value(p) / kPlaces;
            }
        }
        largest += top;
    }
    return average + (largest - average) / 2;
}

/// Searches one grid; each entry into the fourth track costs one of `budget`, and the search stops when it is spent.
void SearchTracks(const Correlations& correlations, int grid, Word16& budget, AlgebraicChoice& best)
{
    const SignedCorrelations c{correlations};
    const int64_t threshold = EntryThreshold(c, grid);
    for (int a = 0; a < kPlaces && budget > 0; ++a) {
        const int p0 = TrackPosition(0, a, grid);
        for (int b = 0; b < kPlaces && budget > 0; ++b) {
            const int p1 = TrackPosition(1, b, grid);
            for (int d = 0; d < kPlaces && budget > 0; ++d) {
                const int p2 = TrackPosition(2, d, grid);
                const int64_t three = p2 < kSubframe ? c.Value(p0) + c.Value(p1) + c.Value(p2) : 0;
                if (three <= threshold)
                    continue;
                const int64_t energy3 = c.Energy(p0, p0) + c.Energy(p1, p1) + c.Energy(p2, p2) +
                                        2 * (c.Energy(p0, p1) + c.Energy(p0, p2) + c.Energy(p1, p2));
                for (int e = 0; e < kPlaces; ++e) {
                    const int p3 = TrackPosition(3, e, grid);
                    if (p3 >= kSubframe)
                        continue;
                    const Wide numerator = Wide(three + c.Value(p3)) * (three + c.Value(p3));
                    const int64_t denominator =
                        energy3 + c.Energy(p3, p3) + 2 * (c.Energy(p0, p3) + c.Energy(p1, p3) + c.Energy(p2, p3));
                    if (denominator > 0 && numerator * best.denominator > best.numerator * denominator)
                        best = {numerator, denominator, grid, {a, b, d, e}};
                }
                budget = Fixed::sub(budget, 1);
            }
        }
    }
}

/// Codes the chosen positions with the gain level that fits them best.
void PackAlgebraic(const Correlations& c, const AlgebraicChoice& best, SubframeParams& sub)
{
    int positions[kTracks];
    int signs[kTracks];
    sub.positions = 0;
    sub.signs = 0;
    for (int track = 0; track < kTracks; ++track) {
        positions[track] = TrackPosition(track, best.places[track], best.grid);
        signs[track] = c.target[positions[track]] >= 0 ? 1 : -1;
        sub.positions |= best.places[track] << (3 * track);
        if (signs[track] > 0)
            sub.signs = Word16(sub.signs | 1 << track);
    }
    int chosen = 0;
    for (int g = 1; g < kFixedGainLevels; ++g)
        if (c.Error(positions, signs, kTracks, kFixedGains[g]) <
            c.Error(positions, signs, kTracks, kFixedGains[chosen]))
            chosen = g;
    sub.grid = Word16(best.grid);
    sub.fixedGain = Word16(chosen);
    sub.train = 0;
}
} // namespace

void SearchMultipulse(const SubframeSearch& s, const Subframe& target, G723_FrameParams& frame)
{
    const int lag = frame.lags[s.subframe / 2];
    Pulses best;
    SearchPulses(target, s.impulse, kPulses[s.subframe], kSubframe, best);
    if (lag < kShortLag)
        SearchPulses(target, s.impulse, kPulses[s.subframe], lag, best);
    PackMultipulse(best, s.subframe, frame.subframes[s.subframe]);
}

void SearchAlgebraic(const SubframeSearch& s, const Subframe& target, G723_FrameParams& frame, Word16& carry)
{
    SubframeParams& sub = frame.subframes[s.subframe];
    const Correlations c(target,
                         SharpenedResponse(s.impulse, SharpeningFor(frame.LagOf(s.subframe), sub.adaptiveGain)));
    Word16 budget = add(kAlgebraicBudget, carry);
    AlgebraicChoice best;
    for (int grid : {0, 1})
        SearchTracks(c, grid, budget, best);
    carry = budget;
    PackAlgebraic(c, best, sub);
}

} // namespace Korvel::AudioCodec::G7231
