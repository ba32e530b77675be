#include "Lsp.h"
#include "LsfTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

constexpr Word16 kLowestLsf = 40;
constexpr Word16 kHighestLsf = 25681;
constexpr Word16 kSmallestGap = 321;

Lsf CodebookSum(unsigned first, unsigned lower, unsigned upper)
{
    Lsf sum;
    for (int i = 0; i < kOrder; ++i)
        sum[i] = add(kLsfStage1[first][i], kLsfStage2[i < kOrder / 2 ? lower : upper][i]);
    return sum;
}

/// Pushes neighbours that are closer than `gap` apart.
Lsf Spread(Lsf lsf, Word16 gap)
{
    for (int i = 1; i < kOrder; ++i) {
        const Word16 push = std::max<Word16>(0, shr(add(sub(lsf[i - 1], lsf[i]), gap), 1));
        lsf[i - 1] = sub(lsf[i - 1], push);
        lsf[i] = add(lsf[i], push);
    }
    return lsf;
}

void Stabilize(Lsf& lsf)
{
    for (int i = 1; i < kOrder; ++i)
        if (lsf[i] < lsf[i - 1])
            std::swap(lsf[i], lsf[i - 1]);
    if (lsf.front() < kLowestLsf) {
        lsf.front() = kLowestLsf;
        std::fputs("lsp_stability warning Low \n", stdout);
    }
    for (int i = 1; i < kOrder; ++i)
        lsf[i] = std::max(lsf[i], add(lsf[i - 1], kSmallestGap));
    if (lsf.back() > kHighestLsf) {
        lsf.back() = kHighestLsf;
        std::fputs("lsp_stability warning High \n", stdout);
    }
}

} // namespace

Word16 Cosine(Word16 frequency)
{
    constexpr Word16 kTwoOverPi = 20861;
    static const auto kCos = Tabulate<64>([](double i) { return 32768 * std::cos(i * M_PI / 64); });
    static const auto kSlope =
        Tabulate<64>([](double i) { return 0x1p19 * (std::cos((i + 1) * M_PI / 64) - std::cos(i * M_PI / 64)); });
    const Word16 position = mult(frequency, kTwoOverPi);
    const int i = std::min(position >> 8, 63);
    return add(kCos[i], extract_l(L_mult(kSlope[i], position & 0xFF) >> 13));
}

namespace {

/// The first half, in Q24, of the polynomial whose roots are every second value from `first` on.
std::array<Word32, 6> Polynomial(const Lsp& lsp, int first)
{
    std::array<Word32, 6> f = {1 << 24};
    for (int i = 1; i <= 5; ++i) {
        const Word16 root = lsp[first + 2 * (i - 1)];
        f[i] = i > 1 ? f[i - 2] : 0;
        for (int j = i; j > 1; --j)
            f[j] = L_sub(L_add(f[j], f[j - 2]), L_shl(Mpy_32_16(L_Extract(f[j - 1]), root), 1));
        f[1] = L_msu(f[1], root, 512);
    }
    return f;
}

} // namespace

Lpc ToFilter(const Lsp& lsp)
{
    const auto even = Polynomial(lsp, 0);
    const auto odd = Polynomial(lsp, 1);
    Lpc a = {4096};
    for (int i = 1; i <= 5; ++i) {
        const Word32 symmetric = L_add(even[i], even[i - 1]);
        const Word32 antisymmetric = L_sub(odd[i], odd[i - 1]);
        a[i] = extract_l(L_shr_r(L_add(symmetric, antisymmetric), 13));
        a[kOrder + 1 - i] = extract_l(L_shr_r(L_sub(symmetric, antisymmetric), 13));
    }
    return a;
}

std::array<Lpc, 2> InterpolateFilters(const Lsp& previous, const Lsp& current)
{
    Lsp halfway;
    for (int i = 0; i < kOrder; ++i)
        halfway[i] = add(shr(previous[i], 1), shr(current[i], 1));
    return {ToFilter(halfway), ToFilter(current)};
}

Lsf SpeechResidual(unsigned first, unsigned lower, unsigned upper)
{
    return Spread(Spread(CodebookSum(first, lower, upper), 10), 5);
}

Lsf NoiseResidual(unsigned first, unsigned second)
{
    return Spread(CodebookSum(kNoiseStage1Rows[first], kNoiseStage2Rows[0][second], kNoiseStage2Rows[1][second]), 10);
}

Lsp LspDecoder::Speech(unsigned predictor, unsigned first, unsigned lower, unsigned upper)
{
    return Predict(SpeechResidual(first, lower, upper), kSpeechResidualWeight[predictor], kSpeechPredictor[predictor]);
}

Lsp LspDecoder::Noise(unsigned predictor, unsigned first, unsigned second)
{
    return Predict(NoiseResidual(first, second), kNoiseResidualWeight[predictor], kNoisePredictor[predictor]);
}

Lsp LspDecoder::Predict(const Lsf& residual, const Word16 (&weight)[kOrder], const Word16 (&predictor)[4][kOrder])
{
    Lsf lsf;
    for (int i = 0; i < kOrder; ++i) {
        Word32 sum = L_mult(residual[i], weight[i]);
        for (size_t age = 0; age < m_past.size(); ++age)
            sum = L_mac(sum, m_past[age][i], predictor[age][i]);
        lsf[i] = extract_h(sum);
    }
    std::shift_right(m_past.begin(), m_past.end(), 1);
    m_past[0] = residual;
    Stabilize(lsf);
    Lsp lsp;
    std::ranges::transform(lsf, lsp.begin(), Cosine);
    return lsp;
}

} // namespace Korvel::AudioCodec::G729
