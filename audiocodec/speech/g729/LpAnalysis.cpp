/*
 * Derives a linear prediction filter from a window of speech and converts it to line spectral
 * pairs and frequencies. Autocorrelate yields normalised correlations, LagWindow tapers them in
 * place, Solve turns them into A(z), ToLsp finds the pairs as roots on the cosine axis, and ToLsf
 * maps these to angles. Correlations travel as high and low halves to keep precision beyond 16
 * bits. Only Levinson keeps state between calls, the last filter it accepted.
 */
#include "LpAnalysis.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

/// Points at which the root search evaluates the polynomials: cos(j pi / 60), Q15.
const std::array<Word16, 61>& RootGrid()
{
    // The end points are pulled in.
    static const auto kGrid =
        Tabulate<61>([](double j) { return std::clamp(32768 * std::cos(j * M_PI / 60), -32760.0, 32760.0); });
    return kGrid;
}

/// exp(-(2 pi 60 k / 8000)^2 / 2) / 1.0001 for lags 1 to 12, as high and low halves.
const std::array<Halves, kLags - 1>& LagWindowTable()
{
    // Lag 0 has no entry and stays as it is, so dividing the other lags by 1.0001 acts like
    // raising r(0) by that factor, a small noise floor that steadies the recursion.
    static const auto kTable = [] {
        std::array<Halves, kLags - 1> table;
        for (int k = 1; k < kLags; ++k) {
            const double x = 2 * M_PI * 60 * k / 8000;
            table[k - 1] = L_Extract(Word32(std::lround(std::exp(-0.5 * x * x) / 1.0001 * 2147483647.0)));
        }
        return table;
    }();
    return kTable;
}

/// The polynomial in cos(w) whose coefficients are `f`, by the Chebyshev recursion; Q14. `q` is 11 or 10, the
/// scale of `f`.
Word16 Chebyshev(Word16 x, const std::array<Word16, 6>& f, int q)
{
    const Word16 unit = Word16(1 << (23 - q + 1 - 1)); // f in Qq to Q24, over L_mac's doubling
    // 256 in the high half is 1.0 in Q24, the leading coefficient. Each step then forms b0 = 2x b1
    // - b2 + f[i].
    Halves b2 = {256, 0};
    Halves b1 = L_Extract(L_mac(L_mult(x, 512), f[1], unit));
    for (int i = 2; i < 5; ++i) {
        Word32 t = L_shl(Mpy_32_16(b1, x), 1);
        // Subtracts b2 half by half: the doubling in L_mac and L_msu gives the high half its
        // weight of 65536 and the low half its weight of 2.
        t = L_msu(L_mac(t, b2.hi, -32768), b2.lo, 1);
        const Halves b0 = L_Extract(L_mac(t, f[i], unit));
        b2 = b1;
        b1 = b0;
    }
    // The closing step differs from the loop: x b1 is taken once, not twice, and the last
    // coefficient at half weight.
    Word32 t = Mpy_32_16(b1, x);
    t = L_msu(L_mac(t, b2.hi, -32768), b2.lo, 1);
    t = L_mac(t, f[5], Word16(unit >> 1));
    return extract_h(L_shl(t, q == 11 ? 6 : 7));
}

} // namespace

Autocorrelation Autocorrelate(const Word16* speech)
{
    Word16 y[kWindow];
    for (int i = 0; i < kWindow; ++i)
        y[i] = mult_r(speech[i], kAnalysisWindow[i]);
    Autocorrelation r;
    r.exponent = 1;
    Word32 sum;
    for (;;) {
        // Starting from 1 keeps the energy of silence above zero, so it can be normalised and
        // later divided by.
        sum = 1;
        for (Word16 sample : y)
            sum = L_mac(sum, sample, sample);
        // L_mac saturates at kMax32, so this value signals overflow. Quartering the samples
        // divides the energy by 16, hence 4 more in the exponent.
        if (sum != kMax32)
            break;
        for (Word16& sample : y)
            sample = shr(sample, 2);
        r.exponent = add(r.exponent, 4);
    }
    const Word16 norm = norm_l(sum);
    const Halves r0 = L_Extract(L_shl(sum, norm));
    r.hi[0] = r0.hi;
    r.lo[0] = r0.lo;
    // One rescaling and a normalisation by 3 give 1 + 4 - 3 = 2.
    r.exponent = sub(r.exponent, norm);
    for (int lag = 1; lag < kLags; ++lag) {
        sum = 0;
        for (int j = 0; j < kWindow - lag; ++j)
            sum = L_mac(sum, y[j], y[j + lag]);
        // No lag exceeds r(0) in magnitude, so the shift that fits r(0) fits here and keeps the
        // ratios between lags.
        const Halves h = L_Extract(L_shl(sum, norm));
        r.hi[lag] = h.hi;
        r.lo[lag] = h.lo;
    }
    return r;
}

