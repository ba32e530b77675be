#include "QZAes.h"

#include "common/Bytes.h"

#include <array>

namespace Korvel::Sievra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 255;

constexpr std::array<uint8_t, 256> DecodeTable()
{
    std::array<uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (uint8_t i = 0; i < 64; ++i)
        table[uint8_t(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = DecodeTable();

/// Decodes until `stop` says so for a byte outside the alphabet; `skip` bytes are passed over.
template <typename Skip>
Bytes Decode(const uint8_t* data, size_t length, Skip skip)
{
    Bytes out;
    out.reserve(length / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (skip(data[i]))
            continue;
        const uint8_t value = kDecode[data[i]];
        if (value == kNotInAlphabet)
            break;
        group = group << 6 | value;
        if (++count == 4) {
            out.push_back(uint8_t(group >> 16));
            out.push_back(uint8_t(group >> 8));
            out.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.push_back(uint8_t(group >> 4));
    } else if (count == 3) {
        out.push_back(uint8_t(group >> 10));
        out.push_back(uint8_t(group >> 2));
    }
    return out;
}

} // namespace

bool CQZAes::SetKey(const uint8_t* key, uint32_t length)
{
    if (!key)
        return m_cipher.Clear(), false;
    return m_cipher.SetKey({key, length});
}

bool CQZAes::Encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength)
{
    if (!in || !out || !outLength || inLength < AesEcb::kBlock)
        return false;
    const uint32_t bytes = inLength / AesEcb::kBlock * AesEcb::kBlock;
    if (*outLength < bytes || !m_cipher.Encrypt(in, out, bytes / AesEcb::kBlock))
        return false;
    *outLength = bytes;
    return true;
}

bool CQZAes::Decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength)
{
    if (!in || !out || !outLength)
        return false;
    const uint32_t bytes = inLength / AesEcb::kBlock * AesEcb::kBlock;
    if (*outLength < bytes || !m_cipher.HasKey())
        return false;
    if (bytes && !m_cipher.Decrypt(in, out, bytes / AesEcb::kBlock))
        return false;
    *outLength = bytes;
    return true;
}

std::string Base64Encode(const uint8_t* data, size_t length)
{
    std::string out;
    if (!data || !length)
        return out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = LoadU24BE(data + i);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(group >> shift) & 63]);
    }
    if (const size_t left = length - i; left) {
        const uint32_t group = uint32_t(data[i]) << 16 | (left == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Bytes Base64Decode(const uint8_t* data, size_t length)
{
    if (!data)
        return {};
    return Decode(data, length, [](uint8_t byte) { return byte <= 0x20; });
}

Bytes Base64Decode(const std::string& text)
{
    return Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), [](uint8_t) { return false; });
}

} // namespace Korvel::Sievra
