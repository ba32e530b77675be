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

// Converts the file `source` into `target` on the job's own thread, with its progress followed to the end.
void ConvertWhole(const std::string& source, int32_t type, const std::string& target)
{
    std::FILE* file = std::fopen(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int64_t handle = 0;
    ASSERT_EQ(RX_OpenFileEx(type, source.c_str(), WritePlaced, file, &handle), RX_OK);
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
}

TEST(FileSource, AWholeMp4FileConvertsOnItsOwnThreadWithProgressToTheEnd)
{
    const std::string source =
        MakeMedia("mp4", PatternInput(2) + " " + ToneInput(2, 16000) + " -c:v libx264 -bf 0 -g 25 -c:a aac -ac 1");
    const std::string target = TempPath("whole.ts");
    ConvertWhole(source, RX_TYPE_TS, target);
    EXPECT_EQ(PictureChecksums(target), PictureChecksums(source));
    EXPECT_NEAR(double(DecodeSound(target).size()), double(DecodeSound(source).size()), 16000 * 0.2);
}

// A phone's recording is turned by its track's display matrix, which the MP4 and QuickTime targets keep.
TEST(FileSource, TheDisplayRotationOfAnMp4ReachesMp4AndQuickTimeTargets)
{
    const std::string plain = MakeMedia("mp4", PatternInput(1) + " -c:v libx264 -g 25");
    for (const int degrees : {90, 180, 270}) {
        const std::string source =
            MakeMedia("mp4", "-i " + plain + " -c copy -metadata:s:v rotate=" + std::to_string(degrees));
        const std::string rotation =
            Probe(source, "stream_side_data=rotation", "-select_streams v").at(0).at("rotation");
        for (const auto& [type, extension] : {std::pair{RX_TYPE_MP4, "mp4"}, std::pair{RX_TYPE_MOV, "mov"}}) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees to " + extension);
            const std::string target = TempPath(std::string("rotated.") + extension);
            ConvertWhole(source, type, target);
            const auto rows = Probe(target, "stream_side_data=rotation", "-select_streams v");
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].count("rotation") ? rows[0].at("rotation") : "none", rotation);
            EXPECT_EQ(PictureChecksums(target), PictureChecksums(source));
        }
    }
}

} // namespace
} // namespace Korvel::Testing
