#include "Dtx.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

/// How far a filter may drift from the one sent before a new SID frame goes out, and how close the current filter
/// must be to the average one for the average to be sent; Q15 shares of the residual energy.
constexpr Word16 kChangeThreshold = 4855;
constexpr Word16 kAverageThreshold = 3161;
constexpr int kMinSidDistance = 3;

} // namespace

FilterCorrelation FilterCorrelation::Of(const Lpc& a)
{
    FilterCorrelation out;
    Word32 sum = 0;
    for (int j = 0; j <= kOrder; ++j)
        sum = L_mac(sum, a[j], a[j]);
    out.shift = norm_l(sum);
    out.r[0] = round(L_shl(sum, out.shift));
    for (int i = 1; i <= kOrder; ++i) {
        sum = 0;
        for (int j = 0; j + i <= kOrder; ++j)
            sum = L_mac(sum, a[j], a[j + i]);
        out.r[i] = round(L_shl(sum, out.shift));
    }
    return out;
}

namespace {

/// Whether the filter whose autocorrelation is `reference` leaves more than (1 + threshold) times `energy`, the
/// least residual energy, of a signal with autocorrelation `r`: the residual energy is the sum of the products of
/// the two autocorrelations, lags 1 to 10 counted twice.
bool Differs(const FilterCorrelation& reference, const std::array<Word16, kOrder + 1>& r, Word16 energy,
             Word16 threshold)
{
    // The two sides lose a bit in turn until the sum fits.
    std::array<int, 2> shift = {0, 0};
    size_t turn = 1;
    Word32 residual;
    for (;;) {
        OverflowFlag flag;
        residual = L_shr(flag.L_mult(shr(reference.r[0], shift[0]), shr(r[0], shift[1])), 1);
        for (int i = 1; i <= kOrder; ++i)
            residual = flag.L_mac(residual, shr(reference.r[i], shift[0]), shr(r[i], shift[1]));
        if (!flag.IsSet())
            break;
        ++shift[turn];
        turn = 1 - turn;
    }
    // The filters are Q12 and the correlation was doubled by L_mac and normalised: 2 * 12 - 16 + 1 bits.
    const Word32 bound = L_add(L_deposit_l(mult_r(energy, threshold)), L_deposit_l(energy));
    return L_sub(residual, L_shl(bound, reference.shift + 9 - shift[0] - shift[1])) > 0;
}

/// The decibels that an energy index stands for.
int Level(unsigned index)
{
    return index == 0 ? -12 : index < 7 ? 4 * int(index) - 8 : 2 * int(index) + 4;
}

} // namespace

void NoiseCoder::Restart()
{
    m_frames = {};
    m_sums = {};
    m_energy = {};
    m_energyScale = {40, 40};
    m_phase = 0;
    m_gain = 0;
    m_changed = false;
}

NoiseCoder::Scaled NoiseCoder::Sum(const Scaled* parts, int count)
{
    Word16 common = parts[0].scale;
    for (int i = 1; i < count; ++i)
        common = std::min(common, parts[i].scale);
    common = add(common, 14);
    std::array<Word32, kOrder + 1> sum = {};
    for (int i = 0; i < count; ++i)
        for (int j = 0; j <= kOrder; ++j)
            sum[j] = L_add(sum[j], L_shl(parts[i].r[j], common - parts[i].scale));
    const Word16 n = norm_l(sum[0]);
    Scaled out;
    for (int j = 0; j <= kOrder; ++j)
        out.r[j] = extract_h(L_shl(sum[j], n));
    out.scale = Word16(common + n - 16);
    return out;
}

void NoiseCoder::ShiftSums()
{
    std::shift_right(m_sums.begin(), m_sums.end(), 1);
    m_sums[0] = Sum(m_frames.data(), 2);
}

void NoiseCoder::Remember(const Autocorrelation& r, bool active)
{
    m_frames[1] = m_frames[0];
    std::copy_n(r.hi.begin(), kOrder + 1, m_frames[0].r.begin());
    m_frames[0].scale = negate(add(16, r.exponent));
    if (++m_phase == 2) {
        m_phase = 0;
        if (active)
            ShiftSums();
    }
}

