// The input and output records through which the codec wrapper drives the MP3 sub-libraries, field for field.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec::Mp3 {

struct AudioInBuf {
    uint8_t* data;
    int32_t frequency;
    int32_t datalen;
    int32_t depth;
    int32_t offset;
    int32_t channels;
};

struct AudioOutBuf {
    uint8_t* data;
    int32_t frequency;
    int32_t datalen;
    int32_t depth;
    int32_t offset;
    int32_t channels;
    int32_t samplenum;
    int32_t framenum;
    int32_t leftlen;
    uint32_t inpacketlen[100];
    uint32_t framelen[100];
};

} // namespace Korvel::AudioCodec::Mp3