void LagWindow(Autocorrelation& r)
{
    for (int k = 1; k < kLags; ++k) {
        const Halves h = L_Extract(Mpy_32({r.hi[k], r.lo[k]}, LagWindowTable()[k - 1]));
        r.hi[k] = h.hi;
        r.lo[k] = h.lo;
    }
}

// Levinson-Durbin recursion over lags 0 to 10. r(0) must be normalised, as Autocorrelate leaves
// it, because it is the first divisor.
Prediction Levinson::Solve(const Word16* hi, const Word16* lo)
{
    const Halves r0 = {hi[0], lo[0]};
    Halves a[kOrder + 1] = {};
    Halves next[kOrder + 1] = {};
    Prediction p;

    // The reflection coefficient -r(i) / alpha with alpha normalised by `shift`.
    const auto reflect = [](Word32 t, Halves alpha, int shift) {
        // The division works on magnitudes, so the sign is put back afterwards, opposite to that
        // of t.
        Word32 k = Div_32(L_abs(t), alpha);
        if (t > 0)
            k = L_negate(k);
        return L_shl(k, shift);
    };
    // alpha * (1 - k^2), normalised.
    const auto shrink = [](Halves alpha, Halves k, int& shift) {
        const Word32 t = Mpy_32(alpha, L_Extract(L_sub(kMax32, L_abs(Mpy_32(k, k)))));
        const Word16 n = norm_l(t);
        // The shifts add up over the orders, so that reflect can undo the whole scaling of alpha.
        shift = add(Word16(shift), n);
        return L_Extract(L_shl(t, n));
    };

    Word32 k = reflect(L_Comp({hi[1], lo[1]}), r0, 0);
    Halves kh = L_Extract(k);
    p.reflection[0] = kh.hi;
    // Coefficients are held in Q27, which leaves room for magnitudes up to 16.
    a[1] = L_Extract(L_shr(k, 4));
    int shift = 0;
    Halves alpha = shrink(r0, kh, shift);

    for (int i = 2; i <= kOrder; ++i) {
        Word32 t = 0;
        for (int j = 1; j < i; ++j)
            t = L_add(t, Mpy_32({hi[j], lo[j]}, a[i - j]));
        // The products with Q27 coefficients are brought back to the scale of r(i) before it is
        // added.
        t = L_add(L_shl(t, 4), L_Comp({hi[i], lo[i]}));
        k = reflect(t, alpha, shift);
        kh = L_Extract(k);
        if (i == 2)
            p.reflection[1] = kh.hi;
        // A reflection coefficient this near 1 marks an almost unstable filter. The last accepted
        // filter and its reflection coefficients are returned instead and stay stored, while the
        // error is that of the orders solved so far.
        if (abs_s(kh.hi) > 32750) {
            p.a = m_lastFilter;
            p.reflection = m_lastReflection;
            p.error = shr(alpha.hi, shift);
            return p;
        }
        // Each new coefficient needs the old a[j] and a[i - j], so the results go to a second
        // array first.
        for (int j = 1; j < i; ++j)
            next[j] = L_Extract(L_add(Mpy_32(kh, a[i - j]), L_Comp(a[j])));
        next[i] = L_Extract(L_shr(k, 4));
        alpha = shrink(alpha, kh, shift);
        std::copy_n(next + 1, i, a + 1);
    }
    for (int i = 1; i <= kOrder; ++i)
        p.a[i] = round(L_shl(L_Comp(a[i]), 1));
    p.error = shr(alpha.hi, shift);
    m_lastFilter = p.a;
    m_lastReflection = p.reflection;
    return p;
}

