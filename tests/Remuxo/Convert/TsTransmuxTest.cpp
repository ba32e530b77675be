/*
 * Feeds single frames straight into converters and compares two ends: what the recording writers
 * note in the shared Log, and what the caller gets through callbacks or a file. Make opens a
 * converter on the frame callback, which fills the fixture's received; the tests of files and full
 * devices open theirs by path instead. The checks follow stamps, codecs, sequence gaps and the
 * choice of output. Tests that go through several types clear the Log for each one, while received
 * keeps adding up.
 */
#include "AudioTrans/AudioTrans.h"
#include "Convert/RecordingWriter.h"
#include "Transmux.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using Testing::AudioFrame;
using Testing::Log;
using Testing::VideoFrame;

struct Received {
    std::vector<RX_FRAME_INFO> descriptions;
    Bytes bytes;
    int positioned = 0;
};

// Adds one description per call but joins the bytes, so only the descriptions show how many chunks
// came.
void OnFrame(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void* user)
{
    auto& received = *static_cast<Received*>(user);
    received.descriptions.push_back(*frame);
    received.bytes.insert(received.bytes.end(), data, data + length);
}

// Counts calls and drops the data, since its test only asks whether the callback was used at all.
void OnPositioned(const uint8_t*, uint32_t, uint64_t, int32_t, void* user)
{
    ++static_cast<Received*>(user)->positioned;
}

// GoogleTest builds a new fixture for each test, so received and context start empty. The
// converters are locals of the tests and are destroyed before the members whose addresses they
// were given.
struct TsFixture : ::testing::Test {
    Testing::RecordingWriters writers{
        {Wrapton::kPackageTs, Wrapton::kPackageOstraTs, Wrapton::kPackageKvTs, Wrapton::kPackageTamorTs}};
    Received received;
    CTransmuxContext context;

    // The callback and its user pointer are filled in before Open. The pointer leads to the
    // fixture's received, so the converter must not be used after the fixture is gone. The result
    // of Open is checked with EXPECT because ASSERT needs a function that returns void.
    std::unique_ptr<ITransmux> Make(int32_t type)
    {
        auto converter = CreateTransmux(type);
        context.frameCallback = OnFrame;
        context.user = &received;
        EXPECT_EQ(converter->Open(context, kOpenContextCallbacks), 0);
        return converter;
    }
};

// The Ostra writer times untimed frames by their count alone, which puts sound that a source sends in bundles
// where the pictures stand when it arrives: it gets the stamps too.
TEST_F(TsFixture, PicturesAndSoundCarryTheirStamps)
{
    const Bytes body = {0, 0, 0, 1, 0x65, 1, 2, 3};
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.2, 16000);
    for (int32_t type : {0, 26}) {
        Log() = {};
        auto converter = Make(type);
        Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
        frame.timestamp = 4000;
        frame.frameSeq = 9;
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        Sievra::QZ_FRAME_INFO sound = AudioFrame(kEncodeAac, aac.frames[0].data, 16000);
        // The sound is fed after the picture but stamped 600 earlier. A stamp derived from the
        // arrival order could not come out as 3400.
        sound.timestamp = 3400;
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &sound), 0);
        ASSERT_EQ(Log().frames.size(), 2u);
        const Wrapton::WTFrameInfo record = Log().frames[0].record;
        EXPECT_EQ(record.timestamp, 4000u) << type;
        EXPECT_EQ(record.sequence, 9u);
        EXPECT_EQ(Log().frames[0].payload, body);
        EXPECT_EQ(Log().frames[1].record.timestamp, 3400u) << type;
    }
    // The Log was cleared for each type but received was not, so it holds both rounds: twice the 8
    // picture bytes and the AAC frame.
    EXPECT_EQ(received.bytes.size(), 2 * (body.size() + aac.frames[0].data.size()));
    // For a picture this field holds the width; for sound the same field holds the channel count.
    EXPECT_EQ(received.descriptions[0].widthOrChannels, 176u);
}

// The base is held until a frame takes it along. The first frame's header carries 90000, the
// second sends an empty header, and the parameter then reads -1.
TEST_F(TsFixture, TheStampBaseGoesOutWithTheNextFrameOnce)
{
    auto converter = Make(0);
    ASSERT_EQ(converter->SetParam("package_ts_timestamp_base", 90000), 0);
    int64_t value = 0;
    // Set under the long key and read back under the short one: both reach the same value.
    converter->GetParam("timestamp_base", &value);
    EXPECT_EQ(value, 90000);
    const Bytes body = {1, 2, 3};
    Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
    converter->Transmux(nullptr, nullptr, &frame);
    converter->Transmux(nullptr, nullptr, &frame);
    ASSERT_EQ(Log().headers.size(), 2u);
    EXPECT_EQ(Log().headers[0].baseTimestamp, 90000u);
    EXPECT_EQ(Log().headers[1].size, 0u) << "later frames send no header record";
    converter->GetParam("timestamp_base", &value);
    EXPECT_EQ(value, -1);
}

