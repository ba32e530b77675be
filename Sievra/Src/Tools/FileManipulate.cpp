#include "FileManipulate.h"

#include "NimboFile.h"
#include "NimboUrl.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

bool OpenFlags(uint32_t mode, uint32_t* flags)
{
    using Platform::CLfsFile;
    switch (mode) {
    case 0: *flags = CLfsFile::kRead; return true;
    case 1: *flags = CLfsFile::kRead | CLfsFile::kWrite; return true;
    case 2: *flags = CLfsFile::kRead | CLfsFile::kWrite | CLfsFile::kAppend; return true;
    case 3: *flags = CLfsFile::kWrite | CLfsFile::kAppend; return true;
    case 4: *flags = CLfsFile::kWrite; return true;
    default: return false;
    }
}

} // namespace

bool CQZFile::Open(const std::string& name, uint32_t mode)
{
    m_name = name;
    if (m_file.IsOpen())
        m_file.Close();
    uint32_t flags = 0;
    if (OpenFlags(mode, &flags))
        m_file.Open(name, flags);
    return IsOpen();
}

bool CQZFile::Close()
{
    m_name.clear();
    CQZAutoMutexLock lock(m_mutex);
    if (!m_file.IsOpen())
        return false;
    m_file.Close();
    return true;
}

uint32_t CQZFile::Write(const uint8_t* data, uint32_t length)
{
    return m_file.IsOpen() && m_file.Write(data, length) ? length : 0;
}

int32_t CQZFile::Read(uint8_t* buffer, uint32_t length)
{
    if (!m_file.IsOpen())
        return 0;
    return int32_t(m_file.Read(buffer, std::min<uint32_t>(length, INT32_MAX)));
}

uint64_t CQZFile::GetLength()
{
    if (!m_file.IsOpen())
        return 0;
    const int64_t length = m_file.Length();
    return length < 0 ? 0 : uint64_t(length);
}

bool CQZFile::Seek(int64_t offset, uint32_t origin)
{
    if (!m_file.IsOpen())
        return false;
    // An unknown origin does not move; a seek that fails says so.
    return origin > 2 || m_file.Seek(offset, Platform::SeekOrigin(origin));
}

CQZSmartPtr CreateFileManipulate(const char* name, uint32_t mode, uint32_t option)
{
    if (name && std::strncmp(name, kStoragePrefix, std::strlen(kStoragePrefix)) != 0) {
        CQZSmartPtr file(new (std::nothrow) CQZFile(option));
        if (file && file->Open(name, mode))
            return file;
    } else if (name && mode == 0) {
        NimboUrl url;
        ParseNimboUrl(name, &url);
        NimboConnection connection{};
        connection.host = url.host.c_str();
        connection.port = url.port;
        connection.user = url.user.c_str();
        connection.password = url.password.c_str();
        CQZSmartPtr file(new (std::nothrow) CNimboFile(&connection));
        if (file && file->Open(name, mode))
            return file;
    }
    return CQZSmartPtr(new (std::nothrow) CNullFileManip());
}

std::string LoggedName(const char* name)
{
    if (!name)
        return "(null)";
    NimboUrl url;
    if (std::strncmp(name, kStoragePrefix, std::strlen(kStoragePrefix)) != 0 || !ParseNimboUrl(name, &url))
        return Platform::MaskPasswords(name);
    return std::string(kStoragePrefix) + url.user + ":***@" + url.host + ":" + std::to_string(url.port) + "/" +
           url.path;
}

} // namespace Korvel::Sievra
