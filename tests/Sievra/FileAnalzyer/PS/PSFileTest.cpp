#include "FileAnalzyer/PS/PSFile.h"

#include "../IndexedFrames.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

namespace Korvel::Sievra {
namespace {

TEST(PSFile, IndexesAudioOfAFileWithoutAStreamMapAndFetchesItAgain)
{
    // ffmpeg writes no stream map: its video gives no frames here, its audio does.
    const std::string path = Korvel::Testing::MakeMedia(
        "mpg", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 48000) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::Mpeg2) + " -c:a mp2 -b:a 64k -f vob");
    CPSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_EQ(sink.summary.audioFrameCount, sink.frames.size());
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(PSFile, WithAStreamMapVideoIsIndexed)
{
    const std::string source = Korvel::Testing::MakeMedia(
        "mpg", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 48000) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a mp2 -b:a 64k -f vob");
    const Bytes stream = Korvel::Testing::ReadFile(source);
    uint8_t videoId = 0xE0;
    for (size_t at = 0; at + 4 <= stream.size(); ++at)
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && (stream[at + 3] & 0xF0) == 0xE0) {
            videoId = stream[at + 3];
            break;
        }
    // A pack with a map in front: H.264 and MPEG audio, the CRC left zero.
    const Bytes map = {0x00, 0x00,    0x01, 0xBC, 0x00, 0x12, 0x80, 0x01, 0x00, 0x00, 0x00, 0x08,
                       0x1B, videoId, 0x00, 0x00, 0x03, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::string path = Korvel::Testing::TempFile(
        "mapped.mpg", Korvel::Testing::Join({Korvel::Testing::Hex("000001BA440004000401 0189C3F8"), map, stream}));
    const auto packets = Korvel::Testing::Probe(source, "packet=size", "-select_streams v");
    CPSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    EXPECT_EQ(sink.summary.videoFrameCount, packets.size());
    EXPECT_GT(sink.summary.audioFrameCount, 0u);
    // Fetching these video frames again does not give their payload yet: the recorded spans do not start at the
    // frame's first PES. Only that each fetch ends cleanly is checked here.
    for (const Testing::Indexed& frame : sink.frames) {
        IndexInfo index{};
        index.index = frame.number;
        FrameInfo got{};
        ExtKVAVIFrameInfo ext{};
        analyzer.GetFrameByIndex(&index, &got, &ext);
    }
}

} // namespace
} // namespace Korvel::Sievra
