// MP4 files to frames: the movie box read once, then each sample read from the file, prefixed and rewritten into
// byte-stream form. Bound by the copy from the page cache.
#include "FileAnalzyer/MP4/MP4File.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

/// Ten seconds of 720p video at a high rate and stereo AAC: about 40 megabytes.
const std::string& Movie()
{
    static const std::string path = Testing::MakeMedia(
        "mp4", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=d=10:r=48000 -threads 1 -pix_fmt yuv420p "
               "-g 25 -bf 2 -c:v libx264 -b:v 32M -preset ultrafast -c:a aac -ac 2");
    return path;
}

class CountingSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo*, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        ++frames;
        bytes += frame->frameDataLength;
        const uint8_t* data = frame->frameData;
        if (data)
            benchmark::DoNotOptimize(data[frame->frameDataLength - 1]);
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

void Mp4ToFrames(benchmark::State& state)
{
    const std::string& path = Movie();
    const uint64_t size = Testing::ReadFile(path).size(); // also brings the file into the page cache
    for (auto _ : state) {
        CMP4File analyzer;
        CountingSink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        if (analyzer.ParseFile(file.Get(), &sink) != 0 || sink.frames == 0)
            state.SkipWithError("the movie did not parse");
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK(Mp4ToFrames)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
