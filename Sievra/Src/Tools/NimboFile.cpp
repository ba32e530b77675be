#include "NimboFile.h"

#include <algorithm>

#include "NimboUrl.h"
#include "platform/Clock.h"

namespace Korvel::Sievra {

namespace {

template <typename Function>
void Resolve(Platform::LibraryHandle library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(Platform::GetLibraryProc(library, name));
}

// How long a read waits when the adapter has nothing yet, and how often it asks again (after nothing, or after an
// answer it does not know) before giving up.
constexpr uint32_t kReadPauseMs = 1;
constexpr uint32_t kMaxEmptyReads = 30000;

} // namespace

CNimboFile::CNimboFile(const NimboConnection* connection)
{
    m_ready = Init(connection);
}

CNimboFile::~CNimboFile()
{
    Close();
    if (m_api.close && m_api.isHandleValid && m_api.isHandleValid(m_adapter)) {
        m_api.close(m_adapter);
        m_adapter = nullptr;
    }
    if (m_library)
        Platform::FreeLibrary(m_library);
}

bool CNimboFile::Init(const NimboConnection* connection)
{
    m_library = Platform::LoadModuleLibrary(kStorageAdapterLibrary);
    if (!m_library) {
        QZ_LOG(Platform::kLogWarn, "Load NimboAdapter library fail\n");
        return false;
    }
    Resolve(m_library, "nimboCreate", &m_api.create);
    Resolve(m_library, "nimboClose", &m_api.close);
    Resolve(m_library, "nimboOpenFile", &m_api.openFile);
    Resolve(m_library, "nimboRead", &m_api.read);
    Resolve(m_library, "nimboSeek", &m_api.seek);
    Resolve(m_library, "nimboTell", &m_api.tell);
    Resolve(m_library, "nimboCloseFile", &m_api.closeFile);
    Resolve(m_library, "isNimboHandleValid", &m_api.isHandleValid);
    Resolve(m_library, "isNimboFileHandleValid", &m_api.isFileHandleValid);
    Resolve(m_library, "nimboGetLastError", &m_api.getLastError);
    Resolve(m_library, "nimboGetErrorMsg", &m_api.getErrorMsg);
    if (!m_api.create)
        return false;
    m_adapter = m_api.create(connection);
    return true;
}

bool CNimboFile::FileValid()
{
    return m_api.isFileHandleValid && m_api.isFileHandleValid(m_file) != 0;
}

bool CNimboFile::Open(const std::string& name, uint32_t mode)
{
    if (!m_ready || !m_api.openFile || !m_api.isFileHandleValid || !m_api.isHandleValid ||
        !m_api.isHandleValid(m_adapter) || mode != 0)
        return false;
    if (FileValid())
        Close();
    m_name = name;
    NimboUrl url;
    ParseNimboUrl(name.c_str(), &url);
    m_file = m_api.openFile(m_adapter, url.path.c_str(), 1);
    m_position = 0;
    return m_api.isFileHandleValid(m_file) == 1;
}

bool CNimboFile::Close()
{
    if (!m_ready)
        return false;
    if (m_api.closeFile && FileValid()) {
        m_api.closeFile(m_file);
        m_file = nullptr;
    }
    return true;
}

bool CNimboFile::IsOpen()
{
    return m_ready && m_api.isFileHandleValid && m_api.isFileHandleValid(m_file) == 1;
}

int32_t CNimboFile::Read(uint8_t* buffer, uint32_t length)
{
    if (!m_ready || !m_api.read || !FileValid())
        return 0;
    if (const uint64_t total = GetLength(); total != UINT64_MAX && m_position >= 0) {
        const uint64_t left = total > uint64_t(m_position) ? total - uint64_t(m_position) : 0;
        length = uint32_t(std::min<uint64_t>(length, left));
    }
    uint32_t got = 0;
    uint32_t empty = 0;
    while (got < length) {
        const int32_t n = m_api.read(m_file, buffer + got, length - got);
        if (n > 0 && uint32_t(n) > length - got) {
            // More than was asked for: the adapter wrote past the buffer or does not say what it read.
            QZ_LOG(Platform::kLogWarn, "storage read of %u bytes answered %d\n", length - got, int(n));
            break;
        }
        if (n > 0) {
            got += uint32_t(n);
            empty = 0;
        } else if (n == 0) {
            if (++empty > kMaxEmptyReads)
                break;
            Platform::SleepMs(kReadPauseMs);
        } else if (n == -1) {
            Close();
            break;
        } else if (n == -2) {
            break;
        } else if (++empty > kMaxEmptyReads) {
            // Any other answer is tried again at once, but not without end.
            break;
        }
    }
    if (m_position >= 0)
        m_position += got;
    return int32_t(got);
}

uint64_t CNimboFile::GetLength()
{
    if (!m_ready)
        return UINT64_MAX;
    if (m_length >= 0)
        return uint64_t(m_length);
    if (!m_api.seek || !m_api.tell || !FileValid())
        return UINT64_MAX;
    const int64_t position = m_api.tell(m_file);
    m_api.seek(m_file, 0, 2);
    m_length = m_api.tell(m_file);
    m_api.seek(m_file, position, 0);
    return uint64_t(m_length);
}

bool CNimboFile::Seek(int64_t offset, uint32_t origin)
{
    if (!m_ready || !m_api.seek || !FileValid() || m_api.seek(m_file, offset, origin) != 1)
        return false;
    const uint64_t total = origin == 2 ? GetLength() : 0;
    if (origin == 0)
        m_position = offset;
    else if (origin == 1 && m_position >= 0)
        m_position += offset;
    else
        m_position = origin == 2 && total != UINT64_MAX ? int64_t(total) + offset : -1;
    return true;
}

} // namespace Korvel::Sievra
