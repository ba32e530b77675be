/*
 * Encrypts and decrypts whole blocks with AES in ECB mode through OpenSSL's EVP functions, which
 * are reached through a table of function pointers. SetKey prepares one context for each
 * direction, Encrypt and Decrypt hand theirs to the shared Transform, and Clear frees both. The
 * contexts are either both set or both null between calls, so without a successful SetKey the
 * transforms return false.
 */
#include "common/Aes.h"

#include "platform/Crypto.h"

#include <climits>

namespace Korvel {
namespace {

EVP_CIPHER_CTX* MakeContext(const Platform::CryptoFunctions& crypto, const EVP_CIPHER* cipher, ByteView key,
                            bool encrypt)
{
    EVP_CIPHER_CTX* context = crypto.EVP_CIPHER_CTX_new();
    if (!context)
        return nullptr;
    // Padding is switched off because no final call is ever made: with it on, decryption would
    // hold back the last block.
    if (crypto.EVP_CipherInit_ex(context, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        crypto.EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        crypto.EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return context;
}

// A context exists only once the library is loaded.
bool Transform(void* context, const uint8_t* in, uint8_t* out, size_t blocks)
{
    if (!context || !in || !out)
        return false;
    const Platform::CryptoFunctions& crypto = *Platform::Crypto();
    for (size_t done = 0; done < blocks;) {
        // EVP takes the length as an int, so large inputs go in pieces of at most 134217727 blocks
        // of 16 bytes.
        const size_t count = std::min(blocks - done, size_t(INT_MAX / AesEcb::kBlock));
        int written = 0;
        // A failure here leaves the output of earlier pieces in `out`.
        if (crypto.EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(context), out + done * AesEcb::kBlock, &written,
                                    in + done * AesEcb::kBlock, int(count * AesEcb::kBlock)) != 1)
            return false;
        done += count;
    }
    return true;
}

} // namespace

bool AesEcb::SetKey(ByteView key)
{
    // The old key goes before the new one is checked, so a failed SetKey leaves the object without
    // a key.
    Clear();
    if (!key.data() || (key.size() != 16 && key.size() != 24 && key.size() != 32))
        return false;
    const Platform::CryptoFunctions* crypto = Platform::Crypto();
    if (!crypto)
        return false;
    const EVP_CIPHER* cipher = key.size() == 16   ? crypto->EVP_aes_128_ecb()
                               : key.size() == 24 ? crypto->EVP_aes_192_ecb()
                                                  : crypto->EVP_aes_256_ecb();
    m_encrypt = MakeContext(*crypto, cipher, key, true);
    m_decrypt = MakeContext(*crypto, cipher, key, false);
    if (!m_encrypt || !m_decrypt) {
        // One context may exist without the other; freeing a null context does nothing.
        Clear();
        return false;
    }
    return true;
}

void AesEcb::Clear()
{
    // Freeing a cipher context wipes its key schedule. A cipher that never had a key does not load the library.
    if (m_encrypt || m_decrypt) {
        const Platform::CryptoFunctions& crypto = *Platform::Crypto();
        crypto.EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(m_encrypt));
        crypto.EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(m_decrypt));
    }
    m_encrypt = m_decrypt = nullptr;
}

bool AesEcb::Encrypt(const uint8_t* in, uint8_t* out, size_t blocks)
{
    return Transform(m_encrypt, in, out, blocks);
}

bool AesEcb::Decrypt(const uint8_t* in, uint8_t* out, size_t blocks)
{
    return Transform(m_decrypt, in, out, blocks);
}

} // namespace Korvel
