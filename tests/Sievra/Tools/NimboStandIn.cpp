// A stand-in for the storage adapter: one in-memory file, opened under any path but "missing", or a local file
// whose absolute path is the storage path behind its slash. Each open has its own position.
#include "NimboStandIn.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Connection {
    const char* host;
    uint32_t port;
    const char* user;
    const char* password;
    uint8_t reserved[120];
};

struct File {
    std::shared_ptr<const std::vector<uint8_t>> data;
    uint64_t position = 0;
};

StandInLog g_log;
std::shared_ptr<const std::vector<uint8_t>> g_data = std::make_shared<std::vector<uint8_t>>();
std::vector<int32_t> g_steps;
size_t g_step = 0;
int g_adapter = 0;
std::mutex g_mutex;
std::list<File> g_files;

File* Find(void* handle)
{
    for (File& file : g_files)
        if (&file == handle)
            return &file;
    return nullptr;
}

/// The bytes of the local file `/path`, or null when there is none.
std::shared_ptr<const std::vector<uint8_t>> LocalFile(const std::string& path)
{
    std::ifstream in("/" + path, std::ios::binary);
    if (!in)
        return nullptr;
    return std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CopyText(char* to, size_t size, const char* from)
{
    std::strncpy(to, from ? from : "", size - 1);
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void standInSetFile(const uint8_t* data, uint32_t length, const int32_t* steps, uint32_t count)
{
    std::lock_guard lock(g_mutex);
    g_data = std::make_shared<std::vector<uint8_t>>(data, data + length);
    g_steps.assign(steps, steps + count);
    g_step = 0;
    for (File& file : g_files)
        file = {g_data, 0};
}

EXPORT const StandInLog* standInGetLog()
{
    return &g_log;
}

EXPORT void* nimboCreate(const Connection* connection)
{
    ++g_log.creates;
    CopyText(g_log.host, sizeof g_log.host, connection->host);
    CopyText(g_log.user, sizeof g_log.user, connection->user);
    CopyText(g_log.password, sizeof g_log.password, connection->password);
    g_log.port = connection->port;
    return &g_adapter;
}

EXPORT void nimboClose(void*) {}

EXPORT int32_t isNimboHandleValid(void* adapter)
{
    return adapter == &g_adapter;
}

EXPORT void* nimboOpenFile(void*, const char* path, int32_t)
{
    std::lock_guard lock(g_mutex);
    ++g_log.opens;
    CopyText(g_log.path, sizeof g_log.path, path);
    if (std::string(path) == "missing")
        return nullptr;
    auto local = LocalFile(path);
    return &g_files.emplace_back(File{local ? local : g_data, 0});
}

EXPORT int32_t isNimboFileHandleValid(void* file)
{
    std::lock_guard lock(g_mutex);
    return Find(file) != nullptr;
}

EXPORT int32_t nimboRead(void* handle, void* buffer, uint32_t length)
{
    std::lock_guard lock(g_mutex);
    File* file = Find(handle);
    if (!file)
        return -1;
    ++g_log.reads;
    uint64_t want = length;
    if (g_step < g_steps.size()) {
        const int32_t step = g_steps[g_step++];
        if (step <= 0)
            return step;
        if (step == INT32_MAX)
            return int32_t(length) + 1; // claims more than it was asked for
        want = std::min<uint64_t>(want, uint64_t(step));
    }
    const std::vector<uint8_t>& data = *file->data;
    const uint64_t got = std::min<uint64_t>(want, data.size() - std::min<uint64_t>(file->position, data.size()));
    if (got == 0)
        return -1;
    std::memcpy(buffer, data.data() + file->position, got);
    file->position += got;
    return int32_t(got);
}

EXPORT int32_t nimboSeek(void* handle, int64_t offset, uint32_t origin)
{
    std::lock_guard lock(g_mutex);
    File* file = Find(handle);
    if (!file)
        return 0;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(file->position) : int64_t(file->data->size());
    if (base + offset < 0)
        return 0;
    file->position = uint64_t(base + offset);
    return 1;
}

EXPORT int64_t nimboTell(void* handle)
{
    std::lock_guard lock(g_mutex);
    File* file = Find(handle);
    return file ? int64_t(file->position) : -1;
}

EXPORT void nimboCloseFile(void* handle)
{
    std::lock_guard lock(g_mutex);
    ++g_log.closes;
    g_files.remove_if([&](const File& file) { return &file == handle; });
}
