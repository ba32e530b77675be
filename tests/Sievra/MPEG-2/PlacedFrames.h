// A program stream whose frames begin in packs that also hold the frames before them, and the pack each frame
// begins in, in the order the analyzers deliver the frames.
#pragma once

#include "MpegBuild.h"
#include "SoundPairs.h"
#include "support/Clips.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra::Testing {

struct Placed {
    uint32_t frameType;
    uint64_t position;

    bool operator==(const Placed&) const = default;
};

inline void PrintTo(const Placed& placed, std::ostream* out)
{
    *out << (placed.frameType == kFrameVideo ? "picture at " : "sound at ") << placed.position;
}

struct PlacedStream {
    Bytes stream;
    std::vector<Placed> frames;
};

/// Six pictures and three sound PES: the first untimed, so that it and the pictures after it wait for the second,
/// timed one; the third untimed, timed on from there. Two pictures begin in the last pack.
inline PlacedStream PlacedFrames()
{
    namespace T = Korvel::Testing;
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 0.4);
    EXPECT_GE(clip.frames.size(), 6u);
    const Bytes sound = SoundPairs()[1].frames;
    uint64_t pts = 90000;
    const auto picture = [&](size_t n) { return T::PsPes(0xE0, clip.frames.at(n).data, pts += 3600); };
    PlacedStream out;
    std::vector<uint64_t> packs;
    for (const Bytes& body : {
             T::Join({StreamMap(0x1B, 0x03), T::PsPes(0xC0, sound, std::nullopt), picture(0)}), // A
             picture(1),                                                                        // B
             T::Join({picture(2), T::PsPes(0xC0, sound, 90000)}),                               // C
             T::Join({T::PsPes(0xC0, sound, std::nullopt), picture(3)}),                        // D
             T::Join({picture(4), picture(5)}),                                                 // E
         }) {
        packs.push_back(out.stream.size());
        Append(out.stream, T::Join({T::PsPack(), body}));
    }
    // A picture goes out once the next one begins, the last at the end; the waiting frames once the timed sound
    // has come.
    const uint32_t kSound = kFrameAudio, kPicture = kFrameVideo;
    const std::pair<uint32_t, size_t> order[] = {{kSound, 0},   {kPicture, 0}, {kPicture, 1}, {kSound, 2},  {kSound, 3},
                                                 {kPicture, 2}, {kPicture, 3}, {kPicture, 4}, {kPicture, 4}};
    for (const auto& [type, pack] : order)
        out.frames.push_back({type, packs[pack]});
    return out;
}

} // namespace Korvel::Sievra::Testing
