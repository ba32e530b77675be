// The codec wrapper's input and output records, as far as the speech sub-libraries read and fill them. The
// wrapper's public header takes their place once it is in the tree; the fields and their order are the same.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec {

struct AudioInBuf {
    uint8_t* data = nullptr;
    int32_t frequency = 0;
    int32_t datalen = 0;
    int32_t depth = 0;
    int32_t offset = 0;
    int32_t channels = 0;
};

struct AudioOutBuf {
    uint8_t* data = nullptr;
    int32_t frequency = 0;
    int32_t datalen = 0;
    int32_t depth = 0;
    int32_t offset = 0;
    int32_t channels = 0;
    int32_t samplenum = 0;
    int32_t framenum = 0;
};

/// Sub-library results are small negative numbers written as the complement of a count: -1 is ~0.
constexpr int32_t SublibError(int n)
{
    return ~n;
}

} // namespace Korvel::AudioCodec
