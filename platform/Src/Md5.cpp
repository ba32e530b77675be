/*
 * Computes MD5 digests through the function table that Crypto() supplies, gathering a message over
 * calls to Update. Digest ends the message, and Hex calls Digest, so taking the result in either
 * form makes the next Update begin a new one.
 */
#include "platform/Md5.h"

#include "platform/Crypto.h"

namespace Korvel::Platform {

// Without the library there is no context, and every digest is sixteen zeros.
struct CMd5::State {
    // Must stay declared before context, whose initialiser uses it.
    const CryptoFunctions* crypto = Crypto();
    EVP_MD_CTX* context = crypto ? crypto->EVP_MD_CTX_new() : nullptr;
    bool started = false;

    ~State()
    {
        if (context)
            crypto->EVP_MD_CTX_free(context);
    }
};

CMd5::CMd5() : m_state(std::make_unique<State>()) {}

CMd5::~CMd5() = default;

void CMd5::Update(const void* data, size_t size)
{
    if (!m_state->context)
        return;
    if (!m_state->started)
        m_state->started =
            m_state->crypto->EVP_DigestInit_ex(m_state->context, m_state->crypto->EVP_md5(), nullptr) == 1;
    if (size)
        m_state->crypto->EVP_DigestUpdate(m_state->context, data, size);
}

std::array<uint8_t, 16> CMd5::Digest()
{
    std::array<uint8_t, 16> digest{};
    // Starts the digest if nothing was fed, so that an empty message gets its real MD5 and not the
    // zeros above.
    Update(nullptr, 0);
    unsigned length = 0;
    if (m_state->started)
        m_state->crypto->EVP_DigestFinal_ex(m_state->context, digest.data(), &length);
    m_state->started = false;
    return digest;
}

std::string CMd5::Hex()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : Digest()) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

} // namespace Korvel::Platform
