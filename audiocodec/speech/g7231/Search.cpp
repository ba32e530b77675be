/*
 * Finds one subframe's excitation parameters by minimising the error against a target in the
 * filtered domain. SearchAdaptive must run first: it stores the lag and gain index in the frame
 * parameters and returns the target minus its prediction, which SearchMultipulse or
 * SearchAlgebraic then matches with pulses, reading that lag back. Both pulse searches work from
 * Correlations, so testing a candidate takes table lookups instead of another filtering. Taming
 * limits how many gain entries the adaptive search may try; its zones move on by one subframe per
 * Update, a call the searches leave to their caller.
 */
#include "Search.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

using Wide = __int128;

constexpr int kZone = 30;
// Taming::m_errors has this many entries and is indexed by ZoneOf, so the two must change
// together.
constexpr int kZones = 5;
constexpr Word32 kErrorAtStart = 4;
constexpr Word32 kErrorLimit = 0x40000000;
constexpr int kTamingStepShift = 23;
constexpr int kSmallTable = 85;
constexpr int kLargeTable = 170;
constexpr int kFixedGainLevels = 24;
constexpr int kMaxPulses = 6;

int ZoneOf(int delay)
{
    // Delays 1 to 30 give zone 0 and 31 to 60 zone 1; everything from 121 on shares zone 4.
    return std::clamp((delay - 1) / kZone, 0, kZones - 1);
}

/// The worst-case amplitude gain of a five-tap predictor: the sum of its taps' magnitudes, in Q13. This bounds
/// how much an error in the past excitation can grow in one pass through the pitch loop.
Word16 WorstCaseGain(const int16_t* taps)
{
    int sum = 0;
    for (int j = 0; j < kPitchTaps; ++j)
        sum += std::abs(taps[j]);
    return saturate(sum >> 1);
}

int64_t Dot(const Word32* a, const Word32* b)
{
    int64_t sum = 0;
    for (int i = 0; i < kSubframe; ++i)
        sum += int64_t(a[i]) * b[i];
    return sum;
}

Filtered Widen(const Subframe& x)
{
    Filtered out;
    std::copy(x.begin(), x.end(), out.begin());
    return out;
}

struct AdaptiveCandidate {
    // Below zero so that a score of 0 still wins: with a silent past every entry scores 0, and the
    // first lag tried is kept with gain index 0.
    Wide score = -1;
    int lag = 0;
    int gainIndex = 0;
};

/// The best gain entry for one lag: it maximises 2 sum b_j c_j - sum b_j b_k R_jk with taps b in Q14, which
/// minimises the weighted error of the filtered prediction.
void TryLag(const SubframeSearch& s, int lag, int tableLag, int usable, AdaptiveCandidate& best)
{
    // The five taps read the same repeated block, each starting one sample later. Once these are
    // filtered and correlated, trying a gain entry needs no further pass over the samples.
    const auto repeated = Repeat(s.past + kPitchMax, lag);
    Filtered filtered[kPitchTaps];
    for (int j = 0; j < kPitchTaps; ++j)
        filtered[j] = FilterThrough(s.impulse, &repeated[j]);
    const Filtered target = Widen(s.target);
    int64_t cross[kPitchTaps];
    int64_t corr[kPitchTaps][kPitchTaps];
    for (int j = 0; j < kPitchTaps; ++j) {
        cross[j] = Dot(target.data(), filtered[j].data());
        for (int k = j; k < kPitchTaps; ++k)
            corr[j][k] = corr[k][j] = Dot(filtered[j].data(), filtered[k].data());
    }
    for (int g = 0; g < usable; ++g) {
        // In odd subframes tableLag is the half frame's lag, not the candidate, because
        // AdaptiveContribution is given that lag when it applies the chosen row.
        const int16_t* taps = PitchGainRow(s.rate, tableLag, g);
        Wide score = 0;
        for (int j = 0; j < kPitchTaps; ++j) {
            // The quadratic term carries two Q14 taps, so the linear term, with one, needs another
            // 16384 to be on the same scale.
            score += Wide(2 * 16384) * taps[j] * cross[j];
            for (int k = 0; k < kPitchTaps; ++k)
                score -= Wide(taps[j]) * taps[k] * corr[j][k];
        }
        if (score > best.score) {
            best.score = score;
            best.lag = lag;
            best.gainIndex = g;
        }
    }
}

