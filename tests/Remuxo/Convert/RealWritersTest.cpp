// The converters with the container writers that exist, judged by ffmpeg.
#include "Convert/ConverterTestSupport.h"
#include "TransmuxManager.h"

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;

/// Writes the clip's pictures, 40 ms apart, and optionally its sound, to a file target of the type.
void Convert(int32_t type, const std::string& path, const Clip& video, const Clip* audio, uint32_t audioRate)
{
    // The type picks how the target is opened: 3 and 17 take flag 0, the others take `kOpenPath`.
    // The ASSERT macros in here leave only this helper, so after a failure the calling test goes
    // on to its own checks.
    auto converter = CreateTransmux(type);
    ASSERT_NE(converter, nullptr);
    ASSERT_EQ(type == 3 || type == 17 ? converter->Open(path.c_str(), 0) : converter->Open(path.c_str(), kOpenPath), 0);
    size_t sound = 0;
    // An AAC frame holds 1024 samples, so at 16000 Hz it lasts 64 ms, against 40 ms for a picture.
    const double audioFrameMs = 1024.0 * 1000 / audioRate;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        Sievra::QZ_FRAME_INFO frame = VideoFrame(video.frames[i].data, video.frames[i].key);
        frame.timestamp = uint32_t(1000 + 40 * i);
        frame.frameSeq = uint32_t(i + 1);
        // The wall-clock time is the same for every picture; only the stamp and the sequence
        // number advance.
        frame.time = {2025, 6, 1, 12, 0, 0, 0};
        ASSERT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0) << i;
        // Interleaves by time: after picture `i` go the sound frames that start no later than that
        // picture's end. With 64 ms frames, picture 0 lets through sound 0 (0 <= 40), and picture
        // 1 sound 1 (64 <= 80) but not sound 2 (128). Sound that starts after the last picture's
        // end is left out, and a null `audio` skips the loop.
        for (; audio && sound < audio->frames.size() && sound * audioFrameMs <= 40.0 * (i + 1); ++sound) {
            Sievra::QZ_FRAME_INFO piece = AudioFrame(kEncodeAac, audio->frames[sound].data, audioRate);
            piece.timestamp = uint32_t(1000 + sound * audioFrameMs);
            piece.frameSeq = uint32_t(sound + 1);
            ASSERT_EQ(converter->Transmux(nullptr, nullptr, &piece), 0) << "audio " << sound;
        }
    }
    // The tail must be written before ffmpeg reads the file; the converter itself is destroyed
    // when this helper returns.
    EXPECT_EQ(converter->CreateTailer(), 0);
}

TEST(RealWriters, H264AndAacDecodeToTheSamePicturesInEachContainer)
{
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Clip audio = AudioClip(Korvel::Testing::AudioCodec::Aac, 2, 16000);
    // The reference is the source clip itself. The containers only rewrap H.264, so the decoded
    // pictures must match exactly, not roughly.
    const std::vector<std::string> expected = PictureChecksums(video.path);
    struct Case {
        int32_t type;
        const char* extension;
        bool aac;
    };
    // ffmpeg takes the program stream's AAC for MPEG audio, so that case carries pictures alone.
    for (const Case& c : {Case{0, "ts", true}, Case{1, "mpg", false}, Case{3, "mp4", true}, Case{17, "mov", true}}) {
        SCOPED_TRACE(c.extension);
        const std::string path = TempPath(std::string("real.") + c.extension);
        Convert(c.type, path, video, c.aac ? &audio : nullptr, 16000);
        EXPECT_EQ(PictureChecksums(path), expected);
        if (!c.aac)
            continue;
        const std::vector<ProbeRow> streams = Probe(path, "stream=codec_name", "-select_streams a");
        // An assertion rather than an expectation, because the next line indexes the first row.
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("codec_name"), "aac");
    }
}

