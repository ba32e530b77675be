// Whole files to frames through each file reader (MP4 only in fragments here), from the page cache: the index built,
// every frame read from the file and handed to the sink. The video files hold the same ten seconds of 720p H.264 at a
// high rate, so that their figures compare; the audio files ten minutes of stereo sound.
#include "ParserMethod/ParserCreator.h"
#include "Tools/FileManipulate.h"

#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

/// The video of every video file: an elementary stream of about 40 megabytes.
const std::string& Video()
{
    // Kept for the whole run, since the muxed files, the IFV file and the KVAV file all start from
    // it. Without B-frames the pictures lie in display order, so IfvFile can time them by
    // position.
    static const std::string path = Testing::MakeMedia(
        "h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -threads 1 -pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 "
                "-b:v 32M -preset ultrafast");
    return path;
}

// Copies the pictures unchanged, so the containers differ only in wrapping and sound. The raw
// stream gets its rate from the -r 25 in front of it. `audio` ends the command and may carry muxer
// options too, as the MP4 case does.
std::string Muxed(const char* extension, const std::string& audio)
{
    return Testing::MakeMedia(extension, "-r 25 -i '" + Video() + "' -f lavfi -i sine=d=10:r=48000 -c:v copy " + audio);
}

// Lowest byte first: 2848 (0x0B20) becomes 20 0B 00 00. Overwrites in place without growing
// `bytes`, so at + 4 must not exceed its size.
void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// The GUID takes bytes 0 to 15 and the size bytes 16 to 19, so `size` must be at least 20; the
// rest stays zero.
Bytes Object(const Bytes& guid, size_t size)
{
    Bytes object(size, 0);
    std::copy(guid.begin(), guid.end(), object.begin());
    PutU32(object, 16, uint32_t(size));
    return object;
}

/// The recorder's IFV form of the video: its four header objects, index blocks of 100 entries, the pictures.
std::string IfvFile()
{
    const Testing::Clip clip = Testing::ReadClip(Video());
    Bytes data = Testing::Join({Object(Testing::Hex("11 D2 D3 AB BA A9 CF 11 8E E6 00 C0 0C 20 53 65"), 68),
                                Object(Testing::Hex("41 52 D1 86 1D 31 D0 11 A3 A4 00 A0 C9 03 48 F6"), 56),
                                Object(Testing::Hex("E3 CB 1A 4B 0B 10 D0 11 A3 9B 00 A0 C9 03 48 F6"), 48),
                                Object(Testing::Hex("20 DB FE 4C F6 75 CF 11 9C 0F 00 A0 C9 03 49 CB"), 28)});
    // The objects start at 0, 68, 124 and 172 and end at 200; these three writes land in the
    // second and third.
    PutU32(data, 68 + 20, 90);
    std::copy_n("H264", 4, data.begin() + 68 + 36);
    std::copy_n("PCMU", 4, data.begin() + 68 + 56 + 32);
    constexpr size_t kPerBlock = 100;
    size_t indexBytes = 0;
    // Entries hold absolute file offsets and the pictures follow all the blocks, so the size of
    // the index is needed first. 250 pictures make blocks of 100, 100 and 50: 3 * 48 + 250 * 28 =
    // 7144 bytes, with the first picture at 200 + 7144 = 7344.
    for (size_t first = 0; first < clip.frames.size(); first += kPerBlock)
        indexBytes += 48 + std::min(kPerBlock, clip.frames.size() - first) * 28;
    uint64_t at = data.size() + indexBytes;
    uint32_t lastBlock = 0;
    for (size_t first = 0; first < clip.frames.size(); first += kPerBlock) {
        const size_t count = std::min(kPerBlock, clip.frames.size() - first);
        Bytes block = Object(Testing::Hex("74 D4 06 18 DF CA 09 45 A4 BA 9A AB CB 96 AA E8"), 48);
        // Replaces the 48 that Object wrote, because the size covers the entries too: 48 + 100 *
        // 28 = 2848 for a full block.
        PutU32(block, 16, uint32_t(48 + count * 28));
        PutU32(block, 28, uint32_t(count));
        for (size_t i = first; i < first + count; ++i) {
            Bytes entry(28, 0);
            PutU32(entry, 0, uint32_t(at));
            PutU32(entry, 4, uint32_t(clip.frames[i].data.size()));
            PutU32(entry, 8, uint32_t(i * 3600));
            PutU32(entry, 20, clip.frames[i].key ? 3 : 1);
            Append(block, entry);
            // Must advance just as the pictures are appended below, in the same order and without
            // gaps, or later entries point into the wrong picture.
            at += clip.frames[i].data.size();
        }
        lastBlock = uint32_t(data.size());
        Append(data, block);
    }
    for (const Testing::ClipFrame& frame : clip.frames)
        Append(data, frame.data);
    // Known only once the blocks are laid out: 200 + 2 * 2848 = 5896 for 250 pictures. The field
    // belongs to the first header object.
    PutU32(data, 60, lastBlock);
    return Testing::TempFile("bench.ifv", data);
}

class CountingSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo*, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        ++frames;
        const uint8_t* data = frame->body;
        if (data && frame->bodyLength)
            benchmark::DoNotOptimize(data[frame->bodyLength - 1]);
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    uint64_t frames = 0;
};

void FileToFrames(benchmark::State& state, uint32_t streamType, const std::string& path)
{
    const uint64_t size = Testing::ReadFile(path).size(); // also brings the file into the page cache
    uint64_t frames = 0;
    for (auto _ : state) {
        // Analyzer, sink and file object are new each round, so the index is built again and the
        // sink counts one pass.
        std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(streamType));
        CountingSink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        if (!analyzer || analyzer->ParseFile(file.Get(), &sink) != 0 || sink.frames == 0)
            state.SkipWithError("the file did not parse");
        frames = sink.frames;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
    state.counters["frames"] = double(frames);
    // The count of one pass is multiplied by the iterations before dividing by the time: 250
    // frames in 10 rounds over 2 seconds give 1250 per second.
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void AsfToFrames(benchmark::State& state)
{
    // The library may call this function several times to settle the iteration count; the static
    // keeps the encoding to the first call, outside the timed loop.
    static const std::string path = Muxed("asf", "-c:a aac -b:a 128k -ac 2");
    FileToFrames(state, QZ_STREAM_ASF, path);
}

void FlvToFrames(benchmark::State& state)
{
    static const std::string path = Muxed("flv", "-c:a aac -b:a 128k -ac 2");
    FileToFrames(state, QZ_STREAM_FLV, path);
}

void AviToFrames(benchmark::State& state)
{
    static const std::string path = Muxed("avi", "-c:a aac -b:a 128k -ac 2");
    FileToFrames(state, QZ_STREAM_AVI, path);
}

void IfvToFrames(benchmark::State& state)
{
    static const std::string path = IfvFile();
    FileToFrames(state, QZ_STREAM_IFV, path);
}

void KvavToFrames(benchmark::State& state)
{
    static const std::string path =
        Testing::TempFile("bench.kvav", Testing::KvavStream(Testing::ReadClip(Video()), Testing::VideoCodec::H264));
    FileToFrames(state, QZ_STREAM_KVAV, path);
}

void AacToFrames(benchmark::State& state)
{
    // About 28125 frames of 1024 samples, some 340 bytes each, against roughly 160 kilobytes per
    // picture in the video files.
    static const std::string path =
        Testing::MakeMedia("aac", "-f lavfi -i sine=d=600:r=48000 -ac 2 -c:a aac -b:a 128k -f adts");
    FileToFrames(state, QZ_STREAM_AAC, path);
}

void Mp3ToFrames(benchmark::State& state)
{
    static const std::string path =
        Testing::MakeMedia("mp3", "-f lavfi -i sine=d=600:r=44100 -ac 2 -c:a libmp3lame -b:a 128k");
    FileToFrames(state, QZ_STREAM_MP3, path);
}

// A recording in fragments of one second: the fragments are walked and their runs turned into sample tables
// before the frames are read.
void FragmentedMp4ToFrames(benchmark::State& state)
{
    // With a key picture every 25 frames, frag_keyframe cuts about ten fragments. empty_moov
    // leaves the leading movie box without samples, so they are found only through the fragments.
    static const std::string path = Muxed("mp4", "-c:a aac -b:a 128k -ac 2 -movflags +frag_keyframe+empty_moov");
    FileToFrames(state, QZ_STREAM_MP4, path);
}

BENCHMARK(FragmentedMp4ToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(AsfToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(FlvToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(AviToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(IfvToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(KvavToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(AacToFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3ToFrames)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
