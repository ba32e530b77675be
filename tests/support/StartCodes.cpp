#include "support/StartCodes.h"

namespace Korvel::Testing {

std::vector<std::pair<uint32_t, uint32_t>> StartCodesOf(ByteView frame)
{
    std::vector<std::pair<uint32_t, uint32_t>> codes;
    for (size_t i = 0; i + 2 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            const bool longCode = i > 0 && frame[i - 1] == 0;
            codes.emplace_back(uint32_t(i - longCode), longCode ? 4 : 3);
        }
    return codes;
}

} // namespace Korvel::Testing
