// The DCT-IV through which the inverse MDCT is computed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::AudioCodec::Aac {

constexpr size_t kLongBlock = 1024;
constexpr size_t kShortBlock = 128;

/// Values are scaled so that their largest magnitude lies just below this many bits before the transform runs.
constexpr int kTransformBits = 28;

/// The shift that brings the largest magnitude of `values` to kTransformBits bits (negative: to the right).
int TransformShift(const int32_t* values, size_t count);

/// In place: x[k] := 2^shift / (n / 2) × sum over i of x[i] cos(pi / n (i + 1/2) (k + 1/2)), for n = 1024 or 128.
/// The input is first scaled by 2^shift, which TransformShift() gives.
void Dct4(int32_t* x, size_t n, int shift);

} // namespace Korvel::AudioCodec::Aac
