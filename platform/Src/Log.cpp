/*
 * Builds one line of text per log call and sends it to standard output or to a file with an
 * optional size limit. A channel whose Console() is true filters by its own level and prints
 * directly; otherwise the call goes on to logFilterEx, which filters by the shared print level and
 * appends under a mutex. Both ways use FormatLine, which runs MaskPasswords over the finished
 * line. While no file is open, lines meant for it are dropped.
 */
#include "platform/Log.h"

#include "platform/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace Korvel::Platform {
namespace {

// Indexed by level. Levels start at 1, so entry 0 is only a filler, and users check the range up
// to kLogDebug first.
constexpr const char* kLevelNames[] = {"", "fatal", "error", "warn", "info", "trace", "debug"};

/// Formats the whole line, so that lines of different threads do not interleave inside one.
std::string FormatLine(const char* levelName, const char* module, const char* file, const char* function, int line,
                       const char* format, va_list arguments)
{
    const LocalTime now = GetLocalTime();
    char head[512];
    const int headLength = std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u %s %s %s:%d tid:%u %s ",
                                         now.year, now.month, now.day, now.hour, now.minute, now.second,
                                         now.millisecond, levelName, module ? module : "(null)", file ? file : "(null)",
                                         line, CurrentThreadId(), QualifiedName(function).c_str());
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative number on
    // failure. The clamp keeps the copy inside head: a wanted length of 600 gives 511 characters.
    std::string text(head, size_t(std::clamp(headLength, 0, int(sizeof head) - 1)));

    va_list copy;
    // Measuring uses up a va_list, so the first pass runs on a copy and leaves arguments for the
    // second.
    va_copy(copy, arguments);
    const int length = format ? std::vsnprintf(nullptr, 0, format, copy) : -1;
    va_end(copy);
    if (length > 0) {
        std::string message(size_t(length) + 1, '\0');
        std::vsnprintf(message.data(), message.size(), format, arguments);
        message.resize(size_t(length));
        text += message;
    }
    return MaskPasswords(std::move(text));
}

// The mutex guards file, path, limit and written. The level is atomic instead, so that a line can
// be filtered out without taking the lock.
struct FilterState {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string path;
    uint64_t limit = 0;
    uint64_t written = 0;
    std::atomic<int> level{1};

    ~FilterState()
    {
        if (file)
            std::fclose(file);
    }

    // The caller must hold the mutex. An empty path or a failed open leaves file null, which turns
    // Append into a no-op until the next Reopen.
    void Reopen()
    {
        if (file)
            std::fclose(file);
        file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
        written = file ? uint64_t(std::max<long>(0, std::ftell(file))) : 0;
    }

    void Append(const std::string& line)
    {
        std::lock_guard lock(mutex);
        if (!file)
            return;
        // A limit of 0 means no limit. The test comes before the write: with a limit of 1024 and
        // 1000 bytes written, a line of 30 bytes goes to a fresh file. A line longer than the
        // limit is still written whole.
        if (limit && written + line.size() > limit) {
            std::error_code ignored;
            std::fclose(file);
            file = nullptr;
            // Replaces an earlier ".old", so one past file is kept. If the rename fails, Reopen
            // goes on appending to the same file.
            std::filesystem::rename(path, path + ".old", ignored);
            Reopen();
            if (!file)
                return;
        }
        written += std::fwrite(line.data(), 1, line.size(), file);
        if (line.empty() || line.back() != '\n')
            written += std::fwrite("\n", 1, 1, file);
        std::fflush(file);
    }
};

FilterState& Filter()
{
    static FilterState state;
    return state;
}

} // namespace

