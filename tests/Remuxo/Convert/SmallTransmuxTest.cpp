/*
 * Feeds single frames and short generated clips to converters picked by target type, then judges
 * the return codes and what came out. In most tests a `RecordingWriters` object replaces the
 * container writers, so a frame goes through `Transmux` into the shared `Log()`, where its record
 * and payload can be compared; the AAC target is instead read back through a callback or a real
 * file. The replacement has to stand before a converter is created, because some converters make
 * their writer at once and others on `Open`. The log is shared by all writers, so loops over
 * several types empty it before each new converter. Where an encoder is involved, `CreateTailer`
 * brings out the frames that it still holds.
 */
#include "Convert/ConverterTestSupport.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;
using Testing::Log;

// The FLV codec test sends these same bytes under every codec number, so there only `encodeType`
// differs from one picture to the next.
const Bytes kVideo = {0, 0, 0, 1, 0x65, 0x42};

// Creates a converter and opens it on a file with flag 0. A failed open is recorded but does not
// end the test, since a fatal gtest assertion cannot be used in a function that returns a value.
std::unique_ptr<ITransmux> OpenToFile(int32_t type, const std::string& path)
{
    auto converter = CreateTransmux(type);
    EXPECT_EQ(converter->Open(path.c_str(), 0), 0);
    return converter;
}

// FLV frames carry their stamps so that the writer can tell how late B pictures are shown and where the first
// sound starts against the first picture; AVI times by counts, but places its first picture by the stamps.
TEST(SmallTransmux, RtpAsfFlvAndAviStampTheirFrames)
{
    const RecordingWriters writers{
        {Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageAsfFile, Wrapton::kPackageRtp}};
    for (const int32_t type : {6, 13, 7, 2}) {
        SCOPED_TRACE(type);
        Log() = {};
        // Type 2 is given no target at all: its frames are expected to reach the writer without
        // `Open`.
        auto converter = type == 2 ? CreateTransmux(2) : OpenToFile(type, TempPath("stamps.out"));
        Sievra::QZ_FRAME_INFO video = VideoFrame(kVideo, true);
        video.timestamp = 40;
        converter->Transmux(nullptr, nullptr, &video);
        const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.1, 16000);
        Sievra::QZ_FRAME_INFO audio = AudioFrame(kEncodeAac, aac.frames[0].data, 16000);
        audio.timestamp = 80;
        converter->Transmux(nullptr, nullptr, &audio);
        // One record for each input frame; the count also guards the indexing below.
        ASSERT_EQ(Log().frames.size(), 2u);
        EXPECT_EQ(Log().frames[0].record.timestamp, 40u);
        EXPECT_EQ(Log().frames[1].record.timestamp, 80u);
        EXPECT_EQ(Log().frames[1].payload, aac.frames[0].data) << "AAC passes";
    }
}

// Filled by `OnException` and compared as a whole in the FLV codec test. Nothing empties it, so
// another test that installs the callback has to clear it first.
std::vector<int32_t> g_exceptions;

void OnException(int32_t code, void*)
{
    g_exceptions.push_back(code);
}

// Of the picture codecs, FLV takes H.264 and H.265 alone: the first picture of another is refused and reported once,
// the later ones are refused without a word, and none reaches the writer.
TEST(SmallTransmux, FlvRefusesPicturesOfCodecsItDoesNotCarryAndReportsTheFirst)
{
    const RecordingWriters writers{{Wrapton::kPackageFlvFile}};
    auto converter = OpenToFile(6, TempPath("codecs.flv"));
    converter->SetExceptionProc(OnException, nullptr);
    // The order matters: three different refused codecs come first, then the accepted ones, then
    // MPEG-4 again. The last row shows that a refusal after accepted pictures brings no second
    // report.
    const struct {
        uint32_t encodeType;
        int32_t answer;
    } frames[] = {
        {kEncodeMpeg4, kTransmuxRefused},
        {kEncodeMpeg2, kTransmuxRefused},
        {kEncodeMjpeg, kTransmuxRefused},
        {kEncodeH264, 0},
        {kEncodeH264B, 0},
        {kEncodeH264C, 0},
        {kEncodeH265, 0},
        {kEncodeMpeg4, kTransmuxRefused},
    };
    for (const auto& f : frames) {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(kVideo, true, f.encodeType);
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), f.answer) << f.encodeType;
    }
    // Four pictures are refused, but exactly one report is expected.
    EXPECT_EQ(g_exceptions, std::vector<int32_t>{RX_NOT_SUPPORTED});
    std::vector<uint32_t> written;
    for (const WrittenFrame& frame : Log().frames)
        written.push_back(frame.record.encodeType);
    // The three H.264 codes must arrive as they were given, not merged into one.
    EXPECT_EQ(written, (std::vector<uint32_t>{kEncodeH264, kEncodeH264B, kEncodeH264C, kEncodeH265}));
}

