// The key store against the openssl command: every payload here was encrypted by it.
#include "Tools/QZDecrypt.h"

#include "Tools/Checksum.h"

#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Korvel::Sievra {
namespace {

using Testing::OpensslEncrypt;

const Bytes kPlain = Testing::RandomBytes(40, 5);
const Bytes kIv = Testing::Hex("00112233445566778899AABBCCDDEEFF");

Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(seed + i * 13);
    return out;
}

QZ_KEY_INFO UserKey(const Bytes& key, const Bytes& id)
{
    QZ_KEY_INFO record{};
    record.key = key.data();
    record.keyLength = uint32_t(key.size());
    record.id = id.empty() ? nullptr : id.data();
    record.idLength = uint32_t(id.size());
    return record;
}

FrameInfo EncryptedFrame(uint32_t type, const Bytes& id, uint16_t check)
{
    FrameInfo frame{};
    frame.encryptType = type;
    if (!id.empty())
        std::memcpy(frame.encryptParameters168, id.data(), std::min<size_t>(id.size(), 16));
    frame.encryptParameter184 = check;
    std::memcpy(frame.encryptParameters188, kIv.data(), 16);
    return frame;
}

/// Decrypts `cipher` and gives the bytes produced, or nothing.
std::optional<Bytes> DecryptWith(CQZDecrypt& store, const FrameInfo& frame, const Bytes& cipher)
{
    Bytes out(cipher.size(), 0xEE);
    uint32_t produced = 0;
    if (!store.Decrypt(&frame, cipher.data(), uint32_t(cipher.size()), out.data(), &produced))
        return std::nullopt;
    EXPECT_LE(produced, cipher.size());
    out.resize(produced);
    return out;
}

Bytes Sha256(const std::string& text)
{
    return Testing::OutputOf("openssl dgst -sha256 -binary", AsBytes(text));
}

// The key check value against ones built by hand: the algorithm marker, the separator 0x3A, the identifier, the
// separator again and the key, digested by the openssl command, then CRC-16/ARC over the digest from the seed 0x4B56.
// Writers compute the same, so the two constants are part of the format. Two values are pinned as computed apart.
TEST(QZDecrypt, KeyCheckValuesAreThoseBuiltByHand)
{
    const Bytes id = Pattern(16, 3);
    const Bytes key = Pattern(32, 7);
    const struct {
        uint32_t type;
        uint8_t marker;
        size_t keyLength;
        std::optional<uint16_t> pinned;
    } cases[] = {{8, 1, 32, 0x1C76}, {9, 1, 32, {}},      {10, 5, 16, {}}, {11, 4, 16, {}},
                 {12, 3, 16, {}},    {13, 2, 16, 0x97FC}, {15, 1, 32, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Bytes record = {c.marker, 0x3A};
        Append(record, id);
        record.push_back(0x3A);
        Append(record, Testing::Copy(ByteView(key).first(c.keyLength)));
        const Bytes digest = Testing::OutputOf("openssl dgst -sha256 -binary", record);
        ASSERT_EQ(digest.size(), 32u);
        const uint16_t expected = CalcCrc16(0x4B56, digest.data(), digest.size());
        EXPECT_EQ(KeyCheckValue(c.type, id.data(), key.data()), expected);
        if (c.pinned) {
            EXPECT_EQ(expected, *c.pinned);
        }
    }
}

// A user key found by its identifier, checked and used, for each cipher of record 0xB5.
TEST(QZDecrypt, UserKeysByIdentifierDecryptWhatOpensslEncrypted)
{
    const Bytes id = Pattern(16, 1);
    const Bytes key32 = Pattern(32, 50);
    const struct {
        uint32_t type;
        const char* cipher;
        bool padding;
        size_t length;
    } cases[] = {
        {kEncryptAes256, "aes-256-ofb", false, 40},
        {kEncryptSm4Ofb, "sm4-ofb", false, 40},
        {kEncryptSm4Ecb, "sm4-ecb", true, 40},
        {kEncryptSm4Ecb, "sm4-ecb", false, 16},
    };
    for (const auto& c : cases) {
        CQZDecrypt store;
        const QZ_KEY_INFO record = UserKey(key32, id);
        ASSERT_TRUE(store.AddUserKey(&record));
        const size_t keyLength = c.type == kEncryptAes256 ? 32 : 16;
        const Bytes plain(kPlain.begin(), kPlain.begin() + c.length);
        const bool ecb = c.type == kEncryptSm4Ecb;
        const Bytes cipher =
            OpensslEncrypt(c.cipher, Slice(ByteView(key32), 0, keyLength), ecb ? Bytes() : kIv, plain, c.padding);
        const FrameInfo frame = EncryptedFrame(c.type, id, KeyCheckValue(c.type, id.data(), key32.data()));
        EXPECT_EQ(DecryptWith(store, frame, cipher), plain) << c.cipher << " " << c.length;

        // A wrong key is caught by the check value and never decrypts.
        CQZDecrypt wrong;
        const Bytes other = Pattern(32, 51);
        const QZ_KEY_INFO otherRecord = UserKey(other, id);
        ASSERT_TRUE(wrong.AddUserKey(&otherRecord));
        EXPECT_FALSE(DecryptWith(wrong, frame, cipher)) << c.cipher;
    }
}

// The same entry serves two encrypt types: each frame is checked by its own type (a cached check would refuse
// the second).
TEST(QZDecrypt, OneKeyServesFramesOfTwoTypes)
{
    const Bytes id = Pattern(16, 9);
    const Bytes key = Pattern(32, 70);
    CQZDecrypt store;
    const QZ_KEY_INFO record = UserKey(key, id);
    ASSERT_TRUE(store.AddUserKey(&record));
    const Bytes aes = OpensslEncrypt("aes-256-ofb", key, kIv, kPlain);
    const Bytes sm4 = OpensslEncrypt("sm4-ofb", Slice(ByteView(key), 0, 16), kIv, kPlain);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(DecryptWith(store, EncryptedFrame(8, id, KeyCheckValue(8, id.data(), key.data())), aes), kPlain);
        EXPECT_EQ(DecryptWith(store, EncryptedFrame(13, id, KeyCheckValue(13, id.data(), key.data())), sm4), kPlain);
    }
}

