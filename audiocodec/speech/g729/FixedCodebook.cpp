#include "FixedCodebook.h"

namespace Korvel::AudioCodec::G729 {

namespace {

constexpr int kTracks = 5;
constexpr int kBudget = 75;
/// The share of the way from the mean to the best of the first three pulses that the threshold lies, Q15.
constexpr Word16 kThreshold = 13107;

/// The target filtered backwards, scaled so that its largest magnitude takes 13 bits.
Subframe BackwardTarget(const Subframe& target, const Subframe& response)
{
    std::array<Word32, kSubframe> sums;
    Word32 largest = 0;
    for (int n = 0; n < kSubframe; ++n) {
        Word32 sum = 0;
        for (int i = n; i < kSubframe; ++i)
            sum = L_mac(sum, target[size_t(i)], response[size_t(i - n)]);
        sums[size_t(n)] = sum;
        if (L_sub(L_abs(sum), largest) > 0)
            largest = L_abs(sum);
    }
    const Word16 shift = sub(18, std::min<Word16>(norm_l(largest), 16));
    Subframe d;
    for (int n = 0; n < kSubframe; ++n)
        d[size_t(n)] = extract_l(L_shr(sums[size_t(n)], shift));
    return d;
}

/// The correlations of the response between every two pulse places, the response first scaled for precision:
/// halved when its energy's high half passes 32000, else raised by half its normalisation.
using Correlations = std::array<std::array<Word16, kSubframe>, kSubframe>;

void CorrelateResponse(const Subframe& response, Correlations& rr)
{
    Word32 energy = 0;
    for (Word16 sample : response)
        energy = L_mac(energy, sample, sample);
    const int shift = sub(extract_h(energy), 32000) > 0 ? -1 : shr(norm_l(energy), 1);
    Subframe h;
    for (int i = 0; i < kSubframe; ++i)
        h[size_t(i)] = shl(response[size_t(i)], shift);
    // Each diagonal accumulates from the end of the subframe, where the response has least time left.
    for (int k = 0; k < kSubframe; ++k) {
        Word32 sum = 0;
        for (int m = 0; m + k < kSubframe; ++m) {
            sum = L_mac(sum, h[size_t(m)], h[size_t(m + k)]);
            const int j = kSubframe - 1 - m, i = j - k;
            rr[size_t(i)][size_t(j)] = rr[size_t(j)][size_t(i)] = extract_h(sum);
        }
    }
}

} // namespace

CodebookChoice SearchFixedCodebook(const Subframe& target, Subframe response, int delay, Word16 sharpening,
                                   int& reserve)
{
    const Word16 sharp = shl(sharpening, 1);
    for (int i = delay; i < kSubframe; ++i)
        response[size_t(i)] = add(response[size_t(i)], mult(response[size_t(i - delay)], sharp));

    Subframe dn = BackwardTarget(target, response);
    Correlations rr;
    CorrelateResponse(response, rr);

    // Each pulse takes the sign of the backward target at its place; the search then works on magnitudes, and the
    // correlations between two places carry the product of their signs.
    std::array<Word16, kSubframe> sign;
    for (int i = 0; i < kSubframe; ++i) {
        sign[size_t(i)] = dn[size_t(i)] >= 0 ? kMax16 : kMin16;
        if (dn[size_t(i)] < 0)
            dn[size_t(i)] = negate(dn[size_t(i)]);
    }
    for (int i = 0; i < kSubframe; ++i)
        for (int j = 0; j < kSubframe; ++j)
            if (i % kTracks != j % kTracks)
                rr[size_t(i)][size_t(j)] = mult(rr[size_t(i)][size_t(j)], mult(sign[size_t(i)], sign[size_t(j)]));

    // The threshold on the first three pulses: their mean plus 0.4 of the way to their best.
    Word16 top[3] = {dn[0], dn[1], dn[2]};
    Word32 sum = 0;
    for (int i = 0; i < kSubframe; i += kTracks) {
        for (int track = 0; track < 3; ++track) {
            top[track] = std::max(top[track], dn[size_t(i + track)]);
            sum = L_mac(sum, dn[size_t(i + track)], 1);
        }
    }
    const Word16 mean = extract_l(L_shr(sum, 4));
    const Word16 threshold = add(mult(sub(add(add(top[0], top[1]), top[2]), mean), kThreshold), mean);

    const auto r = [&](int i, int j) { return rr[size_t(i)][size_t(j)]; };
    int best[4] = {0, 1, 2, 3};
    Word16 bestSquare = 0, bestEnergy = kMax16;
    int time = kBudget + reserve;
    for (int i0 = 0; i0 < kSubframe && time > 0; i0 += kTracks) {
        for (int i1 = 1; i1 < kSubframe && time > 0; i1 += kTracks) {
            const Word16 ps1 = add(dn[size_t(i0)], dn[size_t(i1)]);
            Word32 e1 = L_mult(r(i0, i0), 1);
            e1 = L_mac(e1, r(i1, i1), 1);
            e1 = L_mac(e1, r(i0, i1), 2);
            for (int i2 = 2; i2 < kSubframe && time > 0; i2 += kTracks) {
                const Word16 ps2 = add(ps1, dn[size_t(i2)]);
                Word32 e2 = L_mac(e1, r(i2, i2), 1);
                e2 = L_mac(e2, r(i0, i2), 2);
                e2 = L_mac(e2, r(i1, i2), 2);
                if (sub(ps2, threshold) <= 0)
                    continue;
                // The fourth pulse on track 3, then on track 4.
                for (int first : {3, 4}) {
                    for (int i3 = first; i3 < kSubframe; i3 += kTracks) {
                        const Word16 ps3 = add(ps2, dn[size_t(i3)]);
                        Word32 e3 = L_mac(e2, r(i3, i3), 1);
                        e3 = L_mac(e3, r(i0, i3), 2);
                        e3 = L_mac(e3, r(i1, i3), 2);
                        e3 = L_mac(e3, r(i2, i3), 2);
                        const Word16 energy = extract_l(L_shr(e3, 5));
                        const Word16 square = mult(ps3, ps3);
                        if (L_msu(L_mult(square, bestEnergy), bestSquare, energy) > 0) {
                            bestSquare = square;
                            bestEnergy = energy;
                            best[0] = i0, best[1] = i1, best[2] = i2, best[3] = i3;
                        }
                    }
                }
                --time;
            }
        }
    }
    reserve = std::max(time, 0);

    CodebookChoice choice;
    const int last = best[3];
    choice.positions = unsigned(best[0] / kTracks | best[1] / kTracks << 3 | best[2] / kTracks << 6 |
                                (last / kTracks << 1 | (last % kTracks == 4)) << 9);
    for (int track = 0; track < 4; ++track)
        if (sign[size_t(best[track])] > 0)
            choice.signs |= 1u << track;
    choice.code = FixedVector(choice.positions, choice.signs, delay, sharpening);
    // The filtered vector is the sum of the sharpened response at the four pulses, each with its sign.
    for (int track = 0; track < 4; ++track) {
        const int place = best[track];
        for (int n = place; n < kSubframe; ++n)
            choice.filtered[size_t(n)] = sign[size_t(place)] > 0
                                             ? add(choice.filtered[size_t(n)], response[size_t(n - place)])
                                             : sub(choice.filtered[size_t(n)], response[size_t(n - place)]);
    }
    return choice;
}

} // namespace Korvel::AudioCodec::G729
