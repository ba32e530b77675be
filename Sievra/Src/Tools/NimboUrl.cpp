#include "NimboUrl.h"

#include "FileManipulate.h"

#include <cstdlib>
#include <string_view>

namespace Korvel::Sievra {

bool ParseNimboUrl(const char* url, NimboUrl* out)
{
    if (!url || !out)
        return false;
    const std::string_view text(url);
    const std::string_view prefix(kStoragePrefix);
    if (!text.starts_with(prefix))
        return false;
    const size_t p = prefix.size() - 1;
    const size_t c1 = text.find(':', p);
    const size_t a = text.rfind('@');
    const size_t c2 = text.rfind(':');
    const size_t s = c2 == std::string_view::npos ? std::string_view::npos : text.find('/', c2);
    const size_t npos = std::string_view::npos;
    if (c1 == npos || a == npos || c2 == npos || s == npos)
        return false;
    if (!(p + 1 < c1 && c1 + 1 < a && a + 1 < c2 && c2 + 1 < s && s < text.size()))
        return false;
    out->user = text.substr(p + 1, c1 - p - 1);
    out->password = text.substr(c1 + 1, a - c1 - 1);
    out->host = text.substr(a + 1, c2 - a - 1);
    out->port = uint32_t(std::atoi(std::string(text.substr(c2 + 1, s - c2 - 1)).c_str()));
    out->path = text.substr(s + 1);
    return true;
}

} // namespace Korvel::Sievra
