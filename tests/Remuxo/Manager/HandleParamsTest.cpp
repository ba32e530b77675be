// The keys of a handle reach the part that the converter's type names, under the names that part knows.
#include "Convert/ConverterTestSupport.h"
#include "TransmuxManager.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

struct Packets {
    std::vector<Bytes> all;
};

void KeepPacket(const uint8_t* data, uint32_t length, void* user)
{
    static_cast<Packets*>(user)->all.emplace_back(data, data + length);
}

TEST(HandleParams, KavKeysAreTranslatedForTheKavConverterAndGoNowhereForThePacketTarget)
{
    const RecordingWriters writers{Wrapton::kPackageKav};
    CTransmuxManager& manager = CTransmuxManager::instance();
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

    // The flat opens refuse the packet target, which they cannot deliver; the manager's callback open takes it.
    ASSERT_EQ(manager.OpenStreamEx(22, RX_TYPE_KAV_PACKET, OnPositioned, &received, &handle, 0), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_kav_fisheye_radius", 300), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
}

TEST(HandleParams, EachKeyGoesToItsTargetOnly)
{
    CTransmuxManager& manager = CTransmuxManager::instance();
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
    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_RAW, OnData, OnFrame, &received, &handle), RX_OK);
    EXPECT_EQ(manager.SetParam(handle, "package_rtp_ssrc", 1), RX_PARSER_FAILED);
    EXPECT_EQ(manager.GetParam(handle, "package_rtp_ssrc", &value), RX_PARSER_FAILED);
    EXPECT_EQ(manager.SetExtInfo(handle, "package_kav_json_custom_data", "{}", 2), RX_NOT_SUPPORTED);
    EXPECT_EQ(manager.Close(handle), RX_OK);
}

// Every KAV key of the handle, under its caller's name, reaches what the KAV converter writes: the header options,
// the frames' clock and the fisheye record of key frames.
TEST(HandleParams, EveryKavKeyReachesTheKavConverterUnderItsOwnName)
{
    using Keys = std::vector<std::pair<const char*, int64_t>>;
    using Read = uint32_t (*)(const WriterLog&);
    const struct {
        Keys keys;
        Read read;
        uint32_t expected;
    } rows[] = {
        {{{"package_kav_use_system_time", 1}}, [](const WriterLog& l) { return l.headers.at(0).useSystemTime; }, 1},
        {{{"package_kav_sync_time_scale", 90}}, [](const WriterLog& l) { return l.headers.at(0).timeScale; }, 90},
        {{{"package_kav_bosch_osd_len", 12}},
         [](const WriterLog& l) { return l.headers.at(0).osdFlag * 1000u + l.headers.at(0).osdLength; },
         1012},
        {{{"package_kav_exheaderdata_checkType", 2}},
         [](const WriterLog& l) { return uint32_t(l.headers.at(0).checkType); },
         2},
        {{{"package_kav_unable_ext_header_data_check", 1}},
         [](const WriterLog& l) { return uint32_t(l.headers.at(0).noCheck); },
         1},
        {{{"package_kav_use_extern_time", 1}, {"package_kav_extern_time_base_time", 5000}},
         [](const WriterLog& l) { return l.frames.at(0).record.time; },
         5000},
        {{{"package_kav_fisheye_correct_mode", 1}, {"package_kav_fisheye_install_style", 3}},
         [](const WriterLog& l) { return uint32_t(l.frames.at(0).record.fisheyeInstallStyle); },
         3},
        {{{"package_kav_fisheye_correct_mode", 1}, {"package_kav_fisheye_correct_mode_circleX", 640}},
         [](const WriterLog& l) { return uint32_t(l.frames.at(0).record.fisheyeCircleX); },
         640},
        {{{"package_kav_fisheye_correct_mode", 1}, {"package_kav_fisheye_correct_mode_circleY", 480}},
         [](const WriterLog& l) { return uint32_t(l.frames.at(0).record.fisheyeCircleY); },
         480},
    };
    const Bytes stream = VideoClip(VideoCodec::H264, 0.2).Whole();
    CTransmuxManager& manager = CTransmuxManager::instance();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys.back().first);
        for (const bool set : {false, true}) {
            const RecordingWriters writers{Wrapton::kPackageKav};
            Received received;
            int64_t handle = 0;
            ASSERT_EQ(manager.OpenProc(22, RX_TYPE_KAV_STREAM, OnPositioned, nullptr, &received, &handle, 0), RX_OK);
            for (const auto& [key, value] : row.keys) {
                if (set) {
                    EXPECT_EQ(manager.SetParam(handle, key, value), RX_OK);
                }
            }
            EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
            EXPECT_EQ(manager.EndInput(handle), RX_OK);
            EXPECT_EQ(manager.Close(handle), RX_OK);
            ASSERT_FALSE(Log().frames.empty());
            if (set) {
                EXPECT_EQ(row.read(Log()), row.expected);
            } else {
                EXPECT_NE(row.read(Log()), row.expected) << "the value is not the default";
            }
        }
    }
}

