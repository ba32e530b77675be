// Runs commands several times and prints, for each, the median CPU time (user and system, of the command and its
// children), the median wall time and the largest peak resident memory:
//
//     measure RUNS [--fresh FILE] COMMAND [ARG...] [--then [--fresh FILE] COMMAND [ARG...]]...
//
// The commands take turns, one run of each in every round, so that a change in the machine's load meets them alike.
// Prints one line for each command, "cpu_seconds user_seconds system_seconds wall_seconds peak_kib", each time the
// median of its own. With --fresh, FILE is removed before each run of its command, so that a command that writes it
// does not pay for freeing the pages of the previous run's output. The commands' standard output is discarded;
// their standard error passes through. Exits with 1 when any run fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double userSeconds = 0;
    double systemSeconds = 0;
    double wallSeconds = 0;
    long peakKib = 0;
};

double Seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

bool RunOnce(char** command, Run& run)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return false;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.userSeconds = Seconds(usage.ru_utime);
    run.systemSeconds = Seconds(usage.ru_stime);
    run.peakKib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// One command and what its runs gave.
struct Command {
    const char* fresh = nullptr;
    std::vector<char*> argv; ///< Null-terminated.
    std::vector<double> cpu, user, system, wall;
    long peakKib = 0;
};

/// Splits the arguments after RUNS at each "--then"; empty when a command is missing.
std::vector<Command> ParseCommands(int argc, char** argv)
{
    std::vector<Command> commands(1);
    for (int i = 0; i < argc; ++i) {
        Command& command = commands.back();
        if (std::strcmp(argv[i], "--then") == 0) {
            commands.emplace_back();
        } else if (command.argv.empty() && std::strcmp(argv[i], "--fresh") == 0 && i + 1 < argc) {
            command.fresh = argv[++i];
        } else {
            command.argv.push_back(argv[i]);
        }
    }
    for (Command& command : commands) {
        if (command.argv.empty())
            return {};
        command.argv.push_back(nullptr);
    }
    return commands;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc >= 3 ? std::atoi(argv[1]) : 0;
    std::vector<Command> commands = ParseCommands(argc - 2, argv + 2);
    if (runs < 1 || commands.empty()) {
        std::fprintf(stderr, "usage: measure RUNS [--fresh FILE] COMMAND [ARG...] [--then ...]\n");
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        for (Command& command : commands) {
            if (command.fresh)
                unlink(command.fresh);
            Run run;
            if (!RunOnce(command.argv.data(), run)) {
                std::fprintf(stderr, "measure: %s failed\n", command.argv[0]);
                return 1;
            }
            command.cpu.push_back(run.userSeconds + run.systemSeconds);
            command.user.push_back(run.userSeconds);
            command.system.push_back(run.systemSeconds);
            command.wall.push_back(run.wallSeconds);
            command.peakKib = std::max(command.peakKib, run.peakKib);
        }
    }
    for (const Command& command : commands)
        std::printf("%.3f %.3f %.3f %.3f %ld\n", Median(command.cpu), Median(command.user), Median(command.system),
                    Median(command.wall), command.peakKib);
    return 0;
}
