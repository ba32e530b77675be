/*
 * Computes a DCT-IV of n real values with a complex FFT of n / 2 points, in place and in fixed
 * point. TransformShift() measures the headroom, and the caller hands its result to Dct4(), which
 * picks the long or short version. There the input is scaled and rotated into complex values,
 * transformed by Fft(), then rotated again and spread back over the array. The tables are built at
 * compile time, and both lengths share the FFT and post-rotation tables by stepping through them
 * with a stride.
 */
#include "Transform.h"

#include "Arithmetic.h"
#include "ConstMath.h"

#include <array>
#include <utility>

namespace Korvel::AudioCodec::Aac {

namespace {

// The factor cos + i sin; `sin` holds the signed imaginary part, which Turn() makes the negative
// sine of its angle.
struct Rotation {
    int32_t cos;
    int32_t sin;
};

/// exp(-i angle) in Q31.
constexpr Rotation Turn(double angle)
{
    return {ConstMath::Q31(ConstMath::Cos(angle)), ConstMath::Q31(-ConstMath::Sin(angle))};
}

constexpr size_t kLongFft = kLongBlock / 2;

/// exp(-2 pi i k / 512); a shorter transform takes every few entries.
constexpr auto kFftTwiddles = [] {
    // Half a turn is enough, as a butterfly gets the other half by subtracting. Size 8 has stride
    // 64 and reads entries 0, 64, 128 and 192.
    std::array<Rotation, kLongFft / 2> table{};
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = Turn(2 * ConstMath::kPi * double(k) / kLongFft);
    return table;
}();

/// Pre-rotation exp(-i pi (4k + 1) / (4n)) of the DCT-IV of n points.
template <size_t n>
constexpr auto kPreRotation = [] {
    std::array<Rotation, n / 2> table{};
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = Turn(ConstMath::kPi * double(4 * k + 1) / double(4 * n));
    return table;
}();

/// Post-rotation exp(-i pi k / 1024); the short transform takes every eighth entry.
constexpr auto kPostRotation = [] {
    std::array<Rotation, kLongBlock / 2> table{};
    for (size_t k = 0; k < table.size(); ++k)
        table[k] = Turn(ConstMath::kPi * double(k) / kLongBlock);
    return table;
}();

// The index with its bits mirrored: for 64 points, 6 = 000110 becomes 011000 = 24.
template <size_t points>
constexpr auto kBitReversal = [] {
    std::array<uint16_t, points> table{};
    for (size_t i = 0; i < points; ++i) {
        size_t reversed = 0;
        for (size_t bit = 1, mirror = points / 2; bit < points; bit <<= 1, mirror >>= 1)
            if (i & bit)
                reversed |= mirror;
        table[i] = uint16_t(reversed);
    }
    return table;
}();

struct Complex {
    int32_t re;
    int32_t im;
};

// Sums in 64 bits before dropping the Q31. A single component may grow by up to sqrt(2), though
// the modulus does not.
inline Complex Rotate(int32_t re, int32_t im, Rotation r)
{
    return {int32_t((int64_t(re) * r.cos - int64_t(im) * r.sin) >> 31),
            int32_t((int64_t(re) * r.sin + int64_t(im) * r.cos) >> 31)};
}

/// The forward DFT divided by the number of points, in place on complex values stored as (re, im) pairs. Values
/// below 2^30 in magnitude stay so, since every stage halves.
template <size_t points>
void Fft(int32_t* x)
{
    for (size_t i = 0; i < points; ++i) {
        const size_t j = kBitReversal<points>[i];
        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < j) {
            std::swap(x[2 * i], x[2 * j]);
            std::swap(x[2 * i + 1], x[2 * j + 1]);
        }
    }
    // The first two stages need no multiplication.
    for (int32_t* q = x; q < x + 2 * points; q += 8) {
        // Four terms are added before the shift by 2. Inputs scaled below 2^28 are below 2^28.5
        // after the pre-rotation, so these sums stay below 2^30.5 and fit.
        const int32_t r0 = q[0] + q[2], i0 = q[1] + q[3];
        const int32_t r1 = q[0] - q[2], i1 = q[1] - q[3];
        const int32_t r2 = q[4] + q[6], i2 = q[5] + q[7];
        const int32_t r3 = q[4] - q[6], i3 = q[5] - q[7];
        q[0] = (r0 + r2) >> 2;
        q[1] = (i0 + i2) >> 2;
        q[4] = (r0 - r2) >> 2;
        q[5] = (i0 - i2) >> 2;
        // The odd half turns by -i.
        q[2] = (r1 + i3) >> 2;
        q[3] = (i1 - r3) >> 2;
        q[6] = (r1 - i3) >> 2;
        q[7] = (i1 + r3) >> 2;
    }
    // Each further stage halves once. For 512 points that is 7 stages after the initial 2 bits, a
    // division by 2^9 in total.
    for (size_t size = 8; size <= points; size *= 2) {
        const size_t half = size / 2, stride = kLongFft / size;
        for (int32_t* a = x; a < x + 2 * points; a += 2 * size) {
            int32_t* b = a + 2 * half;
            for (size_t j = 0; j < half; ++j) {
                const Complex t = Rotate(b[2 * j], b[2 * j + 1], kFftTwiddles[j * stride]);
                const int32_t re = a[2 * j], im = a[2 * j + 1];
                a[2 * j] = (re + t.re) >> 1;
                a[2 * j + 1] = (im + t.im) >> 1;
                b[2 * j] = (re - t.re) >> 1;
                b[2 * j + 1] = (im - t.im) >> 1;
            }
        }
    }
}

inline int32_t Shifted(int32_t x, int shift)
{
    // The left shift goes through unsigned, so negative values do not shift as signed ones.
    return shift >= 0 ? int32_t(uint32_t(x) << shift) : x >> -shift;
}

template <size_t n>
void Dct4Of(int32_t* x, int shift)
{
    constexpr size_t half = n / 2;
    const auto& pre = kPreRotation<n>;
    // Complex u[k] = x[2k] + i x[n-1-2k] rotated, computed in place two at a time.
    for (size_t k = 0; k < half / 2; ++k) {
        // Inputs k and half - 1 - k occupy the same four cells that their results go to, for n =
        // 128 and k = 0 cells 0, 1, 126 and 127. All four must be read before the first write.
        const int32_t a = Shifted(x[2 * k], shift), b = Shifted(x[2 * k + 1], shift);
        const int32_t c = Shifted(x[n - 1 - 2 * k], shift), d = Shifted(x[n - 2 - 2 * k], shift);
        const Complex low = Rotate(a, c, pre[k]);
        const Complex high = Rotate(d, b, pre[half - 1 - k]);
        x[2 * k] = low.re;
        x[2 * k + 1] = low.im;
        x[n - 2 - 2 * k] = high.re;
        x[n - 1 - 2 * k] = high.im;
    }
    Fft<half>(x);
    constexpr size_t stride = kLongBlock / n;
    for (size_t k = 0; k < half / 2; ++k) {
        const size_t m = half - 1 - k;
        const Complex low = Rotate(x[2 * k], x[2 * k + 1], kPostRotation[k * stride]);
        const Complex high = Rotate(x[2 * m], x[2 * m + 1], kPostRotation[m * stride]);
        x[2 * k] = low.re;
        // Real parts go to even places from the front, negated imaginary parts to odd places from
        // the back.
        x[n - 1 - 2 * k] = -low.im;
        x[n - 2 - 2 * k] = high.re;
        x[2 * k + 1] = -high.im;
    }
}

} // namespace

int TransformShift(const int32_t* values, size_t count)
{
    // The OR has the same top bit as the largest magnitude: 5 and -12 give 13, 4 bits long like
    // 12, so the shift is 28 - 4 = 24. The count may span several transforms, which then share one
    // scale.
    uint32_t bits = 0;
    for (size_t i = 0; i < count; ++i)
        bits |= Magnitude(values[i]);
    return bits == 0 ? 0 : kTransformBits - (32 - LeadingZeros(bits));
}

void Dct4(int32_t* x, size_t n, int shift)
{
    // Lengths other than 1024 run as 128 points.
    if (n == kLongBlock)
        Dct4Of<kLongBlock>(x, shift);
    else
        Dct4Of<kShortBlock>(x, shift);
}

} // namespace Korvel::AudioCodec::Aac
