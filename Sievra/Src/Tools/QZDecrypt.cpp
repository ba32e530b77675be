#include "QZDecrypt.h"

#include "Checksum.h"
#include "Log.h"
#include "common/KavFormat.h"

#include "platform/Crypto.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kGmAllFlags = 15;
constexpr uint8_t kZeros[64] = {};

bool IsZero(const uint8_t* bytes, size_t length)
{
    return std::memcmp(bytes, kZeros, length) == 0;
}

/// The algorithm code that record 0xB5 gives an encrypt type.
uint8_t AlgorithmMarker(uint32_t type)
{
    switch (type) {
    case kEncryptSm4Ofb: return 2;
    case kEncryptSm4Ecb: return 3;
    case kEncryptSm1Ofb: return 4;
    case kEncryptSm1Ecb: return 5;
    default: return 1;
    }
}

bool IsNationalCipher(uint32_t type)
{
    return type >= kEncryptSm1Ecb && type <= kEncryptSm4Ofb;
}

/// Key bytes that a key of an encrypt type has.
uint32_t KeyLength(uint32_t type)
{
    return IsNationalCipher(type) ? 16 : 32;
}

// The frame record's fields of record 0xB5.
const uint8_t* FrameKeyId(const FrameInfo* frame)
{
    return frame->encryptParameters168;
}

uint16_t FrameCheckValue(const FrameInfo* frame)
{
    return uint16_t(frame->encryptParameter184);
}

const uint8_t* FrameIv(const FrameInfo* frame)
{
    return frame->encryptParameters188;
}

/// Runs one EVP decryption; `out` has room for `length` bytes and no more, so the output goes through a scratch
/// block for the tail that the cipher may hold back. `initFailure` is logged when the cipher and its key schedule
/// cannot be set up.
bool RunCipher(const Platform::CryptoFunctions& crypto, EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher,
               const uint8_t* key, const uint8_t* iv, bool padding, const uint8_t* in, uint32_t length, uint8_t* out,
               uint32_t* outLength, const char* initFailure)
{
    crypto.EVP_CIPHER_CTX_reset(context);
    if (crypto.EVP_DecryptInit_ex(context, cipher, nullptr, key, iv) != 1) {
        QZ_LOG(Platform::kLogWarn, "%s", initFailure);
        return false;
    }
    crypto.EVP_CIPHER_CTX_set_padding(context, padding ? 1 : 0);
    // A block cipher writes whole blocks: all but the last go straight out, the last one through a scratch block,
    // so that nothing is ever written beyond `length` bytes.
    const uint32_t direct = length >= 32 ? (length - 16) / 16 * 16 : 0;
    int written = 0;
    int total = 0;
    if (direct && crypto.EVP_DecryptUpdate(context, out, &written, in, int(direct)) != 1) {
        QZ_LOG(Platform::kLogWarn, "EVP_DecryptUpdate failed.\n");
        return false;
    }
    total = written;
    uint8_t scratch[64];
    int tail = 0;
    if (crypto.EVP_DecryptUpdate(context, scratch, &tail, in + direct, int(length - direct)) != 1) {
        QZ_LOG(Platform::kLogWarn, "EVP_DecryptUpdate failed.\n");
        return false;
    }
    int final = 0;
    if (crypto.EVP_DecryptFinal_ex(context, scratch + tail, &final) != 1) {
        Platform::WipeSecret(scratch, sizeof scratch);
        QZ_LOG(Platform::kLogWarn, "EVP_DecryptFinal_ex failed.\n");
        return false;
    }
    const uint32_t produced = uint32_t(total + tail + final);
    if (produced > length) {
        Platform::WipeSecret(scratch, sizeof scratch);
        return false;
    }
    std::memcpy(out + total, scratch, size_t(tail + final));
    Platform::WipeSecret(scratch, sizeof scratch);
    *outLength = produced;
    return true;
}

} // namespace

