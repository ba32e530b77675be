#include "common/Scan.h"

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Korvel {

namespace {

#ifdef __SSE2__

constexpr size_t kLanes = 16;

__m128i LoadLanes(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

unsigned ZeroLanes(__m128i v)
{
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

/// Whether a pair of zeros begins at one of the 64 positions from `p`; reads one byte more.
bool HasZeroPair(const uint8_t* p)
{
    const auto pairs = [](const uint8_t* q) { return _mm_or_si128(LoadLanes(q), LoadLanes(q + 1)); };
    const __m128i low = _mm_min_epu8(pairs(p), pairs(p + kLanes));
    const __m128i high = _mm_min_epu8(pairs(p + 2 * kLanes), pairs(p + 3 * kLanes));
    return ZeroLanes(_mm_min_epu8(low, high)) != 0;
}

/// Steps over the bytes at which no pair of zeros begins. Coded pictures hold hardly any such pair, so the exact
/// test of each block seldom fails. (A cheaper first test for a zero at an odd place of a block passed a fifth of
/// the blocks of coded pictures on to this one, and its unforeseeable branch made the scan half as slow again.)
size_t SkipToZeroPair(ByteView bytes, size_t at)
{
    constexpr size_t kBlock = 4 * kLanes;
    const uint8_t* data = bytes.data();
    for (; at + kBlock < bytes.size(); at += kBlock) {
        if (HasZeroPair(data + at))
            break;
    }
    return at;
}

/// One bit for each of the 16 positions from `p` at which one of `codes` stands. Reads 19 bytes.
unsigned MatchLanes(const uint8_t* p, std::span<const SyncCode> codes)
{
    // Loaded at p + phase, the four 32-bit lanes hold the codes at positions phase, phase + 4, ...
    unsigned hits = 0;
    for (unsigned phase = 0; phase < 4; ++phase) {
        const __m128i words = LoadLanes(p + phase);
        __m128i equal = _mm_setzero_si128();
        for (const SyncCode& code : codes) {
            const __m128i masked = _mm_and_si128(words, _mm_set1_epi32(int(__builtin_bswap32(code.mask))));
            equal = _mm_or_si128(equal, _mm_cmpeq_epi32(masked, _mm_set1_epi32(int(__builtin_bswap32(code.value)))));
        }
        hits |= (unsigned(_mm_movemask_epi8(equal)) & 0x1111) << phase;
    }
    return hits;
}

/// One bit for each of the 16 positions from `p` at which 00 00 01 begins. Reads 18 bytes.
unsigned StartCodeLanes(const uint8_t* p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_cmpeq_epi8(LoadLanes(p), zero);
    const __m128i second = _mm_cmpeq_epi8(LoadLanes(p + 1), zero);
    const __m128i third = _mm_cmpeq_epi8(LoadLanes(p + 2), _mm_set1_epi8(1));
    return unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(first, second), third)));
}

/// For codes that all begin 00 00 01: candidates are the rare places where those three bytes stand, found 64
/// positions at a time, and only they are compared with the codes. Without a match, `at` is left where the wide
/// loop stopped.
size_t FindPrefixedCode(ByteView bytes, std::span<const SyncCode> codes, size_t& at)
{
    const auto matches = [codes](uint32_t word) {
        return std::any_of(codes.begin(), codes.end(), [word](SyncCode code) { return code.Matches(word); });
    };
    // Such a code needs two zeros in a row, which coded pictures hardly hold: the blocks without a pair are passed
    // over by the cheaper test first.
    for (; (at = SkipToZeroPair(bytes, at)) + 4 * kLanes + 3 <= bytes.size(); at += 4 * kLanes) {
        const uint8_t* p = bytes.data() + at;
        const unsigned low = StartCodeLanes(p) | StartCodeLanes(p + kLanes) << 16;
        const uint64_t high = StartCodeLanes(p + 2 * kLanes) | StartCodeLanes(p + 3 * kLanes) << 16;
        for (uint64_t hits = low | high << 32; hits != 0; hits &= hits - 1) {
            const size_t found = at + std::countr_zero(hits);
            if (matches(LoadU32BE(&bytes[found])))
                return found;
        }
    }
    return kNotFound;
}

#endif

bool BeginsWithZeroPair(SyncCode code)
{
    return code.mask >> 16 == 0xFFFF && code.value >> 16 == 0;
}

bool BeginsWithStartCode(SyncCode code)
{
    return code.mask >> 8 == 0xFFFFFF && code.value >> 8 == 1;
}

} // namespace

size_t FindStartCode(ByteView bytes, size_t from)
{
    const size_t found = FindSyncCode(bytes, kAnyStartCode, from);
    if (found != kNotFound || bytes.size() < 3 || from > bytes.size() - 3)
        return found;
    return LoadU24BE(&bytes[bytes.size() - 3]) == 1 ? bytes.size() - 3 : kNotFound;
}

size_t FindByte(ByteView bytes, uint8_t value, size_t from)
{
    return AsText(bytes).find(char(value), from);
}

size_t FindBytes(ByteView bytes, ByteView pattern, size_t from)
{
    if (pattern.size() < 4)
        return AsText(bytes).find(AsText(pattern), from);
    const SyncCode head = {LoadU32BE(pattern.data())};
    size_t at = FindSyncCode(bytes, head, from);
    while (at != kNotFound && !StartsWith(bytes.subspan(at), pattern))
        at = FindSyncCode(bytes, head, at + 1);
    return at;
}

size_t FindSyncCode(ByteView bytes, std::span<const SyncCode> codes, size_t from)
{
    size_t at = std::min(from, bytes.size());
    auto matches = [codes](uint32_t word) {
        return std::any_of(codes.begin(), codes.end(), [word](SyncCode code) { return code.Matches(word); });
    };
    // Codes that follow each other closely are found before the wide search is set up.
    for (const size_t near = at + 4; at < near && at + 4 <= bytes.size(); ++at) {
        if (matches(LoadU32BE(&bytes[at])))
            return at;
    }
#ifdef __SSE2__
    if (!codes.empty() && std::all_of(codes.begin(), codes.end(), BeginsWithStartCode)) {
        if (const size_t found = FindPrefixedCode(bytes, codes, at); found != kNotFound)
            return found;
    }
    const bool needsZeroPair = std::all_of(codes.begin(), codes.end(), BeginsWithZeroPair);
    while (at + kLanes + 3 <= bytes.size()) {
        if (needsZeroPair)
            at = SkipToZeroPair(bytes, at);
        for (int step = 0; step < 4 && at + kLanes + 3 <= bytes.size(); ++step, at += kLanes) {
            if (const unsigned hits = MatchLanes(&bytes[at], codes))
                return at + std::countr_zero(hits);
        }
    }
#endif
    for (; at + 4 <= bytes.size(); ++at) {
        if (matches(LoadU32BE(&bytes[at])))
            return at;
    }
    return kNotFound;
}

} // namespace Korvel
