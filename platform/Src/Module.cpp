/*
 * Wraps the dlfcn calls and loads libraries that lie beside the binary holding this code.
 * LoadModuleLibrary joins the path from ModuleDirectory with the ".so" name that SharedLibraryName
 * makes of a ".dll" name.
 */
#include "platform/Module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace Korvel::Platform {

std::string ModuleDirectory()
{
    Dl_info info{};
    // The function's own address identifies the binary that contains it, which may be a library
    // and not the program.
    if (!::dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) || !info.dli_fname)
        return {};
    // A library loaded, or a program started, by a relative name has a relative name here: resolve it.
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved))
        return {};
    const std::string path = resolved;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string SharedLibraryName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    // Fewer than five characters leave no name before ".dll". "dir/foo.dll" becomes
    // "dir/libfoo.so"; other names, "foo.DLL" among them, come back unchanged.
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".dll") != 0)
        return name;
    return directory + "lib" + file.substr(0, file.size() - 4) + ".so";
}

LibraryHandle LoadLibraryFile(const std::string& path)
{
    return path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle LoadModuleLibrary(const std::string& name)
{
    const std::string directory = ModuleDirectory();
    // A slash is refused to keep the load in the module's directory. Without a directory dlopen
    // would search its own paths for the bare name.
    if (directory.empty() || name.size() < 5 || name.compare(name.size() - 4, 4, ".dll") != 0 ||
        name.find('/') != std::string::npos)
        return nullptr;
    return LoadLibraryFile(directory + SharedLibraryName(name));
}

void* GetLibraryProc(LibraryHandle library, const char* symbol)
{
    return library && symbol ? ::dlsym(library, symbol) : nullptr;
}

bool FreeLibrary(LibraryHandle library)
{
    return library && ::dlclose(library) == 0;
}

} // namespace Korvel::Platform
