// The parsing library's AES (FIPS-197, ECB over whole blocks) behind its decryptor interface, for frames of
// encrypt type 1, and Base64 (RFC 4648) for the text-coded parameters of encrypted streams.
#pragma once

#include "common/Aes.h"
#include "common/Bytes.h"

#include <string>

namespace Korvel::Sievra {

class IEncrypt {
public:
    virtual ~IEncrypt() = default;
    virtual bool HasKey() = 0;
    virtual bool SetKey(const uint8_t* key, uint32_t length) = 0;
    /// `outLength`: in, the room at `out`; out, the bytes written.
    virtual bool Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) = 0;
    virtual bool Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) = 0;
};

/// AES-128, -192 or -256 by the key's length. Only whole 16-byte blocks are transformed: the bytes of a last,
/// partial block are neither written nor counted, so a caller that copies back what was written leaves them clear.
class CQZAes : public IEncrypt {
public:
    bool HasKey() override { return m_cipher.HasKey(); }
    /// A refused key (null, or not 16, 24 or 32 bytes) leaves the cipher without any key.
    bool SetKey(const uint8_t* key, uint32_t length) override;
    /// Refuses less than one block.
    bool Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) override;
    /// Takes less than one block and writes nothing.
    bool Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) override;

private:
    AesEcb m_cipher;
};

/// Standard alphabet, padded with '=', no line breaks.
std::string Base64Encode(const uint8_t* data, size_t length);
/// Skips bytes up to 0x20 (space and control characters) and stops at the first other byte outside the alphabet,
/// '=' included; never fails.
Bytes Base64Decode(const uint8_t* data, size_t length);
/// Stops at the first '=' or any character outside the alphabet, white space included.
Bytes Base64Decode(const std::string& text);

} // namespace Korvel::Sievra
