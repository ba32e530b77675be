// Collects what a stream writer hands its callbacks, and feeds it the frames of ffmpeg-made clips.
#pragma once

#include "Wrapton/Wrapton.h"
#include "common/FrameCodes.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace Korvel::Wrapton::Testing {

using namespace Korvel::Testing;

struct Chunk {
    uint64_t offset;
    uint32_t offset32;
    uint32_t length;
    WTOutFrameInfo frame;
};

struct StreamCapture {
    Bytes bytes;
    std::vector<Chunk> chunks;

    static int OnOutput(WTOutputInfo* output, void* frame, void* user)
    {
        auto* self = static_cast<StreamCapture*>(user);
        self->bytes.insert(self->bytes.end(), output->data, output->data + output->length);
        Chunk chunk{output->offset, output->offset32, output->length, {}};
        if (frame)
            chunk.frame = *static_cast<WTOutFrameInfo*>(frame);
        self->chunks.push_back(chunk);
        return 0;
    }

    WTCreateParam CreateParam()
    {
        WTCreateParam create{};
        create.size = sizeof create;
        create.user = this;
        create.outputEx = OnOutput;
        return create;
    }
};

inline WTFrameInfo VideoFrame(ByteView data, bool key, uint32_t encodeType, uint32_t timestamp)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = data.data();
    frame.length = uint32_t(data.size());
    frame.frameType = 1;
    frame.subType = key ? 0 : 1;
    frame.encodeType = encodeType;
    frame.timestamp = timestamp;
    frame.width = kClipWidth;
    frame.height = kClipHeight;
    frame.frameRate = kClipFrameRate;
    return frame;
}

inline WTFrameInfo AudioFrame(ByteView data, uint32_t encodeType, uint32_t timestamp, uint32_t sampleRate,
                              uint32_t channels = 1)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = data.data();
    frame.length = uint32_t(data.size());
    frame.frameType = 2;
    frame.encodeType = encodeType;
    frame.timestamp = timestamp;
    frame.samplesPerSec = sampleRate;
    frame.channels = channels;
    frame.bitsPerSample = 16;
    return frame;
}

/// Video and audio frames of two clips in time order, as a camera sends them.
struct Interleaved {
    std::vector<WTFrameInfo> frames;
};

inline Interleaved Interleave(const Clip& video, uint32_t videoEncode, const Clip* audio, uint32_t audioEncode,
                              uint32_t sampleRate, uint32_t samplesPerFrame, uint32_t start = 1000)
{
    Interleaved out;
    size_t a = 0;
    for (size_t v = 0; v < video.frames.size(); ++v) {
        const uint32_t vt = start + uint32_t(v * 1000 / kClipFrameRate);
        while (audio && a < audio->frames.size()) {
            const uint32_t at = start + uint32_t(uint64_t(a) * samplesPerFrame * 1000 / sampleRate);
            if (at > vt)
                break;
            out.frames.push_back(AudioFrame(audio->frames[a].data, audioEncode, at, sampleRate));
            ++a;
        }
        out.frames.push_back(VideoFrame(video.frames[v].data, video.frames[v].key, videoEncode, vt));
    }
    return out;
}

struct ArrivalCase {
    const char* name;
    uint32_t videoStart, audioStart; ///< caller times, ms
    uint32_t bundleMs;               ///< sound sent after the pictures of its time, this much at once; 0 interleaved
    int32_t soundBehindMs = 0;       ///< interleaved sound sent this long after the pictures of its time (or before)
};

// Sound in ffmpeg's bundles starts at its picture; pictures that start after the sound keep their distance, also at
// large times, when the sound that starts before them comes in a bundle after them, and when they come from their
// first key picture, long after the sound sent before it; sound that starts after the pictures keeps its distance
// when it is sent ahead of them, as some cameras send it.
inline constexpr ArrivalCase kArrivalCases[] = {
    {"BundledSound", 0, 0, 500},
    {"PicturesAfterTheSound", 200, 0, 0},
    {"BundledSoundAtLargeTimes", 4177000, 4177023, 600},
    {"PicturesAfterBundledSound", 200, 0, 500},
    {"PicturesAfterTheSoundSentBeforeThem", 900, 0, 0, 272},
    {"SoundAfterThePicturesSentAheadOfThem", 1000, 1076, 0, -80},
};

