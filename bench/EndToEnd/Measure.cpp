// Runs a command several times and prints the median CPU time (user and system, of the command and its children),
// the median wall time and the largest peak resident memory:   measure [--fresh FILE] RUNS COMMAND [ARG...]
//
// Prints one line, "cpu_seconds user_seconds system_seconds wall_seconds peak_kib", each time the median of its own.
// With --fresh, FILE is removed before each run, so that a command that writes it does not pay for freeing the
// pages of the previous run's output. The command's standard output is discarded; its standard error passes
// through. Exits with 1 when any run fails.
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

} // namespace

int main(int argc, char** argv)
{
    const char* fresh = nullptr;
    if (argc >= 3 && std::strcmp(argv[1], "--fresh") == 0) {
        fresh = argv[2];
        argc -= 2;
        argv += 2;
    }
    const int runs = argc >= 3 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: measure [--fresh FILE] RUNS COMMAND [ARG...]\n");
        return 1;
    }
    std::vector<double> cpu, user, system, wall;
    long peakKib = 0;
    for (int i = 0; i < runs; ++i) {
        if (fresh)
            unlink(fresh);
        Run run;
        if (!RunOnce(argv + 2, run)) {
            std::fprintf(stderr, "measure: %s failed\n", argv[2]);
            return 1;
        }
        cpu.push_back(run.userSeconds + run.systemSeconds);
        user.push_back(run.userSeconds);
        system.push_back(run.systemSeconds);
        wall.push_back(run.wallSeconds);
        peakKib = std::max(peakKib, run.peakKib);
    }
    std::printf("%.3f %.3f %.3f %.3f %ld\n", Median(cpu), Median(user), Median(system), Median(wall), peakKib);
    return 0;
}
