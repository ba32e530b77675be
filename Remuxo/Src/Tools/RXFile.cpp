/*
 * Wraps one platform file in byte counts and a remembered path; with nothing open, reads and
 * writes give 0 and seeks fail.
 */
#include "RXFile.h"

namespace Korvel::Remuxo {

bool CRXFile::Open(const std::string& path, uint32_t mode)
{
    Close();
    uint32_t flags = 0;
    if (mode == kRead)
        flags = Platform::CLfsFile::kRead;
    else if (mode == kCreate)
        flags = Platform::CLfsFile::kWrite | Platform::CLfsFile::kRead;
    else
        return false;
    if (!m_file.Open(path, flags))
        return false;
    // Set only on success; after a failed open the path stays empty, as Close() left it.
    m_path = path;
    return true;
}

bool CRXFile::Close()
{
    m_path.clear();
    return m_file.Close();
}

uint64_t CRXFile::Write(const void* data, uint64_t length)
{
    if (!m_file.IsOpen())
        return 0;
    // All or nothing: 0 does not tell whether part of the data was written.
    return m_file.Write(data, length) ? length : 0;
}

uint64_t CRXFile::Read(void* buffer, uint64_t length)
{
    if (!m_file.IsOpen())
        return 0;
    const int64_t got = m_file.Read(buffer, length);
    // A negative result becomes 0, the same answer as nothing read.
    return got > 0 ? uint64_t(got) : 0;
}

bool CRXFile::Seek(int64_t offset, int32_t origin)
{
    if (!m_file.IsOpen() || origin < 0 || origin > 2)
        return false;
    return m_file.Seek(offset, Platform::SeekOrigin(origin));
}

} // namespace Korvel::Remuxo
