#include "ServiceLog.h"

#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"
#include "platform/Module.h"

#include <string>

namespace Korvel::Remuxo {

Platform::LogChannel& ServiceLogChannel()
{
    static Platform::LogChannel channel;
    return channel;
}

int32_t CreatePrintLog(const char* directory, uint32_t size, const void* module, uint32_t level)
{
    static CRXMutex mutex;
    CRXAutoMutexLock lock(mutex);
    std::string path;
    if (module) {
        path = Platform::ModuleDirectory();
        if (path.empty())
            path = "./";
    } else if (directory) {
        path = directory;
    }
    Platform::LogChannel& channel = ServiceLogChannel();
    if (path.empty()) {
        channel.SetConsole();
        channel.SetLevel(int(level));
        Sievra::QZ_CreatePrintLog("", 100, nullptr, level, nullptr);
        Wrapton::WT_CreatePrintLog("", 100, nullptr, level);
        return 0;
    }
    path += "//Remuxo.log";
    channel.SetConsole(false); // a console set up before gives way to the file
    // The packaging library points the shared filter at the file; the parsing library then leaves it alone.
    Wrapton::WT_CreatePrintLog(path.c_str(), size + 100, nullptr, level);
    Sievra::QZ_CreatePrintLog(path.c_str(), size + 100, nullptr, level, nullptr);
    channel.SetLevel(int(level));
    return 0;
}

} // namespace Korvel::Remuxo
