#include "FixedCodebook.h"

namespace Korvel::AudioCodec::G729 {

namespace {

constexpr int kTracks = 5;
constexpr int kBudget = 75;

/// Scales 64-bit values so that the largest magnitude fits in `bits` bits.
template <size_t N>
std::array<int32_t, N> Fit(const std::array<int64_t, N>& values, int bits)
{
    int64_t largest = 1;
    for (int64_t v : values)
        largest = std::max(largest, v < 0 ? -v : v);
    int shift = 0;
    while ((largest >> shift) >= (int64_t(1) << bits))
        ++shift;
    std::array<int32_t, N> out;
    for (size_t i = 0; i < N; ++i)
        out[i] = int32_t(values[i] >> shift);
    return out;
}

} // namespace

CodebookChoice SearchFixedCodebook(const Subframe& target, Subframe response, int delay, Word16 sharpening,
                                   int& reserve)
{
    const Word16 sharp = shl(sharpening, 1);
    for (int i = delay; i < kSubframe; ++i)
        response[i] = add(response[i], mult(response[i - delay], sharp));

    // The target filtered backwards, and the correlations of the response.
    std::array<int64_t, kSubframe> backward;
    for (int n = 0; n < kSubframe; ++n) {
        int64_t sum = 0;
        for (int i = n; i < kSubframe; ++i)
            sum += target[i] * response[i - n];
        backward[n] = sum;
    }
    std::array<int64_t, kSubframe * kSubframe> wide;
    for (int k = 0; k < kSubframe; ++k) {
        int64_t sum = 0;
        for (int m = 0; m + k < kSubframe; ++m) {
            sum += response[m] * response[m + k];
            const int j = kSubframe - 1 - m, i = j - k;
            wide[i * kSubframe + j] = wide[j * kSubframe + i] = sum;
        }
    }
    const auto d = Fit(backward, 14);
    auto rr = Fit(wide, 14);

    // Each pulse takes the sign of the backward target at its place; the search then works on magnitudes.
    std::array<int32_t, kSubframe> dn;
    std::array<int, kSubframe> sign;
    for (int i = 0; i < kSubframe; ++i) {
        sign[i] = d[i] >= 0 ? 1 : -1;
        dn[i] = d[i] * sign[i];
    }
    for (int i = 0; i < kSubframe; ++i)
        for (int j = 0; j < kSubframe; ++j)
            rr[i * kSubframe + j] *= sign[i] * sign[j];
    const auto r = [&](int i, int j) { return int64_t(rr[i * kSubframe + j]); };

    // The threshold on the first three pulses: their mean plus 0.4 of the way to their best.
    int64_t mean = 0, top = 0;
    for (int track = 0; track < 3; ++track) {
        int32_t best = 0;
        for (int i = track; i < kSubframe; i += kTracks) {
            mean += dn[i];
            best = std::max(best, dn[i]);
        }
        top += best;
    }
    mean /= 8;
    const int64_t threshold = mean + (top - mean) * 2 / 5;

    int best[4] = {0, 1, 2, 3};
    int64_t bestSquare = -1, bestEnergy = 1;
    int time = kBudget + reserve;
    for (int i0 = 0; i0 < kSubframe && time > 0; i0 += kTracks) {
        for (int i1 = 1; i1 < kSubframe && time > 0; i1 += kTracks) {
            const int64_t ps1 = dn[i0] + dn[i1];
            const int64_t e1 = r(i0, i0) + r(i1, i1) + 2 * r(i0, i1);
            for (int i2 = 2; i2 < kSubframe && time > 0; i2 += kTracks) {
                const int64_t ps2 = ps1 + dn[i2];
                if (ps2 <= threshold)
                    continue;
                const int64_t e2 = e1 + r(i2, i2) + 2 * (r(i0, i2) + r(i1, i2));
                for (int i3 = 3; i3 < kSubframe; ++i3) {
                    if (i3 % kTracks < 3)
                        continue;
                    const int64_t ps3 = ps2 + dn[i3];
                    const int64_t e3 = e2 + r(i3, i3) + 2 * (r(i0, i3) + r(i1, i3) + r(i2, i3));
                    if (e3 > 0 && ps3 * ps3 * bestEnergy > bestSquare * e3) {
                        bestSquare = ps3 * ps3;
                        bestEnergy = e3;
                        best[0] = i0, best[1] = i1, best[2] = i2, best[3] = i3;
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
        if (sign[best[track]] > 0)
            choice.signs |= 1u << track;
    choice.code = FixedVector(choice.positions, choice.signs, delay, sharpening);
    // The filtered vector is the sum of the sharpened response at the four pulses, each with its sign.
    for (int track = 0; track < 4; ++track) {
        const int place = best[track];
        for (int n = place; n < kSubframe; ++n)
            choice.filtered[size_t(n)] = sign[place] > 0 ? add(choice.filtered[size_t(n)], response[size_t(n - place)])
                                                         : sub(choice.filtered[size_t(n)], response[size_t(n - place)]);
    }
    return choice;
}

} // namespace Korvel::AudioCodec::G729
