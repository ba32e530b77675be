// Encrypted frames, their payloads encrypted by the openssl command, decrypt in place.
#include "StreamAnalzyer/KVSTD/KVAVStream.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "OutsideFrame.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::KvavFrame;
using Testing::OpensslEncrypt;

const Bytes kPlain = Testing::RandomBytes(100, 9);
const Bytes kAesKey = Testing::RandomBytes(16, 10);
const Bytes kIv = Testing::RandomBytes(16, 11);
const Bytes kId = Testing::RandomBytes(16, 12);
const Bytes kKey = Testing::RandomBytes(32, 13);

std::vector<Delivered> Parse(CKVAVStream& analyzer, const std::vector<KvavFrame>& frames)
{
    Bytes stream;
    for (const KvavFrame& frame : frames)
        Append(stream, frame.Build());
    return RunAnalyzer(analyzer, stream, 777);
}

void GiveUserKey(CKVAVStream& analyzer, const Bytes& key, const Bytes& id, uint32_t keyType = 9)
{
    QZ_KEY_INFO record{};
    record.key = key.data();
    record.keyLength = uint32_t(key.size());
    record.id = id.data();
    record.idLength = uint32_t(id.size());
    ASSERT_EQ(analyzer.SetKey(keyType, reinterpret_cast<const uint8_t*>(&record), sizeof record), 0u);
}

/// A frame whose payload is `cipher` under record 0xB5 of `algorithm` (1 AES-256-OFB, 2 SM4-OFB, 3 SM4-ECB).
KvavFrame KeyedFrame(uint32_t sequence, uint8_t algorithm, uint32_t type, const Bytes& key, const Bytes& cipher,
                     uint32_t offset = 0, Bytes prefix = {})
{
    KvavFrame frame;
    frame.sequence = sequence;
    frame.payload = std::move(prefix);
    Append(frame.payload, cipher);
    frame.Record(Testing::KeyRecord(algorithm, offset, uint32_t(cipher.size()), kId,
                                    KeyCheckValue(type, kId.data(), key.data()), kIv));
    return frame;
}

// Type 1: whole blocks decrypt with the caller's AES key and the last partial block stays as it came; the
// record is marked clear. Without a key nothing is tried; a wrong key cannot be told (there is no check value).
TEST(KVAVDecrypt, CallerAesKeyDecryptsWholeBlocks)
{
    Bytes cipher = OpensslEncrypt("aes-128-ecb", kAesKey, {}, Slice(ByteView(kPlain), 0, 96));
    Append(cipher, Slice(ByteView(kPlain), 96));
    KvavFrame whole;
    whole.sequence = 1;
    whole.Record({Kav::kRecordEncryption, 0, 0, 0});
    whole.payload = cipher;
    KvavFrame part; // bytes 4 to 35 of 44 decrypt; 36 to 43 are a partial block
    part.sequence = 2;
    part.Record({Kav::kRecordPartialEncryption, 0, 4, 0, 40, 0, 0, 0});
    part.payload = Testing::Copy(Slice(ByteView(kPlain), 0, 4));
    Append(part.payload, OpensslEncrypt("aes-128-ecb", kAesKey, {}, Slice(ByteView(kPlain), 4, 32)));
    Append(part.payload, Slice(ByteView(kPlain), 36, 8));

    CKVAVStream analyzer;
    ASSERT_EQ(analyzer.SetKey(1, kAesKey.data(), 16), 0u);
    const auto out = Parse(analyzer, {whole, part});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].body, kPlain);
    EXPECT_EQ(Get(out[0].frame.decrypted), 1u);
    EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 1], 0xFF); // reads as clear when parsed again
    EXPECT_EQ(out[1].body, Testing::Copy(Slice(ByteView(kPlain), 0, 44)));

    CKVAVStream keyless;
    const auto untouched = Parse(keyless, {whole});
    EXPECT_EQ(untouched[0].body, cipher);
    EXPECT_EQ(Get(untouched[0].frame.encryptType), 1u);
    EXPECT_EQ(Get(untouched[0].frame.valid), 0u);

    CKVAVStream wrong;
    ASSERT_EQ(wrong.SetKey(1, kKey.data(), 16), 0u);
    const auto garbled = Parse(wrong, {whole});
    EXPECT_EQ(Get(garbled[0].frame.valid), 0u);
    EXPECT_NE(garbled[0].body, kPlain);
}

