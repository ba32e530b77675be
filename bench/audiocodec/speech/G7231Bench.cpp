// Speed of the G.723.1 coder on one core. A second of speech is 33.3 frames: items per second divided by 33.3 is the
// multiple of real time.
#include "g7231/Decoder.h"
#include "g7231/Encoder.h"
#include "support/Sound.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec::G7231 {
namespace {

// Encodes or decodes one frame per iteration, cycling through ten seconds of synthetic speech. The
// samples are built once, and both directions cut them into whole frames and drop the remainder.
// The codec object lives across iterations, so its state runs on even where the frames wrap from
// the last to the first.
const Testing::Pcm& Speech()
{
    static const Testing::Pcm kSpeech = Testing::SpeechLike(8000, 10);
    return kSpeech;
}

// `at + kFrame` must not pass the end of the speech: the copy checks nothing, and the callers'
// loop conditions keep to it.
Frame FrameAt(size_t at)
{
    Frame frame;
    std::copy_n(Speech().begin() + ptrdiff_t(at), kFrame, frame.begin());
    return frame;
}

std::vector<std::array<uint8_t, kMaxFrameBytes>> Coded(Rate rate)
{
    Encoder encoder(rate);
    std::vector<std::array<uint8_t, kMaxFrameBytes>> frames;
    for (size_t at = 0; at + kFrame <= Speech().size(); at += kFrame) {
        // Cleared for each frame, so one shorter than the maximum ends in zeros.
        std::array<uint8_t, kMaxFrameBytes> bytes = {};
        encoder.Encode(FrameAt(at), bytes.data());
        frames.push_back(bytes);
    }
    return frames;
}

void Encode(benchmark::State& state)
{
    Encoder encoder(Rate(state.range(0)));
    // Frames are cut out beforehand to keep the copying out of the timing.
    std::vector<Frame> frames;
    for (size_t at = 0; at + kFrame <= Speech().size(); at += kFrame)
        frames.push_back(FrameAt(at));
    size_t i = 0;
    uint8_t out[kMaxFrameBytes];
    for (auto _ : state) {
        encoder.Encode(frames[i], out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Encode)->Arg(0)->Arg(1);

void Decode(benchmark::State& state)
{
    const auto frames = Coded(Rate(state.range(0)));
    Decoder decoder;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.Decode(frames[i].data()));
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Decode)->Arg(0)->Arg(1);

} // namespace
} // namespace Korvel::AudioCodec::G7231
