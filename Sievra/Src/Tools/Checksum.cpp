#include "Checksum.h"

#include <array>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr std::array<uint16_t, 256> Crc16Table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? 0xA001 ^ (value >> 1) : value >> 1;
        table[i] = uint16_t(value);
    }
    return table;
}

// Eight tables, so that the CRC-32 takes eight bytes a step.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables MakeCrc32Tables()
{
    Crc32Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? 0xEDB88320 ^ (value >> 1) : value >> 1;
        tables[0][i] = value;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t k = 1; k < 8; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr auto kCrc16 = Crc16Table();
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

uint64_t Load64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value; // the library runs on little-endian machines only
}

/// The trailing 1 to 3 bytes as a zero-extended little-endian word.
uint32_t TailWord(const uint8_t* p, uint32_t count)
{
    uint32_t word = 0;
    for (uint32_t i = 0; i < count; ++i)
        word |= uint32_t(p[i]) << (8 * i);
    return word;
}

} // namespace

uint16_t CalcCrc16Step(uint16_t value, uint8_t byte)
{
    return uint16_t((value >> 8) ^ kCrc16[(value ^ byte) & 0xFF]);
}

uint16_t CalcCrc16(uint16_t seed, const uint8_t* data, uint64_t length)
{
    if (!data)
        return seed;
    for (uint64_t i = 0; i < length; ++i)
        seed = CalcCrc16Step(seed, data[i]);
    return seed;
}

uint32_t CalcCrc32(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    uint32_t crc = 0xFFFFFFFF;
    uint32_t left = uint32_t(length);
    for (; left >= 8; left -= 8, data += 8) {
        const uint64_t word = Load64(data) ^ crc;
        crc = kCrc32[7][word & 0xFF] ^ kCrc32[6][(word >> 8) & 0xFF] ^ kCrc32[5][(word >> 16) & 0xFF] ^
              kCrc32[4][(word >> 24) & 0xFF] ^ kCrc32[3][(word >> 32) & 0xFF] ^ kCrc32[2][(word >> 40) & 0xFF] ^
              kCrc32[1][(word >> 48) & 0xFF] ^ kCrc32[0][word >> 56];
    }
    for (; left; --left)
        crc = (crc >> 8) ^ kCrc32[0][(crc ^ *data++) & 0xFF];
    return ~crc;
}

uint32_t CalcSum32(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    const uint32_t count = uint32_t(length);
    uint64_t sum = 0; // two lanes of words; the carries out of the low lane are dropped when folding
    uint32_t at = 0;
    for (; at + 8 <= count; at += 8) {
        const uint64_t word = Load64(data + at);
        sum += (word & 0xFFFFFFFF) + (word >> 32);
    }
    uint32_t result = uint32_t(sum);
    for (; at + 4 <= count; at += 4)
        result += TailWord(data + at, 4);
    return result + TailWord(data + at, count - at);
}

uint8_t CalcSum8(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i)
        sum += data[i];
    return uint8_t(sum);
}

uint32_t CalcXor32(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    const uint32_t count = uint32_t(length);
    uint64_t folded = 0;
    uint32_t at = 0;
    for (; at + 8 <= count; at += 8)
        folded ^= Load64(data + at);
    uint32_t result = uint32_t(folded) ^ uint32_t(folded >> 32);
    for (; at + 4 <= count; at += 4)
        result ^= TailWord(data + at, 4);
    return result ^ TailWord(data + at, count - at);
}

} // namespace Korvel::Sievra