// Each RTP key names a field of its own: all set at once to different values, each reads back its own, and the
// packets carry those of the video header.
TEST(HandleParams, EveryRtpKeyNamesItsOwnFieldAndTheByteKeysReadBackWhole)
{
    const std::pair<const char*, int64_t> keys[] = {
        {"package_rtp_payload_type", 98},        {"package_rtp_sequence_number", 4321},
        {"package_rtp_ssrc", 0x12345678},        {"package_rtp_timestamp", 900000},
        {"package_rtp_max_packet_length", 600},  {"package_rtp_audio_sample", 16000},
        {"package_rtp_audio_payload_type", 97},  {"package_rtp_audio_sequence_number", 777},
        {"package_rtp_audio_timestamp", 123456}, {"package_rtp_audio_ssrc", 0x0BADCAFE},
    };
    CTransmuxManager& manager = CTransmuxManager::instance();
    Packets packets;
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenStream(22, RX_TYPE_RTP, KeepPacket, nullptr, &packets, &handle), RX_OK);
    for (const auto& [key, value] : keys)
        ASSERT_EQ(manager.SetParam(handle, key, value), RX_OK) << key;
    for (const auto& [key, value] : keys) {
        int64_t read = -1;
        EXPECT_EQ(manager.GetParam(handle, key, &read), RX_OK) << key;
        EXPECT_EQ(read, value) << key;
    }

    // The byte keys: the custom data and the header extension read back whole, and a buffer one byte short gets
    // none; the custom data goes in front of every video packet. (The writer gives the audio custom data to no
    // reader.)
    const Bytes custom = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes extension = {0xBE, 0xDE, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40};
    const Bytes audioCustom = {9, 8, 7, 6};
    ASSERT_EQ(manager.SetExtInfo(handle, "package_rtp_custom_data", custom.data(), uint32_t(custom.size())), RX_OK);
    ASSERT_EQ(manager.SetExtInfo(handle, "package_rtp_extension_data", extension.data(), uint32_t(extension.size())),
              RX_OK);
    ASSERT_EQ(
        manager.SetExtInfo(handle, "package_rtp_audio_custom_data", audioCustom.data(), uint32_t(audioCustom.size())),
        RX_OK);
    {
        const Bytes longest(127, 0x5A);
        Bytes buffer(300, 0);
        uint32_t length = uint32_t(buffer.size());
        ASSERT_EQ(manager.SetExtInfo(handle, "package_rtp_custom_data", longest.data(), 127), RX_OK);
        EXPECT_EQ(manager.GetExtInfo(handle, "package_rtp_custom_data", buffer.data(), &length), RX_OK);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), longest);
        ASSERT_EQ(manager.SetExtInfo(handle, "package_rtp_custom_data", custom.data(), uint32_t(custom.size())), RX_OK);
    }
    // The writer carries 127 bytes in front of a video packet and 4 in front of an audio one: longer custom data
    // is refused whole, not cut to its length's low byte, and what was set stays.
    for (const auto& [key, length] :
         {std::pair{"package_rtp_custom_data", 128u}, std::pair{"package_rtp_custom_data", 255u},
          std::pair{"package_rtp_custom_data", 256u}, std::pair{"package_rtp_custom_data", 300u},
          std::pair{"package_rtp_audio_custom_data", 5u}, std::pair{"package_rtp_audio_custom_data", 256u}}) {
        const Bytes tooLong(length, 0xEE);
        EXPECT_EQ(manager.SetExtInfo(handle, key, tooLong.data(), length), RX_PARSER_FAILED) << key << " " << length;
    }
    for (const auto& [key, bytes] :
         {std::pair{"package_rtp_custom_data", &custom}, std::pair{"package_rtp_extension_data", &extension}}) {
        Bytes buffer(64, 0);
        uint32_t length = uint32_t(buffer.size());
        EXPECT_EQ(manager.GetExtInfo(handle, key, buffer.data(), &length), RX_OK) << key;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), *bytes) << key;
        length = uint32_t(bytes->size() - 1);
        EXPECT_EQ(manager.GetExtInfo(handle, key, buffer.data(), &length), RX_OK) << key;
        EXPECT_EQ(length, 0u) << key;
    }

    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    EXPECT_EQ(manager.InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(manager.EndInput(handle), RX_OK);
    EXPECT_EQ(manager.Close(handle), RX_OK);
    ASSERT_GT(packets.all.size(), 1u);
    // Each packet: the custom data, its 16-bit length as on a stream connection, then the RTP packet.
    for (const Bytes& framed : packets.all) {
        ASSERT_GT(framed.size(), 10u + 24u);
        EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 8), custom);
        EXPECT_EQ(size_t(framed[8] << 8 | framed[9]), framed.size() - 10);
        EXPECT_LE(framed.size() - 10, 600u) << "the maximum packet length";
        const uint8_t* packet = framed.data() + 10;
        EXPECT_EQ(packet[1] & 0x7F, 98);
        EXPECT_EQ(LoadU32BE(packet + 8), 0x12345678u);
        EXPECT_NE(packet[0] & 0x10, 0) << "the header extension is flagged";
        // The extension's own header: profile 0 and its length in 32-bit words.
        EXPECT_EQ(Bytes(packet + 12, packet + 16), (Bytes{0, 0, 0, 2}));
        EXPECT_EQ(Bytes(packet + 16, packet + 24), extension);
    }
    const uint8_t* first = packets.all[0].data() + 10;
    EXPECT_EQ(first[2] << 8 | first[3], 4322) << "the number set is the last one used";
    EXPECT_EQ(LoadU32BE(first + 4), 900000u);
}

