/*
 * Checks how converters of types 3 and 17 split a recording into several containers, refuse
 * codecs, re-encode audio and report failures. Video frames share one small body and differ in
 * width, rate, codec and key flag, so a test can tell from byte counts and Log() which container a
 * frame went to. The recording writer ends a finished container with the three bytes END, which
 * the size checks include. Exception codes gather in one global list.
 */
#include "Convert/ConverterTestSupport.h"

#include <filesystem>

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

// OnException ignores its user pointer and appends here. The list outlives a test, so SetUp has to
// empty it before the next one.
std::vector<int32_t> g_exceptions;

void OnException(int32_t code, void*)
{
    g_exceptions.push_back(code);
}

struct Mp4Fixture : ::testing::Test {
    RecordingWriters writers{{Wrapton::kPackageMp4, Wrapton::kPackageMov}};
    const Bytes body = {0, 0, 0, 1, 0x65, 0x11};
    void SetUp() override { g_exceptions.clear(); }

    int32_t Video(ITransmux& converter, bool key, uint32_t width, uint32_t rate = 25, uint32_t encodeType = 2)
    {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(body, key, encodeType);
        frame.width = width;
        frame.frameRate = rate;
        frame.time = {2024, 1, 2, 3, 4, 5, 0};
        return converter.Transmux(nullptr, nullptr, &frame);
    }
};

TEST_F(Mp4Fixture, MultiModeStartsTheNextFileWhenTheKeyFramesChange)
{
    // The dot in the directory name matters: the file number has to go before the extension of the
    // file name, giving multi.b/rec_1.mp4, and leave the directory as it is.
    const std::string directory = TempPath("multi.b");
    std::filesystem::create_directories(directory);
    const std::string first = directory + "/rec.mp4";
    auto converter = CreateTransmux(3);
    converter->SetMultiMode(1);
    converter->SetConvertRateReset(1);
    ASSERT_EQ(converter->SetParam("mp4_base_time", 1234), 0);
    ASSERT_EQ(converter->SetParam("rx_mp4_timestamp_framerate", 0), 0);
    ASSERT_EQ(converter->Open(first.c_str(), 0), 0);
    EXPECT_EQ(Video(*converter, true, 1280), 0);
    EXPECT_EQ(Video(*converter, false, 1920), 0) << "only key frames start a file";
    EXPECT_EQ(Video(*converter, true, 1280, 30), 0) << "with the rate reset, a new rate alone starts none";
    EXPECT_EQ(Video(*converter, true, 1920), 0);
    EXPECT_EQ(converter->CreateTailer(), 0);
    EXPECT_EQ(converter->GetFileCount(), 2);
    EXPECT_EQ(converter->GetType(), 3u);

    // The first three frames stay in the first file: 3 * 6 bytes of body and 3 of END make 21. The
    // last key frame, with its new width, opens rec_1.mp4.
    EXPECT_EQ(ReadFile(first).size(), 3 * body.size() + 3);
    EXPECT_EQ(ReadFile(directory + "/rec_1.mp4"), (Bytes{0, 0, 0, 1, 0x65, 0x11, 'E', 'N', 'D'}));
    EXPECT_EQ(Log().frames[0].record.time, 1234u) << "the base time dates the first key frame";
    EXPECT_EQ(Log().frames[2].record.time, 0u);
    EXPECT_EQ(Log().frames[3].record.time, 0u) << "once per converter, not per file";
    EXPECT_EQ(Log().extInfo.size(), 2u) << "each writer is told to stamp by frame rate";
}

TEST_F(Mp4Fixture, MultiModeWithoutAPathSendsTheNextContainerToTheCallback)
{
    Received received;
    auto converter = CreateTransmux(17);
    converter->SetMultiMode(1);
    converter->SetCallback(OnPositioned, &received);
    // The cast picks the overload of Open that takes a path; the null path leaves the callback as
    // the only way out.
    ASSERT_EQ(converter->Open(static_cast<const char*>(nullptr), 0), 0);
    EXPECT_EQ(Video(*converter, true, 1280), 0);
    EXPECT_EQ(Video(*converter, true, 1920), 0);
    EXPECT_EQ(converter->GetFileCount(), 2);
    // A number added to an empty path would make the relative name "_1".
    EXPECT_FALSE(FileExists("_1")) << "no file in the working directory";
    // Two bodies and one END: starting the second container closes the first, while the second
    // stays open because CreateTailer is not called.
    EXPECT_EQ(received.bytes.size(), 2 * body.size() + 3);
}

TEST_F(Mp4Fixture, UnsupportedKeyFramesAreRefusedAndReported)
{
    auto converter = CreateTransmux(3);
    converter->SetExceptionProc(OnException, nullptr);
    ASSERT_EQ(converter->Open(TempPath("codecs.mp4").c_str(), 0), 0);
    EXPECT_EQ(Video(*converter, true, 176, 25, 8), kTransmuxRefused);
    EXPECT_EQ(Video(*converter, true, 176, 25, 2), 0);
    EXPECT_EQ(Video(*converter, true, 176, 25, 4), 0);
    // The refusal is reported once, with code 2, and does not stop the converter: the two key
    // frames after it are written, even though their codecs differ from each other.
    EXPECT_EQ(g_exceptions, std::vector<int32_t>{2});
    EXPECT_EQ(Log().frames.size(), 2u);
}

TEST_F(Mp4Fixture, AudioOfEachChannelIsReencodedToAac)
{
    auto converter = CreateTransmux(3);
    ASSERT_EQ(converter->Open(TempPath("audio.mp4").c_str(), 0), 0);
    const Bytes alaw = AlawTone(1);
    FeedAudio(*converter, alaw, kEncodeG711A, 8000, 160, 0);
    FeedAudio(*converter, alaw, kEncodeG711A, 8000, 160, 1);
    Bytes channels[2];
    // Channel 1 is fed after all of channel 0 and its stamps start over, so the order of stamps
    // holds only within a track.
    uint32_t last[2] = {};
    for (const WrittenFrame& written : Log().frames) {
        EXPECT_EQ(written.record.encodeType, kEncodeAac);
        const uint8_t index = written.record.audioTrackIndex;
        EXPECT_GE(written.record.timestamp, last[index]);
        last[index] = written.record.timestamp;
        channels[index].insert(channels[index].end(), written.payload.begin(), written.payload.end());
    }
    // Each channel has an encoder of its own, so both carry the whole tone.
    EXPECT_EQ(channels[0], channels[1]);
    // Two equally broken streams would also compare equal, so the decoded sound must still have
    // the pitch of the source tone.
    EXPECT_NEAR(Pitch(DecodeSound(TempFile("mp4-audio.aac", channels[1])), 8000), 440, 5);
}

TEST_F(Mp4Fixture, AShortWriteAnswersStopAndCallsTheExceptionCallback)
{
    auto converter = CreateTransmux(3);
    converter->SetExceptionProc(OnException, nullptr);
    ASSERT_EQ(converter->Open("/dev/full", 0), 0);
    // 8 MiB is far more than a usual stdio buffer holds, so the failing write happens within this
    // call and not first at the close.
    const Bytes big(8 << 20, 3);
    Sievra::QZ_FRAME_INFO frame = VideoFrame(big, true);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), kTransmuxStop);
    // Compared before CreateTailer, so the list holds just what the frame itself caused.
    EXPECT_EQ(g_exceptions, std::vector<int32_t>{kTransmuxStop});
    EXPECT_EQ(converter->CreateTailer(), kTransmuxStop);
}

} // namespace
} // namespace Korvel::Remuxo
