// A movie file through the file parser of the flat interface: detection, the file thread, progress and requests.
#include "ParserMethod/FileAnalyzer.h"

#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace Korvel::Sievra {
namespace {

// The callbacks change these fields under the mutex; the test reads them without it once the final
// call has come.
struct Calls {
    std::mutex mutex;
    std::condition_variable done;
    size_t frames = 0;
    std::vector<uint32_t> progress;
    int finalCalls = 0;
    std::vector<FileInfo> infos;
};

int OnIndex(void*, QZ_FRAME_INFO* frame, IndexInfo*, uint32_t percent, void* user)
{
    auto& calls = *static_cast<Calls*>(user);
    std::lock_guard lock(calls.mutex);
    // A null frame marks the end. Its percentage is recorded too, so progress holds one entry more
    // than there are frames.
    if (!frame) {
        ++calls.finalCalls;
        calls.progress.push_back(percent);
        calls.done.notify_all();
        return 0;
    }
    ++calls.frames;
    calls.progress.push_back(percent);
    return 0;
}

int OnInfo(void*, FileInfo* info, void* user)
{
    auto& calls = *static_cast<Calls*>(user);
    std::lock_guard lock(calls.mutex);
    calls.infos.push_back(*info);
    return 0;
}

TEST(FileParserMp4, DetectsAMovieParsesItOnItsThreadAndServesItsFrames)
{
    const std::string path = Testing::MakeMedia("mp4", Testing::PatternInput(2) + Testing::ToneInput(2, 44100) +
                                                           "-c:v libx264 -g 12 -c:a aac");
    // Declared before the parser and so destroyed after it: the callbacks get a pointer to it,
    // even when a failed assertion leaves the test early.
    Calls calls;
    CFileAnalyzer parser;
    ASSERT_EQ(parser.OpenFile(0, path.c_str(), &OnIndex, &OnInfo, &calls), QZ_OK);
    {
        std::unique_lock lock(calls.mutex);
        // The predicate is tested before waiting, so a final call that came earlier is not missed.
        // The inner scope then frees the mutex for the callbacks.
        ASSERT_TRUE(calls.done.wait_for(lock, std::chrono::seconds(20), [&] { return calls.finalCalls > 0; }));
    }
    EXPECT_EQ(parser.GetStreamType(), uint32_t(QZ_STREAM_MP4));
    ASSERT_EQ(calls.infos.size(), 1u);
    EXPECT_EQ(calls.frames, calls.infos[0].frameCount);
    EXPECT_EQ(calls.finalCalls, 1);
    EXPECT_EQ(calls.progress.back(), 100u);
    // Equal neighbours pass, since many frames can share one percentage.
    EXPECT_TRUE(std::is_sorted(calls.progress.begin(), calls.progress.end()));

    uint32_t count = 0;
    // All flag bits set asks for every frame, audio and video, as the callback counted them.
    ASSERT_EQ(parser.GetIndexCount(0xFFFFFFFF, &count), 0u);
    EXPECT_EQ(count, calls.frames);
    IndexInfo entry{};
    FrameInfo frame{};
    ASSERT_EQ(parser.GetOneIndex(count - 1, &entry, &frame, nullptr), 0u);
    const uint8_t* data = frame.frameData;
    EXPECT_NE(data, nullptr);
    parser.Close();
}

} // namespace
} // namespace Korvel::Sievra