int TableSize(Rate rate, int lag)
{
    return rate == Rate::High && lag < kShortLag ? kSmallTable : kLargeTable;
}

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
                // Along a diagonal each step adds one product and completes one entry: for d = 0,
                // k = 0 gives response[59][59], h[0] squared, and k = 59 gives response[0][0], the
                // full energy.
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
        // With 8192 standing for 1.0 in h, this is the change in squared error times 8192. The
        // pulse height of 2 * gain puts a 4 in both terms.
        return Wide(gain) * gain * energy * 4 / 8192 - Wide(gain) * cross * 4;
    }

    /// The gain level nearest to the best amplitude for one pulse at `position`.
    int GainIndexFor(int position) const
    {
        // The floor of 1 avoids a division by zero for an all-zero response. The next line is the
        // amplitude at which Error is smallest for a single pulse.
        const int64_t energy = std::max<int64_t>(1, response[position][position]);
        const int64_t best = std::abs(target[position]) * 8192 / (2 * energy);
        int index = 0;
        // Stops at the last level not above the optimum, or at 0 if level 1 is already too large.
        // SearchMultipulse therefore also tries the level one higher.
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
    // Pulses come out in the order they are picked, not by position. A grid has 30 places, so up
    // to six pulses will find a free one.
    for (int n = 0; n < count; ++n) {
        int best = -1;
        for (int q = grid; q < kSubframe; q += 2)
            if (!used[q] && (best < 0 || std::abs(left[q]) > std::abs(left[best])))
                best = q;
        used[best] = true;
        const int sign = left[best] >= 0 ? 1 : -1;
        p.positions[n] = best;
        p.signs[n] = sign;
        // Subtracts what the new pulse already explains, so the next one goes where error remains.
        // Positions of the other grid can't be chosen and are left stale.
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
    // Rows are aligned to the end: six pulses start at row 0, five at row 1. An empty place adds
    // its row's entry, a pulse moves on to the next row, and the scan ends after the last pulse.
    int pulse = kMaxPulses - kPulses[subframe];
    Word32 positions = 0;
    Word16 signs = 0;
    for (int i = 0; i < kSubframe / 2 && pulse < kMaxPulses; ++i) {
        const int value = code[p.grid + 2 * i];
        if (value == 0) {
            positions += combinations[pulse][i];
        } else {
            // The first pulse by position lands in the highest bit, and 1 means negative: +, -, -
            // gives 3. SearchAlgebraic uses the opposite polarity, with bit numbers equal to track
            // numbers.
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

} // namespace

int Taming::UsableGains(int low, int high, bool sineLike, int tableSize) const
{
    // The last sample of the subframe looks back 59 less than the first, and the outer taps reach
    // 2 further: a lag of 100 covers delays 39 to 102, zones 1 to 3.
    const Word32 largest = LargestError(std::max(1, low - kSubframe + 1 - kPitchTaps / 2), high + kPitchTaps / 2);
    int steps = 0;
    // Each step is 2^23 of room below the limit. Three steps allow 63 of 85 or 117 of 170 entries,
    // and ten open either table fully; sine-like input gets 51 or 93.
    if (largest <= kErrorLimit && !sineLike)
        steps = int((kErrorLimit - largest) >> kTamingStepShift);
    return tableSize == kSmallTable ? std::min(kSmallTable, 51 + 4 * steps) : std::min(kLargeTable, 93 + 8 * steps);
}

Word32 Taming::LargestError(int nearest, int farthest) const
{
    Word32 largest = -1;
    for (int z = ZoneOf(nearest); z <= ZoneOf(farthest); ++z)
        largest = std::max(largest, m_errors[z]);
    return largest;
}

void Taming::Update(int lag, const int16_t* gainRow)
{
    const Word16 gain = WorstCaseGain(gainRow);
    // The gain is Q13 and L_mls divides by 2^15, so the shift by 2 restores the scale: a gain of
    // 1.0 returns the error plus 4. Saturation stops a runaway estimate above kErrorLimit, where
    // no steps remain.
    auto grow = [gain](Word32 error) { return L_add(kErrorAtStart, L_shl(L_mls(error, gain), 2)); };
    const int half = kSubframe / 2;
    Word32 older;
    Word32 newer;
    if (lag <= half) {
        older = newer = grow(m_errors[0]);
    } else {
        // The first half of the subframe repeats delays lag - 31 .. lag + 2 back from its start, the second half
        // delays lag - 61 .. lag - 28, which may reach into the first half itself.
        older = grow(LargestError(std::max(1, lag - (half - 1) - kPitchTaps / 2), lag + kPitchTaps / 2));
        const int nearest = lag - (kSubframe - 1) - kPitchTaps / 2;
        Word32 reach = LargestError(std::max(1, nearest), std::max(1, lag - half + kPitchTaps / 2));
        // For a lag of 40, nearest is -21: part of the second half repeats the first half of this
        // same subframe, whose new estimate is not yet in m_errors.
        if (nearest < 1)
            reach = std::max(reach, older);
        newer = grow(reach);
    }
    // A subframe fills two zones, so the estimates age by two. Going from the oldest down reads
    // each source before it is overwritten.
    for (int z = kZones - 1; z >= 2; --z)
        m_errors[z] = m_errors[z - 2];
    m_errors[1] = older;
    m_errors[0] = newer;
}

Subframe SearchAdaptive(const SubframeSearch& s, FrameParams& frame, const Taming& taming, bool sineLike)
{
    const int half = s.subframe / 2;
    SubframeParams& sub = frame.subframes[s.subframe];
    AdaptiveCandidate best;
    if (s.subframe % 2 == 0) {
        // Leaves room for one candidate on either side, so the chosen lag stays between kPitchMin
        // and kPitchMax - 4.
        const int lag = std::min(std::max(frame.lags[half], Word16(kPitchMin + 1)), Word16(kPitchMax - 5));
        for (int candidate = lag - 1; candidate <= lag + 1; ++candidate) {
            const int size = TableSize(s.rate, candidate);
            TryLag(s, candidate, candidate, taming.UsableGains(candidate, candidate, sineLike, size), best);
        }
        frame.lags[half] = Word16(best.lag);
        sub.lagOffset = 1;
    } else {
        // Relies on the even subframe of this half having stored its refined lag already.
        const int lag = frame.lags[half];
        const int size = TableSize(s.rate, lag);
        const int usable = taming.UsableGains(lag - 1, lag + 2, sineLike, size);
        for (int offset = 0; offset < 4; ++offset)
            TryLag(s, lag - 1 + offset, lag, usable, best);
        // Around a half frame's lag of 50 the candidates are 49 to 52, and 52 is stored as offset
        // 3.
        sub.lagOffset = Word16(best.lag - lag + 1);
    }
    sub.adaptiveGain = Word16(best.gainIndex);

    // Rebuilds the prediction from the stored parameters, so the fixed codebook corrects what
    // those parameters really produce.
    const Subframe adaptive = AdaptiveContribution(s.past, s.rate, frame.lags[half], sub.lagOffset, sub.adaptiveGain);
    const Filtered predicted = FilterThrough(s.impulse, adaptive.data());
    Subframe left;
    for (int i = 0; i < kSubframe; ++i)
        left[i] = saturate(s.target[i] - predicted[i]);
    return left;
}

void SearchMultipulse(const SubframeSearch& s, const Subframe& target, FrameParams& frame)
{
    const int lag = frame.lags[s.subframe / 2];
    Pulses best;
    bool first = true;
    for (bool train : {false, true}) {
        if (train && lag >= kShortLag)
            break;
        auto h = Widened(s.impulse);
        // Adds delayed copies of the unmodified response: with a lag of 20, h[59] gains
        // impulse[39] and impulse[19].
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
                // `first` accepts the opening candidate whatever its error. Later ones must be
                // strictly better, so a tie keeps the version without a train.
                if (first || p.error < best.error) {
                    best = p;
                    first = false;
                }
            }
        }
    }
    PackMultipulse(best, s.subframe, frame.subframes[s.subframe]);
}

void SearchAlgebraic(const SubframeSearch& s, const Subframe& target, FrameParams& frame, Word16& carry)
{
    constexpr int kTracks = 4;
    constexpr int kPlaces = 8;
    constexpr Word16 kBudget = 120;
    SubframeParams& sub = frame.subframes[s.subframe];

    auto h = Widened(s.impulse);
    const Sharpening sharpening = SharpeningFor(frame.LagOf(s.subframe), sub.adaptiveGain);
    // Ascending order matters: h[n - lag] has already been changed, so echoes build up and the one
    // at twice the lag is weighted by the gain squared.
    if (sharpening.lag < kShortLag)
        for (int n = sharpening.lag; n < kSubframe; ++n)
            h[n] += Word32(int64_t(h[n - sharpening.lag]) * sharpening.gain >> 15);
    const Correlations c(target, h);

    // The saturating add keeps a remainder that grows over many calls from overflowing.
    Word16 budget = add(kBudget, carry);
    struct Choice {
        Wide numerator = 0;
        Wide denominator = 1;
        int grid = 0;
        int places[kTracks] = {};
    } best;
    bool found = false;
    // Tracks 0 and 1 end at 59 at most, but the last places of tracks 2 and 3 start at 60 and 62,
    // so those two need bounds tests.
    auto position = [](int track, int place, int grid) { return 8 * place + 2 * track + grid; };

    for (int grid : {0, 1}) {
        // Signs follow the target's correlation; folding them in leaves sums of magnitudes to maximise.
        int sign[kSubframe];
        for (int p = 0; p < kSubframe; ++p)
            sign[p] = c.target[p] >= 0 ? 1 : -1;
        auto value = [&](int p) { return std::abs(c.target[p]); };
        auto energy = [&](int p, int q) { return sign[p] * sign[q] * c.response[p][q]; };

        // Enter the last track only where the first three pulses already correlate well.
        int64_t largest = 0;
        int64_t average = 0;
        for (int track = 0; track < 3; ++track) {
            int64_t top = 0;
            for (int place = 0; place < kPlaces; ++place) {
                const int p = position(track, place, grid);
                if (p < kSubframe) {
                    top = std::max(top, value(p));
                    average += value(p) / kPlaces;
                }
            }
            largest += top;
        }
        // Halfway between the average and the best sum: 100 and 300 give 200, which a triple must
        // exceed. With a silent target none does, and the default choice stays.
        const int64_t threshold = average + (largest - average) / 2;

        for (int a = 0; a < kPlaces && budget > 0; ++a) {
            const int p0 = position(0, a, grid);
            for (int b = 0; b < kPlaces && budget > 0; ++b) {
                const int p1 = position(1, b, grid);
                for (int d = 0; d < kPlaces && budget > 0; ++d) {
                    const int p2 = position(2, d, grid);
                    if (p2 >= kSubframe)
                        continue;
                    const int64_t three = value(p0) + value(p1) + value(p2);
                    if (three <= threshold)
                        continue;
                    const int64_t energy3 = energy(p0, p0) + energy(p1, p1) + energy(p2, p2) +
                                            2 * (energy(p0, p1) + energy(p0, p2) + energy(p1, p2));
                    for (int e = 0; e < kPlaces; ++e) {
                        const int p3 = position(3, e, grid);
                        if (p3 >= kSubframe)
                            continue;
                        const Wide numerator = Wide(three + value(p3)) * (three + value(p3));
                        const int64_t denominator =
                            energy3 + energy(p3, p3) + 2 * (energy(p0, p3) + energy(p1, p3) + energy(p2, p3));
                        if (denominator <= 0)
                            continue;
                        // Maximises correlation squared over energy by cross-multiplying; this
                        // keeps its direction because both denominators are positive.
                        if (!found || numerator * best.denominator > best.numerator * denominator) {
                            best = {numerator, denominator, grid, {a, b, d, e}};
                            found = true;
                        }
                    }
                    // Counts each entry into the last track, whether or not it improved anything.
                    // Both grids draw on one budget, so grid 0 may use it up. The local `sub`
                    // hides the function of that name, hence the qualifier.
                    budget = Fixed::sub(budget, 1);
                }
            }
        }
        if (!found && grid == 1)
            best = {0, 1, 0, {0, 0, 0, 0}};
    }
    carry = budget;

    int positions[kTracks];
    int signs[kTracks];
    Word32 code = 0;
    Word16 signBits = 0;
    for (int track = 0; track < kTracks; ++track) {
        positions[track] = position(track, best.places[track], best.grid);
        signs[track] = c.target[positions[track]] >= 0 ? 1 : -1;
        // Three bits per track: places 1, 2, 0, 3 give 1 + 16 + 0 + 1536 = 1553.
        code |= best.places[track] << (3 * track);
        if (signs[track] > 0)
            signBits = Word16(signBits | 1 << track);
    }
    int chosen = 0;
    Wide lowest = 0;
    for (int g = 0; g < kFixedGainLevels; ++g) {
        const Wide error = c.Error(positions, signs, kTracks, kFixedGains[g]);
        if (g == 0 || error < lowest) {
            lowest = error;
            chosen = g;
        }
    }
    sub.positions = code;
    sub.signs = signBits;
    sub.grid = Word16(best.grid);
    sub.fixedGain = Word16(chosen);
    sub.train = 0;
}

} // namespace Korvel::AudioCodec::G7231
