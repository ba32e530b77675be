/*
 * Pushes a generated H.264 clip through the manager's handle calls, from open through input and
 * end of input to close, and judges what comes out at a file, a positioned callback or a packet
 * callback. Except in the RTP test, recording writers take the place of the package writers: they
 * note their calls in the shared Log and put out the bytes of the frames and then END, so the
 * expected output can be built from the clip alone. The Log outlives a conversion, so a test that
 * counts its entries clears it before each open.
 */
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
    CTransmuxManager& manager = CTransmuxManager::instance();
    for (int32_t type : {0, 1, 3, 6, 13, 7, 11}) {
        SCOPED_TRACE(type);
        // Without this reset the second type would find the first type's frames in the Log as
        // well, and the count below would fail.
        Log() = {};
        const std::string path = TempPath("through.out");
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenStreamToFile(22, type, path.c_str(), &handle, 0), RX_OK);
        const Bytes stream = clip.Whole();
        EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
        EXPECT_EQ(manager.EndInput(handle), RX_OK);
        EXPECT_EQ(manager.Close(handle), RX_OK);
        // An ASSERT, because the next line reads frames[0].
        ASSERT_EQ(Log().frames.size(), clip.frames.size());
        EXPECT_EQ(Log().frames[0].record.subType, 0u) << "a key frame first";
        Bytes expected = pictures;
        expected.insert(expected.end(), {'E', 'N', 'D'});
        EXPECT_EQ(ReadFile(path), expected);
    }
}

// The same run as the file test, with the output taken by callback. Target type 7 and the ASF
// writer are both left out here.
TEST(ThroughManager, H264ReachesThePositionedCallbackOfEachTarget)
{
    const RecordingWriters writers{{Wrapton::kPackageTs, Wrapton::kPackagePs, Wrapton::kPackageMp4,
                                    Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageKav}};
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    Bytes expected;
    for (const ClipFrame& frame : clip.frames)
        expected.insert(expected.end(), frame.data.begin(), frame.data.end());
    expected.insert(expected.end(), {'E', 'N', 'D'});
    CTransmuxManager& manager = CTransmuxManager::instance();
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
        // Only a lower bound, while the bytes are compared exactly: the recorded header calls add
        // nothing to the output.
        EXPECT_GE(Log().headerCalls, 1);
        EXPECT_EQ(received.bytes, expected);
    }
}

struct Packets {
    std::vector<Bytes> all;
};

// Copies each packet into an entry of its own, so the packet borders survive and the bytes can be
// read after Close. The user pointer must be a Packets.
void KeepPacket(const uint8_t* data, uint32_t length, void* user)
{
    static_cast<Packets*>(user)->all.emplace_back(data, data + length);
}

TEST(ThroughManager, RtpPacketsCarryTheParametersSetThroughTheKeys)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    CTransmuxManager& manager = CTransmuxManager::instance();
    Packets packets;
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenStream(22, 2, KeepPacket, nullptr, &packets, &handle), RX_OK);
    // Set between open and the first input, so that the first packet already carries both values.
    ASSERT_EQ(manager.SetParam(handle, "package_rtp_ssrc", 0x12345678), RX_OK);
    ASSERT_EQ(manager.SetParam(handle, "package_rtp_payload_type", 96), RX_OK);
    int64_t ssrc = 0;
    ASSERT_EQ(manager.GetParam(handle, "package_rtp_ssrc", &ssrc), RX_OK);
    EXPECT_EQ(ssrc, 0x12345678);
    EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    ASSERT_FALSE(packets.all.empty());
    // Each packet comes with its 16-bit length in front, as on a stream connection.
    for (const Bytes& framed : packets.all) {
        // Two length bytes and the 12 bytes of the fixed RTP header; this also keeps the reads
        // below in range.
        ASSERT_GE(framed.size(), 14u);
        // The length is big-endian and does not count itself: 05 78 means 1400, in an entry of
        // 1402 bytes.
        EXPECT_EQ(size_t(framed[0] << 8 | framed[1]), framed.size() - 2);
        const Bytes packet(framed.begin() + 2, framed.end());
        EXPECT_EQ(packet[0] >> 6, 2) << "RTP version 2";
        // The mask drops the marker bit: E0 and 60 both give 96.
        EXPECT_EQ(packet[1] & 0x7F, 96);
        EXPECT_EQ(Bytes(packet.begin() + 8, packet.begin() + 12), (Bytes{0x12, 0x34, 0x56, 0x78}));
    }
}

TEST(ThroughManager, EveryFileTargetOnAFullDeviceAnswersStop)
{
    const RecordingWriters writers{{Wrapton::kPackageTs, Wrapton::kPackagePs, Wrapton::kPackageMp4,
                                    Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageAsfFile,
                                    Wrapton::kPackageKav}};
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    CTransmuxManager& manager = CTransmuxManager::instance();
    for (int32_t type : {0, 1, 3, 6, 13, 7, 11}) {
        SCOPED_TRACE(type);
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenStreamToFile(22, type, "/dev/full", &handle, 0), RX_OK);
        const int32_t input = manager.InputData(handle, stream.data(), int32_t(stream.size()));
        const int32_t end = manager.EndInput(handle);
        // Output may be buffered, so the failed write can show up at the input or only at its end;
        // either answer counts.
        EXPECT_TRUE(input == RX_STOPPED || end == RX_STOPPED) << input << " " << end;
        manager.Close(handle);
    }
}

} // namespace
} // namespace Korvel::Remuxo
