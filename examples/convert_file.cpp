// Converts a recording into another container: convert_file SOURCE TARGET [TYPE]
//
// TYPE is a target name of the file-to-file job such as "mp4", "ts", "ps", "kav", "avi" or "raw"; by default the
// target's extension. Progress shows on a terminal; any failure prints one line and exits with 1.
#include "Remuxo/Remuxo.h"
#include "Remuxo/RemuxoComponent.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Korvel::Component::CComponentHelper;
using Korvel::Remuxo::IFileToFile;

namespace {

int Fail(const std::string& message)
{
    std::fprintf(stderr, "\nconvert_file: %s\n", message.c_str());
    return 1;
}

/// The target names of the file-to-file job, as docs/reference.md lists them, in lower case or wholly in upper case.
bool IsTargetName(const std::string& name)
{
    static const char* const kNames[] = {"asf",     "flv", "mp464",   "mov64", "mp4noseek", "mp4",  "mov",
                                         "avi",     "kav", "qbav",    "zrav",  "wav",       "kvps", "ps",
                                         "vindops", "ts",  "ostrats", "raw",   "aac",       "mp3"};
    for (std::string known : kNames) {
        if (name == known)
            return true;
        for (char& c : known)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name == known)
            return true;
    }
    return false;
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
    const std::string source = argv[1], target = argv[2];
    std::string type = argc == 4 ? argv[3] : "";
    if (type.empty() && target.rfind('.') != std::string::npos)
        type = target.substr(target.rfind('.') + 1);

    Korvel::Remuxo::initRemuxoComponentLibrary();
    auto* factory = CComponentHelper::getComponentFactory<IFileToFile::IFactory>("FileToFile");
    if (!factory)
        return Fail("the file-to-file job is not available");
    // An empty source name lets the parsing library tell the source's format.
    auto job = Korvel::Component::makeComponentObject(factory->create("", type));
    if (!job)
        return Fail("out of memory");
    if (!IsTargetName(type))
        return Fail("unknown target type \"" + type + "\"");
    if (!job->open(source.c_str(), target.c_str())) {
        switch (const uint32_t error = Korvel::Component::getLastError()) {
        case RX_SOURCE_NOT_OPENED: return Fail("cannot open " + source);
        case RX_NOT_SUPPORTED: return Fail("the format of " + source + " is not recognised or not supported");
        case RX_FILE_NOT_OPENED: return Fail("cannot write " + target);
        default: return Fail("cannot convert " + source + " (result " + std::to_string(error) + ")");
        }
    }

    // The conversion reports failures of its own (a full disk, a frame it cannot decrypt) on its thread.
    std::atomic<int> failure{0};
    if (!job->startTransform([&failure](int code) {
            int none = 0;
            failure.compare_exchange_strong(none, code);
            return true;
        }))
        return Fail("cannot start the conversion");
    unsigned percent = 0;
    while (job->getProcess(percent) && percent < 100) {
        ShowProgress(percent);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    job->close();
    if (failure.load() != 0)
        return Fail("conversion failed (result " + std::to_string(failure.load()) + ")");
    struct stat written {};
    if (stat(target.c_str(), &written) != 0 || written.st_size == 0)
        return Fail("no frame of " + source + " could be converted");
    ShowProgress(100);
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "\n");
    return 0;
}
