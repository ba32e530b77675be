#include "Log.h"

namespace Korvel::Wrapton {

Platform::LogChannel& WraptonLogChannel()
{
    static Platform::LogChannel channel("hidden");
    return channel;
}

} // namespace Korvel::Wrapton
