// The outside security library that decrypts frames of encrypt type 14, loaded once per process from the
// library's own directory.
#pragma once

#include "Log.h"
#include "Tools/QZPlatform.h"

#include <atomic>
#include <cstdint>

namespace Korvel::Sievra {

/// A process-wide object, built by the library's static initialisation.
template <typename T>
class SievraSingleton {
public:
    virtual ~SievraSingleton() = default;
    static T& Instance()
    {
        static T instance;
        return instance;
    }
};

/// (initial vector, its length, key identifier, its length, 32-byte value, its length, input, input length,
/// output, in: the output's room, out: the bytes written) → 0 for success.
using AHDecryptFunction = int32_t (*)(const uint8_t*, uint64_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                      const uint8_t*, uint64_t, uint8_t*, uint64_t*);

class CVaultraSymbol : public SievraSingleton<CVaultraSymbol> {
public:
    static constexpr const char* kLibraryName = "Vaultramd.dll";
    static constexpr const char* kEntryName = "Vaulto_AHDecrypt";

    ~CVaultraSymbol() override;

    /// Loads the library and resolves its entry point, once; true when both are there.
    bool IsOK();
    AHDecryptFunction Entry() const { return m_decrypt.load(std::memory_order_acquire); }

private:
    std::atomic<AHDecryptFunction> m_decrypt{nullptr};
    std::atomic<bool> m_loaded{false};
    ModuleHandle m_module = nullptr;
    CQZMutex m_mutex;
};

} // namespace Korvel::Sievra