TEST(SmallTransmux, G711IsReencodedToEightKilohertzInItsOwnLaw)
{
    const RecordingWriters writers{{Wrapton::kPackageFlvFile, Wrapton::kPackageAsfFile, Wrapton::kPackageAvi}};
    struct Case {
        int32_t type;
        uint32_t encodeType;
        int rate;
    };
    // FLV re-encodes even at 8000 Hz; AVI passes G.711 as it is.
    for (const Case& c : {Case{6, kEncodeG711A, 8000}, Case{7, kEncodeG711U, 16000}, Case{13, kEncodeG711U, 16000}}) {
        SCOPED_TRACE(c.type);
        Log() = {};
        auto converter = OpenToFile(c.type, TempPath("g711.out"));
        const char* format = c.encodeType == kEncodeG711A ? "alaw" : "mulaw";
        // One second of a tone as headerless G.711 in the law of the case, made at the case's own
        // rate.
        const Bytes g711 = ReadFile(MakeMedia(format, ToneInput(1, c.rate) + "-c:a pcm_" + format + " -f " + format));
        // A fiftieth of the rate is 20 ms of sound at one byte per sample: 160 bytes at 8000 Hz,
        // 320 at 16000 Hz.
        FeedAudio(*converter, g711, c.encodeType, uint32_t(c.rate), size_t(c.rate) / 50);
        ASSERT_FALSE(Log().frames.empty());
        // AVI keeps the source rate, here 16000 Hz; the other two targets must come out at 8000
        // Hz, which for ASF means resampling from 16000.
        const uint32_t rate = c.type == 13 ? uint32_t(c.rate) : 8000u;
        for (const WrittenFrame& written : Log().frames) {
            EXPECT_EQ(written.record.encodeType, c.encodeType);
            EXPECT_EQ(written.record.samplesPerSec, rate);
        }
        // The joined payloads have no header, so ffmpeg must be told the law, the rate and the
        // channel count.
        const std::string options = std::string("-f ") + format + " -ar " + std::to_string(rate) + " -ac 1";
        const Pcm decoded = DecodeSound(TempFile("g711.raw", WrittenPayloads(2)), options);
        EXPECT_NEAR(Pitch(decoded, int(rate)), 440, 5);
        EXPECT_NEAR(double(decoded.size()) / rate, 1.0, 0.05);
        // Where the sound passes through, not only the tone but every byte has to be the same.
        if (c.type == 13) {
            EXPECT_EQ(WrittenPayloads(2), g711);
        }
    }
}

TEST(SmallTransmux, AFullDeviceStopsAviForGoodAndFlvForTheFrame)
{
    // On Linux, `/dev/full` can be opened like a file, but writes to it fail with "no space left
    // on device". That is why opening succeeds in `OpenToFile` and the error shows only once
    // output is written.
    const RecordingWriters writers{
        {Wrapton::kPackageFlvFile, Wrapton::kPackageAvi, Wrapton::kPackageWav, Wrapton::kPackageAsfFile}};
    // 8 << 20 is 8388608 bytes. A small write could sit in a buffer and seem to succeed, whereas a
    // body of this size makes the failure show in the same call.
    const Bytes big(8 << 20, 5);
    const Bytes small = {1};
    for (int32_t type : {6, 13, 7}) {
        SCOPED_TRACE(type);
        auto converter = OpenToFile(type, "/dev/full");
        Sievra::QZ_FRAME_INFO frame = VideoFrame(big, true);
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), kTransmuxStop);
        // A frame of type 3 without a body tells a lasting stop from a passing one: AVI still
        // answers `kTransmuxStop`, while FLV and ASF answer 0 again. The tail fails for all three.
        Sievra::QZ_FRAME_INFO data{};
        data.frameType = 3;
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &data), type == 13 ? kTransmuxStop : 0);
        EXPECT_EQ(converter->CreateTailer(), kTransmuxStop);
    }
    auto wav = OpenToFile(20, "/dev/full");
    Sievra::QZ_FRAME_INFO pcm = AudioFrame(kEncodePcm16, big, 8000);
    EXPECT_EQ(wav->Transmux(nullptr, nullptr, &pcm), kTransmuxStop);
    EXPECT_EQ(wav->CreateTailer(), kTransmuxStop);
}

