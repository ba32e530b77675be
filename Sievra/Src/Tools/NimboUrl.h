// The parts of a storage-adapter name: "nimbo://" user ":" password "@" host ":" port "/" path.
#pragma once

#include <cstdint>
#include <string>

namespace Korvel::Sievra {

struct NimboUrl {
    std::string host;
    uint32_t port = 0;
    std::string user;
    std::string password;
    std::string path;
};

/// False, leaving `out` alone, unless user, password, host and port are each at least one character long and the
/// slash after the port is there. The host holds no colon or at sign; the password may hold both.
bool ParseNimboUrl(const char* url, NimboUrl* out);

} // namespace Korvel::Sievra
