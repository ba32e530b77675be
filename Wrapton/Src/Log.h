// The packaging library's log call and mutex.
#pragma once

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace Korvel::Wrapton {

using CWTMutex = Platform::CMutex;
using CWTAutoMutexLock = Platform::CAutoMutexLock;

Platform::LogChannel& WraptonLogChannel();

} // namespace Korvel::Wrapton

/// Every log line of the packaging library: WT_LOG(Platform::kLogError, "format %d\n", value).
#define WT_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if (::Korvel::Wrapton::WraptonLogChannel().Enabled(level))                                                     \
            ::Korvel::Wrapton::WraptonLogChannel().Write(level, "WRAPTON", __FILE__, __PRETTY_FUNCTION__, __LINE__,    \
                                                         "Wrapton", __VA_ARGS__);                                      \
    } while (0)
