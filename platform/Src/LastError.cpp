/*
 * Keeps two independent stores: an error code for each thread, and a table of message texts that
 * all threads share, keyed by domain and code.
 */
#include "platform/LastError.h"

#include <map>
#include <mutex>

namespace Korvel::Platform {
namespace {

// Being per thread, this needs no lock, and a code set on one thread is not seen on another.
thread_local uint32_t t_lastError = 0;

struct Messages {
    std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, std::string> texts;
};

Messages& AllMessages()
{
    static Messages messages;
    return messages;
}

} // namespace

void SetLastError(uint32_t code)
{
    t_lastError = code;
}

uint32_t GetLastError()
{
    return t_lastError;
}

void SetErrorMessage(const std::string& domain, uint32_t code, const std::string& text)
{
    Messages& messages = AllMessages();
    std::lock_guard lock(messages.mutex);
    messages.texts[{domain, code}] = text;
}

std::string GetErrorMessage(const std::string& domain, uint32_t code)
{
    Messages& messages = AllMessages();
    std::lock_guard lock(messages.mutex);
    const auto found = messages.texts.find({domain, code});
    // The text is copied while the lock is held, since another thread may replace the entry
    // afterwards.
    return found == messages.texts.end() ? std::string() : found->second;
}

} // namespace Korvel::Platform
