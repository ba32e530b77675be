// A positioned reader over a file that its owner shares: the file readers keep their own position, whatever else
// reads the same file.
#pragma once

#include "Tools/FileManipulate.h"

#include <cstdint>

namespace Korvel::Sievra {

class CFileReader {
public:
    CFileReader(IFileManipulate* file, uint64_t position) : m_file(file), m_position(position) {}

    /// The bytes read, by which the position advances; 0 without a file.
    uint32_t Read(uint8_t* buffer, uint32_t length);
    /// Moves by `count` from the current position; false when the seek fails.
    bool Skip(int64_t count);
    /// Moves to `position` from the start; the position is recorded whatever the seek answers.
    bool Seek(uint64_t position);
    uint64_t Tell() const { return m_position; }

private:
    IFileManipulate* m_file;
    uint64_t m_position;
};

inline void SafeDeleteFileReader(CFileReader*& reader)
{
    delete reader;
    reader = nullptr;
}

} // namespace Korvel::Sievra
