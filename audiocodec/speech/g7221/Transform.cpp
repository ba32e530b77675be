#include "Transform.h"

#include "../FixedPoint.h"

#include <cmath>
#include <numbers>

namespace Korvel::AudioCodec::G7221 {
namespace {

constexpr int kCore = 10;
constexpr int kMaxStages = 6; ///< 640 = 10 * 2^6.
/// Windows are Q15; the transform's rotations and core are Q30.
constexpr int kTableBits = 30;

/// A length's sine window over its first half: sin(pi (i + 0.5) / 2n), i = 0 .. n - 1, Q15.
struct Window {
    explicit Window(int n)
    {
        for (int i = 0; i < n; ++i)
            w[i] = int16_t(std::lround(32767 * std::sin(std::numbers::pi * (i + 0.5) / (2 * n))));
    }
    int16_t w[kMaxFrameSamples];
};

/// One rotation stage of length m: cos and sin of pi (2k + 1) / 4m for k below m / 2, Q30.
struct Rotation {
    int32_t cosine[kMaxFrameSamples / 2];
    int32_t sine[kMaxFrameSamples / 2];
};

int32_t Q30(double x)
{
    return int32_t(std::lround(x * (1 << kTableBits)));
}

/// The fast DCT-IV of a frame length: butterfly stages down to 10-point blocks, a 10-point core and rotation
/// stages back up. The analysis is scaled as butterflies that halve at every stage around a quarter of the
/// orthonormal core: 2^-4.5 of the orthonormal transform for 320 samples, 2^-5 for 640. That is the scale at which
/// the region power indexes reach their top, 24, only at full scale, so that no loud region is clamped. The
/// synthesis core is the orthonormal one and its butterflies do not halve, so that synthesis after analysis leaves
/// a quarter of the folded signal, which the synthesis window's >> 13 restores. The values keep 32 bits between
/// stages.
struct Dct {
    Dct(int n, double coreGain)
    {
        for (int k = 0; k < kCore; ++k)
            for (int i = 0; i < kCore; ++i)
                core[k][i] = std::llround(coreGain * std::cos(std::numbers::pi / kCore * (i + 0.5) * (k + 0.5)) *
                                          (int64_t(1) << kTableBits));
        for (int m = 2 * kCore, stage = 0; m <= n; m *= 2, ++stage)
            for (int k = 0; k < m / 2; ++k) {
                const double angle = std::numbers::pi * (2 * k + 1) / (4.0 * m);
                rotations[stage].cosine[k] = Q30(std::cos(angle));
                rotations[stage].sine[k] = Q30(std::sin(angle));
            }
    }

    /// Transforms n values of `x` in place, with `work` as room for as many.
    void Run(int32_t* x, int32_t* work, int n, int stage) const
    {
        if (n == kCore) {
            int64_t out[kCore];
            for (int k = 0; k < kCore; ++k) {
                int64_t sum = 0;
                for (int i = 0; i < kCore; ++i)
                    sum += x[i] * core[k][i];
                out[k] = sum >> kTableBits;
            }
            for (int k = 0; k < kCore; ++k)
                x[k] = Wrap32(out[k]);
            return;
        }
        // Sums of neighbours into the low half, their alternating-sign differences into the high half.
        const int m = n / 2;
        for (int j = 0; j < m; ++j) {
            const int32_t a = x[2 * j];
            const int32_t b = x[2 * j + 1];
            work[j] = Wrap32(int64_t(a) + b);
            const int32_t difference = Wrap32(int64_t(a) - b);
            work[m + j] = j % 2 ? -difference : difference;
        }
        Run(work, x, m, stage - 1);
        Run(work + m, x + m, m, stage - 1);
        // Each pair of outputs k and n - 1 - k rotates U[k] and V[m - 1 - k].
        const Rotation& rotation = rotations[stage];
        for (int k = 0; k < m; ++k) {
            const int64_t u = work[k];
            const int64_t v = work[n - 1 - k];
            x[k] = Wrap32((u * rotation.cosine[k] + v * rotation.sine[k]) >> kTableBits);
            x[n - 1 - k] = Wrap32((v * rotation.cosine[k] - u * rotation.sine[k]) >> kTableBits);
        }
    }

    void Run(int32_t* x, int32_t* work, int n) const { Run(x, work, n, n == kMaxFrameSamples ? 5 : 4); }

