#include "FilterBank.h"

#include "Arithmetic.h"
#include "ConstMath.h"

namespace Korvel::AudioCodec::Aac {

namespace {

using ConstMath::kPi;

/// The rising half of a window of `n` points, in Q31.
template <size_t n>
using HalfWindow = std::array<int32_t, n / 2>;

template <size_t n>
constexpr HalfWindow<n> SineWindow()
{
    HalfWindow<n> w{};
    for (size_t i = 0; i < n / 2; ++i)
        w[i] = ConstMath::Q31(ConstMath::Sin(kPi * (double(i) + 0.5) / double(n)));
    return w;
}

/// The Kaiser-Bessel-derived window: the normalised running sum of a Kaiser window of n / 2 + 1 points.
template <size_t n>
constexpr HalfWindow<n> KbdWindow(double alpha)
{
    std::array<double, n / 2 + 1> kaiser{};
    for (size_t j = 0; j <= n / 2; ++j) {
        const double r = 4.0 * double(j) / double(n) - 1;
        kaiser[j] = ConstMath::BesselI0(kPi * alpha * ConstMath::Sqrt(1 - r * r));
    }
    double total = 0;
    for (double k : kaiser)
        total += k;
    HalfWindow<n> w{};
    double sum = 0;
    for (size_t i = 0; i < n / 2; ++i) {
        sum += kaiser[i];
        w[i] = ConstMath::Q31(ConstMath::Sqrt(sum / total));
    }
    return w;
}

constexpr std::array<HalfWindow<2 * kLongBlock>, 2> kLongWindows = {SineWindow<2 * kLongBlock>(),
                                                                    KbdWindow<2 * kLongBlock>(4)};
constexpr std::array<HalfWindow<2 * kShortBlock>, 2> kShortWindows = {SineWindow<2 * kShortBlock>(),
                                                                      KbdWindow<2 * kShortBlock>(6)};

constexpr size_t kShortStart = (kLongBlock - kShortBlock) / 2; // 448

/// The rising half of a long block that follows or precedes short blocks: zeros, a short slope, then ones.
constexpr std::array<HalfWindow<2 * kLongBlock>, 2> kTransitionWindows = [] {
    std::array<HalfWindow<2 * kLongBlock>, 2> windows{};
    for (size_t shape = 0; shape < 2; ++shape)
        for (size_t i = 0; i < kLongBlock; ++i)
            windows[shape][i] = i < kShortStart                 ? 0
                                : i < kShortStart + kShortBlock ? kShortWindows[shape][i - kShortStart]
                                                                : INT32_MAX;
    return windows;
}();

/// Window products come out in eighths of a PCM unit, rounded.
class Windowing {
public:
    /// After a transform with this shift the values carry 2^(shift + 1) × 32 times their real size.
    explicit Windowing(int transformShift) : m_shift(34 + transformShift), m_round(int64_t{1} << (m_shift - 1)) {}

    int32_t operator()(int32_t window, int32_t value) const
    {
        return int32_t((int64_t(window) * value + m_round) >> m_shift);
    }

private:
    int m_shift;
    int64_t m_round;
};

/// Sums of two windowed values stay within 32 bits; with the overlap they may not, on hostile input.
inline int16_t ToPcm(int64_t eighths)
{
    return Clip16(Saturate32((eighths + 4) >> 3));
}

void SynthesizeLong(WindowSequence sequence, WindowShape shape, int32_t* y, ChannelHistory& history, int16_t* pcm,
                    size_t stride)
{
    const int shift = TransformShift(y, kLongBlock);
    Dct4(y, kLongBlock, shift);
    const Windowing window(shift);
    const auto& rising =
        (sequence == WindowSequence::LongStop ? kTransitionWindows : kLongWindows)[size_t(history.shape)];
    const auto& falling = (sequence == WindowSequence::LongStart ? kTransitionWindows : kLongWindows)[size_t(shape)];
    int32_t* overlap = history.overlap.data();
    constexpr size_t half = kLongBlock / 2;
    // The inverse MDCT of 2048 points is the DCT-IV unfolded: y[512..1023], -y[1023..0], -y[0..511].
    for (size_t i = 0; i < half; ++i) {
        pcm[i * stride] = ToPcm(int64_t{overlap[i]} + window(rising[i], y[half + i]));
        overlap[i] = window(falling[kLongBlock - 1 - i], -y[half - 1 - i]);
    }
    for (size_t i = half; i < kLongBlock; ++i) {
        pcm[i * stride] = ToPcm(int64_t{overlap[i]} + window(rising[i], -y[kLongBlock + half - 1 - i]));
        overlap[i] = window(falling[kLongBlock - 1 - i], -y[i - half]);
    }
}

void SynthesizeShort(WindowShape shape, int32_t* spectrum, ChannelHistory& history, int16_t* pcm, size_t stride)
{
    const int shift = TransformShift(spectrum, kLongBlock);
    const Windowing window(shift);
    // The eight windows span 448 .. 1600 of the block's 2048 points.
    constexpr size_t spanLength = 9 * kShortBlock;
    std::array<int32_t, spanLength> span{};
    constexpr size_t n = kShortBlock, half = kShortBlock / 2;
    for (size_t w = 0; w < 8; ++w) {
        int32_t* y = spectrum + w * n;
        Dct4(y, n, shift);
        const auto& rising = kShortWindows[size_t(w == 0 ? history.shape : shape)];
        const auto& falling = kShortWindows[size_t(shape)];
        int32_t* out = span.data() + w * n;
        for (size_t i = 0; i < half; ++i) {
            out[i] += window(rising[i], y[half + i]);
            out[half + i] += window(rising[half + i], -y[n - 1 - i]);
            out[n + i] += window(falling[n - 1 - i], -y[half - 1 - i]);
            out[n + half + i] += window(falling[half - 1 - i], -y[i]);
        }
    }
    int32_t* overlap = history.overlap.data();
    for (size_t i = 0; i < kShortStart; ++i)
        pcm[i * stride] = ToPcm(overlap[i]);
    for (size_t i = kShortStart; i < kLongBlock; ++i)
        pcm[i * stride] = ToPcm(int64_t{overlap[i]} + span[i - kShortStart]);
    for (size_t i = 0; i < kLongBlock; ++i)
        overlap[i] = i + kLongBlock < kShortStart + spanLength ? span[i + kLongBlock - kShortStart] : 0;
}

} // namespace

void Synthesize(WindowSequence sequence, WindowShape shape, int32_t* spectrum, ChannelHistory& history, int16_t* pcm,
                size_t stride)
{
    if (sequence == WindowSequence::EightShort)
        SynthesizeShort(shape, spectrum, history, pcm, stride);
    else
        SynthesizeLong(sequence, shape, spectrum, history, pcm, stride);
    history.shape = shape;
}

} // namespace Korvel::AudioCodec::Aac
