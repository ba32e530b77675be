// Live conversions as a recorder's network feed drives them: a KAV stream pushed 1,400 bytes at a time into
// transport-stream handles, through the public interface only.
//
//     live_handles SOURCE SOURCE_SECONDS HANDLES SECONDS_EACH
//
// First one handle takes the whole source, and the resident memory that it adds is printed: its own (anonymous)
// pages, and beside them all pages, which count the library's code as it first runs and which every handle of the
// process shares. Then HANDLES handles
// are open at once and take SECONDS_EACH seconds of the stream each, a piece to each in turn; the CPU time this
// costs, divided by the stream time, is the share of one core that keeps them all live.
#include "Remuxo/Remuxo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPiece = 1400;

/// The process's resident pages, in MiB: all of them, and those that no file backs.
struct Resident {
    double all = 0;
    double own = 0;
};

Resident ResidentNow()
{
    long pages = 0, resident = 0, fileBacked = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld %ld", &pages, &resident, &fileBacked) != 3)
            resident = fileBacked = 0;
        std::fclose(statm);
    }
    const double mib = double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return {double(resident) * mib, double(resident - fileBacked) * mib};
}

double ResidentMib()
{
    return ResidentNow().all;
}

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void CountOutput(const uint8_t*, uint32_t length, void* user)
{
    *static_cast<uint64_t*>(user) += length;
}

bool Accepted(int32_t result)
{
    // While the source type is still being detected the bytes are kept and the answer is RX_PARSER_FAILED.
    return result == RX_OK || result == RX_PARSER_FAILED;
}

struct Live {
    int64_t handle = 0;
    uint64_t output = 0;
};

bool Open(Live& live)
{
    return RX_Open(RX_TYPE_TS, CountOutput, &live.output, &live.handle) == RX_OK;
}

bool Finish(Live& live)
{
    const bool ended = RX_EndInput(live.handle) == RX_OK;
    return RX_Close(live.handle) == RX_OK && ended && live.output > 0;
}

int Fail(const char* message)
{
    std::fprintf(stderr, "live_handles: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: live_handles SOURCE SOURCE_SECONDS HANDLES SECONDS_EACH");
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> source{std::istreambuf_iterator<char>(file), {}};
    const double sourceSeconds = std::atof(argv[2]);
    const size_t handles = std::strtoul(argv[3], nullptr, 10);
    const double secondsEach = std::atof(argv[4]);
    if (source.empty() || sourceSeconds <= 0 || handles == 0 || secondsEach <= 0)
        return Fail("nothing to feed");
    const double bytesPerSecond = double(source.size()) / sourceSeconds;
    const size_t bytesEach = std::min(source.size(), size_t(secondsEach * bytesPerSecond));
    RX_Init();

    // One handle through the whole source, its memory sampled as it goes.
    {
        Live live;
        const Resident before = ResidentNow();
        Resident peak = before;
        if (!Open(live))
            return Fail("cannot open a handle");
        for (size_t at = 0, calls = 0; at < source.size(); at += kPiece, ++calls) {
            if (!Accepted(RX_InputData(live.handle, source.data() + at, int32_t(std::min(kPiece, source.size() - at)))))
                return Fail("the handle refused its input");
            if (calls % 256 == 0) {
                const Resident now = ResidentNow();
                peak = {std::max(peak.all, now.all), std::max(peak.own, now.own)};
            }
        }
        if (!Finish(live))
            return Fail("the handle gave no output");
        std::printf("one handle: %.2f MiB resident of its own (%.2f MiB with the library's code as it first ran) over "
                    "%.0f s of stream, %.2f Mbit/s\n",
                    peak.own - before.own, peak.all - before.all, sourceSeconds, bytesPerSecond * 8 / 1e6);
    }

    std::vector<Live> all(handles);
    const double before = ResidentMib();
    for (Live& live : all)
        if (!Open(live))
            return Fail("cannot open the handles");
    const double start = CpuSeconds();
    for (size_t at = 0; at < bytesEach; at += kPiece) {
        const int32_t length = int32_t(std::min(kPiece, bytesEach - at));
        for (Live& live : all)
            if (!Accepted(RX_InputData(live.handle, source.data() + at, length)))
                return Fail("a handle refused its input");
    }
    const double cpu = CpuSeconds() - start;
    const double resident = ResidentMib() - before;
    for (Live& live : all)
        if (!Finish(live))
            return Fail("a handle gave no output");
    const double streamSeconds = double(bytesEach) / bytesPerSecond;
    std::printf("%zu handles: %.2f s of CPU for %.1f s of stream each, %.3f of one core, %.2f MiB resident each\n",
                handles, cpu, streamSeconds, cpu / streamSeconds, resident / double(handles));
    return 0;
}