uint16_t KeyCheckValue(uint32_t type, const uint8_t* id, const uint8_t* key)
{
    const uint32_t keyLength = KeyLength(type);
    uint8_t record[3 + 16 + 32];
    record[0] = AlgorithmMarker(type);
    record[1] = Kav::kKeyCheckSeparator;
    std::memcpy(record + 2, id, 16);
    record[18] = Kav::kKeyCheckSeparator;
    std::memcpy(record + 19, key, keyLength);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const Platform::CryptoFunctions* crypto = Platform::Crypto();
    const bool ok =
        crypto && crypto->EVP_Digest(record, 19 + keyLength, digest, &digestLength, crypto->EVP_sha256(), nullptr) == 1;
    Platform::WipeSecret(record, sizeof record);
    const uint16_t value = ok ? CalcCrc16(Kav::kKeyCheckSeed, digest, digestLength) : 0;
    Platform::WipeSecret(digest, sizeof digest);
    return value;
}

void CQZDecrypt::CipherContextDeleter::operator()(void* context) const
{
    // A context exists only once the library is loaded.
    Platform::Crypto()->EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context));
}

CQZDecrypt::CQZDecrypt()
{
    Wipe();
}

CQZDecrypt::~CQZDecrypt()
{
    Wipe();
}

void CQZDecrypt::Wipe()
{
    Platform::WipeSecret(m_userKeys, sizeof m_userKeys);
    Platform::WipeSecret(m_vekEntries, sizeof m_vekEntries);
    Platform::WipeSecret(m_shortKey, sizeof m_shortKey);
    Platform::WipeSecret(m_derivedShortKey.data(), m_derivedShortKey.size());
    Platform::WipeSecret(&m_derivation, sizeof m_derivation);
    Platform::WipeSecret(m_gmIv, sizeof m_gmIv);
    Platform::WipeSecret(m_gmWrappedKey, sizeof m_gmWrappedKey);
    Platform::WipeSecret(m_gmKeyVersion, sizeof m_gmKeyVersion);
}

bool CQZDecrypt::AddUserKey(const QZ_KEY_INFO* record)
{
    if (!record || !record->key || int32_t(record->keyLength) < 1)
        return false;
    UserKey& entry = m_userKeys[m_userKeyIndex];
    Platform::WipeSecret(&entry, sizeof entry);
    const uint32_t keyLength = std::min<uint32_t>(record->keyLength, 32);
    std::memcpy(entry.key, record->key, keyLength);
    if (record->id && int32_t(record->idLength) > 0)
        std::memcpy(entry.id, record->id, std::min<uint32_t>(record->idLength, 64));
    entry.filled = true;
    Platform::WipeSecret(m_shortKey, sizeof m_shortKey);
    std::memcpy(m_shortKey, record->key, keyLength);
    m_shortKeyLength = uint8_t(keyLength);
    m_derivedShortKeyValid = false;
    m_userKeyIndex = (m_userKeyIndex + 1) % kRing;
    m_hasUserKeys = true;
    return true;
}

bool CQZDecrypt::AddKeyBlock(uint32_t type, const uint8_t* data, int32_t length)
{
    if (type != 8 || !data || length < 1)
        return false;
    if (data[0] == 1 && length % 49 == 0) {
        for (int32_t at = 0; at < length; at += 49) {
            UserKey& entry = m_userKeys[m_userKeyIndex];
            Platform::WipeSecret(&entry, sizeof entry);
            std::memcpy(entry.id, data + at + 1, 16);
            std::memcpy(entry.key, data + at + 17, 32);
            entry.filled = true;
            m_userKeyIndex = (m_userKeyIndex + 1) % kRing;
        }
    } else {
        Key derived;
        if (!allockey(data, length, derived.data(), int32_t(derived.size())))
            return false;
        UserKey& entry = m_userKeys[m_userKeyIndex];
        Platform::WipeSecret(&entry, sizeof entry);
        std::memcpy(entry.key, derived.data(), derived.size());
        Platform::WipeSecret(derived.data(), derived.size());
        entry.filled = true;
        m_userKeyIndex = (m_userKeyIndex + 1) % kRing;
    }
    m_hasUserKeys = true;
    return true;
}