// Record 0xB5 with a user key, for each cipher; a wrong key is caught by the check value (state 13, payload as
// received).
TEST(KVAVDecrypt, KeyRecordsDecryptWithTheUserKeyAndRefuseAWrongOne)
{
    const struct {
        uint8_t algorithm;
        uint32_t type;
        const char* cipher;
        bool padding;
    } cases[] = {{1, 8, "aes-256-ofb", false}, {2, 13, "sm4-ofb", false}, {3, 12, "sm4-ecb", true}};
    for (const auto& c : cases) {
        const size_t keyLength = c.type == 8 ? 32 : 16;
        const Bytes cipher = OpensslEncrypt(c.cipher, Slice(ByteView(kKey), 0, keyLength), c.type == 12 ? Bytes() : kIv,
                                            kPlain, c.padding);
        const KvavFrame frame = KeyedFrame(1, c.algorithm, c.type, kKey, cipher);
        CKVAVStream analyzer;
        GiveUserKey(analyzer, kKey, kId);
        const auto out = Parse(analyzer, {frame});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Get(out[0].frame.valid), 0u) << c.cipher;
        EXPECT_EQ(Testing::Copy(Slice(ByteView(out[0].body), 0, kPlain.size())), kPlain) << c.cipher;
        EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 2], 0);

        CKVAVStream wrong;
        GiveUserKey(wrong, Testing::RandomBytes(32, 99), kId);
        const auto refused = Parse(wrong, {frame});
        EXPECT_EQ(Get(refused[0].frame.valid), kKvavDecryptFailed) << c.cipher;
        EXPECT_EQ(refused[0].body, cipher);
    }
}

// The records act in a fixed order, each on the region the one before left: record 0x89 makes it the whole
// payload and decrypts it with the caller's key, record 0x95 then sets its own offset and length and decrypts again,
// and record 0xB5 decrypts from its own offset over the length it finds.
TEST(KVAVDecrypt, RecordsTogetherActInTheirOrder)
{
    const Bytes aes = [] {
        // Cipher text that the whole-payload step and then the 16 bytes from offset 16 turn into the plain text.
        Bytes inner = Testing::Copy(Slice(ByteView(kPlain), 0, 96));
        const Bytes region = OpensslEncrypt("aes-128-ecb", kAesKey, {}, Slice(ByteView(kPlain), 16, 16));
        std::copy(region.begin(), region.end(), inner.begin() + 16);
        return OpensslEncrypt("aes-128-ecb", kAesKey, {}, inner);
    }();
    KvavFrame both;
    both.sequence = 1;
    both.Record({Kav::kRecordEncryption, 0, 0, 0});
    both.Record({Kav::kRecordPartialEncryption, 0, 16, 0, 16, 0, 0, 0});
    both.payload = aes;

    // Record 0x95 says 40 bytes and record 0xB5 60 from offset 4: the 40 bytes from offset 4 are decrypted.
    Bytes keyed = kPlain;
    const Bytes region = OpensslEncrypt("aes-256-ofb", kKey, kIv, Slice(ByteView(kPlain), 4, 40));
    std::copy(region.begin(), region.end(), keyed.begin() + 4);
    KvavFrame partialAndKeyed;
    partialAndKeyed.sequence = 2;
    partialAndKeyed.Record({Kav::kRecordPartialEncryption, 0, 0, 0, 40, 0, 0, 0});
    partialAndKeyed.Record(Testing::KeyRecord(1, 4, 60, kId, KeyCheckValue(8, kId.data(), kKey.data()), kIv));
    partialAndKeyed.payload = keyed;

    CKVAVStream analyzer;
    ASSERT_EQ(analyzer.SetKey(1, kAesKey.data(), 16), 0u);
    GiveUserKey(analyzer, kKey, kId);
    const auto out = Parse(analyzer, {both, partialAndKeyed});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].body, Testing::Copy(Slice(ByteView(kPlain), 0, 96)));
    EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 1], 0xFF);     // 0x89
    EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 4 + 1], 0xFF); // 0x95
    EXPECT_EQ(Get(out[1].frame.valid), 0u);
    EXPECT_EQ(out[1].body, kPlain);
    EXPECT_EQ(Get(out[1].frame.encryptLength), 40u);
}

