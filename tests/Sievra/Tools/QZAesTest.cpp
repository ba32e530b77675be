#include "Tools/QZAes.h"

#include "support/Files.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

Bytes FromHex(std::string_view hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// FIPS-197 appendix C: one block under a 128-, 192- and 256-bit key.
TEST(QZAes, Fips197AppendixC)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        CQZAes aes;
        const Bytes key = FromHex(c.key);
        ASSERT_TRUE(aes.SetKey(key.data(), uint32_t(key.size())));
        uint8_t out[16];
        uint32_t outLength = 16;
        ASSERT_TRUE(aes.Encrypt(plain.data(), 16, out, &outLength));
        EXPECT_EQ(Bytes(out, out + 16), FromHex(c.cipher)) << c.key;
        uint8_t back[16];
        outLength = 16;
        ASSERT_TRUE(aes.Decrypt(out, 16, back, &outLength));
        EXPECT_EQ(Bytes(back, back + 16), plain);
    }
}

TEST(QZAes, OnlyWholeBlocksAreWrittenAndCounted)
{
    CQZAes aes;
    EXPECT_FALSE(aes.HasKey());
    const Bytes key(16, 7);
    EXPECT_FALSE(aes.SetKey(key.data(), 20));
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    Bytes in(40, 0xA5), out(40, 0xEE);
    uint32_t outLength = 40;
    ASSERT_TRUE(aes.Decrypt(in.data(), 40, out.data(), &outLength));
    EXPECT_EQ(outLength, 32u);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0xEE));

    outLength = 10;
    EXPECT_TRUE(aes.Decrypt(in.data(), 10, out.data(), &outLength));
    EXPECT_EQ(outLength, 0u);
    outLength = 10;
    EXPECT_FALSE(aes.Encrypt(in.data(), 10, out.data(), &outLength));
    outLength = 16;
    EXPECT_FALSE(aes.Decrypt(in.data(), 32, out.data(), &outLength));
    EXPECT_FALSE(aes.Encrypt(in.data(), 32, out.data(), &outLength));
    EXPECT_EQ(outLength, 16u);
}

// RFC 4648 section 10, both ways.
TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(Base64Encode(AsBytes(plain).data(), plain.size()), coded);
        EXPECT_EQ(Base64Decode(AsBytes(coded).data(), coded.size()), Bytes(plain.begin(), plain.end()));
        EXPECT_EQ(Base64Decode(coded), Bytes(plain.begin(), plain.end()));
    }
}

TEST(Base64, DecodingStopsAtTheFirstStrangerAndTheByteFormSkipsWhiteSpace)
{
    const std::string spaced = "Zm9v\r\nYmFy";
    EXPECT_EQ(Base64Decode(AsBytes(spaced).data(), spaced.size()), Bytes({'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_EQ(Base64Decode(spaced), Bytes({'f', 'o', 'o'}));
    EXPECT_EQ(Base64Decode(std::string("Z")), Bytes());
    EXPECT_EQ(Base64Decode(std::string("Zm*9v")), Bytes({'f'}));
    // Every byte value survives the round trip, checked by the openssl command's reading of our text.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(i);
    const std::string text = Base64Encode(all.data(), all.size());
    EXPECT_EQ(Testing::OutputOf("openssl base64 -d -A", AsBytes(text)), all);
    EXPECT_EQ(Base64Decode(text), all);
}

} // namespace
} // namespace Korvel::Sievra
