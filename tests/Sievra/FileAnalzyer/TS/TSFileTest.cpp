#include "FileAnalzyer/TS/TSFile.h"

#include "../IndexedFrames.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

namespace Korvel::Sievra {
namespace {

TEST(TSFile, IndexesEveryFrameAndFetchesTheSamePayloadAgain)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "ts", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 48000) +
                  Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -b:a 64k -f mpegts");
    const auto packets = Korvel::Testing::Probe(path, "packet=size", "-select_streams v");
    CTSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    uint32_t video = 0, audio = 0;
    for (const Testing::Indexed& frame : sink.frames)
        (frame.frameType == kFrameVideo ? video : audio) +=
            frame.frameType == kFrameVideo || frame.frameType == kFrameAudio;
    EXPECT_EQ(video, packets.size());
    EXPECT_GT(audio, 0u);
    EXPECT_EQ(sink.summary.videoFrameCount, video);
    EXPECT_EQ(sink.summary.audioFrameCount, audio);
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(TSFile, DamagedFilesEndCleanly)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "ts", Korvel::Testing::PatternInput(1) + Korvel::Testing::ToneInput(1, 48000) +
                  Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -f mpegts");
    const Bytes whole = Korvel::Testing::ReadFile(path);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::string damaged = Korvel::Testing::TempFile("damaged.ts", Korvel::Testing::Damaged(whole, seed));
        CTSFile analyzer;
        Testing::IndexSink sink;
        CQZSmartPtr file = CreateFileManipulate(damaged.c_str(), 0, 0);
        analyzer.ParseFile(file.Get(), &sink);
        for (const Testing::Indexed& frame : sink.frames) {
            IndexInfo index{};
            index.index = frame.number;
            FrameInfo got{};
            ExtKVAVIFrameInfo ext{};
            analyzer.GetFrameByIndex(&index, &got, &ext);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
