/*
 * Checks what the program stream converters pass to their writers: dates, gap marks, and audio
 * that is passed through, re-encoded or refused depending on the variant. Make opens a converter
 * on a context whose data callback collects the output bytes, while the recording writer notes the
 * records in Log(). Audio tests write the logged payloads to a file and probe or decode it, so
 * they judge the sound and not only the codec number in the record.
 */
#include "Convert/ConverterTestSupport.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

struct PsFixture : ::testing::Test {
    RecordingWriters writers{{Wrapton::kPackagePs, Wrapton::kPackageVindoPs, Wrapton::kPackageTamorPs}};
    Received received;
    CTransmuxContext context;

    // The context keeps pointing at the fixture's own Received, so the converter returned must not
    // outlive the fixture.
    std::unique_ptr<ITransmux> Make(int32_t type)
    {
        auto converter = CreateTransmux(type);
        context.dataCallback = OnData;
        context.user = &received;
        EXPECT_EQ(converter->Open(context, kOpenContextCallbacks), 0);
        return converter;
    }
};

TEST_F(PsFixture, VideoCarriesItsDateAndMarksOnlyForwardGaps)
{
    auto converter = Make(1);
    EXPECT_EQ(Log().headerCalls, 1) << "the header goes out at the open";
    const Bytes body = {0, 0, 1, 0xB3};
    struct Step {
        uint32_t sequence;
        uint8_t gap;
    };
    // The frame just before is what counts, not the highest number so far: 13 would follow 12
    // without a gap, but after 10 it skips 11 and 12 and is marked. The step back from 12 to 10 is
    // not marked, nor is the first frame.
    for (const Step& step : {Step{12, 0}, Step{10, 0}, Step{13, 1}, Step{14, 0}}) {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(body, false);
        frame.frameSeq = step.sequence;
        frame.time = {2024, 3, 5, 10, 20, 30, 0};
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        EXPECT_EQ(Log().frames.back().record.discontinuity, step.gap) << step.sequence;
    }
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024.
    local.tm_year = 124, local.tm_mon = 2, local.tm_mday = 5, local.tm_hour = 10, local.tm_min = 20, local.tm_sec = 30;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 could be an
    // hour off in some time zones.
    local.tm_isdst = -1;
    EXPECT_EQ(Log().frames[0].record.time, uint32_t(std::mktime(&local)));

    Sievra::QZ_FRAME_INFO undated = VideoFrame(body, true);
    converter->Transmux(nullptr, nullptr, &undated);
    EXPECT_EQ(Log().frames.back().record.time, 0u) << "a frame without a date has no time";
    // Four dated frames and one undated, 4 bytes each, make 20: the header call at the open adds
    // no bytes here.
    EXPECT_EQ(received.bytes.size(), 5 * body.size());
}

// A converter that reuses its last result after comparing only part of the date would repeat an
// old time here. The last two dates differ only in their final field, 0 against 999, and must give
// the same second.
TEST_F(PsFixture, EveryFieldOfTheDateCountsFromFrameToFrame)
{
    // Each date differs from the one before in one field only, and some come back after another.
    const Sievra::QZ_TIME dates[] = {
        {2024, 3, 5, 10, 20, 30, 0}, {2024, 3, 5, 10, 20, 31, 0}, {2024, 3, 5, 10, 21, 31, 0},
        {2024, 3, 5, 11, 21, 31, 0}, {2024, 3, 6, 11, 21, 31, 0}, {2024, 4, 6, 11, 21, 31, 0},
        {2025, 4, 6, 11, 21, 31, 0}, {2024, 3, 5, 10, 20, 30, 0}, {2024, 3, 5, 10, 20, 30, 999},
    };
    auto converter = Make(1);
    const Bytes body = {0, 0, 1, 0xB3};
    uint32_t sequence = 1;
    for (const Sievra::QZ_TIME& date : dates) {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(body, false);
        frame.frameSeq = sequence++;
        frame.time = date;
        ASSERT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        std::tm local{};
        local.tm_year = int(date.year) - 1900, local.tm_mon = int(date.month) - 1, local.tm_mday = int(date.day);
        local.tm_hour = int(date.hour), local.tm_min = int(date.minute), local.tm_sec = int(date.second);
        local.tm_isdst = -1;
        // The sequence was already raised for the next frame, so the message takes one off to name
        // the frame at fault.
        EXPECT_EQ(Log().frames.back().record.time, uint32_t(std::mktime(&local))) << sequence - 1;
    }
}