/// Frames of an H.264 clip and an AAC clip at 48 kHz as a demultiplexer hands them on: pictures and sound by their
/// caller times, sound in bundles where the source sent it so.
inline std::vector<WTFrameInfo> Arrive(const ArrivalCase& c, const Clip& video, const Clip& audio)
{
    std::vector<WTFrameInfo> frames;
    size_t a = 0;
    const auto soundTime = [&](size_t i) { return c.audioStart + uint32_t(i * 1024 * 1000 / 48000); };
    const auto soundUpTo = [&](uint32_t until, bool all = false) {
        for (; a < audio.frames.size() && (all || int32_t(soundTime(a) - until) <= 0); ++a)
            frames.push_back(AudioFrame(audio.frames[a].data, 26, soundTime(a), 48000));
    };
    for (size_t v = 0; v < video.frames.size(); ++v) {
        const uint32_t t = c.videoStart + uint32_t(v * 1000 / kClipFrameRate);
        if (c.bundleMs == 0)
            soundUpTo(t - uint32_t(c.soundBehindMs));
        frames.push_back(VideoFrame(video.frames[v].data, video.frames[v].key, 2, t));
        // A bundle goes once the pictures have passed its end.
        const uint32_t since = t - c.videoStart, next = since + 1000 / kClipFrameRate;
        if (c.bundleMs && next / c.bundleMs != since / c.bundleMs)
            soundUpTo(c.videoStart + next / c.bundleMs * c.bundleMs - 1);
    }
    soundUpTo(0, true);
    return frames;
}

/// A clip with B pictures, its frames in decoding order as a recorder sends them: each stamped with its presentation
/// time (its place in ffprobe's order of the decoded pictures, from `start` on, a frame step apart) and marked as a
/// B picture when it is shown before a picture decoded earlier.
struct ReorderedClip {
    Clip clip;
    std::vector<WTFrameInfo> frames;
};

inline ReorderedClip Reordered(VideoCodec codec, uint32_t encodeType, const std::string& options, uint32_t start = 1000)
{
    ReorderedClip out{VideoClip(codec, 2, options), {}};
    std::map<std::string, uint32_t> shown;
    for (const ProbeRow& frame : Probe(out.clip.path, "frame=pkt_pos"))
        shown.emplace(frame.at("pkt_pos"), uint32_t(shown.size()));
    const std::vector<ProbeRow> packets = Probe(out.clip.path, "packet=pos");
    EXPECT_EQ(packets.size(), out.clip.frames.size());
    uint32_t latest = 0;
    for (size_t i = 0; i < packets.size() && i < out.clip.frames.size(); ++i) {
        const uint32_t time = start + shown.at(packets[i].at("pos")) * 1000 / kClipFrameRate;
        WTFrameInfo frame = VideoFrame(out.clip.frames[i].data, out.clip.frames[i].key, encodeType, time);
        if (i > 0 && time < latest)
            frame.subType = 2;
        latest = std::max(latest, time);
        out.frames.push_back(frame);
    }
    return out;
}

/// What ffprobe reads of a stream written from a reordered clip: every picture, in the source's picture order,
/// with the presentation times it was given, and decoding times a frame apart, as the encoder decoded them, that
/// never come after them.
inline void ExpectReorderedTiming(const std::string& path, const ReorderedClip& source)
{
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(source.clip.path));
    const std::vector<ProbeRow> packets = Probe(path, "packet=pts,dts", "-select_streams v");
    ASSERT_EQ(packets.size(), source.frames.size());
    const int64_t firstPts = std::stoll(packets[0].at("pts"));
    int64_t lastDts = -1;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int64_t pts = std::stoll(packets[i].at("pts"));
        const int64_t dts = std::stoll(packets[i].at("dts"));
        EXPECT_EQ(pts - firstPts, 90 * (int64_t(source.frames[i].timestamp) - source.frames[0].timestamp)) << i;
        EXPECT_LE(dts, pts) << i;
        if (i > 0) {
            EXPECT_EQ(dts - lastDts, 90000 / kClipFrameRate) << i;
        }
        lastDts = dts;
    }
    const std::vector<ProbeRow> format = Probe(path, "format=duration");
    ASSERT_EQ(format.size(), 1u);
    EXPECT_NEAR(std::stod(format[0].at("duration")), double(source.frames.size()) / kClipFrameRate, 0.05);
}

