// G.711: 16-bit linear PCM to and from A-law or µ-law bytes, one byte per sample, without state.
#pragma once

#include <array>
#include <cstdint>

namespace Korvel::AudioCodec::G711 {

/// Success is 1, not 0.
constexpr int32_t kCoded = 1;
constexpr int32_t kNullArgument = -1;
constexpr int32_t kBadLength = -2;

uint8_t EncodeALaw(int16_t sample);
uint8_t EncodeMuLaw(int16_t sample);

/// The expansions, left-aligned to 16 bits: A-law times 8, µ-law times 4.
extern const std::array<int16_t, 256> kALawExpansion;
extern const std::array<int16_t, 256> kMuLawExpansion;

// The coders of the sub-library: (source, destination, source length in bytes, address of the output length). The
// destination has room for the output length.

/// The length must be even.
int32_t ALawEncode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced);
/// An odd last byte is ignored.
int32_t MuLawEncode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced);
int32_t ALawDecode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced);
int32_t MuLawDecode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced);

const char* Version();

} // namespace Korvel::AudioCodec::G711
