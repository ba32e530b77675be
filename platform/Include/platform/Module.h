// The library's own directory and the libraries that it loads at run time.
#pragma once

#include <string>

namespace Korvel::Platform {

/// The directory of the loaded library that holds this code, with a trailing '/'; empty when it cannot be had.
std::string ModuleDirectory();

/// The file name that a library named "Name.dll" has on this system: "libName.so". Other names stay as they are.
std::string SharedLibraryName(const std::string& name);

using LibraryHandle = void*;

/// Loads `name` ("Name.dll" or a path ending in it) from the library's own directory only. Null when there is no
/// absolute module directory, when the name does not end in ".dll", or when loading fails.
LibraryHandle LoadModuleLibrary(const std::string& name);
/// Loads a library by its full path, or a system library by its file name; null on failure.
LibraryHandle LoadLibraryFile(const std::string& path);
void* GetLibraryProc(LibraryHandle library, const char* symbol);
bool FreeLibrary(LibraryHandle library);

} // namespace Korvel::Platform
