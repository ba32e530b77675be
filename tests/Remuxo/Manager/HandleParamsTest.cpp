// The keys of a handle reach the part that the converter's type names, under the names that part knows.
#include "Convert/ConverterTestSupport.h"
#include "TransmuxManager.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

TEST(HandleParams, KavKeysAreTranslatedForTheKavConverterAndGoNowhereForThePacketTarget)
{
    const RecordingWriters writers{{Wrapton::kPackageKav}};
    CTransmuxManager& manager = CTransmuxManager::Instance();
    Received received;
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenProc(22, RX_TYPE_KAV_STREAM, OnPositioned, nullptr, &received, &handle, 0), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_kav_fisheye_correct_mode", 2), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_kav_fisheye_radius", 300), RX_OK);
    const Bytes stream = VideoClip(VideoCodec::H264, 0.4).Whole();
    EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    ASSERT_FALSE(Log().frames.empty());
    const Wrapton::WTFrameInfo key = Log().frames.front().record;
    EXPECT_EQ(uint32_t{key.fisheyeRadius}, 300u);
    EXPECT_EQ(uint32_t{key.fisheyeCorrectMode}, 2u);

    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_KAV_PACKET, OnData, nullptr, &received, &handle), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_kav_fisheye_radius", 300), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
}

TEST(HandleParams, EachKeyGoesToItsTargetOnly)
{
    CTransmuxManager& manager = CTransmuxManager::Instance();
    Received received;
    int64_t handle = 0;
    // The MP2 audio switch is refused by FLV targets and taken by the others.
    for (const auto& [type, expected] :
         {std::pair{RX_TYPE_FLV_STREAM, RX_NOT_SUPPORTED}, std::pair{RX_TYPE_PS, RX_OK}}) {
        ASSERT_EQ(manager.OpenStream(22, type, OnData, nullptr, &received, &handle), RX_OK);
        EXPECT_EQ(manager.SetParam(handle, "audio_encode_mp2", 1), expected) << type;
        EXPECT_EQ(manager.Close(handle), RX_OK);
    }

    // The RTP flag is written under one name and read under another.
    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_RTP, OnData, nullptr, &received, &handle), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_rtp_all_output_flag", 1), RX_OK);
    int64_t value = -7;
    EXPECT_EQ(manager.GetParam(handle, "package_rtp_all_output_flag", &value), RX_OK);
    EXPECT_EQ(value, -7) << "the write key reads nothing";
    EXPECT_EQ(manager.GetParam(handle, "packet_rtp_all_output_flag", &value), RX_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(manager.GetParam(handle, "package_ts_timestamp_base", &value), RX_OK);
    EXPECT_EQ(value, 1) << "a TS key answers only a TS target";
    EXPECT_EQ(manager.Close(handle), RX_OK);

    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_TS, OnData, nullptr, &received, &handle), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_ts_timestamp_base", 90000), RX_OK);
    EXPECT_EQ(manager.GetParam(handle, "package_ts_timestamp_base", &value), RX_OK);
    EXPECT_EQ(value, 90000);
    EXPECT_EQ(manager.Close(handle), RX_OK);

    // Without a converter there is nothing to set.
    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_RAW, OnData, nullptr, &received, &handle), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_rtp_ssrc", 1), RX_PARSER_FAILED);
    EXPECT_EQ(manager.GetParam(handle, "package_rtp_ssrc", &value), RX_PARSER_FAILED);
    EXPECT_EQ(manager.SetExtInfo(handle, "package_kav_json_custom_data", "{}", 2), RX_NOT_SUPPORTED);
    EXPECT_EQ(manager.Close(handle), RX_OK);
}

} // namespace
} // namespace Korvel::Remuxo
