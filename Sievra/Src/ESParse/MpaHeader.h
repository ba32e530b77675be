// The four-byte frame header of MPEG-1, MPEG-2 and MPEG-2.5 audio, layers 1 to 3, as detection and the MP3 file
// analyzer read it.
#pragma once

#include <cstdint>

namespace Korvel::Sievra {

struct MpaHeader {
    uint32_t frameSize = 0; ///< Padding included.
    uint32_t errorProtection = 0;
    uint32_t layer = 0;
    uint32_t sampleRate = 0;
    uint32_t sampleRateIndex = 0; ///< 0 to 8: the header's, plus 3 for MPEG-2 and 6 for MPEG-2.5.
    uint32_t bitRate = 0;         ///< bit/s
    uint32_t channels = 0;
    uint32_t mode = 0;
    uint32_t modeExtension = 0;
    uint32_t lsf = 0; ///< 1 for MPEG-2 and MPEG-2.5.
};

/// Sync word, version, layer, bit-rate and sample-rate indexes all allowed.
bool IsMpegAudioHeader(uint32_t header);

/// 0 decoded; 1 free format (all but frame size and bit rate filled); -1 not a header. `header` is the frame's
/// first four bytes, big-endian.
int32_t DecodeMpegAudioHeader(MpaHeader* out, uint32_t header);

} // namespace Korvel::Sievra
