// The parsing library's view of the operating system: run-time loaded libraries from its own directory, sleeping,
// threads and the local time. Everything goes through platform/.
#pragma once

#include "platform/Clock.h"
#include "platform/Module.h"

#include <cstdint>

namespace Korvel::Sievra {

using ModuleHandle = Platform::LibraryHandle;
using LocalTimeRecord = Platform::LocalTime;

/// The name of a log level on a console line; empty outside 1 to 7.
const char* LevelName(int32_t level);

/// Loads a library by its path, which must end in ".dll" (the name it has on this system is used). Null otherwise
/// or when loading fails.
ModuleHandle LoadDllLibrary(const char* path);
/// Loads "Name.dll" from the library's own directory; null without an absolute directory, or for a name too long.
ModuleHandle LoadModuleLibrary(const char* name);
void* GetLibraryProc(ModuleHandle module, const char* symbol);
bool FreeDllLibrary(ModuleHandle module);

void SleepMs(uint32_t milliseconds);
/// The library's own directory with its trailing separator, or "./" when it cannot be had. The module argument is
/// accepted for the callers' sake: there is one library directory.
void GetModuleDirectory(const void* module, char* buffer, uint32_t size);
/// Records the module handle that the service gives; true.
bool SetLibraryModule(const void* module);
uint32_t GetThreadId();
LocalTimeRecord GetLocalTimeRecord(LocalTimeRecord* out);

} // namespace Korvel::Sievra
