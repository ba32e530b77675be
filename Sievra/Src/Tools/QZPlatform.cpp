#include "QZPlatform.h"

#include <atomic>
#include <cstring>
#include <string>

namespace Korvel::Sievra {

namespace {

constexpr const char* kLevelNames[] = {"", "fatal", "error", "warn", "info", "trace", "debug", "hidden"};
constexpr size_t kPathLimit = 1024;

std::atomic<const void*> g_module{nullptr};

bool EndsWithDll(const std::string& path)
{
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".dll") == 0;
}

} // namespace

const char* LevelName(int32_t level)
{
    return level >= 1 && level <= 7 ? kLevelNames[level] : "";
}

ModuleHandle LoadDllLibrary(const char* path)
{
    if (!path || !EndsWithDll(path))
        return nullptr;
    return Platform::LoadLibraryFile(Platform::SharedLibraryName(path));
}

ModuleHandle LoadModuleLibrary(const char* name)
{
    if (!name || Platform::ModuleDirectory().size() + std::strlen(name) + 1 > kPathLimit)
        return nullptr;
    return Platform::LoadModuleLibrary(name);
}

void* GetLibraryProc(ModuleHandle module, const char* symbol)
{
    return Platform::GetLibraryProc(module, symbol);
}

bool FreeDllLibrary(ModuleHandle module)
{
    return Platform::FreeLibrary(module);
}

void SleepMs(uint32_t milliseconds)
{
    Platform::SleepMs(milliseconds);
}

void GetModuleDirectory(const void*, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    std::memset(buffer, 0, size);
    std::string directory = Platform::ModuleDirectory();
    if (directory.empty())
        directory = "./";
    if (directory.size() < size)
        std::memcpy(buffer, directory.data(), directory.size());
}

bool SetLibraryModule(const void* module)
{
    g_module.store(module);
    return true;
}

uint32_t GetThreadId()
{
    return Platform::CurrentThreadId();
}

LocalTimeRecord GetLocalTimeRecord(LocalTimeRecord* out)
{
    const LocalTimeRecord now = Platform::GetLocalTime();
    if (out)
        *out = now;
    return now;
}

} // namespace Korvel::Sievra
