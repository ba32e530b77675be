#include "Lsp.h"
#include "FilterTables.h"
#include "LspTables.h"

#include <cmath>

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr Word16 kPrediction = 12288;
constexpr Word16 kLostPrediction = 23552;
constexpr Word16 kSpacing = 0x100;
constexpr Word16 kLostSpacing = 0x200;
constexpr Word16 kLowest = 0x180;
constexpr Word16 kHighest = 0x7E00;
constexpr int kStabilityPasses = kOrder;

struct Band {
    int first;
    int size;
    const int16_t* codebook;
};

const Band kBands[3] = {{0, 3, &kLspBand0[0][0]}, {3, 3, &kLspBand1[0][0]}, {6, 4, &kLspBand2[0][0]}};

int BandIndex(Word32 index, int band)
{
    return int(index >> (8 * (2 - band)) & 0xFF);
}

/// Pushes neighbours apart; false if the vector still has pairs too close.
bool Separate(Lsp& lsp, Word16 spacing)
{
    lsp[0] = std::max(lsp[0], kLowest);
    lsp[kOrder - 1] = std::min(lsp[kOrder - 1], kHighest);
    for (int j = 1; j < kOrder; ++j) {
        Word16 overlap = sub(add(spacing, lsp[j - 1]), lsp[j]);
        if (overlap > 0) {
            overlap = shr(overlap, 1);
            lsp[j - 1] = sub(lsp[j - 1], overlap);
            lsp[j] = add(lsp[j], overlap);
        }
    }
    for (int j = 1; j < kOrder; ++j)
        if (sub(sub(add(lsp[j - 1], spacing), 4), lsp[j]) > 0)
            return false;
    return true;
}

} // namespace

const Lsp kInitialLsp = {kLspDc[0], kLspDc[1], kLspDc[2], kLspDc[3], kLspDc[4],
                         kLspDc[5], kLspDc[6], kLspDc[7], kLspDc[8], kLspDc[9]};

const std::array<Word16, 512>& CosineTable()
{
    static const std::array<Word16, 512> table = [] {
        std::array<Word16, 512> t;
        for (int i = 0; i < 512; ++i)
            t[i] = Word16(std::lround(16384 * std::cos(2 * M_PI * i / 512)));
        return t;
    }();
    return table;
}

Lsp DecodeLsp(Word32 index, const Lsp& previous, bool lost)
{
    if (lost)
        index = 0;
    const Word16 prediction = lost ? kLostPrediction : kPrediction;
    Lsp lsp;
    for (int band = 0; band < 3; ++band) {
        const Band& b = kBands[band];
        for (int j = 0; j < b.size; ++j)
            lsp[b.first + j] = b.codebook[BandIndex(index, band) * b.size + j];
    }
    for (int j = 0; j < kOrder; ++j)
        lsp[j] = add(add(lsp[j], mult_r(sub(previous[j], kLspDc[j]), prediction)), kLspDc[j]);

    const Word16 spacing = lost ? kLostSpacing : kSpacing;
    for (int pass = 0; pass < kStabilityPasses; ++pass)
        if (Separate(lsp, spacing))
            return lsp;
    return previous;
}

FrameFilters InterpolateFilters(const Lsp& previous, const Lsp& current)
{
    FrameFilters filters;
    Word16 weight = 0x2000;
    for (Lpc& filter : filters) {
        Lsp lsp;
        for (int j = 0; j < kOrder; ++j)
            lsp[j] = round(L_mac(L_msu(L_deposit_h(previous[j]), weight, previous[j]), weight, current[j]));
        filter = LspToLpc(lsp);
        weight = add(weight, 0x2000);
    }
    return filters;
}

Lpc LspToLpc(Lsp lsp)
{
    const auto& cosine = CosineTable();
    // -cos of each frequency, read between table entries.
    // Separation can push the lowest frequency of a damaged frame below zero: the table is read around the
    // circle then, which is the cosine of the negative frequency.
    for (Word16& x : lsp) {
        const int j = shr(x, 7) & 0x1FF;
        const Word16 next = cosine[(j + 1) & 0x1FF];
        Word32 acc = L_deposit_h(cosine[j]);
        acc = L_mac(acc, sub(next, cosine[j]), add(shl(Word16(x & 0x7F), 8), 0x80));
        x = negate(round(L_shl(acc, 1)));
    }

    // The symmetric halves of the sum and difference polynomials, built one root pair at a time.
    Word32 p[kOrder / 2 + 1];
    Word32 q[kOrder / 2 + 1];
    p[0] = q[0] = 0x10000000;
    p[1] = L_mac(L_mult(lsp[0], 0x2000), lsp[2], 0x2000);
    q[1] = L_mac(L_mult(lsp[1], 0x2000), lsp[3], 0x2000);
    p[2] = L_add(L_shr(L_mult(lsp[0], lsp[2]), 1), 0x20000000);
    q[2] = L_add(L_shr(L_mult(lsp[1], lsp[3]), 1), 0x20000000);
    for (int i = 2; i < kOrder / 2; ++i) {
        for (auto [poly, c] : {std::pair{p, lsp[2 * i]}, std::pair{q, lsp[2 * i + 1]}}) {
            poly[i + 1] = L_add(L_mls(poly[i], c), poly[i - 1]);
            for (int j = i; j >= 2; --j)
                poly[j] = L_add(L_add(L_mls(poly[j - 1], c), L_shr(poly[j], 1)), L_shr(poly[j - 2], 1));
            poly[0] = L_shr(poly[0], 1);
            poly[1] = L_shr(L_add(L_shr(L_deposit_h(c), i), poly[1]), 1);
        }
    }

    Lpc lpc;
    for (int i = 0; i < kOrder / 2; ++i) {
        const Word32 sum = L_add(p[i], p[i + 1]);
        lpc[i] = negate(round(L_shl(L_add(L_sub(sum, q[i]), q[i + 1]), 3)));
        lpc[kOrder - 1 - i] = negate(round(L_shl(L_sub(L_add(sum, q[i]), q[i + 1]), 3)));
    }
    return lpc;
}

} // namespace Korvel::AudioCodec::G7231

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kGrid = 256;