// A short user key is stretched by SHA-256, or by PBKDF2 once a key-derivation element arrived; a new short key
// or element is derived again.
TEST(QZDecrypt, ShortKeysAreDerivedAgainWhenTheyChange)
{
    const Bytes zeroId(16, 0);
    CQZDecrypt store;
    for (const std::string secret : {"first secret", "second"}) {
        const Bytes shortKey(secret.begin(), secret.end());
        const QZ_KEY_INFO record = UserKey(shortKey, {});
        ASSERT_TRUE(store.AddUserKey(&record));
        const Bytes key = Sha256(secret);
        const Bytes cipher = OpensslEncrypt("aes-256-ofb", key, kIv, kPlain);
        EXPECT_EQ(DecryptWith(store, EncryptedFrame(8, zeroId, KeyCheckValue(8, zeroId.data(), key.data())), cipher),
                  kPlain)
            << secret;
    }
    KeyDerivationBlock block{};
    block.pbkdf2 = 1;
    block.digest = 2;
    block.iterations = 1000;
    std::memcpy(block.salt, "NaCl-salt", 9);
    block.saltLength = 9;
    ASSERT_TRUE(store.SetVEKInfo(CQZDecrypt::kKeyDerivation, &block, sizeof block));
    const Bytes output = Testing::OutputOf(
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:second -kdfopt salt:NaCl-salt -kdfopt iter:1000 "
        "PBKDF2");
    const std::string text(output.begin(), output.end());
    std::string digits;
    for (char c : text)
        if (std::isxdigit(uint8_t(c)))
            digits += c;
    const Bytes key = Testing::Hex(digits);
    ASSERT_EQ(key.size(), 32u);
    const Bytes cipher = OpensslEncrypt("aes-256-ofb", key, kIv, kPlain);
    EXPECT_EQ(DecryptWith(store, EncryptedFrame(8, zeroId, KeyCheckValue(8, zeroId.data(), key.data())), cipher),
              kPlain);
}

// A key-exchange element wraps the video key under a user key by AES-256-CBC; the frame's key is unwrapped,
// checked and used.
TEST(QZDecrypt, WrappedVideoKeysAreUnwrappedByTheNamedUserKey)
{
    const Bytes version = Pattern(20, 3);
    const Bytes userKey = Pattern(32, 90);
    const Bytes videoId = Pattern(16, 33);
    const Bytes videoKey = Pattern(32, 120);
    const Bytes unwrapIv = Pattern(16, 7);
    const Bytes wrapped = OpensslEncrypt("aes-256-cbc", userKey, unwrapIv, videoKey);
    ASSERT_EQ(wrapped.size(), 32u);

    CQZDecrypt store;
    const QZ_KEY_INFO record = UserKey(userKey, version);
    ASSERT_TRUE(store.AddUserKey(&record));
    VekElement element;
    element.wrappedKey = wrapped.data();
    element.wrappedKeyLength = 32;
    std::memcpy(element.keyId, videoId.data(), 16);
    element.encryptType = kEncryptAes256Cbc;
    element.keyVersion = version.data();
    element.keyVersionLength = 20;
    std::memcpy(element.iv, unwrapIv.data(), 16);
    ASSERT_TRUE(store.SetVEKInfo(CQZDecrypt::kVekElement, &element, sizeof element));

    const Bytes cipher = OpensslEncrypt("aes-256-ofb", videoKey, kIv, kPlain);
    const uint16_t check = KeyCheckValue(9, videoId.data(), videoKey.data());
    EXPECT_EQ(DecryptWith(store, EncryptedFrame(9, videoId, check), cipher), kPlain);
    EXPECT_FALSE(DecryptWith(store, EncryptedFrame(9, videoId, uint16_t(check + 1)), cipher));
    EXPECT_FALSE(DecryptWith(store, EncryptedFrame(9, Pattern(16, 34), check), cipher)); // no such video key

    VekElement zeroId = element;
    std::memset(zeroId.keyId, 0, 16);
    EXPECT_FALSE(store.SetVEKInfo(CQZDecrypt::kVekElement, &zeroId, sizeof zeroId));
}