TEST_F(PsFixture, EachVariantGetsTheAudioItTakes)
{
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.2, 16000);
    const Bytes ulaw = ReadFile(MakeMedia("ulaw", ToneInput(1, 8000) + "-c:a pcm_mulaw -f mulaw"));
    {
        SCOPED_TRACE("ps");
        // Both blocks log to the same place, so the log is emptied before each converter is made;
        // otherwise the count of one frame below would include earlier ones.
        Log() = {};
        auto ps = Make(1);
        // With the step equal to the frame's size, FeedAudio sends exactly one whole AAC frame,
        // which must come out unchanged.
        FeedAudio(*ps, aac.frames[0].data, kEncodeAac, 16000, aac.frames[0].data.size());
        ASSERT_EQ(Log().frames.size(), 1u);
        EXPECT_EQ(Log().frames[0].payload, aac.frames[0].data);
        FeedAudio(*ps, ulaw, kEncodeG711U, 8000, 320);
        for (size_t i = 1; i < Log().frames.size(); ++i)
            EXPECT_EQ(Log().frames[i].record.encodeType, kEncodeMpegAudio);
        const Bytes all = WrittenPayloads(2);
        // The AAC frame passed through comes first in the joined payloads and is skipped, so that
        // the probe sees only the re-encoded audio.
        const std::string path =
            TempFile("ps-audio.mp2", Bytes(all.begin() + long(aac.frames[0].data.size()), all.end()));
        EXPECT_EQ(Probe(path, "stream=codec_name").at(0).at("codec_name"), "mp2");
    }
    {
        SCOPED_TRACE("tamorps");
        Log() = {};
        auto tamor = Make(23);
        FeedAudio(*tamor, aac.frames[0].data, kEncodeAac, 16000, aac.frames[0].data.size());
        const Bytes g726(100, 0x33);
        // The refusal is the expected answer here. The AAC frame before it must remain the only
        // one written.
        FeedAudio(*tamor, g726, 28, 8000, 100, 0, kTransRefused);
        ASSERT_EQ(Log().frames.size(), 1u) << "G.726 writes nothing";
        EXPECT_EQ(Log().frames[0].payload, aac.frames[0].data);
    }
}

TEST_F(PsFixture, TwoChannelVariantReencodesEachChannelOnItsOwn)
{
    auto converter = Make(5);
    // This variant turns down 26 with 11 and accepts 14, which gives the A-law output checked
    // below.
    ASSERT_EQ(converter->SetParam("Set_Audio_Encode", 26), 11);
    ASSERT_EQ(converter->SetParam("Set_Audio_Encode", 14), 0);
    const Bytes low = ToBytes(Tone(440, 16000, 1));
    const Bytes high = ToBytes(Tone(1000, 16000, 1));
    // Each step is 640 bytes, or 320 samples of 16 bits: 20 ms at 16 kHz. The channels take turns,
    // so an encoder or resampler shared between them would mix the two tones.
    for (size_t at = 0; at + 640 <= low.size(); at += 640)
        for (uint8_t channel : {0, 1}) {
            const Bytes& source = channel == 0 ? low : high;
            Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodePcm16, ByteView(source).subspan(at, 640), 16000);
            frame.currentChannel = channel;
            EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        }
    Bytes channels[2];
    for (const WrittenFrame& written : Log().frames) {
        EXPECT_EQ(written.record.encodeType, kEncodeG711A);
        EXPECT_EQ(written.record.samplesPerSec, 8000u);
        Bytes& target = channels[written.record.audioTrackIndex];
        target.insert(target.end(), written.payload.begin(), written.payload.end());
    }
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        // Raw A-law has no header, so the decoder has to be told format, rate and channel count.
        const Pcm decoded = DecodeSound(TempFile("vindo.alaw", channels[channel]), "-f alaw -ar 8000 -ac 1");
        // One second at 8 kHz is 8000 samples; the 200 allowed are 25 ms, room for sound still
        // held back, since nothing closes the converter before the log is read.
        EXPECT_NEAR(double(decoded.size()), 8000, 200);
        EXPECT_NEAR(Pitch(decoded, 8000), channel == 0 ? 440 : 1000, 8);
    }
}

TEST_F(PsFixture, KeysReachTheWriterAndTheFirstReencoder)
{
    auto converter = Make(1);
    EXPECT_EQ(converter->SetParam("back_play", 0), 0);
    EXPECT_EQ(Log().extInfo, std::vector<std::string>{"back_play"}) << "whatever the value";
    EXPECT_EQ(converter->SetParam("Set_Audio_Encode", 22), 11);
    EXPECT_EQ(converter->SetParam("audio_offset", 2), 15);
    EXPECT_EQ(converter->SetParam("audio_bitrate", 64000), 0);
    // Make(1) has already filled this context, so the callbacks are not the reason for the
    // failure: the fixture registers writers for three package types, and type 16 finds none among
    // them.
    EXPECT_EQ(CreateTransmux(16)->Open(context, kOpenContextCallbacks), -1) << "no writer";
}

} // namespace
} // namespace Korvel::Remuxo
