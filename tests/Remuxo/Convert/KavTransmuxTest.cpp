/*
 * Drives converters of types 11, 12 and 32 with made-up video frames and A-law audio, and checks
 * what reaches the writer and the caller. Options go in through SetParam and frames through
 * Transmux; the recording writer notes headers and frame records in the shared Log(), which the
 * tests read back. Counts and back() refer to the whole log, so a test relies on the log being
 * empty when it starts.
 */
#include "Convert/ConverterTestSupport.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

struct KavFixture : ::testing::Test {
    RecordingWriters writers{{Wrapton::kPackageKav, Wrapton::kPackageQbav, Wrapton::kPackageZrav}};
    // The context hands out this member's address as callback data. Converters are locals of the
    // tests, so they are destroyed before it.
    Received received;
    CTransmuxContext context;
    const Bytes body = {0, 0, 0, 1, 0x65, 0x88};

    std::unique_ptr<ITransmux> Make(int32_t type)
    {
        auto converter = CreateTransmux(type);
        context.frameCallback = OnFrame;
        context.user = &received;
        EXPECT_EQ(converter->Open(context, kOpenContextCallbacks), 0);
        return converter;
    }
    // Reads the time from the newest log entry, which belongs to this frame only because the
    // converter writes it during the call.
    uint32_t TimeOf(ITransmux& converter, uint32_t timestamp, uint32_t rate = 25, bool key = false)
    {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(body, key);
        frame.timestamp = timestamp;
        frame.frameRate = rate;
        EXPECT_EQ(converter.Transmux(nullptr, nullptr, &frame), 0);
        return Log().frames.back().record.time;
    }
};

TEST_F(KavFixture, ExternalTimeFollowsTheStampsOrCountsFrames)
{
    auto converter = Make(12);
    converter->SetParam("use_extern_time", 1);
    converter->SetParam("extern_time_base_time", 1000);
    // The first stamp after the base is set stands for the base itself. 45500 lies 5500 ms later
    // and only whole seconds count: 1000 + 5 = 1005.
    EXPECT_EQ(TimeOf(*converter, 40000), 1000u);
    EXPECT_EQ(TimeOf(*converter, 45500), 1005u);

    // Setting the base again starts afresh from 1000. With the stamps at 0, the frame count over
    // the rate gives the seconds: the 25th frame, times[24], adds 25 / 25 = 1, and the 50th adds
    // 2.
    converter->SetParam("extern_time_base_time", 1000);
    std::vector<uint32_t> times;
    for (int i = 0; i < 50; ++i)
        times.push_back(TimeOf(*converter, 0));
    EXPECT_EQ(times[0], 1000u);
    EXPECT_EQ(times[23], 1000u);
    EXPECT_EQ(times[24], 1001u) << "the counter starts at 1";
    EXPECT_EQ(times[48], 1001u);
    EXPECT_EQ(times[49], 1002u);
}

TEST_F(KavFixture, HeaderOptionsCountBeforeTheFirstFrameOnly)
{
    auto converter = Make(12);
    converter->SetParam("sync_time_scale", 90);
    converter->SetParam("kav_bosch_osd_len", 12);
    TimeOf(*converter, 40);
    converter->SetParam("sync_time_scale", 1000);
    TimeOf(*converter, 80);
    ASSERT_EQ(Log().headers.size(), 1u);
    EXPECT_EQ(Log().headers[0].timeScale, 90u);
    EXPECT_EQ(Log().headers[0].osdFlag, 1);
    EXPECT_EQ(Log().headers[0].osdLength, 12);
}

TEST_F(KavFixture, FisheyeValuesReachOnlyKeyFramesOnceTheModeIsSet)
{
    auto converter = Make(12);
    converter->SetParam("fisheye_radius", 300);
    TimeOf(*converter, 40, 25, true);
    EXPECT_EQ(Log().frames.back().record.fisheyeRadius, 0) << "no mode yet";
    // The radius set before the mode is kept, so it need not be set again for the key frame below.
    converter->SetParam("fisheye_correct_mode", 2);
    TimeOf(*converter, 80, 25, false);
    EXPECT_EQ(Log().frames.back().record.fisheyeRadius, 0) << "not a key frame";
    TimeOf(*converter, 120, 25, true);
    EXPECT_EQ(Log().frames.back().record.fisheyeRadius, 300);
    EXPECT_EQ(Log().frames.back().record.fisheyeCorrectMode, 2);
}

TEST_F(KavFixture, VariantStreamsWriteThroughTheirWriterToTheSameCallbacks)
{
    auto converter = Make(32);
    TimeOf(*converter, 40);
    EXPECT_EQ(Log().packageTypes, std::vector<uint32_t>{Wrapton::kPackageQbav});
    ASSERT_EQ(received.descriptions.size(), 1u);
    EXPECT_EQ(received.bytes, body);
}

TEST_F(KavFixture, AudioIsReencodedOnlyWhenTheAskedCodecDiffers)
{
    auto converter = Make(12);
    converter->SetParam("Set_Audio_Encode", 14);
    const Bytes alaw = AlawTone(1);
    FeedAudio(*converter, alaw, kEncodeG711A, 8000, 160);
    // FeedAudio leaves out a remainder shorter than a step, so the expected bytes are cut to whole
    // steps of 160 too.
    EXPECT_EQ(WrittenPayloads(2), Bytes(alaw.begin(), alaw.begin() + long(alaw.size() / 160 * 160)));

    // Without this, the A-law frames passed through above would fail the codec check below.
    Log().frames.clear();
    converter->SetParam("Set_Audio_Encode", 26);
    FeedAudio(*converter, alaw, kEncodeG711A, 8000, 160);
    ASSERT_FALSE(Log().frames.empty());
    for (const WrittenFrame& written : Log().frames)
        EXPECT_EQ(written.record.encodeType, kEncodeAac);
    const std::string path = TempFile("kav-audio.aac", WrittenPayloads(2));
    EXPECT_EQ(Probe(path, "stream=codec_name").at(0).at("codec_name"), "aac");
}

TEST_F(KavFixture, AFileTargetOnAFullDeviceAnswersStop)
{
    auto converter = CreateTransmux(11);
    // /dev/full can be opened but fails writes with "no space left", so the open succeeds and the
    // error shows up with the frame.
    ASSERT_EQ(converter->Open("/dev/full", 0), 0);
    const Bytes big(8 << 20, 3);
    Sievra::QZ_FRAME_INFO frame = VideoFrame(big, true);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), kTransmuxStop);
    EXPECT_EQ(converter->CreateTailer(), kTransmuxStop);
}

} // namespace
} // namespace Korvel::Remuxo
