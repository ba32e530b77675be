// The packaging library's log call and mutex.
#pragma once

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace Korvel::Wrapton {

using CWTMutex = Platform::CMutex;
using CWTAutoMutexLock = Platform::CAutoMutexLock;

Platform::LogChannel& WraptonLogChannel();

/// The library's log function: one line through its channel, to the console or the shared log filter.
void PrintLog(int level, const char* module, const char* file, const char* function, int line, const char* tag,
              const char* format, ...) __attribute__((format(printf, 7, 8)));

} // namespace Korvel::Wrapton

/// Every log line of the packaging library: WT_LOG(Platform::kLogError, "format %d\n", value).
#define WT_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if (::Korvel::Wrapton::WraptonLogChannel().Enabled(level))                                                     \
            ::Korvel::Wrapton::PrintLog(level, "WRAPTON", __FILE__, __PRETTY_FUNCTION__, __LINE__, "Wrapton",          \
                                        __VA_ARGS__);                                                                  \
    } while (0)
