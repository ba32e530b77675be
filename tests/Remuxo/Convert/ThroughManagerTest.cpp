#include "Convert/ConverterTestSupport.h"
#include "TransmuxManager.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

/// H.264 from ffmpeg through the manager into a file target of each family; the writer's output is the pictures'
/// bytes, so the file holds the stream as ffprobe cuts it, and then the tail.
TEST(ThroughManager, H264ReachesEachFileTargetFrameByFrame)
{
    const RecordingWriters writers{{Wrapton::kPackageTs, Wrapton::kPackagePs, Wrapton::kPackageMp4,
                                    Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageAsfFile,
                                    Wrapton::kPackageKav}};
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    Bytes pictures;
    for (const ClipFrame& frame : clip.frames)
        pictures.insert(pictures.end(), frame.data.begin(), frame.data.end());
    CTransmuxManager& manager = CTransmuxManager::Instance();
    for (int32_t type : {0, 1, 3, 6, 13, 7, 11}) {
        SCOPED_TRACE(type);
        Log() = {};
        const std::string path = TempPath("through.out");
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenStreamToFile(22, type, path.c_str(), &handle, 0), RX_OK);
        const Bytes stream = clip.Whole();
        EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
        EXPECT_EQ(manager.EndInput(handle), RX_OK);
        EXPECT_EQ(manager.Close(handle), RX_OK);
        ASSERT_EQ(Log().frames.size(), clip.frames.size());
        EXPECT_EQ(Log().frames[0].record.subType, 0u) << "a key frame first";
        Bytes expected = pictures;
        expected.insert(expected.end(), {'E', 'N', 'D'});
        EXPECT_EQ(ReadFile(path), expected);
    }
}

TEST(ThroughManager, H264ReachesThePositionedCallbackOfEachTarget)
{
    const RecordingWriters writers{{Wrapton::kPackageTs, Wrapton::kPackagePs, Wrapton::kPackageMp4,
                                    Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageKav}};
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    Bytes expected;
    for (const ClipFrame& frame : clip.frames)
        expected.insert(expected.end(), frame.data.begin(), frame.data.end());
    expected.insert(expected.end(), {'E', 'N', 'D'});
    CTransmuxManager& manager = CTransmuxManager::Instance();
    for (int32_t type : {0, 1, 3, 6, 13, 11}) {
        SCOPED_TRACE(type);
        Log() = {};
        Received received;
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenStreamEx(22, type, OnPositioned, &received, &handle, 0), RX_OK);
        const Bytes stream = clip.Whole();
        EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
        EXPECT_EQ(manager.EndInput(handle), RX_OK);
        EXPECT_EQ(manager.Close(handle), RX_OK);
        EXPECT_GE(Log().headerCalls, 1);
        EXPECT_EQ(received.bytes, expected);
    }
}

TEST(ThroughManager, EveryFileTargetOnAFullDeviceAnswersStop)
{
    const RecordingWriters writers{{Wrapton::kPackageTs, Wrapton::kPackagePs, Wrapton::kPackageMp4,
                                    Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageAsfFile,
                                    Wrapton::kPackageKav}};
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    CTransmuxManager& manager = CTransmuxManager::Instance();
    for (int32_t type : {0, 1, 3, 6, 13, 7, 11}) {
        SCOPED_TRACE(type);
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenStreamToFile(22, type, "/dev/full", &handle, 0), RX_OK);
        const int32_t input = manager.InputData(handle, stream.data(), int32_t(stream.size()));
        const int32_t end = manager.EndInput(handle);
        EXPECT_TRUE(input == RX_STOPPED || end == RX_STOPPED) << input << " " << end;
        manager.Close(handle);
    }
}

} // namespace
} // namespace Korvel::Remuxo