    int64_t core[kCore][kCore];
    Rotation rotations[kMaxStages];
};

/// The factor that makes the 10-point DCT-IV orthonormal.
const double kOrthonormalCore = std::sqrt(2.0 / kCore);

int Stages(int n)
{
    return n == kMaxFrameSamples ? 6 : 5;
}

struct Transforms {
    explicit Transforms(int n)
        : window(n), analysis(n, kOrthonormalCore / (4 << Stages(n))), synthesis(n, kOrthonormalCore)
    {
    }
    Window window;
    Dct analysis;
    Dct synthesis;
};

const Transforms& TransformsFor(int n)
{
    static const Transforms wide(kWideband.frameSamples);
    static const Transforms superWide(kSuperWideband.frameSamples);
    return n == kSuperWideband.frameSamples ? superWide : wide;
}

/// The scaling that brings the largest windowed sample up to about 14 bits; one less when the frame's energy
/// is spread so evenly that its sum would otherwise overflow the transform.
int MagnitudeShift(const int32_t* y, int n)
{
    int64_t largest = 0;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        largest = std::max<int64_t>(largest, std::abs(int64_t(y[i])));
        sum += std::abs(int64_t(y[i]));
    }
    int shift = 0;
    if (largest < 14000) {
        const int64_t t = largest < 438 ? largest + 1 : largest;
        const int k = Fixed::norm_s(int16_t((t * 9587) >> 19));
        shift = k == 0 ? 9 : k - 6;
    }
    if (largest < sum >> 7)
        --shift;
    return shift;
}

} // namespace

int16_t G7221_SamplesToMlt(const int16_t* input, int16_t* history, int16_t* mlt, int16_t n)
{
    const Transforms& transforms = TransformsFor(n);
    const int16_t* w = transforms.window.w;
    const int half = n / 2;
    int32_t y[kMaxFrameSamples];
    int32_t work[kMaxFrameSamples];
    for (int i = 0; i < half; ++i)
        y[i] = (w[half - 1 - i] * history[half - 1 - i] + w[half + i] * history[half + i]) >> 15;
    for (int j = 0; j < half; ++j)
        y[half + j] = (w[n - 1 - j] * input[j] - w[j] * input[n - 1 - j]) >> 15;
    std::copy_n(input, n, history);

    int shift = MagnitudeShift(y, n);
    for (int i = 0; i < n; ++i)
        y[i] = shift >= 0 ? Wrap32(int64_t(y[i]) << shift) : y[i] >> -shift;
    transforms.analysis.Run(y, work, n);

    // Should a frame still come out above 16 bits, it is coded at a smaller scale rather than wrapped.
    int32_t largest = 0;
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(y[i]));
    int extra = 0;
    while ((largest >> extra) > 32767)
        ++extra;
    for (int i = 0; i < n; ++i)
        mlt[i] = int16_t(y[i] >> extra);
    return int16_t(shift - extra);
}

void G7221_MltToSamples(const int16_t* coefs, int32_t* oldSamples, int16_t* out, int16_t n, int16_t magShift)
{
    const Transforms& transforms = TransformsFor(n);
    const int16_t* w = transforms.window.w;
    const int half = n / 2;
    int32_t z[kMaxFrameSamples];
    int32_t work[kMaxFrameSamples];
    std::copy_n(coefs, n, z);
    transforms.synthesis.Run(z, work, n);
    for (int i = 0; i < n; ++i)
        z[i] = magShift >= 0 ? z[i] >> magShift : Wrap32(int64_t(z[i]) << -magShift);

    for (int i = 0; i < half; ++i) {
        const int64_t first = int64_t(w[i]) * z[half - 1 - i] + int64_t(w[n - 1 - i]) * oldSamples[i];
        const int64_t second = int64_t(w[half + i]) * z[i] - int64_t(w[half - 1 - i]) * oldSamples[half - 1 - i];
        // Loud input can overshoot after coding: the sample saturates rather than wrapping into a click.
        out[i] = int16_t(std::clamp<int64_t>(first >> 13, INT16_MIN, INT16_MAX));
        out[half + i] = int16_t(std::clamp<int64_t>(second >> 13, INT16_MIN, INT16_MAX));
    }
    std::copy_n(z + half, half, oldSamples);
}

} // namespace Korvel::AudioCodec::G7221