void ExpectParserRtpKeys(int32_t target)
{
    const std::pair<const char*, int64_t> keys[] = {
        {"parser_rtp_payload_type", 96},      {"parser_rtp_encode_type", 12},
        {"parser_rtp_audio_channels", 2},     {"parser_rtp_audio_sample_rate", 16000},
        {"parser_rtp_channel_count", 3},      {"parser_rtp_channel_id", 1},
        {"parser_rtp_discard_flag", 1},       {"parser_rtp_audio_payload_type", 97},
        {"parser_rtp_audio_encode_type", 26}, {"parser_rtp_deinter_lace", 5},
    };
    CTransmuxManager& manager = CTransmuxManager::instance();
    Received received;
    int64_t handle = 0;
    ASSERT_EQ(manager.OpenStream(Sievra::QZ_STREAM_RTP, target, OnData, nullptr, &received, &handle), RX_OK);
    for (const auto& [key, value] : keys)
        ASSERT_EQ(manager.SetParam(handle, key, value), RX_OK) << key;
    ASSERT_EQ(manager.SetParam(handle, "parser_rtp_frame_rate", 30), RX_OK);
    for (const auto& [key, value] : keys) {
        int64_t read = -1;
        EXPECT_EQ(manager.GetParam(handle, key, &read), RX_OK) << key;
        EXPECT_EQ(read, value) << key;
    }
    int64_t rate = -1;
    EXPECT_EQ(manager.GetParam(handle, "parser_rtp_frame_rate", &rate), RX_OK);
    EXPECT_EQ(rate, -1) << "the write key reads nothing";
    EXPECT_EQ(manager.GetParam(handle, "parser_rtp_framerate", &rate), RX_OK);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(manager.Close(handle), RX_OK);
}

// The parser's RTP keys of an RTP source: each names a field of its own, whatever the target, and the frame rate
// reads back under the name the readers use.
TEST(HandleParams, EveryParserRtpKeyOfAnRtpSourceNamesItsOwnField)
{
    for (const int32_t target : {int32_t(RX_TYPE_KAV_STREAM), int32_t(RX_TYPE_TS), int32_t(RX_TYPE_PS)}) {
        SCOPED_TRACE(target);
        ExpectParserRtpKeys(target);
    }
}

} // namespace
} // namespace Korvel::Remuxo
