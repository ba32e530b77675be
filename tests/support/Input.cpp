/*
 * Makes and reshapes the byte strings that tests feed in: from hexadecimal text, by joining or
 * cutting, at random, or by damaging good data. The results own their bytes, so they may outlive
 * the views they were made from. Random content and damage are driven by the caller's seed.
 */
#include "support/Input.h"

#include <cctype>
#include <random>
#include <stdexcept>

namespace Korvel::Testing {

Bytes Hex(std::string_view digits)
{
    Bytes bytes;
    std::string pair;
    for (char digit : digits) {
        // White space is dropped before digits are paired, so "4 F" is one byte, 0x4F.
        if (!std::isspace(digit))
            pair += digit;
        if (pair.size() == 2) {
            bytes.push_back(uint8_t(std::stoi(pair, nullptr, 16)));
            pair.clear();
        }
    }
    if (!pair.empty())
        throw std::invalid_argument("odd number of hexadecimal digits");
    return bytes;
}

std::string ToHex(ByteView bytes)
{
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += {kDigits[byte >> 4], kDigits[byte & 15]};
    }
    return text;
}

Bytes Copy(ByteView bytes)
{
    return {bytes.begin(), bytes.end()};
}

Bytes Join(std::initializer_list<ByteView> parts)
{
    Bytes whole;
    for (ByteView part : parts)
        Append(whole, part);
    return whole;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes whole;
    for (const Bytes& part : parts)
        Append(whole, part);
    return whole;
}

std::vector<Bytes> Pieces(ByteView bytes, size_t size)
{
    std::vector<Bytes> pieces;
    // Each turn copies the front and then drops it, so `size` must be above zero for the rest to
    // shrink.
    for (; !bytes.empty(); bytes = Slice(bytes, size))
        pieces.push_back(Copy(Slice(bytes, 0, size)));
    return pieces;
}

Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

Bytes Damaged(ByteView bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes damaged = Copy(bytes);
    // One to 16 faults are made. Erasing can use up all the bytes, which ends the loop before a
    // remainder by zero.
    for (uint32_t faults = 1 + random() % 16; faults > 0 && !damaged.empty(); --faults) {
        // Headers gather at the start, so half of the faults land there.
        const size_t at = random() % (random() % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 1024));
        // The length is held to what is left after `at`, so filling and erasing stay inside the
        // data.
        const size_t length = std::min<size_t>(1 + random() % 8, damaged.size() - at);
        switch (random() % 8) {
        case 0: std::fill_n(&damaged[at], length, 0x00); break;
        case 1: std::fill_n(&damaged[at], length, 0xFF); break;
        case 2: damaged.erase(damaged.begin() + at, damaged.begin() + at + length); break;
        // Five of the eight draws come here and flip a single bit.
        default: damaged[at] ^= uint8_t(1 << random() % 8);
        }
    }
    // One result in four is cut to a random length from nothing to the full size. Adding 1 also
    // keeps the divisor above zero when no bytes are left.
    if (random() % 4 == 0)
        damaged.resize(random() % (damaged.size() + 1));
    return Copy(damaged);
}

} // namespace Korvel::Testing
