// The tools that change a decoded spectrum: stereo coding, noise substitution and temporal noise shaping.
#include "Arithmetic.h"
#include "BandTables.h"
#include "ChannelStream.h"
#include "ConstMath.h"
#include "Quantizer.h"

namespace Korvel::AudioCodec::Aac {

namespace {

// Calls visit(index, start, width) for each band below maxBands in each window. The index counts
// per group, so the windows of a group share codebook, scale and mask flag, while start moves on
// by 128 values per window. With groups of 3 and 5 windows and maxBands = 10, band 2 of the fifth
// window has index 12 and starts at 4 × 128 + offsets[2].
template <typename Visit>
void ForEachWindowBand(const IcsInfo& ics, const BandLayout& bands, Visit visit)
{
    size_t window = 0;
    for (unsigned group = 0; group < ics.groupCount; ++group) {
        for (unsigned w = 0; w < ics.groupLength[group]; ++w)
            for (unsigned band = 0; band < ics.maxBands; ++band)
                visit(group * ics.maxBands + band, (window + w) * kShortBlock + unsigned(bands.offsets[band]),
                      unsigned(bands.offsets[band + 1] - bands.offsets[band]));
        window += ics.groupLength[group];
    }
}

BandLayout BandsOf(const IcsInfo& ics, const StreamContext& context)
{
    return ics.Short() ? ShortBands(context.rateIndex) : LongBands(context.rateIndex);
}

bool IsIntensity(uint8_t codebook)
{
    return codebook == kIntensityOutOfPhase || codebook == kIntensityInPhase;
}

/// value × 2^(-position / 4), the intensity scaling.
int32_t ScaleIntensity(int32_t value, int position, bool negate)
{
    // Mask and arithmetic shift split p correctly below zero too: position 5 gives p = -5, quarter
    // 3 and p >> 2 = -2, so 2^(3/4) × 2^-2 = 2^(-5/4). The -30 removes the table's Q30.
    const int p = -position;
    const int64_t product = int64_t(value) * kQuarterPowers[unsigned(p) & 3];
    const int32_t scaled = Scale(product, (p >> 2) - 30);
    // Negated in 64 bits, because the negative of INT32_MIN does not fit in 32.
    return negate ? Saturate32(-int64_t(scaled)) : scaled;
}

/// 64-bit integer square root, rounded down.
uint64_t SquareRoot(uint64_t x)
{
    // Settles one result bit per step, highest first, while x keeps the remainder. For x = 10 the
    // steps at 4 and 1 both subtract: the remainder goes 10, 6, 1 and the root 0, 4, 3.
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit; bit >>= 2) {
        if (x >= root + bit) {
            x -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

int32_t NextNoise(uint32_t& seed)
{
    // A linear congruential step modulo 2^32. The upper half of the new state is the result,
    // -32768..32767, so the noise depends on how many values were drawn before.
    seed = seed * 1664525u + 1013904223u;
    return int32_t(seed) >> 16;
}

/// Scales raw noise so that the band's energy is 2^(energy / 2) (amplitude 2^(energy / 4)), in the spectrum's
/// format.
void ScaleNoise(int32_t* band, unsigned width, int energy)
{
    uint64_t sum = 0;
    for (unsigned i = 0; i < width; ++i)
        sum += uint64_t(int64_t(band[i]) * band[i]);
    // An all-zero band cannot be scaled to an energy, and root would be a zero divisor below.
    if (sum == 0)
        return;
    // With raw values below 2^15 and at most 1024 of them, the sum is below 2^41.
    const uint64_t root = SquareRoot(sum << 16); // sqrt(sum) × 2^8
    // Four raw values of 1000 give sqrt(sum) = 2000. With energy = 8 the wanted amplitude is 2^2,
    // so each becomes 1000 / 2000 × 4 × 32 = 64, which is 2 in real size, and the band's energy is
    // 4 × 2^2 = 16 = 2^(8 / 2).
    const int64_t gain = int64_t((uint64_t(kQuarterPowers[unsigned(energy) & 3]) << 31) / root);
    // band × gain < 2^54; it carries 2^(f/4) / sqrt(sum) × 2^53, and the wanted factor is 2^(energy >> 2) × 32.
    const int shift = (energy >> 2) + 5 - 53;
    for (unsigned i = 0; i < width; ++i)
        band[i] = Scale(int64_t(band[i]) * gain, shift);
}

// Mode 2 selects all bands, mode 1 asks the band's flag, and other values select none.
bool MsUsed(unsigned msMaskPresent, const std::array<bool, kMaxGroupBands>& msUsed, size_t index)
{
    return msMaskPresent == 2 || (msMaskPresent == 1 && msUsed[index]);
}

// One pass over one channel. The left pass may have a partner and records shared bands in
// `copies`; the right pass reads them through `copied`. `copies` is written only when there is a
// partner, so it may be null otherwise. Index and start come from this channel's layout but
// address the partner as well, so shared bands need the same layout in both.
void FillNoise(ChannelStream& channel, ChannelStream* partner, unsigned msMaskPresent,
               const std::array<bool, kMaxGroupBands>& msUsed, uint32_t& seed, const StreamContext& context,
               const std::array<bool, kMaxGroupBands>* copied, std::array<bool, kMaxGroupBands>* copies)
{
    const BandLayout bands = BandsOf(channel.ics, context);
    ForEachWindowBand(channel.ics, bands, [&](size_t index, size_t start, unsigned width) {
        if (channel.codebooks[index] != kNoiseBook)
            return;
        int32_t* band = &channel.spectrum[start];
        // A copied band already holds the left channel's raw values; drawing again would lose the
        // correlation and advance the seed.
        if (!copied || !(*copied)[index])
            for (unsigned i = 0; i < width; ++i)
                band[i] = NextNoise(seed);
        if (partner && partner->codebooks[index] == kNoiseBook && MsUsed(msMaskPresent, msUsed, index)) {
            // Correlated noise: the same raw values, each channel with its own energy.
            std::copy_n(band, width, &partner->spectrum[start]);
            (*copies)[index] = true;
        }
        // Scales in place, so it has to come after the raw values were copied to the partner.
        ScaleNoise(band, width, channel.scales[index]);
    });
}

/// The reflection coefficients of TNS in Q31, by resolution (3 or 4 bits) and the coefficient's low 4 bits.
constexpr auto kTnsCoefficients = [] {
    std::array<std::array<int32_t, 16>, 2> table{};
    for (int resolution = 3; resolution <= 4; ++resolution)
        for (int i = 0; i < 16; ++i) {
            // The low 4 bits are read as two's complement: code -1 is entry 15, which gives q =
            // -1.
            const int q = i < 8 ? i : i - 16;
            // The half step keeps the angle within a quarter turn on both sides: at 4 bits, q = 7
            // gives sin(7 / 7.5 × 90°) and q = -8 gives sin(-8 / 8.5 × 90°).
            const double step = ((1 << (resolution - 1)) + (q >= 0 ? -0.5 : 0.5)) / (ConstMath::kPi / 2);
            table[resolution - 3][i] = ConstMath::Q31(ConstMath::Sin(q / step));
        }
    return table;
}();

constexpr int kLpcBits = 20;
constexpr unsigned kMaxTnsOrder = 20;

/// Direct-form coefficients a[1..order] in Q20 from the reflection coefficients.
void ToLpc(const int8_t* codes, unsigned order, unsigned resolution, int32_t* lpc)
{
    // Each round raises the order by one and needs the old coefficients from both ends, hence the
    // copy. Reflection coefficients 0.5 and -0.25 give a[1] = 0.5, then a[1] = 0.5 + 0.5 × -0.25 =
    // 0.375 and a[2] = -0.25.
    int32_t previous[kMaxTnsOrder + 1];
    for (unsigned m = 1; m <= order; ++m) {
        const int32_t k = kTnsCoefficients[resolution - 3][unsigned(codes[m - 1]) & 15];
        std::copy_n(lpc, m, previous);
        for (unsigned i = 1; i < m; ++i)
            lpc[i] = Saturate32(int64_t(previous[i]) + MulQ31(previous[m - i], k));
        lpc[m] = k >> (31 - kLpcBits);
    }
}

/// The all-pole filter y[n] = x[n] - sum of a[i] y[n - i] along `count` values `step` apart.
void Filter(int32_t* x, unsigned count, ptrdiff_t step, const int32_t* lpc, unsigned order)
{
    // Past outputs, newest first, starting from silence. The order must be at least 1, since order
    // - 1 is unsigned. With a[1] = 0.5 the input 8, 0, 0 becomes 8, -4, 2.
    int32_t state[kMaxTnsOrder] = {};
    for (unsigned n = 0; n < count; ++n) {
        int32_t& value = x[ptrdiff_t(n) * step];
        // Wraps rather than overflows on hostile coefficients.
        uint64_t sum = uint64_t(int64_t(value)) << kLpcBits;
        for (unsigned i = 0; i < order; ++i)
            sum -= uint64_t(int64_t(lpc[i + 1]) * state[i]);
        const int32_t y = Saturate32(int64_t(sum) >> kLpcBits);
        for (unsigned i = order - 1; i > 0; --i)
            state[i] = state[i - 1];
        state[0] = y;
        value = y;
    }
}

// A result of 0 makes ApplyTns() leave the channel alone. The largest, 20, is what the arrays of
// kMaxTnsOrder can hold.
unsigned TnsMaxOrder(const IcsInfo& ics, int profile)
{
    if (profile != kMainProfile && profile != kLowComplexityProfile && profile != kScalableRateProfile)
        return 0;
    return ics.Short() ? 7 : profile == kMainProfile ? 20 : 12;
}

} // namespace

void ApplyStereo(ChannelStream& left, ChannelStream& right, unsigned msMaskPresent,
                 const std::array<bool, kMaxGroupBands>& msUsed, const StreamContext& context)
{
    if (msMaskPresent == 0 && !right.hasIntensity)
        return;
    const BandLayout bands = BandsOf(left.ics, context);
    ForEachWindowBand(left.ics, bands, [&](size_t index, size_t start, unsigned width) {
        int32_t* l = &left.spectrum[start];
        int32_t* r = &right.spectrum[start];
        const uint8_t codebook = right.codebooks[index];
        const bool ms = MsUsed(msMaskPresent, msUsed, index);
        if (IsIntensity(codebook)) {
            // In mode 1 a set flag inverts the sign that the codebook asks for; in mode 2 the
            // codebook alone decides.
            const bool negate = (codebook == kIntensityOutOfPhase) != (msMaskPresent == 1 && msUsed[index]);
            for (unsigned i = 0; i < width; ++i)
                r[i] = ScaleIntensity(l[i], right.scales[index], negate);
        } else if (ms && codebook < kNoiseBook && left.codebooks[index] < kNoiseBook) {
            for (unsigned i = 0; i < width; ++i) {
                // Both inputs are read before either is overwritten: mid 100 and side 30 become
                // 130 and 70. Noise bands do not get here, as FillNoise() replaces their values.
                const int64_t mid = l[i], side = r[i];
                l[i] = Saturate32(mid + side);
                r[i] = Saturate32(mid - side);
            }
        }
    });
}

void ApplyNoise(ChannelStream& left, ChannelStream* right, unsigned msMaskPresent,
                const std::array<bool, kMaxGroupBands>& msUsed, uint32_t& seed, const StreamContext& context)
{
    // Links the two passes: the left one must run first, so that its raw values and flags are
    // there for the right one.
    std::array<bool, kMaxGroupBands> copied = {};
    if (left.hasNoise)
        FillNoise(left, right && right->hasNoise ? right : nullptr, msMaskPresent, msUsed, seed, context, nullptr,
                  &copied);
    if (right && right->hasNoise)
        FillNoise(*right, nullptr, msMaskPresent, msUsed, seed, context, &copied, nullptr);
}

void ApplyTns(ChannelStream& channel, const StreamContext& context)
{
    const TnsData& tns = channel.tns;
    const IcsInfo& ics = channel.ics;
    const unsigned maxOrder = TnsMaxOrder(ics, context.profile);
    if (!tns.present || maxOrder == 0)
        return;
    const BandLayout bands = BandsOf(ics, context);
    const unsigned maxBands =
        std::min<unsigned>(ics.maxBands, (ics.Short() ? kTnsMaxBandsShort : kTnsMaxBandsLong)[context.rateIndex]);
    // Runs on across windows, because the filters of all windows lie one after another.
    size_t filterIndex = 0;
    for (size_t window = 0; window < ics.WindowCount(); ++window) {
        // Filter lengths count down from the top of the whole band table, not from maxBands; only
        // the offsets are clamped. With 49 bands, a length of 20 and maxBands = 40, the filter
        // covers bands 29 to 39.
        unsigned top = bands.count;
        for (unsigned f = 0; f < tns.filterCount[window]; ++f) {
            const TnsData::Filter& filter = tns.filters[filterIndex++];
            const unsigned bottom = top > filter.length ? top - filter.length : 0;
            const unsigned order = std::min<unsigned>(filter.order, maxOrder);
            const unsigned start = unsigned(bands.offsets[std::min(bottom, maxBands)]);
            const unsigned end = unsigned(bands.offsets[std::min(top, maxBands)]);
            // Set before the skip below, so that a filter without effect still uses up its bands.
            top = bottom;
            if (order == 0 || end <= start)
                continue;
            // a[0] = 1.0 in Q20; ToLpc() reads it but does not set it.
            int32_t lpc[kMaxTnsOrder + 1] = {1 << kLpcBits};
            ToLpc(&tns.coefficients[filter.firstCoefficient], order, filter.resolution, lpc);
            int32_t* values = &channel.spectrum[window * kShortBlock];
            if (filter.downward)
                Filter(values + end - 1, end - start, -1, lpc, order);
            else
                Filter(values + start, end - start, 1, lpc, order);
        }
    }
}

} // namespace Korvel::AudioCodec::Aac