// The offset of record 0xB5 has 24 bits: a region past 64 KiB is decrypted where it is.
TEST(KVAVDecrypt, KeyRecordOffsetsBeyondSixteenBits)
{
    const Bytes prefix = Testing::RandomBytes(70000, 3);
    const Bytes cipher = OpensslEncrypt("aes-256-ofb", kKey, kIv, kPlain);
    CKVAVStream analyzer;
    GiveUserKey(analyzer, kKey, kId);
    const auto out = Parse(analyzer, {KeyedFrame(1, 1, 8, kKey, cipher, uint32_t(prefix.size()), prefix)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Testing::Copy(Slice(ByteView(out[0].body), 0, prefix.size())), prefix);
    EXPECT_EQ(Testing::Copy(Slice(ByteView(out[0].body), prefix.size())), kPlain);
}

// A key-exchange frame of the fourth form wraps the video key under the user key named by its key version; the
// frames after it decrypt with that key as encrypt type 9.
TEST(KVAVDecrypt, KeyExchangeFramesCarryWrappedVideoKeys)
{
    const Bytes version = Testing::RandomBytes(20, 20);
    const Bytes userKey = Testing::RandomBytes(32, 21);
    const Bytes unwrapIv = Testing::RandomBytes(16, 22);
    const Bytes wrapped = OpensslEncrypt("aes-256-cbc", userKey, unwrapIv, kKey);
    KvavFrame exchange;
    exchange.kind = Kav::kKindData;
    exchange.subKind = 22;
    Bytes element = {1, 1 + 16 + 16 + 32, 1}; // tag, length, key-encryption type 1 (AES-256-CBC)
    Append(element, kId);
    Append(element, unwrapIv);
    Append(element, wrapped);
    exchange.payload = {4, uint8_t(version.size()), uint8_t(element.size()), 0, 0, 0, 0, 0};
    Append(exchange.payload, version);
    Append(exchange.payload, element);

    const Bytes cipher = OpensslEncrypt("aes-256-ofb", kKey, kIv, kPlain);
    KvavFrame frame = KeyedFrame(1, 1, 9, kKey, cipher);
    CKVAVStream analyzer;
    GiveUserKey(analyzer, userKey, version);
    const auto out = Parse(analyzer, {exchange, frame});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Get(out[0].frame.subType), 25u);
    EXPECT_EQ(Get(out[1].frame.encryptType), 9u);
    EXPECT_EQ(Get(out[1].frame.valid), 0u);
    EXPECT_EQ(out[1].body, kPlain);
}

// Record 0xB6: the video key comes SM4-wrapped in the record, under the user key its version names.
TEST(KVAVDecrypt, NationalCipherRecordsCarryTheirWrappedKey)
{
    const Bytes version = Testing::RandomBytes(20, 30);
    const Bytes userKey = Testing::RandomBytes(16, 31);
    const Bytes videoKey = Testing::RandomBytes(16, 32);
    const Bytes wrapped = OpensslEncrypt("sm4-ecb", userKey, {}, videoKey);
    const Bytes cipher = OpensslEncrypt("sm4-ofb", videoKey, kIv, kPlain);
    Bytes record(80, 0);
    record[0] = Kav::kRecordGmEncryption;
    record[1] = 80;
    record[2] = 4; // SM4-OFB
    StoreU24LE(record.data() + 6, uint32_t(cipher.size()));
    CopyBytes(record.data() + 27, kIv);
    record[43] = 2; // the key is wrapped by SM4-ECB
    CopyBytes(record.data() + 44, version);
    CopyBytes(record.data() + 64, wrapped);
    KvavFrame frame;
    frame.payload = cipher;
    frame.Record(record);
    CKVAVStream analyzer;
    GiveUserKey(analyzer, userKey, version, 13);
    const auto out = Parse(analyzer, {frame});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Get(out[0].frame.encryptType), 13u);
    EXPECT_EQ(out[0].body, kPlain);
    EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 2], 0);

    // No check value guards this road: a wrong key under the right version gives garbage, not a refusal.
    CKVAVStream wrong;
    GiveUserKey(wrong, Testing::RandomBytes(16, 77), version, 13);
    const auto garbled = Parse(wrong, {frame});
    EXPECT_EQ(Get(garbled[0].frame.valid), 0u);
    EXPECT_NE(garbled[0].body, kPlain);
}

