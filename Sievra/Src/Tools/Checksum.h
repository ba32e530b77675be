// The checksums of the native frame format: the header check byte, the data checks of record 0x88 and the CRC-16
// inside the key check value. The packaging library computes the same values on its side.
#pragma once

#include <cstdint>

namespace Korvel::Sievra {

/// One byte of CRC-16/ARC (reflected polynomial 0xA001, no final complement).
uint16_t CalcCrc16Step(uint16_t value, uint8_t byte);
/// CRC-16/ARC from `seed` (the standard starts from 0); a length of 0 gives the seed.
uint16_t CalcCrc16(uint16_t seed, const uint8_t* data, uint64_t length);
/// The standard CRC-32 of zip and Ethernet; 0 for a length of 0 or less.
uint32_t CalcCrc32(const uint8_t* data, int32_t length);
/// The sum of the little-endian 32-bit words; 1 to 3 trailing bytes form one more word, zero-extended.
uint32_t CalcSum32(const uint8_t* data, int32_t length);
/// The sum of the bytes modulo 256.
uint8_t CalcSum8(const uint8_t* data, int32_t length);
/// As CalcSum32 with exclusive or; 0 for null data.
uint32_t CalcXor32(const uint8_t* data, int32_t length);

} // namespace Korvel::Sievra
