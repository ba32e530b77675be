// The packaging library's encryptor interface and its AES, with which the KAV writer encrypts a region of each
// payload in place. ECB over whole blocks: the bytes past the last whole block are left alone.
#pragma once

#include "common/Aes.h"

#include <array>
#include <cstdint>

namespace Korvel::Wrapton {

class IEncrypt {
public:
    virtual ~IEncrypt() = default;
    virtual bool IsKeySet() { return false; }
    virtual bool SetKeyEx(const uint8_t*, uint32_t, void*) { return false; }
    virtual bool SetKey(const uint8_t*, uint32_t) { return false; }
    virtual bool EncryptEx(uint32_t, const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return false; }
    /// `outLength` holds the output's capacity on entry and the bytes produced on return.
    virtual bool Encrypt(const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return false; }
    virtual bool Decrypt(const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return false; }
};

class CAes : public IEncrypt {
public:
    ~CAes() override;

    bool IsKeySet() override { return m_cipher.HasKey(); }
    /// Takes a key of 16, 24 or 32 bytes. Null, empty, odd lengths above 1 and lengths of 64 or more are refused
    /// and keep the current key; other lengths leave the object without a key.
    bool SetKey(const uint8_t* key, uint32_t length) override;
    /// Needs at least one whole block; encrypts length / 16 blocks.
    bool Encrypt(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) override;
    /// As Encrypt, but fewer than 16 bytes give 0 bytes and success.
    bool Decrypt(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) override;

private:
    bool Transform(bool encrypt, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);
    void Forget();

    std::array<uint8_t, 64> m_key{};
    uint32_t m_keyLength = 0;
    AesEcb m_cipher;
};

} // namespace Korvel::Wrapton
