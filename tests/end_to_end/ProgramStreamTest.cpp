// Program streams as cameras send them, converted as files and as pushed streams.
#include "Remuxo/Remuxo.h"
#include "TableConvert.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

namespace Korvel::Testing {
namespace {

constexpr int32_t kSourcePs = 7;

Bytes PushedToMp4(ByteView stream, size_t blockSize)
{
    PlacedOutput out;
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(kSourcePs, RX_TYPE_MP4, PlacedOutput::Place, nullptr, &out, &handle), RX_OK);
    for (const Bytes& block : Pieces(stream, blockSize))
        EXPECT_EQ(RX_InputData(handle, block.data(), int32_t(block.size())), RX_OK);
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    return std::move(out.bytes);
}

// Packs of 2 KiB cut pictures of 640x480 anywhere, also between a start code and the unit it begins.
TEST(ProgramStream, FfmpegStreamWithAMapGivesEverySourcePictureToMp4)
{
    const std::string vob = MakeMedia("vob", PatternInput(4.8, "640x480") + ToneInput(4.8, 44100) +
                                                 "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a mp2 -f vob");
    const std::vector<std::string> pictures = PictureChecksums(vob);
    ASSERT_EQ(pictures.size(), 120u);
    const std::string source = TempFile("mapped640.ps", WithStreamMap(ReadFile(vob)));
    const std::variant<Bytes, std::string> file = ConvertFile(source, RX_TYPE_MP4);
    ASSERT_TRUE(std::holds_alternative<Bytes>(file)) << std::get<std::string>(file);
    EXPECT_EQ(PictureChecksums(TempFile("mapped640_file.mp4", std::get<Bytes>(file))), pictures);
    for (size_t blockSize : {size_t(1000), size_t(65536)}) {
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(PictureChecksums(TempFile("mapped640_pushed.mp4", PushedToMp4(ReadFile(source), blockSize))),
                  pictures);
    }
}

} // namespace
} // namespace Korvel::Testing
