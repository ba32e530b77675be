// AES (FIPS-197) in ECB mode over whole 16-byte blocks, the block transform behind the ciphers of the parsing and
// the packaging library. The key schedule lives in libcrypto, which runs in constant time; it is wiped when the
// key is replaced or the cipher is destroyed.
#pragma once

#include "common/Bytes.h"

namespace Korvel {

class AesEcb {
public:
    static constexpr size_t kBlock = 16;

    AesEcb() = default;
    AesEcb(const AesEcb&) = delete;
    AesEcb& operator=(const AesEcb&) = delete;
    ~AesEcb() { Clear(); }

    /// Takes a key of 16, 24 or 32 bytes; any other length leaves the cipher without a key and gives false.
    bool SetKey(ByteView key);
    bool HasKey() const { return m_encrypt != nullptr; }
    /// Forgets the key.
    void Clear();

    /// Transforms `blocks` whole blocks from `in` to `out`, which may be the same; false without a key.
    bool Encrypt(const uint8_t* in, uint8_t* out, size_t blocks);
    bool Decrypt(const uint8_t* in, uint8_t* out, size_t blocks);

private:
    void* m_encrypt = nullptr; ///< EVP_CIPHER_CTX
    void* m_decrypt = nullptr;
};

} // namespace Korvel
