/*
 * Looks up single values in an INI text file, scanning it from the top on each call and keeping
 * nothing in between. ReadIniInt takes its text from ReadIniString, so both follow the same
 * matching rules: names match without regard to letter case, and blanks around names and values
 * are dropped.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace Korvel::Platform {
namespace {

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return std::ranges::equal(a, b,
                              [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

} // namespace

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& fallback)
{
    std::ifstream file(path);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A header without ']' ends the current section and opens none. For "[ Net ]", close
            // is 6 and the five characters before it trim to "Net".
            inSection = close != std::string::npos && SameName(Trimmed(line.substr(1, close - 1)), section);
            continue;
        }
        const size_t equals = line.find('=');
        // Only the first '=' splits, so "a = b=c" gives "b=c". The first match wins, and an empty
        // value is returned as it is, not replaced by the fallback.
        if (inSection && equals != std::string::npos && SameName(Trimmed(line.substr(0, equals)), key))
            return Trimmed(line.substr(equals + 1));
    }
    return fallback;
}

int ReadIniInt(const std::string& path, const std::string& section, const std::string& key, int fallback)
{
    const std::string text = ReadIniString(path, section, key);
    int value = fallback;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits: "12" gives 12, while "12ms", "+5" or an empty
    // value gives the fallback.
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

} // namespace Korvel::Platform
