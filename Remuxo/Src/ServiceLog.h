// The service's log call and mutex, and the set-up that points all three libraries' logs at one file.
#pragma once

#include "platform/Log.h"
#include "platform/Mutex.h"

#include <cstdint>

namespace Korvel::Remuxo {

using CRXMutex = Platform::CMutex;
using CRXAutoMutexLock = Platform::CAutoMutexLock;

Platform::LogChannel& ServiceLogChannel();

/// The body of RX_CreatePrintLog: the log directory is the library's own when `module` is given, else
/// `directory`; an empty one selects console mode for all three libraries. Always 0.
int32_t CreatePrintLog(const char* directory, uint32_t size, const void* module, uint32_t level);

} // namespace Korvel::Remuxo

/// Every log line of the service: RX_LOG(Platform::kLogTrace, "RX_Open eRXType %d.\n", type).
#define RX_LOG(level, ...)                                                                                             \
    do {                                                                                                               \
        if (::Korvel::Remuxo::ServiceLogChannel().Enabled(level))                                                      \
            ::Korvel::Remuxo::ServiceLogChannel().Write(level, "Unknown", __FILE__, __PRETTY_FUNCTION__, __LINE__,     \
                                                        "Unknown", __VA_ARGS__);                                       \
    } while (0)
