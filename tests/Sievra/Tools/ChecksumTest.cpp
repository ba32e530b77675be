#include "Tools/Checksum.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace Korvel::Sievra {
namespace {

const uint8_t* Data(std::string_view text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(Checksum, PublishedCheckValues)
{
    EXPECT_EQ(CalcCrc32(Data("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(CalcCrc16(0, Data("123456789"), 9), 0xBB3Du);
    EXPECT_EQ(CalcCrc16(0x1234, Data(""), 0), 0x1234u);
    EXPECT_EQ(CalcCrc32(Data("x"), 0), 0u);
}

TEST(Checksum, WordSumsTakeTheTailAsAZeroExtendedWord)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CalcSum32(bytes, 5), 0x04030206u);
    EXPECT_EQ(CalcXor32(bytes, 5), 0x04030204u);
    const std::vector<uint8_t> ones(23, 0xFF);
    EXPECT_EQ(CalcSum8(ones.data(), 23), 0xE9u);
    EXPECT_EQ(CalcXor32(nullptr, 4), 0u);
}

// The word-at-a-time loops against a plain byte-by-byte reading, at every length around their steps.
TEST(Checksum, FastLoopsAgreeWithTheDefinitionAtEveryLength)
{
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37 + 11 + (i >> 5));
    for (int32_t length = 0; length <= 400; ++length) {
        uint32_t sum = 0, x = 0, crc = 0xFFFFFFFF;
        for (int32_t at = 0; at < length; at += 4) {
            uint32_t word = 0;
            for (int32_t k = 0; k < 4 && at + k < length; ++k)
                word |= uint32_t(bytes[at + k]) << (8 * k);
            sum += word;
            x ^= word;
        }
        for (int32_t i = 0; i < length; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
        }
        EXPECT_EQ(CalcSum32(bytes.data(), length), sum) << length;
        EXPECT_EQ(CalcXor32(bytes.data(), length), x) << length;
        EXPECT_EQ(CalcCrc32(bytes.data(), length), length ? ~crc : 0u) << length;
    }
}

} // namespace
} // namespace Korvel::Sievra
