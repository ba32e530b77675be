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

} // namespace
} // namespace Korvel::Sievra
