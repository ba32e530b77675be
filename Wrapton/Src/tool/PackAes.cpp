/*
 * Encrypts and decrypts whole AES blocks with a key that stays set between calls, both directions
 * sharing one path. The key bytes are kept beside the cipher to recognise the same key when it is
 * set again, and the two are cleared together.
 */
#include "PackAes.h"

#include "platform/Crypto.h"

#include <cstring>

namespace Korvel::Wrapton {

CAes::~CAes()
{
    Forget();
}

void CAes::Forget()
{
    Platform::WipeSecret(m_key.data(), m_key.size());
    m_keyLength = 0;
    m_cipher.Clear();
}

bool CAes::SetKey(const uint8_t* key, uint32_t length)
{
    if (!key || length == 0 || length >= m_key.size() || (length > 1 && length % 2 != 0))
        return false;
    // Setting the current key again costs no new key setup and leaves the cipher as it is.
    if (length == m_keyLength && std::memcmp(key, m_key.data(), length) == 0)
        return true;
    Forget();
    if (!m_cipher.SetKey({key, length}))
        return false;
    std::memcpy(m_key.data(), key, length);
    m_keyLength = length;
    return true;
}

bool CAes::Transform(bool encrypt, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (!m_cipher.HasKey() || !in || !out || !outLength)
        return false;
    // Rounds down to whole blocks: of 50 bytes 48 are processed, and the output capacity has to
    // cover only those 48.
    const uint32_t bytes = length / AesEcb::kBlock * AesEcb::kBlock;
    if (*outLength < bytes)
        return false;
    const bool done =
        encrypt ? m_cipher.Encrypt(in, out, bytes / AesEcb::kBlock) : m_cipher.Decrypt(in, out, bytes / AesEcb::kBlock);
    if (!done)
        return false;
    *outLength = bytes;
    return true;
}

bool CAes::Encrypt(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    return length >= AesEcb::kBlock && Transform(true, in, length, out, outLength);
}

bool CAes::Decrypt(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    return Transform(false, in, length, out, outLength);
}

} // namespace Korvel::Wrapton
