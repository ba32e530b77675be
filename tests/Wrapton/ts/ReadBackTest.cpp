/*
 * Round trips through two libraries: the writer packages encoded clips, and the parsing library
 * reads the resulting bytes back. Write collects a whole stream in memory through the Keep
 * callback; ReadFrames feeds it to a parser in blocks and copies out every frame; Payloads then
 * picks one frame type to compare with the source clip. The last test drives both libraries
 * directly, because it also needs the wall clock time given to each frame and the complete frame
 * records.
 */
#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <ctime>

namespace Korvel::Wrapton {
namespace {

using namespace Testing;

// Output callback: `user` must point to a Bytes that outlives the writer handle, as each output is
// appended to it.
int Keep(WTOutputInfo* output, void* user)
{
    Bytes& bytes = *static_cast<Bytes*>(user);
    bytes.insert(bytes.end(), output->data, output->data + output->length);
    return 0;
}

/// A clip's pictures, and a 16 kHz AAC clip's frames interleaved by time, written by the writer of `packageType`.
Bytes Write(uint32_t packageType, const Clip& clip, const Clip* sound = nullptr, size_t* soundWritten = nullptr)
{
    Bytes out;
    // The writer keeps a pointer to the local `out`, so the handle has to be destroyed before the
    // function returns.
    const WTCreateParam create = {.size = sizeof(WTCreateParam), .user = &out, .output = Keep};
    WTHandle writer = WT_CreateHandle(packageType, &create);
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(WT_CreateHeader(writer, nullptr), WT_OK);
    size_t a = 0;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const WTFrameInfo frame = {.size = sizeof(WTFrameInfo),
                                   .data = clip.frames[i].data.data(),
                                   .length = uint32_t(clip.frames[i].data.size()),
                                   .frameType = 1,
                                   .subType = clip.frames[i].key ? 0u : 1u,
                                   .encodeType = 2,
                                   .timestamp = uint32_t(40 * i + 40),
                                   .width = kClipWidth,
                                   .height = kClipHeight,
                                   .frameRate = kClipFrameRate,
                                   .sequence = uint32_t(i + 1)};
        EXPECT_EQ(WT_InputFrame(writer, &frame), WT_OK) << i;
        // An AAC frame of 1024 samples lasts 64 ms at 16 kHz. After picture i go the sound frames
        // that begin before that picture ends at 40 * i + 40: frame 0 follows picture 0, and frame
        // 1, at 64 ms, follows picture 1. The index `a` runs on across pictures, so no sound frame
        // is sent twice.
        for (; sound && a < sound->frames.size() && a * 64 < 40 * i + 40; ++a) {
            const WTFrameInfo audio = {.size = sizeof(WTFrameInfo),
                                       .data = sound->frames[a].data.data(),
                                       .length = uint32_t(sound->frames[a].data.size()),
                                       .frameType = 2,
                                       .encodeType = 26,
                                       .timestamp = uint32_t(64 * a + 40),
                                       .samplesPerSec = 16000,
                                       .bitsPerSample = 16,
                                       .channels = 1};
            EXPECT_EQ(WT_InputFrame(writer, &audio), WT_OK) << a;
        }
    }
    // A writer may hold early pictures back to wait for sound. The tailer brings out what is still
    // held, so it has to come before the handle is destroyed.
    EXPECT_EQ(WT_CreateTailer(writer, nullptr), WT_OK);
    WT_DestroyHandle(writer);
    // Sound that begins after the last picture ends is never fed, so a caller must expect this
    // count and not the clip's full number of frames.
    if (soundWritten)
        *soundWritten = a;
    return out;
}

// Holds its own copy of the payload, so it stays valid after the parser is destroyed.
struct ReadFrame {
    uint32_t frameType;
    uint32_t samplesPerSec;
    uint32_t channels;
    Bytes payload;
};

/// The frames that the parsing library reads from `stream` of `streamType`, fed in small blocks.
std::vector<ReadFrame> ReadFrames(uint32_t streamType, ByteView stream)
{
    std::vector<ReadFrame> frames;
    const Sievra::QZHandle parser = Sievra::QZ_CreateSievraEx(streamType, 1 << 20);
    // Takes frames until the parser has none ready. One block may complete several frames or none.
    auto drain = [&] {
        Sievra::QZ_FRAME_INFO frame{};
        while (Sievra::QZ_GetOneFrame(parser, &frame) == 0)
            frames.push_back({frame.frameType, frame.samplesPerSec, frame.channels,
                              Bytes(frame.body, frame.body + frame.bodyLength)});
    };
    // 4096 is no multiple of the 188-byte TS packet (21 packets and 148 bytes), so packets can lie
    // across two blocks and the parser has to join them.
    for (const Bytes& block : Pieces(stream, 4096)) {
        Sievra::QZ_ParseData(parser, block.data(), uint32_t(block.size()));
        drain();
    }
    // The end of the input alone does not release what the parser still holds. The flush does, and
    // without the second drain those frames would be missing from the result.
    Sievra::QZ_FlushBuffer(parser);
    drain();
    Sievra::QZ_Destroy(parser);
    return frames;
}

/// The payloads of the frames of one type.
std::vector<Bytes> Payloads(const std::vector<ReadFrame>& frames, uint32_t frameType)
{
    std::vector<Bytes> payloads;
    for (const ReadFrame& frame : frames)
        if (frame.frameType == frameType)
            payloads.push_back(frame.payload);
    return payloads;
}

TEST(ReadBack, TheLibrarysOwnReadersGiveBackTheWrittenPictures)
{
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    // Pairs each package type with the stream type that the reader has to be told.
    for (const auto& [packageType, streamType] :
         {std::pair{kPackageTs, Sievra::QZ_STREAM_TS}, std::pair{kPackagePs, Sievra::QZ_STREAM_PS}}) {
        const std::vector<Bytes> video = Payloads(ReadFrames(streamType, Write(packageType, clip)), 1);
        // Stops here on a different count, since the loop indexes the source clip by the number of
        // frames read.
        ASSERT_EQ(video.size(), clip.frames.size()) << packageType;
        for (size_t i = 0; i < video.size(); ++i) {
            // The writers may put an access unit delimiter in front; the picture follows it unchanged.
            const Bytes& picture = clip.frames[i].data;
            // The comparison below starts picture.size() bytes before the end of the payload, so a
            // shorter payload must stop the test first.
            ASSERT_GE(video[i].size(), picture.size()) << packageType << " frame " << i;
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), video[i].end() - ptrdiff_t(picture.size())))
                << packageType << " frame " << i;
        }
    }
}

