/*
 * Exercises file-to-file conversion through the shared CTransmuxManager, checking results by
 * decoding source and target and comparing their picture checksums or picture counts. A handle
 * from OpenFileToFile carries each conversion: whole-file sources are started with StartFileParse
 * and polled through GetProcess until 100 percent, while a native stream is pushed in with
 * InputData. EndInput and then Close come before the target is decoded.
 */
#include "TransmuxManager.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace Korvel::Remuxo {
namespace {

using namespace Testing;

TEST(FileToFile, ASourceIsNeverEmptiedByNamingItAsTheTarget)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    const std::string source = TempFile("own.h264", stream);
    // The extra "." component makes the two path strings differ while both still name one file, so
    // a plain string comparison would not notice the clash.
    const std::string sameFile = (std::filesystem::path(source).parent_path() / "." / "own.h264").string();
    CTransmuxManager& manager = CTransmuxManager::instance();
    int64_t handle = 0;
    EXPECT_EQ(manager.OpenFileToFile(0, RX_TYPE_TS, sameFile.c_str(), source.c_str(), &handle, 0), RX_FILE_NOT_OPENED);
    EXPECT_EQ(handle, 0);
    // The refusal has to come before the target is opened for writing, since truncating it would
    // destroy the source.
    EXPECT_EQ(ReadFile(source), stream);
}

TEST(FileToFile, ARawTargetOfAWholeFileSourceGetsTheFrameBodies)
{
    const std::string source = MakeMedia("mp4", PatternInput(1) + " -c:v libx264 -bf 0 -g 10");
    const std::string target = TempPath("bodies.h264");
    CTransmuxManager& manager = CTransmuxManager::instance();
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenFileToFile(0, RX_TYPE_RAW, target.c_str(), source.c_str(), &handle, 0), RX_OK);
    int32_t parseType = 0;
    ASSERT_EQ(manager.GetParseType(handle, &parseType), RX_OK);
    // Parse type 2 marks a source the manager reads by itself, which the StartFileParse and
    // GetProcess steps below depend on.
    ASSERT_EQ(parseType, 2);
    ASSERT_EQ(manager.StartFileParse(handle), RX_OK);
    uint32_t percent = 0;
    // Polling is bounded: 2000 rounds of 5 ms give the conversion about 10 seconds before the loop
    // gives up.
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(manager.GetProcess(handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    // A bare H.264 file has no container to identify it, so the demuxer is named for the target
    // only.
    EXPECT_EQ(PictureChecksums(target, "-f h264"), PictureChecksums(source));
}

} // namespace
} // namespace Korvel::Remuxo

namespace Korvel::Remuxo {
namespace {

using namespace Testing;

// A fatal assertion here returns from this helper only, so the calling test carries on to its own
// EndInput and Close.
void WaitForEnd(CTransmuxManager& manager, int64_t handle)
{
    uint32_t percent = 0;
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(manager.GetProcess(handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(percent, 100u);
}

TEST(FileToFile, FramesBelowTheStartThresholdNeverReachTheConverter)
{
    const std::string source = MakeMedia("mp4", PatternInput(4) + " -c:v libx264 -bf 0 -g 10");
    const size_t all = PictureChecksums(source).size();
    CTransmuxManager& manager = CTransmuxManager::instance();
    for (const uint32_t threshold : {0u, 50u}) {
        const std::string target = TempPath("threshold.ts");
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenFileToFile(0, RX_TYPE_TS, target.c_str(), source.c_str(), &handle, 0), RX_OK);
        // The threshold is set between opening and StartFileParse, so it is in force before the
        // first frame is read.
        ASSERT_EQ(manager.SetStartProcess(handle, threshold), RX_OK);
        ASSERT_EQ(manager.StartFileParse(handle), RX_OK);
        WaitForEnd(manager, handle);
        EXPECT_EQ(manager.GetExtValue(handle, "filecount"), 0) << "a TS target counts no files";
        EXPECT_EQ(manager.EndInput(handle), RX_OK);
        EXPECT_EQ(manager.Close(handle), RX_OK);
        const size_t converted = PictureChecksums(target).size();
        if (threshold == 0)
            EXPECT_EQ(converted, all);
        else
            EXPECT_NEAR(double(converted), all / 2.0, all / 8.0) << "the second half, from a key frame on";
    }
}

TEST(FileToFile, ANativeSourceIsFedByTheCallerAndAnMp4TargetCountsItsFiles)
{
    const Bytes stream = KvavStream(VideoClip(VideoCodec::H264, 1), VideoCodec::H264);
    const std::string source = TempFile("native.kav", stream);
    const std::string target = TempPath("native.mp4");
    CTransmuxManager& manager = CTransmuxManager::instance();
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenFileToFile(0, RX_TYPE_MP4, target.c_str(), source.c_str(), &handle, 0), RX_OK);
    int32_t parseType = 0;
    ASSERT_EQ(manager.GetParseType(handle, &parseType), RX_OK);
    EXPECT_NE(parseType, 2) << "a native file is read as a stream";
    uint32_t percent = 0;
    EXPECT_EQ(manager.GetProcess(handle, &percent), RX_NOT_SUPPORTED);
    // The expected result follows the parse type: 1 for type 3, otherwise RX_NOT_SUPPORTED.
    EXPECT_EQ(manager.StartTransform(handle), parseType == 3 ? 1 : RX_NOT_SUPPORTED);
    EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    // The file count is read after EndInput but before Close, while the handle is still valid.
    EXPECT_EQ(manager.GetExtValue(handle, "filecount"), 1);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    EXPECT_EQ(PictureChecksums(target).size(), 25u);
}

} // namespace
} // namespace Korvel::Remuxo