/// One of the two symmetric polynomials whose roots on the unit circle are the line spectral pairs, at the grid's
/// frequency k: the coefficients of `parity`'s polynomial (0 sum, 1 difference) against the cosines of k's multiples.
Word32 Evaluate(const Word16* coefficients, int parity, int k)
{
    const auto& cosine = CosineTable();
    Word32 sum = 0;
    for (int j = 0; j <= kOrder / 2; ++j)
        sum = L_mac(sum, coefficients[kOrder - 2 * j + parity], cosine[k * j % 512]);
    return sum;
}

} // namespace

Lsp LpcToLsp(const Lpc& lpc, const Lsp& previous)
{
    Lpc expanded;
    for (int i = 0; i < kOrder; ++i)
        expanded[i] = mult_r(lpc[i], kBandwidthExpansion[i]);

    // A(z) = 1 - sum p_i z^-i; the sum polynomial A + z^-11 A(1/z) over (1 + 1/z) at the even places, the
    // difference A - z^-11 A(1/z) over (1 - 1/z) at the odd ones, in Q25.
    Word32 wide[kOrder + 2];
    wide[0] = wide[1] = 0x02000000;
    for (int i = 0; i < kOrder / 2; ++i) {
        const Word32 low = L_shr(L_deposit_h(expanded[i]), 4);
        const Word32 high = L_shr(L_deposit_h(expanded[kOrder - 1 - i]), 4);
        wide[2 * i + 2] = L_sub(L_sub(L_negate(wide[2 * i]), low), high);
        wide[2 * i + 3] = L_add(L_sub(wide[2 * i + 1], low), high);
    }
    wide[kOrder] = L_shr(wide[kOrder], 1);
    wide[kOrder + 1] = L_shr(wide[kOrder + 1], 1);
    Word32 peak = 0;
    for (Word32 c : wide)
        peak = std::max(peak, L_abs(c));
    const Word16 exp = norm_l(peak);
    Word16 coefficients[kOrder + 2];
    for (int i = 0; i < kOrder + 2; ++i)
        coefficients[i] = round(L_shl(wide[i], exp));

    Lsp lsp;
    int found = 0;
    Word32 before = Evaluate(coefficients, 0, 0);
    for (int k = 1; k < kGrid; ++k) {
        const Word32 now = Evaluate(coefficients, found & 1, k);
        if ((now ^ before) >= 0) {
            before = now;
            continue;
        }
        // Between the grid points, where the line through the two values crosses zero.
        Word32 total = L_add(L_abs(now), L_abs(before));
        const Word16 shift = norm_l(total);
        total = L_shl(total, shift);
        const Word32 part = L_shr(L_shl(L_abs(before), shift), 8);
        lsp[found] = add(shl(Word16(k - 1), 7), div_l(part, extract_h(total), kEncoderDivision));
        if (++found == kOrder)
            break;
        before = Evaluate(coefficients, found & 1, k);
    }
    return found == kOrder ? lsp : previous;
}

Word32 QuantizeLsp(const Lsp& lsp, const Lsp& previous)
{
    // Weights favour frequencies close to a neighbour, where the ear hears errors most.
    Lsp weights;
    for (int i = 0; i < kOrder; ++i) {
        const Word16 below = i == 0 ? kMax16 : sub(lsp[i], lsp[i - 1]);
        const Word16 above = i == kOrder - 1 ? kMax16 : sub(lsp[i + 1], lsp[i]);
        const Word16 gap = std::min(below, above);
        weights[i] = gap > 0x20 ? div_s(0x20, gap) : kMax16;
    }
    Word16 largest = 0;
    for (Word16 w : weights)
        largest = std::max(largest, w);
    const Word16 shift = norm_s(largest);
    for (Word16& w : weights)
        w = shl(w, shift);

    Lsp target;
    for (int j = 0; j < kOrder; ++j)
        target[j] = sub(sub(lsp[j], kLspDc[j]), mult_r(sub(previous[j], kLspDc[j]), kPrediction));

    // Each band's entry c maximises 2 t.(w c) - c.(w c), the weighted distance to the target t up to a constant,
    // with the weighted entry rounded to 16 bits.
    Word32 index = 0;
    for (const Band& band : kBands) {
        Word32 best = -1;
        int chosen = 0;
        for (int row = 0; row < 256; ++row) {
            const int16_t* entry = band.codebook + row * band.size;
            Word32 cross = 0;
            Word32 energy = 0;
            for (int j = 0; j < band.size; ++j) {
                const Word16 weighted = mult_r(weights[band.first + j], entry[j]);
                cross = L_mac(cross, target[band.first + j], weighted);
                energy = L_mac(energy, entry[j], weighted);
            }
            const Word32 score = L_sub(L_shl(cross, 1), energy);
            if (score > best) {
                best = score;
                chosen = row;
            }
        }
        index = index << 8 | chosen;
    }
    return index;
}

} // namespace Korvel::AudioCodec::G7231
