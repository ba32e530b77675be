// Collects what a stream writer hands its callbacks, and feeds it the frames of ffmpeg-made clips.
#pragma once

#include "Wrapton/Wrapton.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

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
