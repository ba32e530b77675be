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

    /// The error, up to a constant, of pulses of amplitude `gain` (in code units, each contributing twice its
    /// amplitude of excitation) at `positions` with `signs`.
    Wide Error(const int* positions, const int* signs, int count, int64_t gain) const
    {
        Wide cross = 0;
        Wide energy = 0;
        for (int a = 0; a < count; ++a) {
            cross += signs[a] * target[positions[a]];
            for (int b = 0; b < count; ++b)
                energy += signs[a] * signs[b] * response[positions[a]][positions[b]];
        }
        return Wide(gain) * gain * energy * 4 / 8192 - Wide(gain) * cross * 4;
    }

    /// The gain level nearest to the best amplitude for one pulse at `position`.
    int GainIndexFor(int position) const
    {
        const int64_t energy = std::max<int64_t>(1, response[position][position]);
        const int64_t best = std::abs(target[position]) * 8192 / (2 * energy);
        int index = 0;
        while (index + 1 < kFixedGainLevels && kFixedGains[index + 1] <= best)
            ++index;
        return index;
    }
};

std::array<Word32, kSubframe> Widened(const Subframe& h)
{
    std::array<Word32, kSubframe> out;
    std::copy(h.begin(), h.end(), out.begin());
    return out;
}

struct Pulses {
    Wide error = 0;
    int count = 0;
    int positions[kMaxPulses] = {};
    int signs[kMaxPulses] = {};
    int grid = 0;
    int gainIndex = 0;
    bool train = false;
};

/// Places `count` pulses of one amplitude on a grid, one at a time where the remaining target is largest.
Pulses PlacePulses(const Correlations& c, int grid, int count, int gainIndex)
{
    Pulses p;
    p.count = count;
    p.grid = grid;
    p.gainIndex = gainIndex;
    const int64_t gain = kFixedGains[gainIndex];
    std::array<int64_t, kSubframe> left = c.target;
    bool used[kSubframe] = {};
    for (int n = 0; n < count; ++n) {
        int best = -1;
        for (int q = grid; q < kSubframe; q += 2)
            if (!used[q] && (best < 0 || std::abs(left[q]) > std::abs(left[best])))
                best = q;
        used[best] = true;
        const int sign = left[best] >= 0 ? 1 : -1;
        p.positions[n] = best;
        p.signs[n] = sign;
        for (int q = grid; q < kSubframe; q += 2)
            left[q] -= sign * 2 * gain * c.response[best][q] / 8192;
    }
    p.error = c.Error(p.positions, p.signs, count, gain);
    return p;
}

void PackMultipulse(const Pulses& p, int subframe, SubframeParams& out)
{
    int code[kSubframe] = {};
    for (int n = 0; n < p.count; ++n)
        code[p.positions[n]] = p.signs[n];
    const auto& combinations = PositionCodeTable();
    int pulse = kMaxPulses - kPulses[subframe];
    Word32 positions = 0;
    Word16 signs = 0;
    for (int i = 0; i < kSubframe / 2 && pulse < kMaxPulses; ++i) {
        const int value = code[p.grid + 2 * i];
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
    bool first = true;
    for (bool train : {false, true}) {
        if (train && lag >= kShortLag)
            break;
        auto h = Widened(s.impulse);
        if (train)
            for (int n = kSubframe - 1; n >= lag; --n)
                for (int k = n - lag; k >= 0; k -= lag)
                    h[n] += s.impulse[k];
        const Correlations c(target, h);
        for (int grid : {0, 1}) {
            int strongest = grid;
            for (int q = grid; q < kSubframe; q += 2)
                if (std::abs(c.target[q]) > std::abs(c.target[strongest]))
                    strongest = q;
            const int estimate = c.GainIndexFor(strongest);
            for (int g = std::max(0, estimate - 2); g <= std::min(kFixedGainLevels - 1, estimate + 1); ++g) {
                Pulses p = PlacePulses(c, grid, kPulses[s.subframe], g);
                p.train = train;
                if (first || p.error < best.error) {
                    best = p;
                    first = false;
                }
            }
        }
    }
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
