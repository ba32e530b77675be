// A size-limited dump of a conversion's bytes to a file, for diagnosis. The service and the parsing library each
// keep dumps of their own, of this one class.
#pragma once

#include "platform/Log.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Korvel {

class CDbgStreamSave {
public:
    /// Open failures are logged through `log` at warn level, with `module` as the module tag.
    explicit CDbgStreamSave(Platform::LogChannel* log = nullptr, const char* module = "Unknown")
        : m_log(log), m_module(module)
    {
    }
    CDbgStreamSave(const CDbgStreamSave&) = delete;
    CDbgStreamSave& operator=(const CDbgStreamSave&) = delete;
    ~CDbgStreamSave();

    /// Enables the dump into directory + "//CDbgStreamSave_" + kind + "_" + handle + "_" + this + ".dat"; does
    /// nothing when it is enabled already. `limit` is widened with its sign: a negative limit never restarts the
    /// file.
    bool Open(uint64_t handle, const std::string& directory, uint32_t kind, int32_t limit);
    bool Enabled() const { return m_enabled; }
    const std::string& Path() const { return m_path; }

    /// Appends the bytes; once more than the limit has been written, the file starts afresh, so it keeps only the
    /// latest part of a long conversion.
    void writeData(const uint8_t* data, int64_t length);

private:
    bool Reopen();

    Platform::LogChannel* m_log;
    const char* m_module;
    std::FILE* m_file = nullptr;
    int64_t m_limit = 0x500000;
    uint64_t m_written = 0;
    std::string m_path;
    bool m_enabled = false;
};

} // namespace Korvel
