// Making and measuring 16-bit PCM.
#pragma once

#include "common/Bytes.h"

namespace Korvel::Testing {

using Pcm = std::vector<int16_t>;

Pcm ToPcm(ByteView bytes);
Bytes ToBytes(const Pcm& samples);

/// A sine tone, the same in every channel.
Pcm Tone(double frequency, int sampleRate, double seconds, int channels = 1, double amplitude = 8000);

/// Something like a voice: a gliding pitch through moving resonances, in syllables.
Pcm SpeechLike(int sampleRate, double seconds);

Pcm Channel(const Pcm& interleaved, int channels, int index);

/// The frequency in Hz of a mono tone, measured over the middle half.
double Pitch(const Pcm& samples, int sampleRate);

double Rms(const Pcm& samples);

/// The signal-to-noise ratio in dB over the common length, at the best delay of `actual` up to `maxDelay` samples.
double SignalToNoise(const Pcm& expected, const Pcm& actual, size_t maxDelay = 0);

/// The largest difference between two samples at the same place, over the common length.
int LargestDifference(const Pcm& a, const Pcm& b);

} // namespace Korvel::Testing
