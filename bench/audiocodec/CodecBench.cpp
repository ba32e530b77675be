// Speed of the narrowband codecs and the resampler on one 8 kHz channel. The "realtime" counter is how many seconds
// of sound one second of work handles.

#include "audiocodec/AudioCodec.h"
#include "audiocodec/Resampler.h"
#include "support/Sound.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Korvel::Testing;

// Runs sound through the codecs and the resampler as a caller would and turns the time into a
// multiple of real time. Handle owns a codec instance and its output buffer: the constructor
// initialises it, Run feeds it in fixed-size calls and collects the output, the destructor
// releases it. Encode times Run on PCM; Decode first encodes the same speech untimed and times Run
// on the result. The timed handles and resamplers are made before the loop, so their state carries
// from one iteration to the next.
constexpr int kRate = 8000;
constexpr double kSeconds = 1;

// The library multiplies the value by the iteration count and divides by the time, so kSeconds
// must be the sound handled in one iteration: at 5 ms an iteration the counter reads 200.
void CountRealTime(benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

/// A handle configured for `type` on 8 kHz mono, fed in 20 ms calls.
class Handle {
public:
    // 8000 / 50 = 160 samples of 16 bits, so 320 bytes.
    static constexpr int32_t kCall = kRate / 50 * 2;

    Handle(AUDIO_TYPE type, int32_t bitrate)
    {
        Audio_Codec_Create(&m_handle);
        AUDIO_CODEC_Config config{.type = type,
                                  .frequency = kRate,
                                  .channels = 1,
                                  .depth = 16,
                                  .offset = 2,
                                  .bitrate = bitrate,
                                  .inlen = kCall};
        m_ok = Audio_Codec_Init(&m_handle, &config) == 0;
        // outlen is not set above; it is read back once Init has had the config.
        m_output.resize(config.outlen);
    }
    ~Handle() { Audio_Codec_DeInit(&m_handle); }

    bool Ok() const { return m_ok; }

    /// Runs `input` through in calls of `call` bytes and returns all the output.
    Bytes Run(const Bytes& input, int32_t call)
    {
        Bytes all;
        // Only whole calls are fed, and a shorter remainder is dropped. One second of PCM is 16000
        // bytes, so 50 calls of 320.
        for (size_t at = 0; at + call <= input.size(); at += call) {
            AudioInBuf in{.data = input.data() + at,
                          .frequency = kRate,
                          .datalen = call,
                          .depth = 16,
                          .offset = 2,
                          .channels = 1};
            AudioOutBuf out{.data = m_output.data()};
            Audio_Codec_Main(&m_handle, &in, &out);
            // Every call writes from the start of m_output, so its bytes are copied out before the
            // next.
            all.insert(all.end(), m_output.begin(), m_output.begin() + out.datalen);
        }
        return all;
    }

private:
    Audio_Handle* m_handle = nullptr;
    bool m_ok = false;
    Bytes m_output;
};

void Encode(benchmark::State& state, AUDIO_TYPE type, int32_t bitrate)
{
    const Bytes pcm = ToBytes(SpeechLike(kRate, kSeconds));
    Handle encoder(type, bitrate);
    // An error set before the loop keeps the loop's body from running.
    if (!encoder.Ok())
        state.SkipWithError("Init failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.Run(pcm, Handle::kCall));
    CountRealTime(state);
}

void Decode(benchmark::State& state, AUDIO_TYPE type, int32_t bitrate)
{
    const Bytes coded = Handle(type, bitrate).Run(ToBytes(SpeechLike(kRate, kSeconds)), Handle::kCall);
    // Assumes equal output from each of the 50 encoder calls: G.711 gives 8000 / 50 = 160 bytes,
    // G.726 at 16 kbit/s 2000 / 50 = 40. Coded frames of varying size would be cut in the wrong
    // places.
    const int32_t call = int32_t(coded.size() / 50);
    // Relies on each decoder's enumerator following its encoder's by one, which is why the
    // registrations below pass encoder types.
    Handle decoder(AUDIO_TYPE(int32_t(type) + 1), bitrate);
    if (!decoder.Ok())
        state.SkipWithError("Init failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(decoder.Run(coded, call));
    CountRealTime(state);
}

void Resample(benchmark::State& state, int32_t inRate, int32_t outRate)
{
    // The input is 8000 samples at any rate: 1 s at 8000 Hz, 1/6 s at 48000 Hz.
    const Bytes pcm = ToBytes(SpeechLike(inRate, kSeconds * kRate / inRate));
    AudioResampler* resampler = nullptr;
    AudioResampler_Create(&resampler);
    const AudioResamplerConfig config{inRate, outRate, 2};
    AudioResampler_Config(resampler, &config);
    Bytes output(AudioResampler_OutputRoom(config, int32_t(pcm.size()), 2));
    for (auto _ : state) {
        AudioInBuf in{.data = pcm.data(),
                      .frequency = inRate,
                      .datalen = int32_t(pcm.size()),
                      .depth = 16,
                      .offset = 2,
                      .channels = 1};
        AudioOutBuf out{.data = output.data()};
        AudioResampler_Process(resampler, &in, &out);
        benchmark::DoNotOptimize(output.data());
    }
    // A second of 8 kHz sound on the narrower side of the conversion.
    CountRealTime(state);
    AudioResampler_Destroy(resampler);
}

BENCHMARK_CAPTURE(Encode, G711ALaw, AUDIO_TYPE::G711AEncoder, 64000);
BENCHMARK_CAPTURE(Decode, G711ALaw, AUDIO_TYPE::G711AEncoder, 64000);
BENCHMARK_CAPTURE(Encode, G711MuLaw, AUDIO_TYPE::G711UEncoder, 64000);
BENCHMARK_CAPTURE(Decode, G711MuLaw, AUDIO_TYPE::G711UEncoder, 64000);
BENCHMARK_CAPTURE(Encode, G726At16k, AUDIO_TYPE::G726Encoder, 16000);
BENCHMARK_CAPTURE(Decode, G726At16k, AUDIO_TYPE::G726Encoder, 16000);
BENCHMARK_CAPTURE(Encode, G726At32k, AUDIO_TYPE::G726Encoder, 32000);
BENCHMARK_CAPTURE(Decode, G726At32k, AUDIO_TYPE::G726Encoder, 32000);
BENCHMARK_CAPTURE(Encode, G726At40k, AUDIO_TYPE::G726Encoder, 40000);
BENCHMARK_CAPTURE(Decode, G726At40k, AUDIO_TYPE::G726Encoder, 40000);
// The encoders on libavcodec and libopus, each opened once for the stream.
BENCHMARK_CAPTURE(Encode, Aac, AUDIO_TYPE::AacEncoder, 16000);
BENCHMARK_CAPTURE(Encode, Opus, AUDIO_TYPE::OpusEncoder, 16000);
BENCHMARK_CAPTURE(Resample, Up8kTo16k, 8000, 16000);
BENCHMARK_CAPTURE(Resample, Up8kTo48k, 8000, 48000);
BENCHMARK_CAPTURE(Resample, Down16kTo8k, 16000, 8000);
BENCHMARK_CAPTURE(Resample, Down48kTo8k, 48000, 8000);

} // namespace
} // namespace Korvel::AudioCodec