bool CQZDecrypt::SetVEKInfo(uint32_t kind, const void* data, uint32_t length)
{
    if (kind == kKeyDerivation) {
        if (!data || length < sizeof(KeyDerivationBlock))
            return false;
        std::memcpy(&m_derivation, data, sizeof m_derivation);
        m_derivedShortKeyValid = false;
        return true;
    }
    if (kind != kVekElement) {
        QZ_LOG(Platform::kLogInfo, "unknown dataType.\n");
        return true;
    }
    const auto* element = static_cast<const VekElement*>(data);
    if (!element || !element->wrappedKey || element->wrappedKeyLength == 0 || IsZero(element->keyId, 16) ||
        IsZero(element->iv, 16))
        return false;
    VekEntry& entry = m_vekEntries[m_vekIndex];
    Platform::WipeSecret(&entry, sizeof entry);
    std::memcpy(entry.iv, element->iv, 16);
    std::memcpy(entry.wrappedKey, element->wrappedKey, std::min<uint32_t>(element->wrappedKeyLength, 32));
    if (element->keyVersion)
        std::memcpy(entry.keyVersion, element->keyVersion, std::min<uint32_t>(element->keyVersionLength, 64));
    std::memcpy(entry.keyId, element->keyId, 16);
    entry.encryptType = element->encryptType;
    entry.filled = true;
    m_vekIndex = (m_vekIndex + 1) % kRing;
    m_userType = element->userType;
    m_hasVekEntries = true;
    return true;
}

bool CQZDecrypt::SetGMInfo(uint32_t kind, const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    auto fill = [&](uint8_t* field, size_t size, uint32_t limit, uint32_t flag) {
        if (length > limit)
            return false;
        Platform::WipeSecret(field, size);
        std::memcpy(field, data, length);
        m_gmFlags |= flag;
        return true;
    };
    switch (kind) {
    case kGmWrappedKey: return fill(m_gmWrappedKey, sizeof m_gmWrappedKey, 16, 1);
    case kGmKeyVersion: return fill(m_gmKeyVersion, sizeof m_gmKeyVersion, 32, 2);
    case kGmIv: return fill(m_gmIv, sizeof m_gmIv, 16, 4);
    case kGmAlgorithm:
        if (length != 4)
            return false;
        std::memcpy(&m_gmAlgorithm, data, 4);
        m_gmFlags |= 8;
        return true;
    default: return false;
    }
}

bool CQZDecrypt::Decrypt(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (!frame || !in || !out || !outLength)
        return false;
    *outLength = 0;
    if (m_gmFlags == kGmAllFlags)
        return GMDecryptByVKEK(frame, in, length, out, outLength);
    if (!m_hasVekEntries)
        return DecryptByVK(frame, in, length, out, outLength);
    return DecryptByVEK(frame, in, length, out, outLength);
}

const uint8_t* CQZDecrypt::DerivedShortKey()
{
    if (!m_derivedShortKeyValid) {
        if (!allockey(m_shortKey, m_shortKeyLength, m_derivedShortKey.data(), int32_t(m_derivedShortKey.size()))) {
            QZ_LOG(Platform::kLogWarn, "allockey userKey failed.\n");
            return nullptr;
        }
        m_derivedShortKeyValid = true;
    }
    return m_derivedShortKey.data();
}

