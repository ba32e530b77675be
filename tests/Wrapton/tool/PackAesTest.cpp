/*
 * Checks the AES class block by block: known answers for the three key sizes, the rules by which a
 * key is kept or dropped, and how the length argument behaves. That argument carries the output
 * capacity in and the number of bytes produced out, so it has to be set again before every call.
 */
#include "tool/PackAes.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

using Testing::Hex;
using Testing::ToHex;

TEST(PackAes, HoldsForTheStandardsExamples)
{
    const Bytes plain = Hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* cipher;
    };
    // The same plain block is encrypted under keys of 16, 24 and 32 bytes.
    for (const Case c : {Case{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
                         Case{"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
                         Case{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                              "8ea2b7ca516745bfeafc49904b496089"}}) {
        CAes aes;
        const Bytes key = Hex(c.key);
        ASSERT_TRUE(aes.SetKey(key.data(), uint32_t(key.size())));
        uint8_t out[16];
        uint32_t length = sizeof out;
        ASSERT_TRUE(aes.Encrypt(plain.data(), 16, out, &length));
        // The expected text passes through Hex and ToHex so that both sides have the same spacing
        // and letter case.
        EXPECT_EQ(ToHex({out, length}), ToHex(Hex(c.cipher))) << key.size();
        uint8_t back[16];
        length = sizeof back;
        ASSERT_TRUE(aes.Decrypt(out, 16, back, &length));
        EXPECT_EQ(ToHex({back, length}), ToHex(plain));
    }
}

TEST(PackAes, KeepsOrDropsTheKeyByItsLength)
{
    // Forty bytes cover every key length tried below, up to 33.
    const Bytes key(40, 7);
    CAes aes;
    EXPECT_FALSE(aes.IsKeySet());
    EXPECT_TRUE(aes.SetKey(key.data(), 16));
    EXPECT_TRUE(aes.SetKey(key.data(), 16)) << "the same key again";
    EXPECT_FALSE(aes.SetKey(key.data(), 33));
    EXPECT_TRUE(aes.IsKeySet()) << "an odd length keeps the key";
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    EXPECT_TRUE(aes.IsKeySet());
    EXPECT_FALSE(aes.SetKey(key.data(), 20));
    EXPECT_FALSE(aes.IsKeySet()) << "an even length that is no AES key drops it";
    uint8_t out[64];
    uint32_t length = sizeof out;
    EXPECT_FALSE(aes.Encrypt(key.data(), 16, out, &length)) << "no key";
    EXPECT_FALSE(aes.SetKeyEx(key.data(), 16, nullptr));
    EXPECT_FALSE(aes.EncryptEx(0, key.data(), key.data(), 16, out, &length));
}

TEST(PackAes, EncryptsWholeBlocksOnly)
{
    const Bytes key(16, 1), data(40, 9);
    CAes aes;
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    uint8_t out[48];
    struct Case {
        uint32_t length, capacity;
        bool ok;
        uint32_t produced;
    };
    // Encrypting 40 bytes produces two blocks, 32 bytes, and leaves out the last 8. Input shorter
    // than a block, or room for only 16 of those 32 bytes, fails and leaves the length at the
    // capacity passed in.
    for (const Case c :
         {Case{15, 48, false, 48}, Case{16, 48, true, 16}, Case{40, 48, true, 32}, Case{40, 16, false, 16}}) {
        uint32_t length = c.capacity;
        EXPECT_EQ(aes.Encrypt(data.data(), c.length, out, &length), c.ok) << c.length;
        EXPECT_EQ(length, c.produced) << c.length;
    }
    uint32_t length = sizeof out;
    // Unlike Encrypt, Decrypt accepts less than one block: it succeeds and reports 0 bytes.
    EXPECT_TRUE(aes.Decrypt(data.data(), 10, out, &length));
    EXPECT_EQ(length, 0u);
}

} // namespace
} // namespace Korvel::Wrapton
