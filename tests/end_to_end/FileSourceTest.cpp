#include "Remuxo/Remuxo.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace Korvel::Testing {
namespace {

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    if (!(origin == 1 && offset == 0))
        std::fseek(file, long(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    std::fwrite(data, 1, length, file);
}

TEST(FileSource, AWholeMp4FileConvertsOnItsOwnThreadWithProgressToTheEnd)
{
    const std::string source =
        MakeMedia("mp4", PatternInput(2) + " " + ToneInput(2, 16000) + " -c:v libx264 -bf 0 -g 25 -c:a aac -ac 1");
    const std::string target = TempPath("whole.ts");
    std::FILE* file = std::fopen(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int64_t handle = 0;
    ASSERT_EQ(RX_OpenFileEx(RX_TYPE_TS, source.c_str(), WritePlaced, file, &handle), RX_OK);
    ASSERT_EQ(RX_StartTransform(handle), RX_OK);
    uint32_t percent = 0;
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(RX_GetProcess(handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    std::fclose(file);
    EXPECT_EQ(PictureChecksums(target), PictureChecksums(source));
    EXPECT_NEAR(double(DecodeSound(target).size()), double(DecodeSound(source).size()), 16000 * 0.2);
}

} // namespace
} // namespace Korvel::Testing