bool CQZDecrypt::DecryptByVEK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out,
                              uint32_t* outLength)
{
    const uint8_t* id = FrameKeyId(frame);
    const VekEntry* entry = nullptr;
    if (IsZero(id, 16)) {
        entry = m_vekEntries[0].filled ? &m_vekEntries[0] : nullptr;
    } else {
        for (const VekEntry& candidate : m_vekEntries)
            if (candidate.filled && std::memcmp(candidate.keyId, id, 16) == 0) {
                entry = &candidate;
                break;
            }
    }
    if (!entry) {
        QZ_LOG(Platform::kLogWarn, "find VEK failed.\n");
        return false;
    }
    const uint8_t* unwrapping = nullptr;
    if (m_userType == kUserTypeById) {
        for (const UserKey& key : m_userKeys)
            if (key.filled && std::memcmp(key.id, entry->keyVersion, 64) == 0) {
                unwrapping = key.key;
                break;
            }
        if (!unwrapping) {
            QZ_LOG(Platform::kLogWarn, "find VKEK failed.\n");
            return false;
        }
    } else if (m_userType == kUserTypeShortKey) {
        if (!m_shortKeyLength)
            return false;
        unwrapping = m_derivation.pbkdf2 == 1 ? DerivedShortKey() : m_shortKey;
        if (!unwrapping)
            return false;
    } else {
        QZ_LOG(Platform::kLogWarn, "unknown userType.\n");
        return false;
    }
    const uint32_t type = frame->encryptType;
    const uint32_t wrappedLength =
        type == kEncryptAes256 || type == kEncryptAes256B || type == kEncryptAes256Cbc ? 32 : 16;
    Key videoKey{};
    uint32_t unwrapped = 0;
    if (!InnerDecrypt(entry->encryptType, unwrapping, entry->iv, entry->wrappedKey, wrappedLength, videoKey.data(),
                      &unwrapped)) {
        Platform::WipeSecret(videoKey.data(), videoKey.size());
        QZ_LOG(Platform::kLogWarn, "InnerDecrypt failed.\n");
        return false;
    }
    bool ok = KeyCheckValue(type, entry->keyId, videoKey.data()) == FrameCheckValue(frame);
    if (!ok)
        QZ_LOG(Platform::kLogWarn, "CRC Verify failed.\n");
    else
        ok = InnerDecrypt(type, videoKey.data(), FrameIv(frame), in, length, out, outLength);
    Platform::WipeSecret(videoKey.data(), videoKey.size());
    return ok;
}

bool CQZDecrypt::DecryptByVK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out,
                             uint32_t* outLength)
{
    const uint32_t type = frame->encryptType;
    if (type == kEncryptAes256 && m_shortKeyLength >= 1 && m_shortKeyLength <= 31)
        return DecryptByUserSetShortKey(frame, in, length, out, outLength);
    const uint8_t* id = FrameKeyId(frame);
    const UserKey* entry = nullptr;
    if (IsZero(id, 16)) {
        entry = m_userKeys[0].filled ? &m_userKeys[0] : nullptr;
    } else {
        for (const UserKey& candidate : m_userKeys)
            if (candidate.filled && std::memcmp(candidate.id, id, 16) == 0) {
                entry = &candidate;
                break;
            }
    }
    if (!entry) {
        QZ_LOG(Platform::kLogWarn, "find VK failed.\n");
        return false;
    }
    if (KeyCheckValue(type, entry->id, entry->key) != FrameCheckValue(frame)) {
        QZ_LOG(Platform::kLogWarn, "CRC Verify failed.\n");
        return false;
    }
    return InnerDecrypt(type, entry->key, FrameIv(frame), in, length, out, outLength);
}

bool CQZDecrypt::DecryptByUserSetShortKey(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out,
                                          uint32_t* outLength)
{
    const uint8_t* key = DerivedShortKey();
    if (!key)
        return false;
    if (KeyCheckValue(frame->encryptType, kZeros, key) != FrameCheckValue(frame)) {
        QZ_LOG(Platform::kLogWarn, "CRC Verify failed.\n");
        return false;
    }
    return InnerDecrypt(frame->encryptType, key, FrameIv(frame), in, length, out, outLength);
}

bool CQZDecrypt::GMDecryptByVKEK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out,
                                 uint32_t* outLength)
{
    const UserKey* entry = nullptr;
    if (IsZero(m_gmKeyVersion, 20)) {
        entry = m_userKeys[0].filled ? &m_userKeys[0] : nullptr;
    } else {
        for (const UserKey& candidate : m_userKeys)
            if (candidate.filled && std::memcmp(candidate.id, m_gmKeyVersion, 20) == 0) {
                entry = &candidate;
                break;
            }
    }
    if (!entry) {
        QZ_LOG(Platform::kLogWarn, "find VKEK failed.\n");
        return false;
    }
    Key videoKey{};
    uint32_t unwrapped = 0;
    if (!SMDecrypt(m_gmAlgorithm, entry->key, kZeros, m_gmWrappedKey, 16, videoKey.data(), &unwrapped)) {
        Platform::WipeSecret(videoKey.data(), videoKey.size());
        QZ_LOG(Platform::kLogWarn, "InnerDecrypt failed.\n");
        return false;
    }
    const bool ok = SMDecrypt(frame->encryptType, videoKey.data(), m_gmIv, in, length, out, outLength);
    Platform::WipeSecret(videoKey.data(), videoKey.size());
    return ok;
}

