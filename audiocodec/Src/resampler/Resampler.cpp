#include "audiocodec/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec {

namespace {

constexpr int kTaps = 64;

int16_t Saturate(int64_t value)
{
    return int16_t(std::clamp<int64_t>(value, -32768, 32767));
}

} // namespace

struct AudioResampler {
    int16_t taps[kTaps] = {};
    /// The taps as the sum uses them: the last one takes no part.
    alignas(16) int32_t sumTaps[kTaps] = {};
    /// The last 64 interpolated samples, twice over, so that they lie in order from `ringIndex` on.
    int16_t ring[2 * kTaps] = {};
    int16_t previous = 0;       ///< x[n-1]
    int16_t beforePrevious = 0; ///< x[n-2]
    int32_t inRate = 8000;
    int32_t outRate = 8000;
    /// The position of the next output sample after the previous input sample, in 1/outRate of an input period.
    int32_t phase = 0;
    int32_t outBytes = 2;
    uint32_t ringIndex = 0;

    void DesignTaps();
    /// The parabola through x[n-2], x[n-1] and `x`, at phase / outRate past x[n-1].
    int16_t Interpolate(int16_t x) const;
    int16_t Filter(int16_t sample);
};

void AudioResampler::DesignTaps()
{
    // The constants are the design's own, π included, so that the taps come out exactly the same everywhere.
    const double cutoff = (inRate * 0.5 - 200.0) / outRate * 6.28318530717958;
    for (int k = 0; k < kTaps / 2; ++k) {
        const double t = k - 31.5;
        const double window = (1.0 - std::cos(2 * k * 3.14159265358979 / 63.0)) * 0.5;
        double v = std::sin(cutoff * t) / (t * 3.14159265358979) * window * 32768.0;
        v = v < 0 ? v + 0.5 : v - 0.5;
        v = std::clamp(v, -32768.0, 32767.0);
        taps[k] = taps[kTaps - 1 - k] = int16_t(v);
    }
    std::copy(taps, taps + kTaps - 1, sumTaps);
    sumTaps[kTaps - 1] = 0;
}

int16_t AudioResampler::Interpolate(int16_t x) const
{
    // 64 bits: the phase times 32768 overflows 32 bits above 65536 Hz.
    const int32_t f = int16_t(int64_t(phase) * 32768 / outRate);
    const int32_t f2 = int16_t((f * f) >> 15);
    const int64_t p1 = previous;
    const int64_t y = (((((f2 - f) * int64_t(beforePrevious) + (f + f2) * int64_t(x)) >> 1) - p1 * f2) >> 15) + p1;
    return Saturate(y);
}

int16_t AudioResampler::Filter(int16_t sample)
{
    ring[ringIndex] = sample;
    ring[ringIndex + kTaps] = sample;
    ringIndex = (ringIndex + 1) % kTaps;
    // The 63 oldest samples take part; the newest enters the sum from the next step on.
    const int16_t* oldest = ring + ringIndex;
    int32_t acc = 0;
    for (int j = 0; j < kTaps; ++j)
        acc += (sumTaps[j] * oldest[j]) >> 6;
    return Saturate(acc >> 9);
}

int32_t AudioResampler_Create(AudioResampler** resampler)
{
    if (resampler == nullptr)
        return -1;
    *resampler = new (std::nothrow) AudioResampler;
    return *resampler == nullptr ? -1 : 0;
}

int32_t AudioResampler_Destroy(AudioResampler* resampler)
{
    if (resampler == nullptr)
        return -1;
    delete resampler;
    return 0;
}

int32_t AudioResampler_Config(AudioResampler* resampler, const AudioResamplerConfig* config)
{
    if (resampler == nullptr || config == nullptr || config->inRate < 0 || config->outRate < 0)
        return -1;
    if (config->outBytes < 2)
        return -2;
    resampler->inRate = config->inRate;
    resampler->outRate = config->outRate;
    resampler->outBytes = config->outBytes;
    if (config->inRate < config->outRate)
        resampler->DesignTaps();
    return 0;
}

int32_t AudioResampler_Process(AudioResampler* resampler, const AudioInBuf* in, AudioOutBuf* out)
{
    if (resampler == nullptr || in == nullptr || out == nullptr || in->data == nullptr || out->data == nullptr)
        return -1;
    if (in->datalen < 1)
        return -2;
    if (in->offset < 2)
        return -3;
    if (in->channels != 1)
        return -4;
    AudioResampler& r = *resampler;
    const int32_t inRate = in->frequency;
    if (inRate < r.outRate && inRate < 1)
        return -5; // Upsampling would never reach the output rate.
    if (r.outRate < 1 && inRate != r.outRate)
        return -5;

    out->datalen = 0;
    out->frequency = r.outRate;
    out->depth = 16;
    out->offset = r.outBytes;
    out->channels = 1;
    uint8_t* to = out->data;
    const auto write = [&](int16_t sample) {
        std::memcpy(to, &sample, 2);
        to += r.outBytes;
    };
    // Whole samples only: a shorter rest is not read.
    const int32_t samples = in->datalen / in->offset;
    const uint8_t* from = in->data;
    for (int32_t n = 0; n < samples; ++n, from += in->offset) {
        int16_t x;
        std::memcpy(&x, from, 2);
        if (inRate == r.outRate) {
            write(x);
            continue;
        }
        // The steps are taken in 64 bits: a phase below one rate plus the other rate passes 32 bits when a rate
        // is near its limit, and a wrapped phase would give an output for every input. The phase that is kept is
        // below the larger rate again.
        int64_t phase = r.phase;
        if (inRate < r.outRate) {
            for (;;) {
                write(r.Filter(r.Interpolate(x)));
                phase += inRate;
                if (phase >= r.outRate)
                    break;
                r.phase = int32_t(phase);
            }
        } else if (phase < r.outRate) {
            write(r.Interpolate(x));
            phase += inRate;
        }
        r.phase = int32_t(phase - r.outRate);
        r.beforePrevious = r.previous;
        r.previous = x;
    }
    if (inRate == r.outRate)
        r.previous = r.beforePrevious = 0;
    out->datalen = int32_t(to - out->data);
    return 0;
}

uint64_t AudioResampler_OutputRoom(const AudioResamplerConfig& config, int32_t inputBytes, int32_t offset)
{
    const uint64_t samples = offset > 0 && inputBytes > 0 ? uint64_t(inputBytes / offset) : 0;
    const uint64_t outputs =
        config.inRate > 0 ? samples * uint64_t(std::max(config.outRate, 0)) / uint64_t(config.inRate) + 1 : samples + 1;
    return outputs * uint64_t(std::max(config.outBytes, 2));
}

} // namespace Korvel::AudioCodec
