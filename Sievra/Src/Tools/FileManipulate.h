// File access by name. The file analyzers read files only through IFileManipulate, so they work the same on a
// local file and on a file of the storage adapter ("nimbo://" names).
#pragma once

#include "Log.h"
#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Korvel::Sievra {

class IFileManipulate {
public:
    virtual ~IFileManipulate() = default;
    /// Modes: 0 read, 1 read and write (emptied), 2 read and write (kept, writes at the end), 3 write at the end,
    /// 4 write (emptied).
    virtual bool Open(const std::string& name, uint32_t mode) = 0;
    /// True when a file was open and is now closed.
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual uint32_t Write(const uint8_t* data, uint32_t length) = 0;
    /// The number of bytes read; 0 or less at the end.
    virtual int32_t Read(uint8_t* buffer, uint32_t length) = 0;
    virtual uint64_t GetLength() = 0;
    /// Origin 0 start, 1 current, 2 end.
    virtual bool Seek(int64_t offset, uint32_t origin) = 0;
    virtual uint64_t Tell() { return 0; }
    virtual std::string GetFileName() = 0;
};

/// A shared holder of an open file: the file is closed and deleted with its last holder.
class CQZSmartPtr {
public:
    CQZSmartPtr() = default;
    explicit CQZSmartPtr(IFileManipulate* file) : m_file(file) {}

    IFileManipulate* Get() const { return m_file.get(); }
    IFileManipulate* operator->() const { return m_file.get(); }
    explicit operator bool() const { return m_file != nullptr; }
    void Reset() { m_file.reset(); }

private:
    std::shared_ptr<IFileManipulate> m_file;
};

/// A local file.
class CQZFile : public IFileManipulate {
public:
    explicit CQZFile(uint32_t option) : m_option(option) {}
    ~CQZFile() override { Close(); }

    bool Open(const std::string& name, uint32_t mode) override;
    bool Close() override;
    bool IsOpen() override { return m_file.IsOpen(); }
    uint32_t Write(const uint8_t* data, uint32_t length) override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    uint64_t GetLength() override;
    bool Seek(int64_t offset, uint32_t origin) override;
    uint64_t Tell() override { return m_file.Position(); }
    std::string GetFileName() override { return m_name; }
    uint32_t Option() const { return m_option; }

private:
    std::string m_name;
    CQZMutex m_mutex;
    uint32_t m_option;
    Platform::CLfsFile m_file;
};

/// What a name that cannot be opened gives: every operation fails quietly.
class CNullFileManip : public IFileManipulate {
public:
    bool Open(const std::string&, uint32_t) override { return false; }
    bool Close() override { return false; }
    bool IsOpen() override { return false; }
    uint32_t Write(const uint8_t*, uint32_t) override { return 0; }
    int32_t Read(uint8_t*, uint32_t) override { return 0; }
    /// 1, not 0: callers divide by it.
    uint64_t GetLength() override { return 1; }
    bool Seek(int64_t, uint32_t) override { return false; }
    std::string GetFileName() override { return "Null"; }
};

constexpr const char* kStoragePrefix = "nimbo://";

/// Opens `name`: a storage-adapter file for a "nimbo://" name in mode 0, a local file otherwise. When nothing can be
/// opened the holder holds a CNullFileManip; it is empty only when memory runs out.
CQZSmartPtr CreateFileManipulate(const char* name, uint32_t mode, uint32_t option);

/// `name` as a log line may show it: the password of a storage name is masked.
std::string LoggedName(const char* name);

} // namespace Korvel::Sievra
