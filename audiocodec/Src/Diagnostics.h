// The wrapper's and the adapters' diagnostics, on standard error.
#pragma once

#include <cstdio>
#include <string_view>

namespace Korvel::AudioCodec {

template <typename... Arguments>
void Report(const char* format, Arguments... arguments)
{
    if constexpr (sizeof...(Arguments) == 0)
        std::fputs(format, stderr);
    else
        std::fprintf(stderr, format, arguments...);
}

/// Levels of the adapters' banner line; the adapters use only kBannerError.
enum BannerLevel : int {
    kBannerError = -1,
    kBannerSupport = 0, ///< Followed by the codec's support lines.
    kBannerWarning = 1,
    kBannerInfo = 2,
    kBannerDebug = 3,
};

/// "[tag] [level]:" and, at kBannerSupport, what the codec of `tag` supports.
void Banner(std::string_view tag, int level);

/// The banner line at kBannerError, then `message`.
void ReportError(std::string_view tag, const char* message);

} // namespace Korvel::AudioCodec
