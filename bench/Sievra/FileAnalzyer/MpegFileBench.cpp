// Transport-stream and program-stream files indexed, and their frames fetched again by index: the packets cut
// from the file, each frame's packets read again from its ranges for the index callback and for each fetch.
#include "FileAnalzyer/PS/PSFile.h"
#include "FileAnalzyer/TS/TSFile.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

const std::string kSource = "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 -threads 1 "
                            "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -b:v 16M ";

/// Ten seconds of 720p at 16 Mbit/s with AAC, about 20 megabytes.
const std::string& TransportFile()
{
    static const std::string path = Testing::MakeMedia("ts", kSource + "-c:a aac -b:a 64k -f mpegts");
    return path;
}

/// The same as a program stream, with a pack and a stream map in front (H.264 on ffmpeg's id 0xE2).
const std::string& ProgramFile()
{
    static const std::string path = [] {
        const Bytes source = Testing::ReadFile(Testing::MakeMedia("vob", kSource + "-c:a mp2 -b:a 64k -f vob"));
        static constexpr uint8_t kHead[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01,
                                            0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00, 0x01, 0xBC, 0x00, 0x12,
                                            0x80, 0x01, 0x00, 0x00, 0x00, 0x08, 0x1B, 0xE2, 0x00, 0x00,
                                            0x03, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        Bytes file(kHead, kHead + sizeof kHead);
        Append(file, source);
        return Testing::TempFile("bench.mpg", file);
    }();
    return path;
}

class CountingSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        numbers.push_back(index->index);
        if (frame->bodyLength)
            benchmark::DoNotOptimize(frame->body[frame->bodyLength - 1]);
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<uint64_t> numbers;
};

template <typename Analyzer>
void Index(benchmark::State& state, const std::string& path)
{
    const uint64_t size = Testing::ReadFile(path).size(); // also brings the file into the page cache
    for (auto _ : state) {
        Analyzer analyzer;
        CountingSink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        if (analyzer.ParseFile(file.Get(), &sink) != 0 || sink.numbers.empty())
            state.SkipWithError("the file did not parse");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}

template <typename Analyzer>
void Fetch(benchmark::State& state, const std::string& path)
{
    Analyzer analyzer;
    CountingSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    if (analyzer.ParseFile(file.Get(), &sink) != 0 || sink.numbers.empty()) {
        state.SkipWithError("the file did not parse");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (uint64_t number : sink.numbers) {
            IndexInfo index{};
            index.index = number;
            FrameInfo frame{};
            ExtKVAVIFrameInfo ext{};
            analyzer.GetFrameByIndex(&index, &frame, &ext);
            bytes += frame.frameDataLength;
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations() * sink.numbers.size()), benchmark::Counter::kIsRate);
}

void TsFileIndex(benchmark::State& state)
{
    Index<CTSFile>(state, TransportFile());
}
BENCHMARK(TsFileIndex)->Unit(benchmark::kMillisecond);

void TsFileFetchAll(benchmark::State& state)
{
    Fetch<CTSFile>(state, TransportFile());
}
BENCHMARK(TsFileFetchAll)->Unit(benchmark::kMillisecond);

void PsFileIndex(benchmark::State& state)
{
    Index<CPSFile>(state, ProgramFile());
}
BENCHMARK(PsFileIndex)->Unit(benchmark::kMillisecond);

void PsFileFetchAll(benchmark::State& state)
{
    Fetch<CPSFile>(state, ProgramFile());
}
BENCHMARK(PsFileFetchAll)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
