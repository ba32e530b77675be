#include "FileAnalzyer/MP4/MoovBox.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Korvel::Sievra {
namespace {

using namespace Korvel::Testing;

// The movie box of a file, found by its type.
Bytes MovieBox(const Bytes& file)
{
    const char* type = "moov";
    const auto at = std::search(file.begin(), file.end(), type, type + 4) - 4;
    const uint32_t size = LoadU32BE(&*at);
    return Bytes(at, at + size);
}

TEST(MoovBox, FileOrderHandsOutEverySampleOfEveryTrackAlsoAfterOneEnds)
{
    // The tone lasts half as long as the pictures: its track ends first.
    const std::string path = MakeMedia("mp4", PatternInput(2) + ToneInput(1, 44100) + ToneInput(2, 8000) +
                                                  "-map 0 -map 1 -map 2 -c:v libx264 -c:a aac");
    const Bytes movie = MovieBox(ReadFile(path));
    CMoovBox box;
    ASSERT_EQ(box.Init(movie.data(), uint32_t(movie.size())), 0);
    FileInfo info{};
    ASSERT_EQ(box.GetFileInfo(&info), 0);
    const auto packets = Probe(path, "packet=pos");
    ASSERT_EQ(info.frameCount, packets.size());

    std::vector<uint64_t> ours;
    FileIndexInfo frame{};
    while (box.GetNextFrame(&frame) == 0)
        ours.push_back(frame.index.framePosition);
    std::vector<uint64_t> theirs;
    for (const ProbeRow& row : packets)
        theirs.push_back(std::stoull(row.at("pos")));
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

TEST(MoovBox, KeepsOneVideoAndTwoAudioTracks)
{
    const std::string path = MakeMedia("mp4", PatternInput(1) + PatternInput(1, "96x64") + ToneInput(1, 8000) +
                                                  "-map 0 -map 1 -map 2 -c:v libx264 -c:a aac");
    const Bytes movie = MovieBox(ReadFile(path));
    CMoovBox box;
    ASSERT_EQ(box.Init(movie.data(), uint32_t(movie.size())), 0);
    FileInfo info{};
    ASSERT_EQ(box.GetFileInfo(&info), 0);
    // The second video track is left out, and its samples are not counted.
    EXPECT_EQ(info.videoFrameCount, 25u);
    EXPECT_EQ(box.TotalSamples(), info.frameCount);
    uint32_t frames = 0;
    FileIndexInfo frame{};
    while (box.GetNextFrameByTime(&frame) == 0) {
        EXPECT_EQ(uint32_t{frame.frame.width}, uint32_t{frame.frame.frameType} == kFrameVideo ? 176u : 0u);
        ++frames;
    }
    EXPECT_EQ(frames, info.frameCount);
}

} // namespace
} // namespace Korvel::Sievra