TEST(ReadBack, TheLibrarysOwnReadersGiveBackTheWrittenSound)
{
    const Clip video = VideoClip(VideoCodec::H264, 1);
    const Clip audio = AudioClip(AudioCodec::Aac, 1, 16000);
    // The KV variant of TS is read with the ordinary TS stream type.
    for (const auto& [packageType, streamType] :
         {std::pair{kPackageTs, Sievra::QZ_STREAM_TS}, std::pair{kPackagePs, Sievra::QZ_STREAM_PS},
          std::pair{kPackageKvTs, Sievra::QZ_STREAM_TS}}) {
        SCOPED_TRACE(packageType);
        size_t written = 0;
        const std::vector<ReadFrame> frames = ReadFrames(streamType, Write(packageType, video, &audio, &written));
        const std::vector<Bytes> sound = Payloads(frames, 2);
        // Compared with what was fed, not with the clip's length, as Write stops with the last
        // picture.
        ASSERT_EQ(sound.size(), written);
        for (size_t i = 0; i < sound.size(); ++i)
            EXPECT_EQ(sound[i], audio.frames[i].data) << "sound " << i;
        for (const ReadFrame& frame : frames)
            if (frame.frameType == 2) {
                EXPECT_EQ(frame.samplesPerSec, 16000u);
                EXPECT_EQ(frame.channels, 1u);
            }
        // Interleaved sound must not cost or split any picture.
        EXPECT_EQ(Payloads(frames, 1).size(), video.frames.size());
    }
}