bool CQZDecrypt::InnerDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                              uint8_t* out, uint32_t* outLength)
{
    if (type == kEncryptAes256 || type == kEncryptAes256B || type == kEncryptAes256Cbc)
        return AesDecrypt(type, key, iv, in, length, out, outLength);
    if (IsNationalCipher(type))
        return SMDecrypt(type, key, iv, in, length, out, outLength);
    QZ_LOG(Platform::kLogWarn, "Decrypt failed. Invalid encrypt.%d\n", int(type));
    return false;
}

bool CQZDecrypt::AesDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                            uint8_t* out, uint32_t* outLength)
{
    const Platform::CryptoFunctions* crypto = Platform::Crypto();
    if (!crypto)
        return false;
    if (!m_context)
        m_context.reset(crypto->EVP_CIPHER_CTX_new());
    if (!m_context)
        return false;
    // The cipher context keeps its own copy of the initial vector, so the caller's stays as it was.
    const bool cbc = type == kEncryptAes256Cbc;
    return RunCipher(*crypto, static_cast<EVP_CIPHER_CTX*>(m_context.get()),
                     cbc ? crypto->EVP_aes_256_cbc() : crypto->EVP_aes_256_ofb(), key, iv, false, in, length, out,
                     outLength, "AES_set_encrypt_key failed.\n");
}

bool CQZDecrypt::SMDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                           uint8_t* out, uint32_t* outLength)
{
    const Platform::CryptoFunctions* crypto = Platform::Crypto();
    if (!crypto)
        return false;
    if (!m_context)
        m_context.reset(crypto->EVP_CIPHER_CTX_new());
    if (!m_context)
        return false;
    const EVP_CIPHER* cipher = type == kEncryptSm4Ecb   ? crypto->EVP_sm4_ecb()
                               : type == kEncryptSm4Ofb ? crypto->EVP_sm4_ofb()
                                                        : nullptr;
    if (!cipher) {
        // SM1 is not offered by any cipher here.
        QZ_LOG(Platform::kLogWarn, "EVP_DecryptInit_ex failed.\n");
        return false;
    }
    // One block of ECB is stored without padding; longer input carries it.
    const bool padding = type == kEncryptSm4Ecb && length != 16;
    return RunCipher(*crypto, static_cast<EVP_CIPHER_CTX*>(m_context.get()), cipher, key, iv, padding, in, length, out,
                     outLength, "EVP_DecryptInit_ex failed.\n");
}

bool CQZDecrypt::allockey(const uint8_t* material, int32_t length, uint8_t* out, int32_t outLength)
{
    const Platform::CryptoFunctions* crypto = Platform::Crypto();
    if (!crypto)
        return false;
    if (m_derivation.pbkdf2 == 1) {
        const EVP_MD* digest = m_derivation.digest == 1   ? crypto->EVP_sha1()
                               : m_derivation.digest == 2 ? crypto->EVP_sha256()
                                                          : nullptr;
        if (!digest) {
            QZ_LOG(Platform::kLogWarn, "the digest not support. digest:%d\n", int(m_derivation.digest));
            return false;
        }
        const uint32_t saltLength = std::min<uint32_t>(m_derivation.saltLength, 32);
        if (!out || outLength < 0 ||
            crypto->PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(material), length, m_derivation.salt,
                                      int(saltLength), int(m_derivation.iterations), digest, outLength, out) != 1) {
            QZ_LOG(Platform::kLogWarn, "PKCS5_PBKDF2_HMAC Failed.\n");
            return false;
        }
        return true;
    }
    if (!material || length < 1 || !out || outLength < 0)
        return false;
    uint8_t digest[32];
    unsigned int digestLength = 0;
    if (crypto->EVP_Digest(material, size_t(length), digest, &digestLength, crypto->EVP_sha256(), nullptr) != 1)
        return false;
    std::memcpy(out, digest, std::min<size_t>(size_t(outLength), sizeof digest));
    Platform::WipeSecret(digest, sizeof digest);
    return true;
}

} // namespace Korvel::Sievra
