// The variants of the MP4 family that one writer produces.
#pragma once

#include <cstdint>

namespace Korvel::Wrapton::Mp4 {

enum class BoxMode : uint32_t {
    Mp4 = 0,
    QuickTime = 1,
    Mp4Large = 2,       ///< 64-bit 'mdat' size and 'co64' chunk offsets.
    QuickTimeLarge = 3, ///< The same for QuickTime.
    Mp4Forward = 4,     ///< Written without going back: one 'mdat' per sample.
};

constexpr bool IsQuickTime(BoxMode mode)
{
    return mode == BoxMode::QuickTime || mode == BoxMode::QuickTimeLarge;
}
constexpr bool HasLargeOffsets(BoxMode mode)
{
    return mode == BoxMode::Mp4Large || mode == BoxMode::QuickTimeLarge;
}

} // namespace Korvel::Wrapton::Mp4