TEST(RealWriters, G711BecomesLayerTwoInTransportAndProgramStreamsAndAacInMp4)
{
    const Clip video = VideoClip(VideoCodec::H264, 2);
    const Bytes alaw = AlawTone(2);
    struct Case {
        int32_t type;
        const char* extension;
        const char* codec;
    };
    for (const Case& c : {Case{0, "ts", "mp2"}, Case{1, "mpg", "mp2"}, Case{3, "mp4", "aac"}}) {
        SCOPED_TRACE(c.extension);
        const std::string path = TempPath(std::string("g711.") + c.extension);
        {
            // The converter lives in this inner block, so it is gone before the probe and the
            // decoder open the file.
            auto converter = CreateTransmux(c.type);
            ASSERT_EQ(converter->Open(path.c_str(), c.type == 3 ? 0u : uint32_t(kOpenPath)), 0);
            for (size_t i = 0; i < video.frames.size(); ++i) {
                Sievra::QZ_FRAME_INFO frame = VideoFrame(video.frames[i].data, video.frames[i].key);
                frame.timestamp = uint32_t(1000 + 40 * i);
                ASSERT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
                // 320 bytes, 40 ms of sound, beside each picture.
                if ((i + 1) * 320 <= alaw.size()) {
                    Sievra::QZ_FRAME_INFO sound = AudioFrame(kEncodeG711A, ByteView(alaw).subspan(i * 320, 320), 8000);
                    // Each piece of sound shares the stamp of its picture, which fits because 320
                    // A-law samples at 8000 Hz last the same 40 ms.
                    sound.timestamp = frame.timestamp;
                    ASSERT_EQ(converter->Transmux(nullptr, nullptr, &sound), 0);
                }
            }
            EXPECT_EQ(converter->CreateTailer(), 0);
        }
        const std::vector<ProbeRow> streams = Probe(path, "stream=codec_name", "-select_streams a");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("codec_name"), c.codec);
        // Decoding to mono at 8000 Hz gives one known rate for the pitch and length checks,
        // whatever rate the container's codec uses.
        const Pcm decoded = DecodeSound(path, "", "-ac 1 -ar 8000");
        EXPECT_NEAR(Pitch(decoded, 8000), 440, 5);
        // Together with the next check this allows 2.0 to 2.4 seconds, or 16000 to 19200 samples:
        // an encoder may add delay and padding but may lose nothing.
        EXPECT_NEAR(double(decoded.size()) / 8000, 2.0, 0.4);
        EXPECT_GE(double(decoded.size()) / 8000, 2.0) << "the encoder gives back what it held at the end";
    }
}

} // namespace
} // namespace Korvel::Remuxo

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;

struct Parsed {
    RX_FRAME_INFO info;
    Bytes data;
};

// Receives parsed frames through the `user` pointer, which must be a vector of `Parsed` that
// outlives the open handle. The payload is copied, so the comparison can run after the handle is
// closed.
void KeepParsed(const RX_FRAME_INFO* info, const uint8_t* data, uint32_t length, void* user)
{
    static_cast<std::vector<Parsed>*>(user)->push_back({*info, Bytes(data, data + length)});
}

