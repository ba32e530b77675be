// How many samples a frame of sound holds, by its codec: what the time stamps of re-encoded sound count.
#pragma once

#include "common/Bytes.h"

#include <cstdint>

namespace Korvel::Remuxo {

/// What a frame record tells of its sound.
struct SoundFrame {
    uint32_t encodeType = 0;
    const uint8_t* body = nullptr; ///< Null where only the length is known.
    uint32_t length = 0;
    uint32_t samplesPerSec = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSec = 0;
};

/// G.726 codes at this rate, in words of 2 to 5 bits whose width its encode type names.
constexpr uint32_t kG726SampleRate = 8000;

/// Bits of each G.726 code word that an encode type names; 0 for an encode type that is not G.726.
uint32_t G726BitsPerSample(uint32_t encodeType);

/// Samples of each channel in the frame, at its own rate; 0 where its codec is not counted here or the frame does not
/// tell them for certain (a rate or bit rate that its decoder would correct, a body that is not whole code words).
uint64_t FrameSamples(const SoundFrame& frame);

/// Samples at `samplesPerSec` of one Opus packet, by its table-of-contents byte (and for code 3 the frame count that
/// follows it); 0 for a packet that is empty or malformed, or a rate that Opus does not decode at.
uint64_t OpusPacketSamples(ByteView packet, uint32_t samplesPerSec);

} // namespace Korvel::Remuxo