TEST(SmallTransmux, WavTakesPcmAndDecodesWhenAskedTo)
{
    const RecordingWriters writers({Wrapton::kPackageWav});
    auto converter = OpenToFile(20, TempPath("audio.wav"));
    const Bytes adpcm(200, 0x5A);
    Sievra::QZ_FRAME_INFO ima = AudioFrame(9, adpcm, 8000);
    // Until an output coding is set, the WAV target refuses sound that is not PCM.
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &ima), kTransRefused);
    // The refused value must leave the converter usable, as the accepted call that follows shows.
    EXPECT_EQ(converter->SetParam("Set_Audio_Encode", 31), kTransRefused);
    ASSERT_EQ(converter->SetParam("Set_Audio_Encode", 16), 0);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &ima), kTransRefused) << "no decoder for IMA ADPCM";
    const Bytes alaw = AlawTone(0.5);
    FeedAudio(*converter, alaw, kEncodeG711A, 8000, 160);
    Bytes u8(100, 0x80);
    // Unsigned 8-bit PCM has its zero at 0x80. The first sample, 0xFF, is 127 above it and widens
    // to 127 * 256 = 0x7F00, stored low byte first as 00 7F. That is why byte 1 of the last
    // payload is checked for 0x7F, and why 100 samples become 200 bytes.
    u8[0] = 0xFF;
    Sievra::QZ_FRAME_INFO narrow = AudioFrame(kEncodePcm8, u8, 8000, 1, 8);
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &narrow), 0);
    Sievra::QZ_FRAME_INFO other = AudioFrame(kEncodeG711A, alaw, 8000);
    // The earlier frames had channel 0. This one is answered with 0 although nothing is written,
    // so only the record count below shows that it was dropped.
    other.currentChannel = 1;
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &other), 0) << "another channel is dropped";

    // One record for each 160-byte piece of A-law plus one for the 8-bit frame. The refused ADPCM
    // and the frame of the other channel add none.
    ASSERT_EQ(Log().frames.size(), alaw.size() / 160 + 1);
    for (const WrittenFrame& written : Log().frames)
        EXPECT_EQ(written.record.encodeType, kEncodePcm16);
    const Bytes pcm = WrittenPayloads(2);
    // ffmpeg's own A-law decoding is the reference. The input is cut to whole 160-byte pieces, the
    // part that the record count above reckons with.
    const Bytes expected = OutputOf("ffmpeg -v error -f alaw -ar 8000 -ac 1 -i - -f s16le -",
                                    Bytes(alaw.begin(), alaw.begin() + long(alaw.size() / 160 * 160)));
    // Only the front of the output is compared, because the widened 8-bit frame follows the
    // decoded A-law.
    EXPECT_EQ(Bytes(pcm.begin(), pcm.begin() + long(expected.size())), expected);
    EXPECT_EQ(Log().frames.back().payload.size(), 200u) << "8-bit PCM is widened";
    EXPECT_EQ(Log().frames.back().payload[1], 0x7F);
}

