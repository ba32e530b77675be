// A stand-in for the storage adapter: one in-memory file, opened under any path but "missing".
#include "NimboStandIn.h"

#include <algorithm>
#include <climits>
#include <cstring>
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
    uint64_t position = 0;
};

StandInLog g_log;
std::vector<uint8_t> g_data;
std::vector<int32_t> g_steps;
size_t g_step = 0;
int g_adapter = 0;
File g_file;

void CopyText(char* to, size_t size, const char* from)
{
    std::strncpy(to, from ? from : "", size - 1);
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void standInSetFile(const uint8_t* data, uint32_t length, const int32_t* steps, uint32_t count)
{
    g_data.assign(data, data + length);
    g_steps.assign(steps, steps + count);
    g_step = 0;
    g_file.position = 0;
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
    ++g_log.opens;
    CopyText(g_log.path, sizeof g_log.path, path);
    return std::string(path) == "missing" ? nullptr : &g_file;
}

EXPORT int32_t isNimboFileHandleValid(void* file)
{
    return file == &g_file;
}

EXPORT int32_t nimboRead(void*, void* buffer, uint32_t length)
{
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
    const uint64_t got = std::min<uint64_t>(want, g_data.size() - g_file.position);
    if (got == 0)
        return -1;
    std::memcpy(buffer, g_data.data() + g_file.position, got);
    g_file.position += got;
    return int32_t(got);
}

EXPORT int32_t nimboSeek(void*, int64_t offset, uint32_t origin)
{
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(g_file.position) : int64_t(g_data.size());
    if (base + offset < 0)
        return 0;
    g_file.position = uint64_t(base + offset);
    return 1;
}

EXPORT int64_t nimboTell(void*)
{
    return int64_t(g_file.position);
}

EXPORT void nimboCloseFile(void*)
{
    ++g_log.closes;
}
