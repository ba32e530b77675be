/*
 * Computes two CRC-32 variants a byte at a time from tables built at compile time. Crc32 shifts
 * right and inverts the register on entry and exit; Crc32Mpeg shifts left and inverts nothing, so
 * its `crc` argument is the register itself.
 */
#include "common/Crc32.h"

#include <array>

namespace Korvel {
namespace {

constexpr std::array<uint32_t, 256> ReflectedTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? 0xEDB88320 ^ (value >> 1) : value >> 1;
        // Entry 128 is 0xEDB88320: seven plain shifts, then one with the polynomial.
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> MpegTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 0x80000000 ? (value << 1) ^ 0x04C11DB7 : value << 1;
        table[i] = value;
    }
    return table;
}

constexpr auto kReflected = ReflectedTable();
constexpr auto kMpeg = MpegTable();

} // namespace

uint32_t Crc32(ByteView bytes, uint32_t crc)
{
    // Undoes the inversion of an earlier result, so Crc32(b, Crc32(a, 0)) equals the CRC of a
    // followed by b.
    crc = ~crc;
    for (uint8_t byte : bytes)
        crc = kReflected[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Crc32Mpeg(ByteView bytes, uint32_t crc)
{
    for (uint8_t byte : bytes)
        crc = kMpeg[((crc >> 24) ^ byte) & 0xFF] ^ (crc << 8);
    return crc;
}

} // namespace Korvel