TEST(ReadBack, TheKvReaderGivesBackTheDateTimesAndSoundFieldsOfTheKvWriter)
{
    const Clip video = VideoClip(VideoCodec::H264, 2.4);
    const Clip audio = AudioClip(AudioCodec::Aac, 2.4, 16000, 2);
    // Starting three seconds before a round minute third keeps the clip's times at :17, :18 and
    // :19, so the seconds field has to change within the stream.
    const uint32_t start = 1700000000 - 3; // 22:13:17 on 14 November 2023, UTC

    Bytes out;
    const WTCreateParam create = {.size = sizeof(WTCreateParam), .user = &out, .output = Keep};
    WTHandle writer = WT_CreateHandle(kPackageKvPs, &create);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WT_CreateHeader(writer, nullptr), WT_OK);
    std::vector<uint32_t> videoTimes, audioTimes;
    size_t a = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const uint32_t ms = uint32_t(40 * i);
        const WTFrameInfo picture = {.size = sizeof(WTFrameInfo),
                                     .data = video.frames[i].data.data(),
                                     .length = uint32_t(video.frames[i].data.size()),
                                     .frameType = 1,
                                     .subType = video.frames[i].key ? 0u : 1u,
                                     .encodeType = 2,
                                     .timestamp = ms + 40,
                                     .time = start + ms / 1000,
                                     .width = kClipWidth,
                                     .height = kClipHeight,
                                     .frameRate = kClipFrameRate};
        ASSERT_EQ(WT_InputFrame(writer, &picture), WT_OK) << i;
        // One entry per accepted frame keeps the list in step with the clip, so the v-th picture
        // read back is checked against videoTimes[v].
        videoTimes.push_back(start + ms / 1000);
        for (; a < audio.frames.size() && a * 64 < ms + 40; ++a) {
            // The sound has its own seconds: frame 15 begins at 960 ms and keeps `start`, frame 16
            // begins at 1024 ms and gets start + 1.
            const uint32_t soundMs = uint32_t(a * 64);
            const WTFrameInfo sound = {.size = sizeof(WTFrameInfo),
                                       .data = audio.frames[a].data.data(),
                                       .length = uint32_t(audio.frames[a].data.size()),
                                       .frameType = 2,
                                       .encodeType = 26,
                                       .timestamp = soundMs + 40,
                                       .time = start + soundMs / 1000,
                                       .samplesPerSec = 16000,
                                       .bitsPerSample = 16,
                                       .channels = 2};
            ASSERT_EQ(WT_InputFrame(writer, &sound), WT_OK) << a;
            audioTimes.push_back(start + soundMs / 1000);
        }
    }
    ASSERT_EQ(WT_CreateTailer(writer, nullptr), WT_OK);
    WT_DestroyHandle(writer);

    std::vector<Sievra::QZ_FRAME_INFO> frames;
    std::vector<Bytes> payloads;
    const Sievra::QZHandle parser = Sievra::QZ_CreateSievraEx(Sievra::QZ_STREAM_KVPS, 1 << 20);
    auto drain = [&] {
        Sievra::QZ_FRAME_INFO frame{};
        while (Sievra::QZ_GetOneFrame(parser, &frame) == 0) {
            // Record and payload are stored together, so payloads[i] belongs to frames[i]. The
            // payload is copied here because the records are examined after the parser is gone;
            // the checks below read the copy and not frame.body.
            frames.push_back(frame);
            payloads.emplace_back(frame.body, frame.body + frame.bodyLength);
        }
    };
    for (const Bytes& block : Pieces(out, 4096)) {
        Sievra::QZ_ParseData(parser, block.data(), uint32_t(block.size()));
        drain();
    }
    Sievra::QZ_FlushBuffer(parser);
    drain();
    Sievra::QZ_Destroy(parser);

    // The writer packs local time; the reader gives it back as it stands.
    auto local = [](uint32_t seconds) {
        const time_t t = seconds;
        tm fields{};
        localtime_r(&t, &fields);
        // tm counts years from 1900 and months from 0, so 123 and 10 become 2023 and 11. The
        // writer and this conversion use the same local zone, so the test does not depend on which
        // zone that is.
        return std::vector<uint32_t>{uint32_t(fields.tm_year + 1900), uint32_t(fields.tm_mon + 1),
                                     uint32_t(fields.tm_mday),        uint32_t(fields.tm_hour),
                                     uint32_t(fields.tm_min),         uint32_t(fields.tm_sec)};
    };
    // Puts the reader's time in the same order of fields as `local`, so that the two compare as
    // vectors.
    auto fields = [](const Sievra::QZ_TIME& t) {
        return std::vector<uint32_t>{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
    // Pictures and sound are counted apart: order is checked within each type, but not how the two
    // are interleaved.
    size_t v = 0, s = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Sievra::QZ_FRAME_INFO& frame = frames[i];
        if (frame.frameType == 1) {
            // Guards the indexing below against a reader that returns more pictures than were
            // written.
            ASSERT_LT(v, video.frames.size());
            EXPECT_TRUE(frame.encodeType == 2 || frame.encodeType == 4) << frame.encodeType; // both are H.264
            EXPECT_EQ(fields(frame.time), local(videoTimes[v])) << "picture " << v;
            EXPECT_EQ(frame.width, kClipWidth) << "picture " << v;
            EXPECT_EQ(frame.height, kClipHeight) << "picture " << v;
            const Bytes& picture = video.frames[v].data;
            // The size test comes first because the iterator arithmetic after it is valid only for
            // a payload at least as long as the picture.
            EXPECT_TRUE(payloads[i].size() >= picture.size() &&
                        std::equal(picture.begin(), picture.end(), payloads[i].end() - ptrdiff_t(picture.size())))
                << "picture " << v;
            ++v;
        } else if (frame.frameType == 2) {
            // audioTimes has an entry only for sound that was fed, so it also bounds the index
            // into audio.frames.
            ASSERT_LT(s, audioTimes.size());
            EXPECT_EQ(frame.encodeType, 26u);
            EXPECT_EQ(frame.samplesPerSec, 16000u);
            EXPECT_EQ(frame.bitsPerSample, 16u);
            EXPECT_EQ(frame.channels, 2u);
            EXPECT_EQ(fields(frame.time), local(audioTimes[s])) << "sound " << s;
            EXPECT_EQ(payloads[i], audio.frames[s].data) << "sound " << s;
            ++s;
        }
    }
    // The loop checks only frames that came back, and would pass on an empty result. These totals
    // catch the lost ones.
    EXPECT_EQ(v, video.frames.size());
    EXPECT_EQ(s, audioTimes.size());
}

} // namespace
} // namespace Korvel::Wrapton
