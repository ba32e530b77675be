// The writers' frame input: a writer of any package type, a header and a run of frame records whose fields and
// payloads come from the input, then the tail. Every piece of output and the backup are read whole.
#include "FuzzInput.h"

#include "Sievra/SievraTypes.h"
#include "Wrapton/Wrapton.h"

#include <vector>

using namespace Korvel::Wrapton;
using namespace Korvel::Sievra;

namespace {

constexpr uint32_t kSubTypes[] = {kSubKey,  kSubPredicted,  kSubBidirectional, kSubJpeg,
                                  kSubKeyB, kSubPredictedB, kSubKeyC,          kSubUndetermined};
constexpr uint32_t kVideoCodecs[] = {kEncodeMpeg4, kEncodeH264, kEncodeMjpeg, kEncodeH264B, kEncodeH264C,
                                     kEncodeMpeg2, kEncodeSvac, kEncodeH265,  kEncodeSvacB, kEncodeFlv1};
constexpr uint32_t kAudioCodecs[] = {kEncodeG711A, kEncodePcm, kEncodeG711U, kEncodeAac, kEncodeMpegAudio,
                                     kEncodeMp3,   7,          15,           17,         21};
constexpr uint32_t kSampleRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 11025, 0};

constexpr size_t kMaxInput = 256 * 1024;
constexpr int kMaxFrames = 128;

int OnOutput(WTOutputInfo* output, void*)
{
    if (output && output->data)
        Korvel::Fuzzing::Touch(output->data, output->length);
    return 0;
}

int OnOutputEx(WTOutputInfo* output, void* frame, void* user)
{
    if (frame)
        Korvel::Fuzzing::Touch(static_cast<const uint8_t*>(frame), sizeof(WTOutFrameInfo));
    return OnOutput(output, user);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WT_CreatePrintLog("", 0, nullptr, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Korvel::Fuzzing::FuzzInput input(data, size);
    const uint32_t packageType = input.Byte() % 29;
    const uint8_t options = input.Byte();

    WTCreateParam create{};
    create.size = sizeof create;
    create.output = OnOutput;
    create.outputEx = (options & 1) ? OnOutputEx : nullptr;
    WTHandle writer = WT_CreateHandle(packageType, &create);
    if (!writer)
        return 0;

    WTHeaderInfo header{};
    header.size = sizeof header;
    header.videoPresent = (options >> 1) & 1;
    header.videoEncodeType = input.Pick(kVideoCodecs);
    header.videoFrameRate = input.Byte() % 61;
    header.audioPresent = (options >> 2) & 1;
    header.audioEncodeType = input.Pick(kAudioCodecs);
    header.baseTimestamp = (options & 8) ? 0xFFFFFFFF : input.Dword();
    header.timeScale = (options & 16) ? input.Word() : 0;
    header.checkType = input.Byte() % 4;
    if (WT_CreateHeader(writer, (options & 32) ? nullptr : &header) == WT_OK) {
        for (int i = 0; i < kMaxFrames && input.RestSize() > 0; ++i) {
            WTFrameInfo frame{};
            frame.size = sizeof frame;
            const uint8_t kind = input.Byte();
            frame.frameType = kind % 3 + 1;
            frame.subType = input.Pick(kSubTypes);
            frame.encodeType = frame.frameType == kFrameAudio ? input.Pick(kAudioCodecs) : input.Pick(kVideoCodecs);
            frame.timestamp = (kind & 4) ? input.Dword() : uint32_t(i * 40);
            frame.time = (kind & 8) ? input.Dword() : 1700000000u + uint32_t(i / 25);
            frame.width = (kind & 16) ? input.Word() : 176;
            frame.height = (kind & 16) ? input.Word() : 144;
            frame.frameRate = input.Byte();
            frame.samplesPerSec = input.Pick(kSampleRates);
            frame.bitsPerSample = (kind & 32) ? 8 : 16;
            frame.channels = input.Byte() % 3;
            frame.sequence = uint32_t(i);
            frame.discontinuity = (kind >> 6) & 1;
            size_t length = 0;
            frame.data = input.Take(input.Word(), &length);
            frame.length = uint32_t(length);
            if (kind & 128) {
                size_t custom = 0;
                frame.customData = input.Take(input.Byte(), &custom);
                frame.customDataLength = uint32_t(custom);
            }
            WT_InputFrame(writer, &frame);
        }
        WT_CreateTailer(writer, nullptr);
        WTBackupInfo backup{};
        backup.size = sizeof backup;
        if (WT_GetBackup(writer, &backup) == WT_OK && backup.data)
            Korvel::Fuzzing::Touch(backup.data, backup.length);
    }
    WT_DestroyHandle(writer);
    return 0;
}
