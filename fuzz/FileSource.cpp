// File sources: the input, less its first bytes, is written to a temporary file that a file parser indexes on its
// own thread; then frames are fetched by index and by position, around seeks by time and by offset.
#include "Choices.h"
#include "FuzzInput.h"

#include "Sievra/Sievra.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace Korvel::Sievra;
using Korvel::Fuzzing::kFileTypes;

namespace {

constexpr size_t kMaxInput = 512 * 1024;

struct Indexing {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

int OnIndex(void*, QZ_FRAME_INFO* frame, IndexInfo*, uint32_t, void* user)
{
    auto* indexing = static_cast<Indexing*>(user);
    if (frame) {
        if (frame->frameData)
            Korvel::Fuzzing::Touch(frame->frameData, frame->frameDataLength);
        return 0;
    }
    std::lock_guard lock(indexing->mutex);
    indexing->finished = true;
    indexing->done.notify_all();
    return 0;
}

int OnFileInfo(void*, FileInfo*, void*)
{
    return 0;
}

void TouchFrame(const QZ_FRAME_INFO& frame)
{
    if (frame.frameData)
        Korvel::Fuzzing::Touch(frame.frameData, frame.frameDataLength);
}

std::string TemporaryName()
{
    return "/tmp/remuxo-fuzz-" + std::to_string(getpid()) + ".bin";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QZ_CreatePrintLog("", 0, nullptr, 1, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Korvel::Fuzzing::FuzzInput input(data, size);
    const uint32_t type = input.Pick(kFileTypes);
    const uint8_t options = input.Byte();
    const uint32_t seekTime = input.Dword();
    const uint32_t seekOffset = input.Word();

    const std::string name = TemporaryName();
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(input.Rest(), 1, input.RestSize(), file);
    std::fclose(file);

    Indexing indexing;
    const QZHandle handle = QZ_CreateFileHandle(type, name.c_str());
    if (!handle)
        return 0;
    if (options & 1) {
        const uint8_t flag = 1;
        QZ_SetParam(handle, QZ_PARAM_BASE_ANALYSIS, &flag, 1);
    }
    if (QZ_FileParser(handle, OnIndex, OnFileInfo, &indexing) == QZ_OK) {
        // A full parse always ends with the closing callback; a head-and-tail analysis need not, and is queried
        // while it runs.
        if (!(options & 1)) {
            std::unique_lock lock(indexing.mutex);
            indexing.done.wait(lock, [&] { return indexing.finished; });
        }
        uint32_t count = 0;
        QZ_GetIndexCount(handle, 0, &count);
        QZ_FRAME_INFO frame{};
        // The first, the last and a few between, then past the end.
        for (uint32_t i = 0; i < 8 && count > 0; ++i) {
            IndexInfo entry{};
            const uint32_t at = i == 7 ? count : (count - 1) * i / 6;
            if (QZ_GetOneIndex(handle, at, &entry, nullptr) == QZ_OK &&
                QZ_GetFrameByIndex(handle, &entry, &frame) == QZ_OK)
                TouchFrame(frame);
        }
        IndexInfo all[16];
        uint32_t filled = 0;
        QZ_GetAllIndex(handle, 0, all, nullptr, 16, &filled);
        // An index entry made up from the input.
        IndexInfo madeUp{};
        madeUp.framePosition = seekOffset;
        madeUp.payloadPosition = seekOffset + (options >> 4);
        madeUp.index = seekTime % 64;
        if (QZ_GetFrameByIndex(handle, &madeUp, &frame) == QZ_OK)
            TouchFrame(frame);

        QZ_FileSeekByTime(handle, seekTime);
        uint64_t position = 0;
        for (int i = 0; i < 4 && QZ_GetNextFrame(handle, &position, &frame) == QZ_OK; ++i)
            TouchFrame(frame);
        QZ_FileSeekByOffset(handle, int64_t(seekOffset), (options >> 1) & 3);
        for (int i = 0; i < 4 && QZ_GetNextFrame(handle, &position, &frame) == QZ_OK; ++i)
            TouchFrame(frame);
    }
    QZ_Destroy(handle);
    std::remove(name.c_str());
    return 0;
}