TEST(RealWriters, NativeFilesParseBackToTheSameFramesAtTheExternalTimes)
{
    const Clip video = VideoClip(VideoCodec::H264, 2);
    std::tm start{};
    // `tm_year` counts from 1900 and `tm_mon` from 0, so this is 1 June 2025, 12:00. The -1 leaves
    // it to `mktime` to find out whether summer time applies. `mktime` reads the fields as local
    // time, so the hour checked below is a local one too.
    start.tm_year = 125, start.tm_mon = 5, start.tm_mday = 1, start.tm_hour = 12, start.tm_isdst = -1;
    const uint32_t base = uint32_t(std::mktime(&start));
    for (int32_t type : {11, 31, 33}) {
        SCOPED_TRACE(type);
        const std::string path = TempPath("native.kav");
        {
            auto converter = CreateTransmux(type);
            ASSERT_EQ(converter->Open(path.c_str(), 0), 0);
            converter->SetParam("use_extern_time", 1);
            converter->SetParam("extern_time_base_time", base);
            for (size_t i = 0; i < video.frames.size(); ++i) {
                Sievra::QZ_FRAME_INFO frame = VideoFrame(video.frames[i].data, video.frames[i].key);
                // The stamps start at 40000, yet the seconds expected below start at 0: external
                // time runs from the first frame's stamp, not from stamp zero. Frame 25 has stamp
                // 41000 and must read one second past the base.
                frame.timestamp = uint32_t(40000 + 40 * i);
                frame.frameSeq = uint32_t(i + 1);
                ASSERT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
            }
            EXPECT_EQ(converter->CreateTailer(), 0);
        }
        std::vector<Parsed> parsed;
        CTransmuxManager& manager = CTransmuxManager::instance();
        int64_t handle = 0;
        ASSERT_EQ(manager.OpenProc(8, RX_TYPE_RAW, nullptr, KeepParsed, &parsed, &handle, 0), RX_OK);
        const Bytes file = ReadFile(path);
        // The whole file goes in as one block; `EndInput` then marks the end of the input before
        // the handle is closed.
        EXPECT_EQ(manager.InputData(handle, file.data(), int32_t(file.size())), RX_OK);
        EXPECT_EQ(manager.EndInput(handle), RX_OK);
        EXPECT_EQ(manager.Close(handle), RX_OK);
        // Must stop the test on a mismatch, since the loop below uses the parsed index on the
        // source frames as well.
        ASSERT_EQ(parsed.size(), video.frames.size());
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].data, video.frames[i].data) << i;
            const RX_FRAME_INFO info = parsed[i].info;
            EXPECT_EQ(info.year, 2025u);
            EXPECT_EQ(info.hour, 12u);
            // Integer division gives whole seconds: frame 24 is at 960 ms and reads 0, frame 25 is
            // at 1000 ms and reads 1.
            EXPECT_EQ(info.second, uint32_t(40 * i / 1000)) << i;
        }
    }
}

} // namespace
} // namespace Korvel::Remuxo

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using namespace Korvel::Remuxo::Testing;

TEST(RealWriters, MultiModeWritesOneMp4ForEachPictureSize)
{
    const Clip small = VideoClip(VideoCodec::H264, 1);
    const Clip large = VideoClip(VideoCodec::H264, 1, "-s 352x288");
    const std::string first = TempPath("multi.mp4");
    // Cuts the four characters of ".mp4" and puts the number before the extension, so "multi.mp4"
    // is followed by "multi_1.mp4".
    const std::string second = first.substr(0, first.size() - 4) + "_1.mp4";
    // 2024-05-06 07:08:09 UTC.
    const uint32_t base = 1714979289;
    {
        auto converter = CreateTransmux(3);
        // Both settings go in before `Open`, which is where the MP4 converter makes its writer.
        converter->SetMultiMode(1);
        converter->SetParam("mp4_base_time", base);
        ASSERT_EQ(converter->Open(first.c_str(), 0), 0);
        // One clock runs through both clips, so the stamps do not restart where the second clip
        // begins; the changed picture size is what parts the files.
        uint32_t stamp = 1000;
        for (const Clip* clip : {&small, &large})
            for (const ClipFrame& picture : clip->frames) {
                Sievra::QZ_FRAME_INFO frame = VideoFrame(picture.data, picture.key);
                // `VideoFrame` fills in 176x144 for any body, so the size has to be set to match
                // the clip being sent.
                frame.width = clip == &small ? 176 : 352;
                frame.height = clip == &small ? 144 : 288;
                frame.timestamp = stamp += 40;
                ASSERT_EQ(converter->Transmux(nullptr, nullptr, &frame), 0);
            }
        EXPECT_EQ(converter->CreateTailer(), 0);
        EXPECT_EQ(converter->GetFileCount(), 2);
    }
    EXPECT_EQ(Probe(first, "stream=width").at(0).at("width"), "176");
    EXPECT_EQ(Probe(second, "stream=width").at(0).at("width"), "352");
    // The second file must hold the large clip complete, from its first picture on.
    EXPECT_EQ(PictureChecksums(second), PictureChecksums(large.path));
    const std::vector<ProbeRow> tags = Probe(first, "format_tags=creation_time");
    ASSERT_FALSE(tags.empty());
    const auto created = tags[0].find("tag:creation_time");
    ASSERT_NE(created, tags[0].end());
    // The first 19 characters are the date and time down to the second; the fraction and zone that
    // follow are left out of the comparison.
    EXPECT_EQ(created->second.substr(0, 19), "2024-05-06T07:08:09");
}

} // namespace
} // namespace Korvel::Remuxo
