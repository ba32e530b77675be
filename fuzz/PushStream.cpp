// Pushed streams through the flat interface: a source type, a target type and a split of the input into blocks,
// all taken from the first bytes. Output goes to a positioned and a frame callback that read every byte.
#include "Choices.h"
#include "FuzzInput.h"

#include "Remuxo/Remuxo.h"
#include "Sievra/SievraTypes.h"

using namespace Korvel::Sievra;
using Korvel::Fuzzing::kSourceTypes;

namespace {

constexpr size_t kMaxInput = 256 * 1024;

void OnData(const uint8_t* data, uint32_t length, uint64_t, int32_t, void*)
{
    Korvel::Fuzzing::Touch(data, length);
}

void OnFrame(const RX_FRAME_INFO* frame, const uint8_t* data, uint32_t length, void*)
{
    Korvel::Fuzzing::Touch(reinterpret_cast<const uint8_t*>(frame), sizeof *frame);
    Korvel::Fuzzing::Touch(data, length);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RX_Init();
    RX_CreatePrintLog("", 0, nullptr, 1, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Korvel::Fuzzing::FuzzInput input(data, size);
    const uint32_t source = input.Pick(kSourceTypes);
    const int32_t target = input.Byte() % (RX_TYPE_ZRAV_STREAM + 1);
    const uint8_t options = input.Byte();
    Korvel::Fuzzing::Splitter split(input.Word(), input.RestSize());

    int64_t handle = 0;
    if (RX_OpenProc(int32_t(source), target, OnData, (options & 1) ? OnFrame : nullptr, nullptr, &handle) != RX_OK)
        return 0;
    while (input.RestSize() > 0) {
        size_t length = 0;
        const uint8_t* block = input.Take(split.Next(), &length);
        if (RX_InputData(handle, block, int32_t(length)) == RX_STOPPED)
            break;
    }
    if (!(options & 2))
        RX_EndInput(handle);
    RX_BACKUP_INFO backup{};
    backup.size = sizeof backup;
    if (RX_GetBackup(handle, &backup) == RX_OK && backup.data)
        Korvel::Fuzzing::Touch(backup.data, backup.length);
    RX_Close(handle);
    return 0;
}
