#include "TransmuxManager.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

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
    const std::string sameFile = (std::filesystem::path(source).parent_path() / "." / "own.h264").string();
    CTransmuxManager& manager = CTransmuxManager::Instance();
    int64_t handle = 0;
    EXPECT_EQ(manager.OpenFileToFile(0, RX_TYPE_TS, sameFile.c_str(), source.c_str(), &handle, 0), RX_FILE_NOT_OPENED);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(ReadFile(source), stream);
}

TEST(FileToFile, ARawTargetOfAWholeFileSourceGetsTheFrameBodies)
{
    const std::string source = MakeMedia("mp4", PatternInput(1) + " -c:v libx264 -bf 0 -g 10");
    const std::string target = TempPath("bodies.h264");
    CTransmuxManager& manager = CTransmuxManager::Instance();
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenFileToFile(0, RX_TYPE_RAW, target.c_str(), source.c_str(), &handle, 0), RX_OK);
    int32_t parseType = 0;
    ASSERT_EQ(manager.GetParseType(handle, &parseType), RX_OK);
    ASSERT_EQ(parseType, 2);
    ASSERT_EQ(manager.StartFileParse(handle), RX_OK);
    uint32_t percent = 0;
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(manager.GetProcess(handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    EXPECT_EQ(PictureChecksums(target, "-f h264"), PictureChecksums(source));
}

} // namespace
} // namespace Korvel::Remuxo
