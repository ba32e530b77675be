// Logging. The process has one log filter, which writes the log file; each library has a LogChannel of its own
// with its console flag and level, and every log call goes through one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace Korvel::Platform {

enum LogLevel : int {
    kLogFatal = 1,
    kLogError = 2,
    kLogWarn = 3,
    kLogInfo = 4,
    kLogTrace = 5,
    kLogDebug = 6,
    /// Printed only when the configured level is at least 7, and then as a debug line.
    kLogHidden = 7,
};

/// The process-wide log filter: where log lines go when no library is in console mode.
namespace LogFilter {

/// Configures the filter from `count` option strings, taken in pairs: "-logpath" and the log file's path, where
/// the lines go from now on, and "-logsize" and the size in KiB past which the file is started afresh (the
/// previous one is kept with ".old" appended). Other options, and an option without its value, are passed over.
void setLogFilter(int count, const char* const* options);
/// Both options in one call. An empty path, or one that cannot be written, drops the lines.
void SetLogFile(const std::string& path, uint32_t limitKiB);
/// Lines above this level are dropped; 1 at load.
void setPrintLogLevel(int level);
int PrintLevel();
/// Writes one line, if its level passes.
void logFilterEx(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                 const char* format, va_list arguments);

} // namespace LogFilter

/// One library's log call.
class LogChannel {
public:
    /// `hiddenName` is the name that console lines show for level 7 (empty in some libraries).
    explicit LogChannel(const char* hiddenName = "") : m_hiddenName(hiddenName) {}

    /// Console mode: lines go to standard output from now on, and the filter is no longer used. False goes back to
    /// the filter.
    void SetConsole(bool console = true) { m_console.store(console, std::memory_order_relaxed); }
    bool Console() const { return m_console.load(std::memory_order_relaxed); }
    void SetLevel(int level) { m_level.store(level, std::memory_order_relaxed); }
    int Level() const { return m_level.load(std::memory_order_relaxed); }

    /// Whether a line of `level` could be written at all: the one comparison that a call below the level costs.
    bool Enabled(int level) const
    {
        if (Console())
            return level <= Level();
        if (level >= kLogHidden && Level() < kLogHidden)
            return false;
        return std::min(level, int(kLogDebug)) <= LogFilter::PrintLevel();
    }

    void Write(int level, const char* module, const char* file, const char* function, int line, const char* tag,
               const char* format, ...) __attribute__((format(printf, 8, 9)));
    void WriteV(int level, const char* module, const char* file, const char* function, int line, const char* tag,
                const char* format, va_list arguments);

    /// The level's name on a console line.
    const char* LevelName(int level) const;

private:
    std::atomic<bool> m_console{false};
    std::atomic<int> m_level{1};
    const char* m_hiddenName;
};

/// `text` with the password of any "scheme://user:password@" in it replaced by "***", so that no log line shows
/// one.
std::string MaskPasswords(std::string text);

/// The name of a function as the compiler gives it, without return type and arguments.
std::string QualifiedName(const char* prettyFunction);

} // namespace Korvel::Platform
