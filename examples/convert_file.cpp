// Converts a recording into another container: convert_file SOURCE TARGET [TYPE]
//
// TYPE is a job name such as "mp4", "ts", "ps", "kav" or "raw"; by default the target's extension. Progress shows
// on a terminal; any failure prints one line and exits with 1.
#include "Remuxo/Remuxo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

/// The job names of file conversions and their target types.
struct JobName {
    const char* name;
    int32_t type;
};
constexpr JobName kJobNames[] = {
    {"ts", RX_TYPE_TS},
    {"ps", RX_TYPE_PS},
    {"mp4", RX_TYPE_MP4},
    {"vindops", RX_TYPE_VINDOPS},
    {"flv", RX_TYPE_FLV},
    {"asf", RX_TYPE_ASF},
    {"mp4noseek", RX_TYPE_MP4_NOSEEK},
    {"kav", RX_TYPE_KAV},
    {"avi", RX_TYPE_AVI},
    {"mov", RX_TYPE_MOV},
    {"mp464", RX_TYPE_MP4_64},
    {"mov64", RX_TYPE_MOV_64},
    {"wav", RX_TYPE_WAV},
    {"kvps", RX_TYPE_KVPS},
    {"raw", RX_TYPE_RAW},
    {"ostrats", RX_TYPE_OSTRATS},
    {"aac", RX_TYPE_AAC},
    {"mp3", RX_TYPE_MP3},
    {"qbav", RX_TYPE_QBAV},
    {"zrav", RX_TYPE_ZRAV},
};

struct Target {
    std::FILE* file = nullptr;
    uint64_t written = 0;
    bool failed = false;
};

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    auto* target = static_cast<Target*>(user);
    if (!(origin == 1 && offset == 0) && fseeko(target->file, off_t(offset), origin == 0 ? SEEK_SET : SEEK_CUR) != 0)
        target->failed = true;
    if (std::fwrite(data, 1, length, target->file) != length)
        target->failed = true;
    target->written += length;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "\nconvert_file: %s\n", message.c_str());
    return 1;
}

void ShowProgress(unsigned percent)
{
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "\r%3u%%", percent);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return Fail("usage: convert_file SOURCE TARGET [TYPE]");
    const std::string source = argv[1], targetPath = argv[2];
    std::string job = argc == 4 ? argv[3] : "";
    if (job.empty() && targetPath.rfind('.') != std::string::npos)
        job = targetPath.substr(targetPath.rfind('.') + 1);
    int32_t type = -1;
    for (const JobName& name : kJobNames)
        if (job == name.name)
            type = name.type;
    if (type < 0)
        return Fail("unknown target type \"" + job + "\"");

    Target target;
    int64_t handle = 0;
    int32_t result = RX_OK;
    if (type == RX_TYPE_RAW) {
        // Raw frames go to a target file of the conversion's own; the source is fed below.
        result = RX_OpenFile(type, targetPath.c_str(), uint32_t(targetPath.size()), &handle);
    } else if ((target.file = std::fopen(targetPath.c_str(), "wb"))) {
        result = RX_OpenFileEx(type, source.c_str(), WritePlaced, &target, &handle);
    } else {
        return Fail("cannot write " + targetPath);
    }
    if (result != RX_OK)
        return Fail("cannot convert " + source + " (result " + std::to_string(result) + ")");

    if (type != RX_TYPE_RAW && RX_StartTransform(handle) == RX_OK) {
        // Parsed as a whole file on the library's own thread.
        uint32_t percent = 0;
        while (RX_GetProcess(handle, &percent) == RX_OK && percent < 100) {
            ShowProgress(percent < 99 ? percent : 99);
            usleep(10000);
        }
    } else if (std::FILE* input = std::fopen(source.c_str(), "rb")) {
        std::fseek(input, 0, SEEK_END);
        const long size = std::ftell(input);
        std::fseek(input, 0, SEEK_SET);
        static uint8_t block[1 << 20];
        long done = 0;
        for (size_t got; (got = std::fread(block, 1, sizeof block, input)) > 0 && result == RX_OK;) {
            result = RX_InputData(handle, block, int32_t(got));
            done += long(got);
            ShowProgress(size > 0 ? unsigned(done * 99 / size) : 0);
        }
        std::fclose(input);
    } else {
        result = RX_FILE_NOT_OPENED;
    }
    const int32_t ended = RX_EndInput(handle);
    RX_Close(handle);
    const bool closed = !target.file || std::fclose(target.file) == 0;
    if (type == RX_TYPE_RAW) {
        if (std::FILE* output = std::fopen(targetPath.c_str(), "rb")) {
            std::fseek(output, 0, SEEK_END);
            target.written = uint64_t(std::max(0L, std::ftell(output)));
            std::fclose(output);
        }
    }
    if (result == RX_OK)
        result = ended;
    if (result != RX_OK)
        return Fail("conversion failed (result " + std::to_string(result) + ")");
    if (target.failed || !closed)
        return Fail("cannot write " + targetPath);
    if (target.written == 0)
        return Fail("no frame of " + source + " could be converted");
    ShowProgress(100);
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "\n");
    return 0;
}