TEST(SmallTransmux, TargetsThatEncodeAacWriteWhatTheEncoderHeldBeforeTheirTail)
{
    const RecordingWriters writers{{Wrapton::kPackageFlvFile, Wrapton::kPackageAsfFile, Wrapton::kPackageKav}};
    struct Case {
        int32_t type;
        uint32_t encodeType;
        uint8_t trackIndex; ///< Of the pieces given back: the channel fed, except where the target leaves it out.
    };
    // FLV encodes PCM, ASF decodes MP3 first, KAV re-encodes G.711 because the caller asked for AAC.
    for (const Case& c : {Case{6, kEncodePcm16, 1}, Case{7, kEncodeMp3, 0}, Case{11, kEncodeG711A, 1}}) {
        SCOPED_TRACE(c.type);
        Log() = {};
        auto converter = OpenToFile(c.type, TempPath("held.out"));
        int rate = 8000;
        // Type 11 gets an explicit request for AAC; the other two cases encode to it without one.
        if (c.type == 11) {
            ASSERT_EQ(converter->SetParam("Set_Audio_Encode", kEncodeAac), 0);
        }
        if (c.encodeType == kEncodeMp3) {
            rate = 44100;
            for (const ClipFrame& piece : AudioClip(Korvel::Testing::AudioCodec::Mp3, 1, rate).frames) {
                Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeMp3, piece.data, uint32_t(rate));
                frame.currentChannel = 1;
                EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
            }
        } else {
            const Bytes source = c.encodeType == kEncodePcm16 ? ToBytes(Tone(440, rate, 1)) : AlawTone(1);
            // Both steps are 20 ms at 8000 Hz: 160 samples take 320 bytes as 16-bit PCM and 160
            // bytes as A-law.
            const size_t step = c.encodeType == kEncodePcm16 ? 320 : 160;
            FeedAudio(*converter, source, c.encodeType, uint32_t(rate), step, 1);
        }
        // Taken just before the tail. The recording writer adds no frame record for a tail, so
        // whatever is logged past this index was handed over by the converter while finishing.
        const size_t before = Log().frames.size();
        EXPECT_EQ(converter->CreateTailer(), 0);
        ASSERT_GT(Log().frames.size(), before) << "the held-back frames";
        for (size_t i = before; i < Log().frames.size(); ++i) {
            const Wrapton::WTFrameInfo record = Log().frames[i].record;
            EXPECT_EQ(record.encodeType, kEncodeAac);
            EXPECT_EQ(uint32_t{record.audioTrackIndex}, c.trackIndex);
        }
        // Decodes all the AAC written, not only the held-back part, since the length can be judged
        // only on the whole stream.
        const Pcm decoded = DecodeSound(TempFile("held.aac", WrittenPayloads(2)));
        EXPECT_NEAR(Pitch(decoded, rate), 440, 5);
        // At 8000 Hz the full second, 8000 samples, must be there; the MP3 source may fall short
        // by 3 percent, to 42777 of 44100 samples.
        EXPECT_GE(double(decoded.size()) / rate, c.encodeType == kEncodeMp3 ? 0.97 : 1.0);
    }
}

TEST(SmallTransmux, AacTargetWritesOnlyWhatTheEncoderMade)
{
    Received received;
    auto converter = CreateTransmux(29);
    // A callback takes the place of a file here, and no writer is recorded: `received` collects
    // the target's own bytes and the offset of each chunk.
    converter->SetCallback(OnPositioned, &received);
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.5, 16000);
    for (const ClipFrame& piece : aac.frames) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeAac, piece.data, 16000);
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    }
    EXPECT_EQ(received.bytes, aac.Whole()) << "AAC reaches the target byte for byte";
    ASSERT_EQ(received.offsets.size(), aac.frames.size());
    // The last chunk's offset plus its length must equal the total, so offsets count from the
    // start of the output. Together with the count above, each input frame gives exactly one
    // chunk.
    EXPECT_EQ(received.offsets.back() + aac.frames.back().data.size(), received.bytes.size());

    const Bytes adpcm(400, 0x5A);
    Sievra::QZ_FRAME_INFO undecodable = AudioFrame(9, adpcm, 16000); // IMA ADPCM has no decoder
    // The size before the call is kept so that a refused frame can be shown to leave the output
    // untouched.
    const size_t before = received.bytes.size();
    EXPECT_EQ(converter->Transmux(nullptr, nullptr, &undecodable), kTransRefused);
    EXPECT_EQ(received.bytes.size(), before) << "no stray bytes";
}

TEST(SmallTransmux, G711BecomesAnAacFileThatFfmpegDecodes)
{
    const std::string path = TempPath("g711.aac");
    {
        auto converter = OpenToFile(29, path);
        FeedAudio(*converter, AlawTone(1), kEncodeG711A, 8000, 160);
        const Bytes video = {1, 2, 3};
        Sievra::QZ_FRAME_INFO frame = VideoFrame(video, true);
        // A picture sent to this sound-only target is answered with 0, not refused, and the file
        // must still decode as plain AAC afterwards.
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
        EXPECT_EQ(converter->CreateTailer(), 0);
    }
    // The sample rate has to stay that of the source; the length limits below count samples at
    // 8000 Hz and depend on it.
    EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate").at(0).at("sample_rate"), "8000");
    const Pcm decoded = DecodeSound(path);
    EXPECT_NEAR(Pitch(decoded, 8000), 440, 5);
    // The tail holds what the encoder kept back: the whole second, and at most its delay and padding besides.
    EXPECT_GE(decoded.size(), 8000u);
    // The upper limit is 10048 samples, the full second plus two AAC frames of 1024.
    EXPECT_LE(decoded.size(), 8000u + 2 * 1024);
}