TEST_F(TsFixture, AudioLocksToTheFirstChannelAndMarksSequenceGapsUnsigned)
{
    auto converter = Make(0);
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.2, 16000);
    struct Step {
        uint8_t channel;
        uint32_t sequence;
        bool written;
        uint8_t gap;
    };
    // Traced: 10 fixes channel 0. The frame of channel 1 is dropped and leaves the sequence at 10,
    // so 11 follows without a gap. 13 skips 12 and is marked. 12 after 13 gives -1, which is
    // 4294967295 unsigned, so a step backwards is marked too.
    const Step steps[] = {{0, 10, true, 0}, {1, 11, false, 0}, {0, 11, true, 0}, {0, 13, true, 1}, {0, 12, true, 1}};
    for (const Step& step : steps) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeAac, aac.frames[0].data, 16000);
        frame.currentChannel = step.channel;
        frame.frameSeq = step.sequence;
        const size_t before = Log().frames.size();
        // A frame of the wrong channel also answers 0; only the unchanged count in the Log shows
        // that it was dropped.
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        ASSERT_EQ(Log().frames.size(), before + (step.written ? 1 : 0)) << step.sequence;
        if (step.written) {
            EXPECT_EQ(Log().frames.back().record.discontinuity, step.gap) << step.sequence;
        }
    }
    Sievra::QZ_FRAME_INFO silent = AudioFrame(kEncodeAac, aac.frames[0].data, 0);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &silent), 4) << "no sample rate";
}

// The input is A-law at 8000 Hz and the writer must receive MPEG audio. The stamps are judged from
// the Log, the sound itself by joining the payloads and decoding them.
TEST_F(TsFixture, G711BecomesLayerTwoWithStampsThatFollowTheSource)
{
    auto converter = Make(0);
    const Bytes alaw = ReadFile(MakeMedia("alaw", ToneInput(2, 8000) + "-c:a pcm_alaw -f alaw"));
    // 320 bytes are 40 ms at 8000 one-byte samples a second. A shorter rest at the end is left
    // out.
    for (size_t at = 0; at + 320 <= alaw.size(); at += 320) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeG711A, ByteView(alaw).subspan(at, 320), 8000);
        // Eight samples make a millisecond: offset 320 is stamped 1040, and offset 15680, the last
        // full block of two seconds, 2960.
        frame.timestamp = uint32_t(1000 + at / 8);
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    }
    ASSERT_GT(Log().frames.size(), 10u);
    Bytes mp2;
    uint32_t last = 0;
    for (const Testing::WrittenFrame& written : Log().frames) {
        EXPECT_EQ(written.record.encodeType, kEncodeMpegAudio);
        // Equal stamps pass; only a step backwards fails.
        EXPECT_GE(written.record.timestamp, last);
        last = written.record.timestamp;
        mp2.insert(mp2.end(), written.payload.begin(), written.payload.end());
    }
    EXPECT_NEAR(double(last), 2900, 150) << "the stamps follow the source's, which end near 3000 ms";
    // MPEG audio frames each carry their own header, so the joined payloads are a playable file
    // without a container.
    const std::string path = TempFile("ts-audio.mp2", mp2);
    EXPECT_EQ(Probe(path, "stream=codec_name").at(0).at("codec_name"), "mp2");
    // The output rate is asked of ffprobe, not assumed, because the pitch and the duration below
    // are both worked out from it.
    const int rate = std::stoi(Probe(path, "stream=sample_rate").at(0).at("sample_rate"));
    const Pcm decoded = DecodeSound(path);
    EXPECT_NEAR(Pitch(decoded, rate), 440, 5);
    EXPECT_NEAR(double(decoded.size()) / rate, 2.0, 0.15);
}

TEST_F(TsFixture, VariantsGetG711At8000HzAndPassItUnchanged)
{
    auto converter = Make(28);
    // 0.1 s at 16000 Hz is 1600 samples. Halving the rate leaves 800, and A-law takes one byte for
    // each, hence the 800 bytes below.
    const Bytes pcm = ToBytes(Tone(440, 16000, 0.1));
    Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodePcm16, pcm, 16000);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    ASSERT_EQ(Log().frames.size(), 1u);
    EXPECT_EQ(Log().frames[0].record.encodeType, kEncodeG711A);
    EXPECT_EQ(Log().frames[0].record.samplesPerSec, 8000u);
    EXPECT_EQ(Log().frames[0].payload.size(), 800u) << "one byte a sample at 8000 Hz";

    const Bytes ulaw(160, 0x55);
    frame = AudioFrame(kEncodeG711U, ulaw, 8000);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    ASSERT_EQ(Log().frames.size(), 2u);
    EXPECT_EQ(Log().frames[1].record.encodeType, kEncodeG711U);
    // The payload is equal byte for byte and the codec stays mu-law: G.711 at 8000 Hz is not
    // encoded a second time.
    EXPECT_EQ(Log().frames[1].payload, ulaw);
    ASSERT_FALSE(received.descriptions.empty());
    const RX_FRAME_INFO audio = received.descriptions.back();
    EXPECT_EQ(audio.widthOrChannels, 1u);
    EXPECT_EQ(audio.heightOrSampleRate, 8000u) << "the service orders channels, rate, bits";
    EXPECT_EQ(audio.frameRateOrBits, 16u);
}

