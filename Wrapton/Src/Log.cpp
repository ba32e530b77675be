#include "Log.h"

#include <cstdarg>

namespace Korvel::Wrapton {

Platform::LogChannel& WraptonLogChannel()
{
    static Platform::LogChannel channel("hidden");
    return channel;
}

void PrintLog(int level, const char* module, const char* file, const char* function, int line, const char* tag,
              const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WraptonLogChannel().WriteV(level, module, file, function, line, tag, format, arguments);
    va_end(arguments);
}

} // namespace Korvel::Wrapton
