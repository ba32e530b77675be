/*
 * Dumps a stream to a file for debugging. Open only fixes the path and limit, and the file is
 * created by the first writeData; once enabled, further Open calls change nothing.
 */
#include "common/DebugDump.h"

namespace Korvel {

CDbgStreamSave::~CDbgStreamSave()
{
    if (m_file)
        std::fclose(m_file);
}

bool CDbgStreamSave::Open(uint64_t handle, const std::string& directory, uint32_t kind, int32_t limit)
{
    if (m_enabled)
        return true;
    char name[128];
    std::snprintf(name, sizeof name, "//CDbgStreamSave_%u_%p_%p.dat", kind, reinterpret_cast<void*>(handle),
                  static_cast<void*>(this));
    m_path = directory + name;
    m_limit = limit;
    m_enabled = true;
    return true;
}

bool CDbgStreamSave::Reopen()
{
    if (m_file)
        std::fclose(m_file);
    m_written = 0;
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file && m_log && m_log->Enabled(Platform::kLogWarn))
        m_log->Write(Platform::kLogWarn, m_module, __FILE__, __PRETTY_FUNCTION__, __LINE__, "Unknown",
                     "open file error in save stream writeData.\n");
    return m_file != nullptr;
}

void CDbgStreamSave::writeData(const uint8_t* data, int64_t length)
{
    if (!m_enabled || !data || length <= 0)
        return;
    if (!m_file && !Reopen())
        return;
    // The limit is tested before the write, so a file may pass it by one block: with a limit of
    // 100, two writes of 80 share a file and the third empties it first. A negative limit means
    // none.
    if (m_limit >= 0 && m_written > uint64_t(m_limit) && !Reopen())
        return;
    m_written += std::fwrite(data, 1, size_t(length), m_file);
    // Flushed each time so that the data survive a crash of the process.
    std::fflush(m_file);
}

} // namespace Korvel
