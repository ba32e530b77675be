// Double-precision functions for building tables at compile time; the decoder itself never computes in floating
// point. The standard library's <cmath> is not usable in constant expressions.
#pragma once

#include <cstdint>
#include <numbers>

namespace Korvel::AudioCodec::Aac::ConstMath {

constexpr double kPi = std::numbers::pi;

constexpr double Sin(double x)
{
    // Reduced to [-pi, pi], then the series converges in 30 terms well below a double's precision.
    const double turns = x / (2 * kPi);
    x -= 2 * kPi * double(int64_t(turns + (turns < 0 ? -0.5 : 0.5)));
    double term = x, sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double Cos(double x)
{
    return Sin(x + kPi / 2);
}

constexpr double Sqrt(double x)
{
    if (x <= 0)
        return 0;
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 200; ++i)
        r = 0.5 * (r + x / r);
    return r;
}

constexpr double Cbrt(double x)
{
    if (x <= 0)
        return 0;
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 200; ++i)
        r -= (r - x / (r * r)) / 3;
    return r;
}

/// 2^(quarters / 4).
constexpr double Pow2Quarters(int quarters)
{
    const double fourthRoot = Sqrt(Sqrt(2.0));
    double r = 1;
    for (int i = 0; i < (quarters < 0 ? -quarters : quarters); ++i)
        r = quarters < 0 ? r / fourthRoot : r * fourthRoot;
    return r;
}

/// The modified Bessel function of the first kind, order 0.
constexpr double BesselI0(double x)
{
    double term = 1, sum = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

constexpr int32_t RoundToInt(double x)
{
    return int32_t(x < 0 ? x - 0.5 : x + 0.5);
}

/// x in Q31, rounded, at most 0x7FFFFFFF.
constexpr int32_t Q31(double x)
{
    const double scaled = x * 2147483648.0;
    return scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN : RoundToInt(scaled);
}

} // namespace Korvel::AudioCodec::Aac::ConstMath
