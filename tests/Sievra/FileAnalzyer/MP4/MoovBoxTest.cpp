#include "FileAnalzyer/MP4/MoovBox.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <map>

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

// Pictures with B pictures between them, as x264 and x265 make them by default, and sound whose encoder primes it:
// both tracks carry an edit list. The pictures' holds back the decoding delay of the B pictures, the sound's its
// priming, which starts the sound that much before the pictures.
class PresentationTimes : public testing::TestWithParam<const char*> {};

TEST_P(PresentationTimes, EverySampleCarriesItsPresentationTimeAndBPicturesAreMarked)
{
    const std::string path =
        MakeMedia("mp4", PatternInput(2) + ToneInput(2, 44100) + "-map 0 -map 1 " + GetParam() + " -c:a aac");
    const Bytes movie = MovieBox(ReadFile(path));
    CMoovBox box;
    ASSERT_EQ(box.Init(movie.data(), uint32_t(movie.size())), 0);

    // ffprobe's times, every edit list applied; ours are all raised by the priming, so that none is below 0.
    struct Shown {
        double time;
        std::string type;
    };
    std::map<uint64_t, Shown> shown;
    double earliest = 0;
    for (const ProbeRow& row : Probe(path, "packet=pos,pts_time")) {
        const double time = std::stod(row.at("pts_time"));
        shown[std::stoull(row.at("pos"))].time = time;
        earliest = std::min(earliest, time);
    }
    EXPECT_LT(earliest, -0.020); // 1024 samples of priming
    for (const ProbeRow& row : Probe(path, "frame=pkt_pos,pict_type", "-select_streams v"))
        shown[std::stoull(row.at("pkt_pos"))].type = row.at("pict_type");

    size_t pictures = 0, bidirectional = 0;
    FileIndexInfo frame{};
    while (box.GetNextFrameByTime(&frame) == 0) {
        const Shown& theirs = shown.at(frame.index.framePosition);
        EXPECT_NEAR(frame.frame.timestamp, (theirs.time - earliest) * 1000, 1.0) << frame.index.framePosition;
        if (frame.frame.frameType != kFrameVideo)
            continue;
        ++pictures;
        const uint32_t expected = theirs.type == "I" ? kSubKey : theirs.type == "B" ? kSubBidirectional : kSubPredicted;
        EXPECT_EQ(uint32_t{frame.frame.subType}, expected) << theirs.type << " at " << frame.index.framePosition;
        bidirectional += frame.frame.subType == kSubBidirectional;
    }
    EXPECT_EQ(pictures, 50u);
    EXPECT_GT(bidirectional, 10u);
}

INSTANTIATE_TEST_SUITE_P(Encoders, PresentationTimes,
                         testing::Values("-c:v libx264", "-c:v libx265 -x265-params log-level=error"),
                         [](const auto& info) { return std::string(info.index == 0 ? "H264" : "H265"); });

TEST(MoovBox, EveryFrameIsDatedByItsOwnSecondAcrossTheTurnOfTheYear)
{
    // The movie's creation time is read as local time. The B pictures' times go back and forth across the seconds.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string path = MakeMedia("mp4", PatternInput(4) + ToneInput(4, 8000) +
                                                  "-map 0 -map 1 -c:v libx264 -c:a aac "
                                                  "-metadata creation_time=2026-12-31T23:59:58Z");
    const Bytes movie = MovieBox(ReadFile(path));
    CMoovBox box;
    ASSERT_EQ(box.Init(movie.data(), uint32_t(movie.size())), 0);
    using Date = std::array<uint32_t, 6>; // year, month, day, hour, minute, second
    constexpr Date kDateOfSecond[] = {
        {2026, 12, 31, 23, 59, 58}, {2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0},
        {2027, 1, 1, 0, 0, 1},      {2027, 1, 1, 0, 0, 2}, // the pictures' decoding delay puts their last one past four
                                                           // seconds
    };
    const auto dateOf = [](const FrameInfo& frame) {
        const QZ_TIME& t = frame.time;
        return Date{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
    std::vector<uint32_t> timestamps;
    FileIndexInfo frame{};
    while (box.GetNextFrameByTime(&frame) == 0) {
        const uint32_t second = frame.frame.timestamp / 1000;
        ASSERT_LT(second, std::size(kDateOfSecond));
        EXPECT_EQ(dateOf(frame.frame), kDateOfSecond[second]) << frame.frame.timestamp << " ms";
        timestamps.push_back(frame.frame.timestamp);
    }
    ASSERT_GT(timestamps.size(), 100u);
    // Described again by number, each frame keeps its date.
    for (uint32_t i = 0; i < timestamps.size(); ++i) {
        FileIndexInfo again{};
        ASSERT_EQ(box.GetFrameByIndex(i, &again), 0);
        EXPECT_EQ(dateOf(again.frame), kDateOfSecond[timestamps[i] / 1000]) << "frame " << i;
    }
}

} // namespace
} // namespace Korvel::Sievra
