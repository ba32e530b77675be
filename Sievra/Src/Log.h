// The parsing library's log call and mutex.
#pragma once

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace Korvel::Sievra {

using CQZMutex = Platform::CMutex;
using CQZAutoMutexLock = Platform::CAutoMutexLock;

/// The parsing library's log channel.
Platform::LogChannel& TessalyLogChannel();

/// Configures the library's log (the path may name the service's "Remuxo.log", whose filter is then left alone).
int32_t TessalyLogInit(const char* path, uint32_t size, const void* module, uint32_t level);

} // namespace Korvel::Sievra

/// Every log line of the parsing library: QZ_LOG(Platform::kLogWarn, "format %d\n", value).
#define QZ_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if (::Korvel::Sievra::TessalyLogChannel().Enabled(level))                                                      \
            ::Korvel::Sievra::TessalyLogChannel().Write(level, "TESSALY", __FILE__, __PRETTY_FUNCTION__, __LINE__,     \
                                                        "Unknown", __VA_ARGS__);                                       \
    } while (0)
