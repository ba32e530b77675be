/*
 * Feeds streams to the library's raw target in blocks of chosen sizes and checks the frames that
 * come back through a callback. RawFrames runs one handle from opening to closing while KeepFrame
 * gathers the frames in its vector, which the test compares with the clip they were cut from. A
 * second test pins the results for bad handles and missing arguments.
 */
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

extern "C" const char* VersionFromC(void);

namespace Korvel::Testing {
namespace {

struct Frame {
    Bytes data;
    RX_FRAME_INFO info;
};

void KeepFrame(const RX_FRAME_INFO* info, const uint8_t* data, uint32_t length, void* user)
{
    // Copies both the bytes and the info, so a kept frame does not depend on the callback's
    // pointers after it returns.
    static_cast<std::vector<Frame>*>(user)->push_back({Bytes(data, data + length), *info});
}

std::vector<Frame> RawFrames(int32_t sourceType, ByteView stream, size_t blockSize)
{
    // Its address goes to the library as the user pointer, so it must stay in place until RX_Close
    // below.
    std::vector<Frame> frames;
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(sourceType, RX_TYPE_RAW, nullptr, KeepFrame, &frames, &handle), RX_OK);
    for (const Bytes& block : Pieces(stream, blockSize)) {
        // While the type is still being detected the parser keeps the bytes and answers 4.
        const int32_t result = RX_InputData(handle, block.data(), int32_t(block.size()));
        EXPECT_TRUE(result == RX_OK || (sourceType == 0 && result == RX_PARSER_FAILED)) << result;
    }
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    return frames;
}

TEST(RawFrames, H264ComesOutFrameByFrameAsFfprobeCutsItAtAnyBlockSize)
{
    const Clip clip = VideoClip(VideoCodec::H264, 2);
    const Bytes stream = clip.Whole();
    for (int32_t sourceType : {0, 22}) {
        // One-byte blocks split anything longer than a byte across calls; the last size hands over
        // the whole stream in one call.
        for (size_t blockSize : {size_t(1), size_t(3), size_t(4096), stream.size()}) {
            const std::vector<Frame> frames = RawFrames(sourceType, stream, blockSize);
            ASSERT_EQ(frames.size(), clip.frames.size()) << "source " << sourceType << ", blocks of " << blockSize;
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].data, clip.frames[i].data) << "frame " << i;
                // A subType of 0 must mark the key frames and no others.
                EXPECT_EQ(frames[i].info.subType == 0, clip.frames[i].key) << "frame " << i;
                EXPECT_EQ(uint32_t{frames[i].info.widthOrChannels}, kClipWidth);
                EXPECT_EQ(uint32_t{frames[i].info.heightOrSampleRate}, kClipHeight);
                EXPECT_EQ(uint32_t{frames[i].info.valid}, 1u);
            }
        }
    }
}

TEST(RawFrames, HandlesAreCheckedBeforeUse)
{
    EXPECT_EQ(RX_InputData(0, nullptr, 0), RX_NULL_ARGUMENT);
    // The data is null here too, yet the unknown handle is what gets reported.
    EXPECT_EQ(RX_InputData(5000, nullptr, 0), RX_NO_HANDLE);
    EXPECT_EQ(RX_Close(0), RX_NULL_ARGUMENT);
    // Closing a handle that this test never opened still answers RX_OK, unlike closing 0.
    EXPECT_EQ(RX_Close(4095), RX_OK);
    EXPECT_EQ(RX_SetParam(1, nullptr, 0), RX_NULL_ARGUMENT);
    int64_t handle = 0;
    EXPECT_EQ(RX_Open(RX_TYPE_MP4, nullptr, nullptr, &handle), RX_NOT_SUPPORTED);
    EXPECT_EQ(RX_OpenFile(RX_TYPE_RAW, "x", 2, &handle), RX_NULL_ARGUMENT);
    EXPECT_EQ(RX_OpenProc(0, RX_TYPE_RAW, nullptr, nullptr, nullptr, &handle), RX_NOT_SUPPORTED);
    EXPECT_STREQ(VersionFromC(), "rx_1.3.31.54927.qz_1.3.44.54920.wt_1.3.33.54924");
}

} // namespace
} // namespace Korvel::Testing
