#include "common/Crc32.h"
#include "common/DebugDump.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Korvel {
namespace {

TEST(Crc32, GivesTheStandardCheckValues)
{
    EXPECT_EQ(Crc32(AsBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(AsBytes("6789"), Crc32(AsBytes("12345"))), 0xCBF43926u);
    EXPECT_EQ(Crc32Mpeg(AsBytes("123456789")), 0x0376E6E7u);
    EXPECT_EQ(Crc32(ByteView()), 0u);
}

TEST(DebugDump, StartsAfreshOncePastItsLimit)
{
    const std::string directory = std::filesystem::path(Testing::TempPath("dump")).parent_path();
    CDbgStreamSave dump;
    const Bytes chunk(60, 0xAB);
    dump.writeData(chunk.data(), 60); // not enabled yet: nothing happens
    ASSERT_TRUE(dump.Open(0x1234, directory, 1, 100));
    EXPECT_NE(dump.Path().find("//CDbgStreamSave_1_0x1234_"), std::string::npos) << dump.Path();
    std::vector<uintmax_t> sizes;
    for (int i = 0; i < 3; ++i) {
        dump.writeData(chunk.data(), 60);
        sizes.push_back(std::filesystem::file_size(dump.Path()));
    }
    EXPECT_EQ(sizes, (std::vector<uintmax_t>{60, 120, 60}));
}

} // namespace
} // namespace Korvel

#include "common/Aes.h"
#include "support/Input.h"

namespace Korvel {
namespace {

TEST(Aes, MatchesTheStandardsExampleVectors)
{
    const Bytes plain = Testing::Hex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& vector : vectors) {
        AesEcb aes;
        ASSERT_TRUE(aes.SetKey(Testing::Hex(vector.key)));
        Bytes block = plain;
        ASSERT_TRUE(aes.Encrypt(block.data(), block.data(), 1));
        EXPECT_EQ(block, Testing::Hex(vector.cipher)) << vector.key;
        ASSERT_TRUE(aes.Decrypt(block.data(), block.data(), 1));
        EXPECT_EQ(block, plain);
    }
    AesEcb aes;
    EXPECT_FALSE(aes.SetKey(Bytes(20)));
    EXPECT_FALSE(aes.HasKey());
    Bytes block(16);
    EXPECT_FALSE(aes.Encrypt(block.data(), block.data(), 1));
}

} // namespace
} // namespace Korvel
