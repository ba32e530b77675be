// A file of the storage system behind the run-time loaded storage adapter, read as a local file is.
#pragma once

#include "FileManipulate.h"
#include "platform/Module.h"

namespace Korvel::Sievra {

/// What the adapter's create function receives: the parts of the storage name. 152 bytes.
struct NimboConnection {
    const char* host;
    uint32_t port;
    const char* user;
    const char* password;
    uint8_t reserved[120];
};
static_assert(sizeof(NimboConnection) == 152 && offsetof(NimboConnection, user) == 16);
static_assert(offsetof(NimboConnection, password) == 24 && offsetof(NimboConnection, reserved) == 32);

/// The adapter library, found in the parsing library's own directory.
constexpr const char* kStorageAdapterLibrary = "NimboAdapter64.dll";

class CNimboFile : public IFileManipulate {
public:
    /// Loads the adapter and hands it `connection`, which need not outlive the call.
    explicit CNimboFile(const NimboConnection* connection);
    ~CNimboFile() override;
    CNimboFile(const CNimboFile&) = delete;
    CNimboFile& operator=(const CNimboFile&) = delete;

    bool Open(const std::string& name, uint32_t mode) override;
    bool Close() override;
    bool IsOpen() override;
    uint32_t Write(const uint8_t*, uint32_t) override { return 0; }
    /// Waits while the adapter has nothing yet; stops at the end, on failure (which closes the file) and when the
    /// adapter asks to stop.
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    /// All ones when it cannot be had.
    uint64_t GetLength() override;
    bool Seek(int64_t offset, uint32_t origin) override;
    std::string GetFileName() override { return m_name; }

private:
    struct Api {
        void* (*create)(const NimboConnection*) = nullptr;
        void (*close)(void*) = nullptr;
        void* (*openFile)(void*, const char*, int32_t) = nullptr;
        int32_t (*read)(void*, void*, uint32_t) = nullptr;
        int32_t (*seek)(void*, int64_t, uint32_t) = nullptr;
        int64_t (*tell)(void*) = nullptr;
        void (*closeFile)(void*) = nullptr;
        int32_t (*isHandleValid)(void*) = nullptr;
        int32_t (*isFileHandleValid)(void*) = nullptr;
        int32_t (*getLastError)() = nullptr;
        const char* (*getErrorMsg)() = nullptr;
    };

    bool Init(const NimboConnection* connection);
    bool FileValid();

    Platform::LibraryHandle m_library = nullptr;
    bool m_ready = false;
    std::string m_name;
    int64_t m_length = -1;
    /// Where the next read starts, -1 when not known. Reads are held to the file's length: the adapter answers a
    /// read past the end as a failure, which closes the file.
    int64_t m_position = 0;
    void* m_adapter = nullptr;
    void* m_file = nullptr;
    Api m_api;
};

} // namespace Korvel::Sievra
