/*
 * Seeks to a position of its own before each read, so that other users of the shared file cannot
 * disturb it.
 */
#include "FileReader.h"

namespace Korvel::Sievra {

uint32_t CFileReader::Read(uint8_t* buffer, uint32_t length)
{
    if (!m_file || !buffer)
        return 0;
    // The file's own position may have been moved by another reader.
    m_file->Seek(int64_t(m_position), 0);
    const int32_t read = m_file->Read(buffer, length);
    if (read <= 0)
        return 0;
    // A short read advances by what arrived, so the next one continues there.
    m_position += uint32_t(read);
    return uint32_t(read);
}

bool CFileReader::Skip(int64_t count)
{
    if (!m_file || !m_file->Seek(int64_t(m_position) + count, 0))
        return false;
    m_position += count;
    return true;
}

bool CFileReader::Seek(uint64_t position)
{
    if (!m_file)
        return false;
    m_file->Seek(int64_t(position), 0);
    m_position = position;
    return true;
}

} // namespace Korvel::Sievra
