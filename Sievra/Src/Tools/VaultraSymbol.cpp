#include "VaultraSymbol.h"

namespace Korvel::Sievra {

CVaultraSymbol::~CVaultraSymbol()
{
    if (m_module)
        FreeDllLibrary(m_module);
}

bool CVaultraSymbol::IsOK()
{
    if (m_loaded.load(std::memory_order_acquire))
        return true;
    CQZAutoMutexLock lock(&m_mutex);
    if (m_loaded.load(std::memory_order_relaxed))
        return true;
    if (!m_module)
        m_module = LoadModuleLibrary(kLibraryName);
    if (!m_module) {
        QZ_LOG(Platform::kLogWarn, "LoadVaultraLibrary failed\n");
        return false;
    }
    auto* entry = reinterpret_cast<AHDecryptFunction>(GetLibraryProc(m_module, kEntryName));
    if (!entry) {
        QZ_LOG(Platform::kLogWarn, "Load Vaulto_AHDecrypt failed\n");
        return false;
    }
    m_decrypt.store(entry, std::memory_order_release);
    m_loaded.store(true, std::memory_order_release);
    return true;
}

} // namespace Korvel::Sievra
