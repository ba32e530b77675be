// The key store of encrypted native-format streams: every key that the caller handed over or the stream carried
// for the AES-256 and national-cipher encrypt types, and the decryption with them. Keys are wiped when they are
// replaced and when the store goes; none is ever logged.
#pragma once

#include "FrameInfo.h"
#include "Sievra/Sievra.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Korvel::Sievra {

/// Encrypt types of the frame record.
enum EncryptType : uint32_t {
    kEncryptNone = 0,
    kEncryptAes = 1,     ///< AES-ECB with the caller's key
    kEncryptAes256 = 8,  ///< AES-256-OFB, user or derived key
    kEncryptAes256B = 9, ///< the same once the stream has carried key-encryption entries
    kEncryptSm1Ecb = 10, ///< not supported
    kEncryptSm1Ofb = 11, ///< not supported
    kEncryptSm4Ecb = 12,
    kEncryptSm4Ofb = 13,
    kEncryptOutside = 14,   ///< the run-time loaded security library
    kEncryptAes256Cbc = 15, ///< key unwrapping only
};

/// A key-encryption element of a key-exchange frame, as SetVEKInfo(kVekElement) takes it.
struct VekElement {
    const uint8_t* wrappedKey = nullptr;
    uint32_t wrappedKeyLength = 0;
    uint8_t keyId[16] = {};
    uint32_t encryptType = 0;
    const uint8_t* keyVersion = nullptr;
    uint32_t keyVersionLength = 0;
    uint8_t iv[16] = {};
    uint32_t userType = 0;
};

#pragma pack(push, 1)
/// The key-derivation element of a key-exchange frame, 44 bytes.
struct KeyDerivationBlock {
    uint8_t pbkdf2; ///< 1: derive with PBKDF2, else SHA-256
    uint8_t digest; ///< 1 SHA-1, 2 SHA-256
    uint8_t unused[2];
    uint32_t iterations;
    uint8_t salt[32];
    uint32_t saltLength;
};
#pragma pack(pop)
static_assert(sizeof(KeyDerivationBlock) == 44);

/// The key check value of a key for encrypt type `type` and identifier `id` (16 bytes).
uint16_t KeyCheckValue(uint32_t type, const uint8_t* id, const uint8_t* key);

class CQZDecrypt {
public:
    static constexpr uint32_t kRing = 100;

    /// SetVEKInfo kinds.
    enum VekKind : uint32_t { kVekElement = 1, kKeyDerivation = 2 };
    /// SetGMInfo kinds.
    enum GmKind : uint32_t { kGmWrappedKey = 0, kGmKeyVersion = 2, kGmIv = 3, kGmAlgorithm = 4 };
    /// The user type of a key-exchange frame: how its key-encryption key is found.
    enum UserType : uint32_t { kUserTypeById = 0, kUserTypeShortKey = 1 };

    CQZDecrypt();
    ~CQZDecrypt();
    CQZDecrypt(const CQZDecrypt&) = delete;
    CQZDecrypt& operator=(const CQZDecrypt&) = delete;

    bool AddUserKey(const QZ_KEY_INFO* record);
    /// Key type 8: 49-byte key records {1, identifier, key}, or key material from which one key is derived.
    bool AddKeyBlock(uint32_t type, const uint8_t* data, int32_t length);
    /// kVekElement takes a VekElement, kKeyDerivation a KeyDerivationBlock.
    bool SetVEKInfo(uint32_t kind, const void* data, uint32_t length);
    bool SetGMInfo(uint32_t kind, const uint8_t* data, uint32_t length);
    /// No signature is verified.
    bool GMVerify(const uint8_t* data, uint32_t length)
    {
        (void)data, (void)length;
        return false;
    }
    bool GMSetVerifyParam(uint32_t frameNumber, const uint8_t* data, uint32_t length)
    {
        (void)frameNumber, (void)data, (void)length;
        return true;
    }
    bool HasUserKeys() const { return m_hasUserKeys; }

    /// Decrypts `length` bytes of the frame's encrypted region into `out`, which has room for `length` bytes;
    /// `*outLength` receives the bytes produced, never more than `length`.
    bool Decrypt(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);

    /// Derives `outLength` key bytes from key material: PBKDF2 when the key-derivation element says so, else
    /// SHA-256 (32 bytes).
    bool allockey(const uint8_t* material, int32_t length, uint8_t* out, int32_t outLength);

private:
    struct UserKey {
        uint8_t key[32];
        uint8_t id[64];
        bool filled;
    };
    struct VekEntry {
        uint8_t iv[16];
        uint8_t wrappedKey[32];
        uint8_t keyVersion[64];
        uint8_t keyId[16];
        uint32_t encryptType;
        bool filled;
    };
    using Key = std::array<uint8_t, 32>;

    bool DecryptByVK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);
    bool DecryptByVEK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);
    bool DecryptByUserSetShortKey(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength);
    bool GMDecryptByVKEK(const FrameInfo* frame, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);
    /// The short key as derived from the current short key and key-derivation element.
    const uint8_t* DerivedShortKey();
    bool InnerDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                      uint8_t* out, uint32_t* outLength);
    bool AesDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                    uint8_t* out, uint32_t* outLength);
    bool SMDecrypt(uint32_t type, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t length,
                   uint8_t* out, uint32_t* outLength);
    void Wipe();

    UserKey m_userKeys[kRing];
    uint32_t m_userKeyIndex = 0;
    VekEntry m_vekEntries[kRing];
    uint32_t m_vekIndex = 0;
    uint32_t m_userType = 0;
    uint8_t m_shortKey[32];
    uint8_t m_shortKeyLength = 0;
    Key m_derivedShortKey;
    bool m_derivedShortKeyValid = false;
    bool m_hasUserKeys = false;
    bool m_hasVekEntries = false;
    KeyDerivationBlock m_derivation;
    uint8_t m_gmIv[16];
    uint8_t m_gmWrappedKey[32];
    uint8_t m_gmKeyVersion[64];
    uint32_t m_gmAlgorithm = 0;
    uint32_t m_gmFlags = 0;
    struct CipherContextDeleter {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, CipherContextDeleter> m_context;
};

} // namespace Korvel::Sievra