// Sound that a source sends in bundles reaches the converter after the pictures of its time: only its own stamps
// put it back in step with them.
TEST_F(TsFixture, VariantsPassEachSoundFrameItsStamp)
{
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.2, 16000);
    const Bytes alaw(160, 0xD5);
    const Bytes pcm = ToBytes(Tone(440, 16000, 0.02));
    for (int32_t type : {24, 28}) {
        Log() = {};
        auto converter = Make(type);
        // The body is only a view, so the buffers declared above must outlive the cases.
        struct Case {
            uint32_t encodeType;
            ByteView body;
            uint32_t rate;
            uint32_t timestamp;
        };
        const Case cases[] = {
            {kEncodeAac, aac.frames[0].data, 16000, 1400},
            {kEncodeG711A, alaw, 8000, 1500},
            {kEncodePcm16, pcm, 16000, 1600}, // encoded to G.711
        };
        for (const Case& sound : cases) {
            Sievra::QZ_FRAME_INFO frame = AudioFrame(sound.encodeType, sound.body, sound.rate);
            frame.timestamp = sound.timestamp;
            EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
            ASSERT_FALSE(Log().frames.empty());
            // The three stamps differ, so a frame left from the case before cannot pass for this
            // one.
            EXPECT_EQ(Log().frames.back().record.timestamp, sound.timestamp) << type << " " << sound.encodeType;
        }
    }
}

TEST_F(TsFixture, AnOpenFileTakesTheOutputBeforeThePositionedCallback)
{
    auto converter = CreateTransmux(0);
    const std::string path = TempPath("sinks.ts");
    ASSERT_EQ(converter->Open(path.c_str(), kOpenPath), 0);
    ASSERT_EQ(converter->SetCallback(OnPositioned, &received), 0);
    // A null callback is refused with -1, even while a file is open.
    EXPECT_EQ(converter->SetCallback(nullptr, nullptr), -1);
    const Bytes body = {7, 7, 7, 7};
    Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    EXPECT_EQ(converter->CreateTailer(), 0);
    EXPECT_EQ(received.positioned, 0);
    // The file holds the frame and then the tail, so both went to the file and neither to the
    // callback.
    EXPECT_EQ(ReadFile(path), (Bytes{7, 7, 7, 7, 'E', 'N', 'D'}));
}

TEST_F(TsFixture, AFullDeviceStopsTheFrameAndTheTail)
{
    auto converter = CreateTransmux(0);
    ASSERT_EQ(converter->Open("/dev/full", kOpenPath), 0);
    // Larger than the file's buffer, so the first frame reaches the device.
    const Bytes body(8 << 20, 1);
    Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), kTransmuxStop);
    EXPECT_TRUE(converter->WriteFailed());
    // The failure lasts: after a failed frame the tail answers stop as well.
    EXPECT_EQ(converter->CreateTailer(), kTransmuxStop);
}

TEST_F(TsFixture, TheDumpKeyAppendsEveryChunkToAFileOfTheWorkingDirectory)
{
    const std::filesystem::path directory = TempPath("dump-dir");
    std::filesystem::create_directories(directory);
    // The working directory belongs to the whole process. It is put back before the first
    // expectation, and nothing in between returns early, so a failed check cannot leave later
    // tests in the dump directory.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    // The dump appends, so a file left by an earlier run would add its bytes to the comparison.
    std::filesystem::remove("ConvertTs.ts");
    auto converter = Make(0);
    const Bytes body = {4, 5, 6};
    Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
    converter->SetParam("write_enable", 2);
    converter->Transmux(nullptr, nullptr, &frame);
    const bool dumpedBeforeTheKey = std::filesystem::exists("ConvertTs.ts");
    converter->SetParam("write_enable", 1);
    converter->Transmux(nullptr, nullptr, &frame);
    converter->Transmux(nullptr, nullptr, &frame);
    // Read before the directory is restored, since the name is relative.
    const Bytes dumped = ReadFile("ConvertTs.ts");
    std::filesystem::current_path(before);
    EXPECT_FALSE(dumpedBeforeTheKey) << "only the value 1 enables the dump";
    EXPECT_EQ(dumped, (Bytes{4, 5, 6, 4, 5, 6}));
    EXPECT_EQ(received.bytes.size(), 9u) << "the dump is a copy; the caller still gets every chunk";
}

// The converter object exists, but Open fails, and each later call answers with its own error: the
// missing handle for a frame, -1 for the tail.
TEST_F(TsFixture, ATypeWithoutWriterRefusesEveryFrame)
{
    auto converter = CreateTransmux(15);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->Open(context, kOpenContextCallbacks), -1);
    const Bytes body = {1};
    Sievra::QZ_FRAME_INFO frame = VideoFrame(body, true);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), int32_t(Wrapton::WT_NO_HANDLE));
    EXPECT_EQ(converter->CreateTailer(), -1);
}

} // namespace
} // namespace Korvel::Remuxo