unsigned NoiseCoder::QuantizeEnergy(int count) const
{
    // The residual energy of two windowed frames is 12 times the mean power of the window times the energy of one
    // frame of excitation, which the index stands for.
    constexpr int64_t kToExcitation = 6577; // 1 / (12 * 0.4152), Q15
    int common = INT32_MAX;
    for (int i = 0; i < count; ++i)
        if (m_energy[size_t(i)] > 0)
            common = std::min<int>(common, m_energyScale[size_t(i)]);
    if (common == INT32_MAX)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        if (m_energy[size_t(i)] > 0)
            sum += int64_t(m_energy[size_t(i)]) >> std::min(62, m_energyScale[size_t(i)] - common);
    int64_t mantissa = sum * kToExcitation / count;
    int scale = -common - 15;
    while (mantissa > kMax16) {
        mantissa >>= 1;
        ++scale;
    }
    if (scale > 30)
        return 31;
    return unsigned(QuantizeNoiseEnergy(Word16(mantissa), scale));
}

NoiseFrame NoiseCoder::Code(bool lastActive, SharedState shared, Word16* excitation)
{
    NoiseFrame frame;
    m_energy[1] = m_energy[0];
    m_energyScale[1] = m_energyScale[0];
    const Scaled current = Sum(m_frames.data(), 2);
    Prediction filter;
    if (current.r[0] == 0) {
        m_energy[0] = 0;
        m_energyScale[0] = 40;
    } else {
        const Word16 zero[kOrder + 1] = {};
        filter = shared.levinson.Solve(current.r.data(), zero);
        m_energy[0] = filter.error;
        m_energyScale[0] = current.scale;
    }

    unsigned energy;
    if (lastActive) {
        frame.type = FrameType::kSid;
        m_sinceSid = 0;
        m_energies = 1;
        energy = QuantizeEnergy(m_energies);
    } else {
        m_energies = std::min(m_energies + 1, 2);
        energy = QuantizeEnergy(m_energies);
        if (Differs(m_reference, current.r, m_energy[0], kChangeThreshold) ||
            std::abs(m_lastSidLevel - Level(energy)) > 2)
            m_changed = true;
        if (++m_sinceSid >= kMinSidDistance) {
            frame.type = m_changed ? FrameType::kSid : FrameType::kUntransmitted;
            m_sinceSid = kMinSidDistance;
        }
    }

    if (frame.type == FrameType::kSid) {
        m_sinceSid = 0;
        m_changed = false;
        const Scaled past = Sum(m_sums.data(), 3);
        Lpc average = {4096};
        if (past.r[0] != 0) {
            const Word16 zero[kOrder + 1] = {};
            average = shared.levinson.Solve(past.r.data(), zero).a;
        }
        m_reference = FilterCorrelation::Of(average);
        const Lpc* sent = &average;
        if (Differs(m_reference, current.r, m_energy[0], kAverageThreshold)) {
            sent = &filter.a;
            m_reference = FilterCorrelation::Of(filter.a);
        }
        const Lsp lsp = ToLsp(*sent, shared.previousLsp);
        m_sidLsp = shared.quantizer.Noise(ToLsf(lsp), frame.spectrum);
        m_lastSidLevel = Level(energy);
        frame.energy = energy;
        m_sidGain = kSidGains[energy];
    }

    // Seven eighths of the last gain and one eighth of the new one.
    m_gain = lastActive ? m_sidGain : add(mult_r(m_gain, 28672), mult_r(m_sidGain, 4096));
    for (int subframe : {0, 1}) {
        const NoisePitch pitch = MakeNoise(excitation + subframe * kSubframe, m_gain, shared.seed);
        shared.taming.Update(pitch.gain, pitch.delay);
    }
    frame.filters = InterpolateFilters(shared.previousLsp, m_sidLsp);
    shared.previousLsp = m_sidLsp;
    if (m_phase == 0)
        ShiftSums();
    return frame;
}

} // namespace Korvel::AudioCodec::G729
