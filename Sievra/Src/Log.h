// The parsing library's log call and mutex.
#pragma once

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace Korvel::Sievra {

using CQZMutex = Platform::CMutex;
using CQZAutoMutexLock = Platform::CAutoMutexLock;

/// The parsing library's log channel.
Platform::LogChannel& TessalyLogChannel();

/// The library's log function: one line through its channel, to the console or the shared log filter.
void TessalyLog(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                const char* format, ...) __attribute__((format(printf, 7, 8)));

/// Configures the library's log (the path may name the service's "Remuxo.log", whose filter is then left alone).
int32_t TessalyLogInit(const char* path, uint32_t size, const void* module, uint32_t level);

} // namespace Korvel::Sievra

/// Every log line of the parsing library: QZ_LOG(Platform::kLogWarn, "format %d\n", value).
#define QZ_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if (::Korvel::Sievra::TessalyLogChannel().Enabled(level))                                                      \
            ::Korvel::Sievra::TessalyLog(level, "TESSALY", __FILE__, __PRETTY_FUNCTION__, __LINE__, "Unknown",         \
                                         __VA_ARGS__);                                                                 \
    } while (0)