TEST(SmallTransmux, Mp3TargetPassesMp3AndEncodesTheRest)
{
    const RecordingWriters writers({Wrapton::kPackageMp3});
    auto converter = OpenToFile(30, TempPath("audio.mp3"));
    const Clip mp3 = AudioClip(Korvel::Testing::AudioCodec::Mp3, 0.3, 44100);
    for (const ClipFrame& piece : mp3.frames) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeMp3, piece.data, 44100);
        EXPECT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
    }
    EXPECT_EQ(WrittenPayloads(2), mp3.Whole());
    // Only the log is emptied. The same converter goes on, so it has to change from passing MP3 to
    // encoding A-law in the middle of its life.
    Log().frames.clear();
    FeedAudio(*converter, AlawTone(1), kEncodeG711A, 8000, 160);
    ASSERT_FALSE(Log().frames.empty());
    for (const WrittenFrame& written : Log().frames)
        EXPECT_EQ(written.record.encodeType, kEncodeMp3);
    // No tail is written in this test, so it checks the codec of the encoded sound but not its
    // length.
    EXPECT_EQ(Probe(TempFile("encoded.mp3", WrittenPayloads(2)), "stream=codec_name").at(0).at("codec_name"), "mp3");
}

// Each target type makes the converter of its row and that converter the writer of its package type; the MP4
// family answers 3 for every one of its types. (The rows are those of the table of target types.)
TEST(SmallTransmux, EachTargetTypeMakesItsConverterAndTheWriterOfItsPackageType)
{
    // Every package number used in the rows below has to be in this list; a writer that is not
    // replaced would leave no entry in the log, and its row would fail.
    const RecordingWriters writers{
        {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27, 28}};
    // Zero cannot mean "no writer", because package type 0 belongs to target type 3.
    constexpr int kNone = -1;
    const struct {
        int32_t type;
        uint32_t answers;
        int package;
    } rows[] = {
        {0, 0, 10},      {1, 1, 11},      {2, 2, 9},       {3, 3, 0},    {4, 4, 20},   {5, 5, 18},   {6, 6, 4},
        {7, 7, 1},       {8, 8, 5},       {9, 9, 8},       {10, 3, 12},  {11, 11, 3},  {12, 12, 3},  {13, 13, 2},
        {14, 14, 2},     {15, 15, kNone}, {16, 16, kNone}, {17, 3, 6},   {18, 3, 14},  {19, 3, 15},  {20, 20, 16},
        {21, 21, 17},    {22, 22, 17},    {23, 23, 21},    {24, 24, 22}, {26, 26, 24}, {27, 27, 3},  {28, 28, 25},
        {29, 29, kNone}, {30, 30, 26},    {31, 31, 27},    {32, 32, 27}, {33, 33, 28}, {34, 34, 28},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // Without this, the writers made for earlier rows would still be in `packageTypes`, and
        // the exact comparison below would fail.
        Log() = {};
        auto converter = CreateTransmux(row.type);
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->GetType(), row.answers);
        if (row.answers == 3) { // the MP4 converter makes its writer when it opens its file
            EXPECT_EQ(converter->Open(TempPath("target.mp4").c_str(), 0), 0);
        }
        const std::vector<uint32_t> expected =
            row.package == kNone ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(row.package)};
        // The whole list is compared, so a converter that makes its writer twice, or makes one
        // where none is expected, fails as well.
        EXPECT_EQ(Log().packageTypes, expected);
    }
    // Type 25 lies inside the range of the table yet gives null, while 35 and -1 lie just outside
    // its two ends.
    EXPECT_EQ(CreateTransmux(25), nullptr) << "raw frames have no converter";
    EXPECT_EQ(CreateTransmux(35), nullptr);
    EXPECT_EQ(CreateTransmux(-1), nullptr);
}

} // namespace
} // namespace Korvel::Remuxo
