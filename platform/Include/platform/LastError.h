// The last error of the calling thread, and the texts registered for error codes.
#pragma once

#include <cstdint>
#include <string>

namespace Korvel::Platform {

void SetLastError(uint32_t code);
uint32_t GetLastError();

/// Registers `text` (bytes as given, in any encoding) for `code` of `domain`, replacing an earlier one.
void SetErrorMessage(const std::string& domain, uint32_t code, const std::string& text);
/// Empty when no text is registered.
std::string GetErrorMessage(const std::string& domain, uint32_t code);

} // namespace Korvel::Platform
