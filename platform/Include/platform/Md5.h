// MD5 digests, for the key checks of keyed streams.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Korvel::Platform {

class CMd5 {
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    void Update(const void* data, size_t size);
    /// Ends the digest; further updates start a new one.
    std::array<uint8_t, 16> Digest();
    /// The digest as 32 lower-case hexadecimal characters.
    std::string Hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Korvel::Platform