/// An H.264 clip with B pictures sent twice, the second time on a clock `jumpMs` off from where the first one ends, as
/// a camera whose clock is set anew, or a recorder that restarts its times, sends it. The first ends on B pictures,
/// as a recording cut at any picture does: the picture decoded last is not the latest one shown.
struct JumpingClip {
    int32_t jumpMs;
    ReorderedClip first, second;
    std::vector<WTFrameInfo> frames;
};

inline JumpingClip JumpingReordered(int32_t jumpMs)
{
    constexpr uint32_t kStart = 100000;
    constexpr const char* kOptions = "-bf 3 -x264-params repeat-headers=1:b-adapt=0";
    JumpingClip out{jumpMs,
                    Reordered(VideoCodec::H264, 2, kOptions, kStart),
                    Reordered(VideoCodec::H264, 2, kOptions, uint32_t(int32_t(kStart + 2000) + jumpMs)),
                    {}};
    while (out.first.frames.back().subType != kSubBidirectional)
        out.first.frames.pop_back();
    out.frames = out.first.frames;
    out.frames.insert(out.frames.end(), out.second.frames.begin(), out.second.frames.end());
    return out;
}

/// What ffprobe reads of a stream written from a jumping clip: every picture in its place, a gap forward kept, and
/// across a clock that went back the time line carried on, the new clock's first picture shown a picture after the
/// latest one before it, so that none shares a time with another. Decoding times rise, never come after the
/// presentation times, and lie less than a second before them.
inline void ExpectTimingAcrossJump(const std::string& path, const JumpingClip& source)
{
    const std::vector<ProbeRow> packets = Probe(path, "packet=pts,dts", "-select_streams v");
    ASSERT_EQ(packets.size(), source.frames.size());
    const int64_t step = 90000 / kClipFrameRate;
    const uint32_t start = source.first.frames[0].timestamp;
    uint32_t latest = start;
    for (const WTFrameInfo& frame : source.first.frames)
        latest = std::max(latest, frame.timestamp);
    const uint32_t newClock = source.second.frames[0].timestamp;
    const int64_t firstPts = std::stoll(packets[0].at("pts"));
    int64_t lastDts = -1;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int64_t t = source.frames[i].timestamp;
        const bool after = i >= source.first.frames.size();
        const int64_t expected =
            !after || source.jumpMs > 0 ? 90 * (t - start) : 90 * (int64_t(latest) - start + t - newClock) + step;
        const int64_t pts = std::stoll(packets[i].at("pts"));
        const int64_t dts = std::stoll(packets[i].at("dts"));
        EXPECT_EQ(pts - firstPts, expected) << i;
        EXPECT_LE(dts, pts) << i;
        EXPECT_LT(pts - dts, 90000) << i;
        EXPECT_GT(dts, lastDts) << i;
        lastDts = dts;
    }
}

/// Writes the frames through the flat interface and returns what came out.
inline StreamCapture WriteStream(uint32_t packageType, const std::vector<WTFrameInfo>& frames,
                                 const WTHeaderInfo* header = nullptr)
{
    StreamCapture capture;
    const WTCreateParam create = capture.CreateParam();
    WTHandle writer = WT_CreateHandle(packageType, &create);
    EXPECT_NE(writer, nullptr);
    if (!writer)
        return capture;
    EXPECT_EQ(WT_CreateHeader(writer, header), 0u);
    for (const WTFrameInfo& frame : frames)
        EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_CreateTailer(writer, nullptr);
    WT_DestroyHandle(writer);
    return capture;
}

} // namespace Korvel::Wrapton::Testing
