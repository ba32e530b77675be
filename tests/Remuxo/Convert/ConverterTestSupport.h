// What the converter tests share: the caller's side of a conversion.
#pragma once

#include "AudioTrans/AudioTrans.h"
#include "Convert/RecordingWriter.h"
#include "Transmux.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

namespace Korvel::Remuxo::Testing {

struct Received {
    std::vector<RX_FRAME_INFO> descriptions;
    Bytes bytes;
    std::vector<uint64_t> offsets;
    int positioned = 0;
};

inline void OnFrame(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void* user)
{
    auto& received = *static_cast<Received*>(user);
    received.descriptions.push_back(*frame);
    received.bytes.insert(received.bytes.end(), data, data + length);
}

inline void OnData(const uint8_t* data, uint32_t length, void* user)
{
    auto& received = *static_cast<Received*>(user);
    received.bytes.insert(received.bytes.end(), data, data + length);
}

inline void OnPositioned(const uint8_t* data, uint32_t length, uint64_t offset, int32_t, void* user)
{
    auto& received = *static_cast<Received*>(user);
    ++received.positioned;
    received.offsets.push_back(offset);
    received.bytes.insert(received.bytes.end(), data, data + length);
}

/// The payloads of the written frames of one frame type, one after the other.
inline Bytes WrittenPayloads(uint32_t frameType)
{
    Bytes all;
    for (const WrittenFrame& frame : Log().frames)
        if (frame.record.frameType == frameType)
            all.insert(all.end(), frame.payload.begin(), frame.payload.end());
    return all;
}

inline Bytes AlawTone(double seconds, int rate = 8000)
{
    return Korvel::Testing::ReadFile(
        Korvel::Testing::MakeMedia("alaw", Korvel::Testing::ToneInput(seconds, rate) + "-c:a pcm_alaw -f alaw"));
}

/// Feeds the bytes as audio frames of `step` bytes; the answers are expected to be `expected`.
inline void FeedAudio(ITransmux& converter, const Bytes& bytes, uint32_t encodeType, uint32_t rate, size_t step,
                      uint8_t channel = 0, int32_t expected = 0)
{
    for (size_t at = 0; at + step <= bytes.size(); at += step) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(encodeType, ByteView(bytes).subspan(at, step), rate);
        frame.currentChannel = channel;
        frame.timestamp = uint32_t(1 + at * 1000 / rate);
        EXPECT_EQ(converter.Transmux(nullptr, nullptr, &frame), expected) << at;
    }
}

} // namespace Korvel::Remuxo::Testing