// After a key-exchange frame, records 0xB6 take their wrapped key from it and only their initial vector from
// themselves.
TEST(KVAVDecrypt, KeyExchangeFramesServeNationalCipherRecords)
{
    const Bytes version = Testing::RandomBytes(20, 40);
    const Bytes userKey = Testing::RandomBytes(16, 41);
    const Bytes videoKey = Testing::RandomBytes(16, 42);
    const Bytes wrapped = OpensslEncrypt("sm4-ecb", userKey, {}, videoKey);
    KvavFrame exchange;
    exchange.kind = Kav::kKindData;
    exchange.subKind = 22;
    Bytes element = {1, 1 + 16 + 16 + 16, 3}; // key-encryption type 3: SM4-ECB
    Append(element, kId);
    Append(element, Testing::RandomBytes(16, 43));
    Append(element, wrapped);
    exchange.payload = {4, uint8_t(version.size()), uint8_t(element.size()), 0, 0, 0, 0, 0};
    Append(exchange.payload, version);
    Append(exchange.payload, element);

    const Bytes cipher = OpensslEncrypt("sm4-ofb", videoKey, kIv, kPlain);
    Bytes record(80, 0); // no key of its own
    record[0] = Kav::kRecordGmEncryption;
    record[1] = 80;
    record[2] = 4;
    StoreU24LE(record.data() + 6, uint32_t(cipher.size()));
    CopyBytes(record.data() + 27, kIv);
    KvavFrame frame;
    frame.payload = cipher;
    frame.Record(record);
    CKVAVStream analyzer;
    GiveUserKey(analyzer, userKey, version, 13);
    const auto out = Parse(analyzer, {exchange, frame});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Get(out[1].frame.valid), 0u);
    EXPECT_EQ(out[1].body, kPlain);
}

// SVAC pictures are rebuilt by the SVAC parser once user keys are known: the payload then points into the
// rebuilt frame, and the caller's bytes stay as they came.
TEST(KVAVDecrypt, SvacPicturesAreRebuiltUnitByUnit)
{
    const Bytes payload = Testing::Hex("00 00 00 01 9C 11 22 33 80 00 00 00 01 88 41 42 43 44 45 80");
    KvavFrame frame;
    frame.Record(Testing::VideoCodecRecord(15, 25));
    frame.payload = payload;
    CKVAVStream analyzer;
    GiveUserKey(analyzer, kKey, kId);
    const auto out = Parse(analyzer, {frame});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(Get(out[0].frame.decrypted), 1u);
    EXPECT_EQ(out[0].body, payload);
    EXPECT_EQ(out[0].whole, frame.Build());

    KvavFrame tiny = frame; // six bytes or fewer cannot be rebuilt
    tiny.payload = Testing::Hex("00 00 01 88 41 80");
    CKVAVStream other;
    GiveUserKey(other, kKey, kId);
    const auto refused = Parse(other, {tiny});
    EXPECT_EQ(Get(refused[0].frame.valid), kKvavDecryptFailed);
    EXPECT_EQ(refused[0].body, tiny.payload);
}

// The security library beside the test decrypts type 14; a refusal or an output count beyond the region fails.
TEST(KVAVDecrypt, TheSecurityLibraryDecryptsItsFrames)
{
    CKVAVStream analyzer;
    const auto out =
        Parse(analyzer, {OutsideFrame(1, kPlain), OutsideFrame(2, kPlain, 0xEE), OutsideFrame(3, kPlain, 0xBB)});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(out[0].body, kPlain);
    EXPECT_EQ(Get(out[1].frame.valid), kKvavDecryptFailed);
    EXPECT_EQ(out[1].body, OutsideFrame(2, kPlain, 0xEE).payload);
    EXPECT_EQ(Get(out[2].frame.valid), kKvavDecryptFailed);
}

} // namespace
} // namespace Korvel::Sievra
