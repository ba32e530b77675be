// Reading "key=value" settings from the sections of an INI file.
#pragma once

#include <string>

namespace Korvel::Platform {

/// The value of `key` in `[section]` of the file at `path`, without surrounding blanks; `fallback` when the file,
/// the section or the key is missing. Section and key names compare without regard to case.
std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& fallback = "");

int ReadIniInt(const std::string& path, const std::string& section, const std::string& key, int fallback);

} // namespace Korvel::Platform
