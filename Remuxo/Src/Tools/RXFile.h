// The service's target and source files.
#pragma once

#include "platform/File.h"

#include <span>
#include <string>

namespace Korvel::Remuxo {

class CRXFile {
public:
    enum Mode : uint32_t { kRead = 0, kCreate = 3 };

    /// Mode 0 reads; mode 3 creates or empties the file for writing. Closes an open file first.
    bool Open(const std::string& path, uint32_t mode);
    bool Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    /// The bytes written; fewer means the write failed.
    uint64_t Write(const void* data, uint64_t length);
    /// Writes pieces one after the other; false when not all bytes could be written.
    bool Write(std::span<const Platform::CLfsFile::Piece> pieces) { return m_file.IsOpen() && m_file.Write(pieces); }
    uint64_t Read(void* buffer, uint64_t length);
    /// origin 0 from the start, 1 from the current position, 2 from the end.
    bool Seek(int64_t offset, int32_t origin);
    /// Writes what is buffered; true when nothing is open.
    bool Flush() { return !m_file.IsOpen() || m_file.Flush(); }
    const std::string& GetPath() const { return m_path; }
    int64_t Length() const { return m_file.IsOpen() ? m_file.Length() : 0; }
    uint64_t Position() const { return m_file.IsOpen() ? m_file.Position() : 0; }

private:
    std::string m_path;
    Platform::CLfsFile m_file;
};

} // namespace Korvel::Remuxo