Lsp ToLsp(const Lpc& a, const Lsp& fallback)
{
    // The sum and difference polynomials, halved; in Q11 unless that overflows, then in Q10.
    std::array<Word16, 6> f1, f2;
    int q = 11;
    for (int attempt = 0; attempt < 2; ++attempt, --q) {
        OverflowFlag flag;
        bool overflow = false;
        f1[0] = f2[0] = Word16(1 << q);
        const Word16 half = Word16(1 << (q + 3));
        for (int i = 0; i < 5; ++i) {
            const Word16 sum = extract_h(flag.L_mac(flag.L_mult(a[i + 1], half), a[kOrder - i], half));
            overflow |= flag.IsSet();
            // Subtracting the previous term divides out the fixed root at z = -1; the addition for
            // f2 does so at z = 1.
            f1[i + 1] = flag.sub(sum, f1[i]);
            overflow |= flag.IsSet();
            const Word16 difference = extract_h(flag.L_msu(flag.L_mult(a[i + 1], half), a[kOrder - i], half));
            overflow |= flag.IsSet();
            f2[i + 1] = flag.add(difference, f2[i]);
            overflow |= flag.IsSet();
        }
        if (!overflow)
            break;
    }
    // Two overflowing attempts leave q at 9, although the polynomials then stand in Q10.
    q = std::max(q, 10);

    const auto& grid = RootGrid();
    Lsp lsp;
    int found = 0;
    const std::array<Word16, 6>* f = &f1;
    Word16 xLow = grid[0];
    Word16 yLow = Chebyshev(xLow, *f, q);
    // Walks from cosine 1 towards -1. The roots of the two polynomials alternate, so each root
    // found switches to the other polynomial and the search resumes from that root, giving the
    // pairs in falling order.
    for (int j = 1; found < kOrder && j < int(grid.size()); ++j) {
        Word16 xHigh = xLow, yHigh = yLow;
        xLow = grid[j];
        yLow = Chebyshev(xLow, *f, q);
        if (L_mult(yLow, yHigh) > 0)
            continue;
        // Four halvings narrow the bracket to a sixteenth. The ends are halved before adding,
        // since their sum could overflow.
        for (int i = 0; i < 4; ++i) {
            const Word16 xMid = add(shr(xLow, 1), shr(xHigh, 1));
            const Word16 yMid = Chebyshev(xMid, *f, q);
            if (L_mult(yLow, yMid) <= 0) {
                yHigh = yMid;
                xHigh = xMid;
            } else {
                yLow = yMid;
                xLow = xMid;
            }
        }
        // Linear interpolation between the last two points.
        Word16 x = xLow;
        if (const Word16 dy = sub(yHigh, yLow); dy != 0) {
            const Word16 n = norm_s(abs_s(dy));
            // The slope is in Q10. With yLow = -100, yHigh = 300 and a bracket 400 wide it comes
            // to 1023, and x lands 100 above xLow.
            Word16 slope = extract_l(L_shr(L_mult(sub(xHigh, xLow), div_s(16383, shl(abs_s(dy), n))), 20 - n));
            if (dy < 0)
                slope = negate(slope);
            x = sub(xLow, extract_l(L_shr(L_mult(yLow, slope), 11)));
        }
        lsp[found++] = x;
        xLow = x;
        f = f == &f1 ? &f2 : &f1;
        yLow = Chebyshev(xLow, *f, q);
    }
    // Fewer than ten roots would leave entries unset, so the caller's fallback is returned whole.
    return found < kOrder ? fallback : lsp;
}

Lsf ToLsf(const Lsp& lsp)
{
    constexpr Word16 kPi = 25736; // Q13
    Lsf lsf;
    for (int i = 0; i < kOrder; ++i) {
        // Cosine() falls from 0 to pi: the largest frequency whose cosine is not below the pair.
        int low = 0, high = kPi;
        while (low < high) {
            // Rounding up is what ends the search: with low = 0 and high = 1, a midpoint of 0
            // could leave low unchanged forever.
            const int mid = (low + high + 1) / 2;
            if (Cosine(Word16(mid)) >= lsp[i])
                low = mid;
            else
                high = mid - 1;
        }
        lsf[i] = Word16(low);
    }
    return lsf;
}

} // namespace Korvel::AudioCodec::G729