namespace LogFilter {

void setLogFilter(int count, const char* const* options)
{
    FilterState& filter = Filter();
    std::lock_guard lock(filter.mutex);
    bool pathSet = false;
    // Options come as name and value pairs. A last name without a value is not read: with a count
    // of 3 only the first pair is used. Unknown names are passed over.
    for (int i = 0; options && i + 1 < count; i += 2) {
        const char* option = options[i];
        const char* value = options[i + 1];
        if (!option || !value)
            continue;
        if (std::strcmp(option, "-logpath") == 0) {
            filter.path = value;
            pathSet = true;
        } else if (std::strcmp(option, "-logsize") == 0) {
            // The value is in KiB, so "10" gives 10240 bytes. Text that is not a number gives 0,
            // which lifts the limit.
            filter.limit = uint64_t(std::strtoul(value, nullptr, 10)) * 1024;
        }
    }
    // Reopening waits until all options are read. A size alone changes the limit and leaves the
    // open file as it is.
    if (pathSet)
        filter.Reopen();
}

void SetLogFile(const std::string& path, uint32_t limitKiB)
{
    FilterState& filter = Filter();
    std::lock_guard lock(filter.mutex);
    filter.path = path;
    filter.limit = uint64_t(limitKiB) * 1024;
    filter.Reopen();
}

void setPrintLogLevel(int level)
{
    Filter().level.store(level, std::memory_order_relaxed);
}

int PrintLevel()
{
    return Filter().level.load(std::memory_order_relaxed);
}

void logFilterEx(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                 const char* format, va_list arguments)
{
    (void)tag;
    // Lower numbers are more severe: a print level of 3 lets fatal, error and warn through.
    // Testing first spares the formatting of dropped lines.
    if (level > PrintLevel())
        return;
    const char* name = level >= 1 && level <= kLogDebug ? kLevelNames[level] : "";
    Filter().Append(FormatLine(name, module, file, function, line, format, arguments));
}

} // namespace LogFilter

const char* LogChannel::LevelName(int level) const
{
    if (level >= 1 && level <= kLogDebug)
        return kLevelNames[level];
    return level == kLogHidden ? m_hiddenName : "";
}

void LogChannel::Write(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                       const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteV(level, module, file, function, line, tag, format, arguments);
    va_end(arguments);
}

void LogChannel::WriteV(int level, const char* module, const char* file, const char* function, int line,
                        const char* tag, const char* format, va_list arguments)
{
    if (Console()) {
        if (level > Level())
            return;
        const std::string text = FormatLine(LevelName(level), module, file, function, line, format, arguments);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    // A hidden line for the file must pass two filters, the channel's level here and the print
    // level for debug in logFilterEx. It is then named as debug, without the channel's hidden
    // name.
    if (level >= kLogHidden) {
        if (Level() < kLogHidden)
            return;
        level = kLogDebug;
    }
    LogFilter::logFilterEx(level, module, file, function, line, tag, format, arguments);
}

std::string MaskPasswords(std::string text)
{
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t end = text.find_first_of("/ \t\r\n\"'", start);
        const size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
        if (at == std::string::npos || at < start)
            continue;
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos || colon > at || colon + 1 == at)
            continue;
        text.replace(colon + 1, at - colon - 1, "***");
    }
    return text;
}

// Strips arguments and return type: "std::map<int, int> N::C::Run(int)" becomes "N::C::Run". The
// depth count keeps the space inside the template brackets from being taken for the end of the
// return type.
std::string QualifiedName(const char* prettyFunction)
{
    if (!prettyFunction)
        return "(null)";
    std::string_view name(prettyFunction);
    // Cut the arguments: the first '(' outside template brackets.
    int depth = 0;
    size_t end = name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<')
            ++depth;
        else if (name[i] == '>')
            --depth;
        else if (name[i] == '(' && depth == 0) {
            end = i;
            break;
        }
    }
    name = name.substr(0, end);
    // Cut the return type: everything up to the last space outside template brackets.
    depth = 0;
    // Read backwards, '>' opens a bracket and '<' closes it. The index is tested before it is
    // decremented, because an unsigned one cannot fall below 0.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '>')
            ++depth;
        else if (name[i] == '<')
            --depth;
        else if (name[i] == ' ' && depth == 0)
            return std::string(name.substr(i + 1));
    }
    return std::string(name);
}

} // namespace Korvel::Platform