// National-cipher parameters of record 0xB6: the video key is SM4-wrapped under the user key named by the version.
TEST(QZDecrypt, NationalCipherParametersUnwrapWithTheNamedKeyOnly)
{
    const Bytes version = Pattern(20, 4);
    const Bytes userKey = Pattern(16, 20);
    const Bytes videoKey = Pattern(16, 200);
    const Bytes wrapped = OpensslEncrypt("sm4-ecb", userKey, {}, videoKey);
    const Bytes cipher = OpensslEncrypt("sm4-ofb", videoKey, kIv, kPlain);
    auto giveParameters = [&](CQZDecrypt& store, const Bytes& keyVersion) {
        const uint32_t algorithm = kEncryptSm4Ecb;
        EXPECT_TRUE(store.SetGMInfo(CQZDecrypt::kGmWrappedKey, wrapped.data(), 16));
        EXPECT_TRUE(store.SetGMInfo(CQZDecrypt::kGmKeyVersion, keyVersion.data(), 20));
        EXPECT_TRUE(store.SetGMInfo(CQZDecrypt::kGmIv, kIv.data(), 16));
        EXPECT_TRUE(store.SetGMInfo(CQZDecrypt::kGmAlgorithm, reinterpret_cast<const uint8_t*>(&algorithm), 4));
    };
    CQZDecrypt store;
    const QZ_KEY_INFO record = UserKey(userKey, version);
    ASSERT_TRUE(store.AddUserKey(&record));
    giveParameters(store, version);
    EXPECT_EQ(DecryptWith(store, EncryptedFrame(kEncryptSm4Ofb, {}, 0), cipher), kPlain);

    // An all-zero version with no key ever stored: there is no key, not a key of zeros.
    CQZDecrypt empty;
    const Bytes zeros(20, 0);
    const Bytes zeroWrapped = OpensslEncrypt("sm4-ecb", Bytes(16, 0), {}, videoKey);
    giveParameters(empty, zeros);
    EXPECT_TRUE(empty.SetGMInfo(CQZDecrypt::kGmWrappedKey, zeroWrapped.data(), 16));
    EXPECT_FALSE(DecryptWith(empty, EncryptedFrame(kEncryptSm4Ofb, {}, 0), cipher));
    EXPECT_FALSE(empty.SetGMInfo(CQZDecrypt::kGmIv, kIv.data(), 17));
    EXPECT_FALSE(empty.GMVerify(kIv.data(), 16));
}

TEST(QZDecrypt, RefusalsAndUnsupportedCiphers)
{
    CQZDecrypt store;
    EXPECT_FALSE(store.AddUserKey(nullptr));
    EXPECT_FALSE(store.HasUserKeys());
    const Bytes zeroId(16, 0);
    // Nothing stored: an all-zero identifier finds no entry.
    EXPECT_FALSE(DecryptWith(
        store, EncryptedFrame(kEncryptSm4Ofb, zeroId, KeyCheckValue(13, zeroId.data(), zeroId.data())), Bytes(32, 0)));
    const Bytes key = Pattern(32, 1);
    const Bytes id = Pattern(16, 2);
    const QZ_KEY_INFO record = UserKey(key, id);
    ASSERT_TRUE(store.AddUserKey(&record));
    EXPECT_TRUE(store.HasUserKeys());
    for (uint32_t sm1 : {kEncryptSm1Ecb, kEncryptSm1Ofb})
        EXPECT_FALSE(DecryptWith(
            store, EncryptedFrame(sm1, Pattern(16, 2), KeyCheckValue(sm1, Pattern(16, 2).data(), key.data())),
            Bytes(32, 0)));
    // Key records of type 8: 49 bytes each, found by identifier.
    Bytes block(49 * 2, 0);
    block[0] = block[49] = 1;
    const Bytes secondKey = Pattern(32, 77);
    std::memcpy(block.data() + 49 + 1, Pattern(16, 66).data(), 16);
    std::memcpy(block.data() + 49 + 17, secondKey.data(), 32);
    EXPECT_FALSE(store.AddKeyBlock(7, block.data(), int32_t(block.size())));
    ASSERT_TRUE(store.AddKeyBlock(8, block.data(), int32_t(block.size())));
    const Bytes cipher = OpensslEncrypt("aes-256-ofb", secondKey, kIv, kPlain);
    EXPECT_EQ(DecryptWith(
                  store, EncryptedFrame(9, Pattern(16, 66), KeyCheckValue(9, Pattern(16, 66).data(), secondKey.data())),
                  cipher),
              kPlain);
}

} // namespace
} // namespace Korvel::Sievra
