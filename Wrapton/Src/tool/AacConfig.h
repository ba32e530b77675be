// The AAC decoder configuration that file writers store in place of ADTS headers, and the walk over ADTS frames.
// The video configurations live beside it: avcC and hvcC in NalUnits.h, MPEG-4 Part 2 in Mpeg4Config.h.
#pragma once

#include "common/Bytes.h"

#include <optional>

namespace Korvel::Wrapton {

/// The two-byte AudioSpecificConfig of the first ADTS header in `frames`.
std::optional<std::array<uint8_t, 2>> AudioSpecificConfigFromAdts(ByteView frames);

/// Calls `take(frame)` for each ADTS frame of `frames` in order; bytes that are no frame are skipped.
template <typename Take>
void ForEachAdtsFrame(ByteView frames, Take take);

} // namespace Korvel::Wrapton

#include "AudioTool.h"

template <typename Take>
void Korvel::Wrapton::ForEachAdtsFrame(ByteView frames, Take take)
{
    while (!frames.empty()) {
        const uint8_t* start = nullptr;
        uint32_t length = 0;
        const int32_t consumed =
            split_aac_frame(frames.data(), int32_t(std::min<size_t>(frames.size(), INT32_MAX)), &start, &length);
        if (start)
            take(ByteView(start, length));
        if (consumed <= 0)
            return;
        frames = frames.subspan(size_t(consumed));
    }
}
