/*
 * Computes CRC-16, CRC-32, sum and XOR checksums over byte ranges. The CRC tables are built at
 * compile time. CRC-32 and the 32-bit sum give the long part of the input to vector code when the
 * processor has it, and finish with narrower loops, so each route has to yield the same value for
 * the same bytes. Null data returns the seed from CRC-16 and 0 from the others.
 */
#include "Checksum.h"

#include "common/Bytes.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Korvel::Sievra {

namespace {

// Entry i is the register after byte i has been shifted through the reflected polynomial bit by
// bit; entry 1 comes out as 0xC0C1.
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

// Sixteen tables, so that the CRC-32 takes sixteen bytes a step.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Crc32Tables MakeCrc32Tables()
{
    Crc32Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? 0xEDB88320 ^ (value >> 1) : value >> 1;
        tables[0][i] = value;
    }
    // tables[k][i] is the effect of byte i with k zero bytes after it, each table derived from the
    // one before. Table 0 must be complete first, as each step looks it up.
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t k = 1; k < 16; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr auto kCrc16 = Crc16Table();
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

/// The trailing 1 to 3 bytes as a zero-extended little-endian word.
uint32_t TailWord(const uint8_t* p, uint32_t count)
{
    // A count of 0 gives 0, so callers can add or XOR the result without a check; a count of 4
    // gives a whole word.
    uint32_t word = 0;
    for (uint32_t i = 0; i < count; ++i)
        word |= uint32_t(p[i]) << (8 * i);
    return word;
}

// Takes and returns the raw register, without inversion at either end, so it can go on from where
// Crc32Folded stopped.
uint32_t Crc32Tables16(uint32_t crc, const uint8_t* data, uint32_t left)
{
    // The lowest byte of the word comes first in the data and has the most bytes after it, so it
    // uses the highest table. In a 16-byte step the first half therefore starts at table 15 and
    // the second at table 7.
    auto eight = [](uint64_t word, size_t high) {
        return kCrc32[high][word & 0xFF] ^ kCrc32[high - 1][(word >> 8) & 0xFF] ^
               kCrc32[high - 2][(word >> 16) & 0xFF] ^ kCrc32[high - 3][(word >> 24) & 0xFF] ^
               kCrc32[high - 4][(word >> 32) & 0xFF] ^ kCrc32[high - 5][(word >> 40) & 0xFF] ^
               kCrc32[high - 6][(word >> 48) & 0xFF] ^ kCrc32[high - 7][word >> 56];
    };
    for (; left >= 16; left -= 16, data += 16)
        crc = eight(LoadU64LE(data) ^ crc, 15) ^ eight(LoadU64LE(data + 8), 7);
    for (; left >= 8; left -= 8, data += 8)
        crc = eight(LoadU64LE(data) ^ crc, 7);
    for (; left; --left)
        crc = (crc >> 8) ^ kCrc32[0][(crc ^ *data++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
/// Carry-less multiplication folds 64 bytes a step (the reflected polynomial's folding constants, then a Barrett
/// reduction to 32 bits); `length` is a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

/// `x` carried 128 bits on by the two constants, added to `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i constants, __m128i next)
{
    // The two 64-bit halves lie at different distances from the target, so each has its own
    // constant: 0x00 multiplies the low halves, 0x11 the high ones.
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Returns the raw register, like the table route. The incoming register is XORed into the first
// four bytes, which has the same effect as carrying it in front of the data.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Folded(uint32_t crc, const uint8_t* data, uint32_t length)
{
    // fold4 moves a register 64 bytes on, for the loop with four registers; fold1 moves one 16
    // bytes on.
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x1 = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = Load128(data + 16), x3 = Load128(data + 32), x4 = Load128(data + 48);
    data += 64;
    // The first 64 bytes are already in the registers. A length below 64 would wrap around here.
    length -= 64;
    for (; length >= 64; length -= 64, data += 64) {
        x1 = Fold(x1, fold4, Load128(data));
        x2 = Fold(x2, fold4, Load128(data + 16));
        x3 = Fold(x3, fold4, Load128(data + 32));
        x4 = Fold(x4, fold4, Load128(data + 48));
    }
    // Merges the registers in data order: x1 holds the earliest bytes and moves 16 bytes on with
    // each fold.
    x1 = Fold(x1, fold1, x2);
    x1 = Fold(x1, fold1, x3);
    x1 = Fold(x1, fold1, x4);
    for (; length >= 16; length -= 16, data += 16)
        x1 = Fold(x1, fold1, Load128(data));
    // 128 to 64 bits, adding 32 zero bits.
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), r5, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to 32 bits.
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    // The first product, with the upper constant, estimates the quotient. The second multiplies it
    // by the lower one, which is 0xEDB88320 shifted left by one with the lowest bit set. The XOR
    // then leaves the remainder in the second 32-bit lane.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Crc32Folded is compiled for these instructions and must not run on a processor without them. The
// answer is worked out once and kept.
bool HasFolding()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

/// The sum of the 32-bit words of the first `length` bytes, a multiple of 128, in four registers of eight lanes.
__attribute__((target("avx2"))) uint32_t Sum32Wide(const uint8_t* data, uint32_t length)
{
    // Four separate running sums, so that an addition need not wait for the one before it.
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    for (uint32_t at = 0; at < length; at += 128) {
        const auto* p = reinterpret_cast<const __m256i*>(data + at);
        a = _mm256_add_epi32(a, _mm256_loadu_si256(p));
        b = _mm256_add_epi32(b, _mm256_loadu_si256(p + 1));
        c = _mm256_add_epi32(c, _mm256_loadu_si256(p + 2));
        d = _mm256_add_epi32(d, _mm256_loadu_si256(p + 3));
    }
    // Eight lanes shrink to four, two and one: 0x4E swaps the 64-bit halves, 0xB1 the neighbours
    // within each half. Wrapping in a lane does no harm, as the result is modulo 2^32.
    const __m256i all = _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d));
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(half));
}

bool HasWideSum()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

uint16_t CalcCrc16Step(uint16_t value, uint8_t byte)
{
    return uint16_t((value >> 8) ^ kCrc16[(value ^ byte) & 0xFF]);
}

// There is no final inversion, so the result for one block can be passed as the seed for the next.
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
#if defined(__x86_64__)
    // 64 bytes is the least that Crc32Folded accepts. Of 100 bytes it takes 96, and the tables
    // take the other 4.
    if (left >= 64 && HasFolding()) {
        const uint32_t folded = left / 16 * 16;
        crc = Crc32Folded(crc, data, folded);
        data += folded;
        left -= folded;
    }
#endif
    // Inverted once, after both parts, because they share one register.
    return ~Crc32Tables16(crc, data, left);
}

uint32_t CalcSum32(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    const uint32_t count = uint32_t(length);
    uint64_t sum = 0; // two lanes of words; the carries out of the low lane are dropped when folding
    uint32_t at = 0;
#if defined(__x86_64__)
    uint32_t wide = 0;
    if (count >= 128 && HasWideSum()) {
        // Of 300 bytes, 256 go to the wide sum, 32 to the loop below, then 8 and 4 to the last two
        // loops.
        at = count / 128 * 128;
        wide = Sum32Wide(data, at);
    }
    // Four lanes of words in each of two registers: a sum modulo 2^32 is the sum of its lanes' sums.
    __m128i first = _mm_setzero_si128(), second = _mm_setzero_si128();
    // The length came from an int32_t, so at + 32 cannot wrap.
    for (; at + 32 <= count; at += 32) {
        first = _mm_add_epi32(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
        second = _mm_add_epi32(second, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16)));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi32(first, second));
    sum = uint64_t(wide) + lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    // Both words are added in 64 bits, so their carries stay above the low 32 bits and drop out in
    // the cast below.
    for (; at + 8 <= count; at += 8) {
        const uint64_t word = LoadU64LE(data + at);
        sum += (word & 0xFFFFFFFF) + (word >> 32);
    }
    uint32_t result = uint32_t(sum);
    for (; at + 4 <= count; at += 4)
        result += TailWord(data + at, 4);
    // Left-over bytes count as a zero-extended word: 01 02 03 adds 0x00030201.
    return result + TailWord(data + at, count - at);
}

uint8_t CalcSum8(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i)
        sum += data[i];
    // The low byte is the sum modulo 256; a wrap of the 32-bit sum does not change it, since 2^32
    // is a multiple of 256. FF 02 gives 1.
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
        folded ^= LoadU64LE(data + at);
    // XOR carries nothing from one half to the other, so joining the halves equals the XOR of the
    // 32-bit words one by one.
    uint32_t result = uint32_t(folded) ^ uint32_t(folded >> 32);
    for (; at + 4 <= count; at += 4)
        result ^= TailWord(data + at, 4);
    return result ^ TailWord(data + at, count - at);
}

} // namespace Korvel::Sievra
