#include "support/Sound.h"

#include <cmath>
#include <numbers>

namespace Korvel::Testing {

namespace {

constexpr double kTurn = 2 * std::numbers::pi;

} // namespace

Pcm ToPcm(ByteView bytes)
{
    Pcm samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(LoadU16LE(&bytes[2 * i]));
    return samples;
}

Bytes ToBytes(const Pcm& samples)
{
    Bytes bytes(2 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        StoreU16LE(&bytes[2 * i], uint16_t(samples[i]));
    return bytes;
}

Pcm Tone(double frequency, int sampleRate, double seconds, int channels, double amplitude)
{
    Pcm samples(size_t(std::lround(seconds * sampleRate)) * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(amplitude * std::sin(kTurn * frequency * double(i / channels) / sampleRate)));
    return samples;
}

Pcm SpeechLike(int sampleRate, double seconds)
{
    Pcm samples(std::lround(seconds * sampleRate));
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double time = double(i) / sampleRate;
        const double pitch = 130 + 30 * std::sin(kTurn * 0.7 * time);
        const double low = 550 + 200 * std::sin(kTurn * 1.3 * time);
        const double high = 1600 + 400 * std::sin(kTurn * 0.9 * time);
        phase += kTurn * pitch / sampleRate;
        double value = 0;
        for (int harmonic = 1; harmonic <= 20; ++harmonic) {
            const auto resonance = [&](double centre) {
                return 1 / (1 + std::pow((harmonic * pitch - centre) / 150, 2));
            };
            value += (resonance(low) + 0.4 * resonance(high)) * std::sin(harmonic * phase);
        }
        samples[i] = int16_t(3000 * value * (0.55 - 0.45 * std::cos(kTurn * 3 * time)));
    }
    return samples;
}

Pcm Channel(const Pcm& interleaved, int channels, int index)
{
    Pcm samples;
    for (size_t i = index; i < interleaved.size(); i += channels)
        samples.push_back(interleaved[i]);
    return samples;
}

double Pitch(const Pcm& samples, int sampleRate)
{
    // Rising edges, with hysteresis so that coding noise around zero does not count.
    const double threshold = Rms(samples) / 2;
    std::vector<size_t> edges;
    bool low = false;
    for (size_t i = samples.size() / 4; i < samples.size() * 3 / 4; ++i) {
        if (low && samples[i] > threshold)
            edges.push_back(i);
        low = samples[i] < -threshold || (low && samples[i] <= threshold);
    }
    return edges.size() < 2 ? 0 : double(edges.size() - 1) * sampleRate / double(edges.back() - edges.front());
}

double Rms(const Pcm& samples)
{
    double energy = 0;
    for (double sample : samples)
        energy += sample * sample;
    return samples.empty() ? 0 : std::sqrt(energy / double(samples.size()));
}

double SignalToNoise(const Pcm& expected, const Pcm& actual, size_t maxDelay)
{
    double best = -INFINITY;
    for (size_t delay = 0; delay <= maxDelay && delay < actual.size(); ++delay) {
        double signal = 0;
        double noise = 0;
        for (size_t i = 0; i < std::min(expected.size(), actual.size() - delay); ++i) {
            const double error = expected[i] - actual[i + delay];
            signal += expected[i] * expected[i];
            noise += error * error;
        }
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1e-9)));
    }
    return best;
}

int LargestDifference(const Pcm& a, const Pcm& b)
{
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

} // namespace Korvel::Testing
