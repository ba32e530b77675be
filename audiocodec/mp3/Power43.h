// |x|^(4/3) times a power of 2^(1/4), the requantisation of MPEG audio, in integers.
#pragma once

#include <cstdint>

namespace Korvel::AudioCodec::Mp3 {

/// The largest magnitude a Huffman code can carry: 15 plus 13 bits of escape.
constexpr uint32_t kLargestMagnitude = 15 + 8191;

/// magnitude^(4/3) times 2^(-index/4), in Q25; saturated at 2^31 - 1.
int32_t Power43(uint32_t magnitude, int index);

} // namespace Korvel::AudioCodec::Mp3
