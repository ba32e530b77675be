#include "Log.h"

#include <cstdarg>

#include "platform/Module.h"

#include <string>

namespace Korvel::Sievra {

Platform::LogChannel& TessalyLogChannel()
{
    static Platform::LogChannel channel("hidden");
    return channel;
}

void TessalyLog(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TessalyLogChannel().WriteV(level, module, file, function, line, tag, format, arguments);
    va_end(arguments);
}

int32_t TessalyLogInit(const char* path, uint32_t, const void* module, uint32_t level)
{
    std::string directory = module ? Platform::ModuleDirectory() : path ? path : "";
    Platform::LogChannel& channel = TessalyLogChannel();
    if (directory.empty()) {
        channel.SetConsole();
        channel.SetLevel(int(level));
        return 0;
    }
    channel.SetConsole(false); // a console set up before gives way to the file
    if (directory.find("Remuxo.log") == std::string::npos) {
        directory += "//Tessaly.log";
        const char* const options[] = {"-logpath", directory.c_str(), "-logsize", "51200"};
        Platform::LogFilter::setLogFilter(4, options);
        Platform::LogFilter::setPrintLogLevel(int(level));
    }
    channel.SetLevel(int(level));
    return 0;
}

} // namespace Korvel::Sievra
