#include "AacDecoderLibrary.h"

#include "Decoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Korvel::AudioCodec::Aac {

namespace {

constexpr size_t kInputBufferSize = 12288;
/// The sized decode buffers less, so that what it holds back stays within one output buffer.
constexpr size_t kSizedWindow = 4608;
/// The output room of one stereo frame.
constexpr int32_t kFrameRoom = 4096;
/// Fewer bytes than this cannot start a frame worth decoding.
constexpr int32_t kMinimumFrameBytes = 8;

bool IsAdtsStart(const uint8_t* p)
{
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
}

} // namespace

struct AacDecHandle {
    Decoder core;
    uint8_t input[kInputBufferSize] = {};
    int32_t inputFill = 0;
    int32_t outputSize = 0;
    bool outputSizeSet = false;
    bool firstFrameDone = false;
};

namespace {

/// The loop that both decode calls share.
int32_t DecodeStream(AacDecHandle& handle, const uint8_t* input, int32_t length, AudioOutBuf& out, bool sized)
{
    const int32_t window = int32_t(sized ? kSizedWindow : kInputBufferSize);
    int32_t status = kAacDecOk, written = 0, taken = 0, room = handle.outputSize;
    for (;;) {
        if (handle.inputFill == window && status == kAacDecNeedMoreData) {
            // A frame longer than the window can never be decoded: give up its header and look further on.
            std::fputs("the aac_infile's freamlen is error!!!\n", stdout);
            handle.inputFill -= int32_t(std::min<size_t>(7, size_t(handle.inputFill)));
            std::memmove(handle.input, handle.input + window - handle.inputFill, size_t(handle.inputFill));
            status = kAacDecFailed;
        }
        const int32_t copied = std::min(length - taken, window - handle.inputFill);
        std::memcpy(handle.input + handle.inputFill, input + taken, size_t(copied));
        handle.inputFill += copied;
        taken += copied;

        const uint8_t* cursor = handle.input;
        int32_t left = handle.inputFill;
        while (left > kMinimumFrameBytes && (!sized || room >= kFrameRoom)) {
            if (IsAdtsStart(cursor) && IsAdtsStart(cursor + 7)) {
                // A header with nothing after it.
                cursor += 7;
                left -= 7;
                continue;
            }
            auto* pcm = reinterpret_cast<int16_t*>(out.data + written);
            const Result result = handle.core.DecodeFrame(cursor, left, pcm);
            const int32_t skip = handle.core.SyncOffset();
            if (result == kOk) {
                const FrameInfo info = handle.core.Info();
                if (handle.firstFrameDone) {
                    const int32_t bytes = 2 * info.samplesPerBlock;
                    written += bytes;
                    if (sized) {
                        room -= bytes;
                        out.samplenum += info.samplesPerBlock;
                        out.framenum += 1;
                    }
                } else {
                    handle.firstFrameDone = true;
                }
                out.frequency = info.sampleRate;
                out.depth = info.bitsPerSample;
                out.channels = info.channels;
                out.offset = 2 * info.channels;
                status = kAacDecOk;
                continue;
            }
            const auto stepOver = [&](int32_t bytes) {
                bytes = std::min(bytes, left);
                cursor += bytes;
                left -= bytes;
            };
            if (result == kBadSyntax) {
                stepOver(skip + 2);
                status = kAacDecBadLength;
                continue;
            }
            if (result == kBadAdtsHeader) {
                stepOver(skip + 7);
                status = kAacDecBadLength;
                continue;
            }
            if (result == kTooManyBands) {
                left = 0;
                status = kAacDecDiscarded;
            } else if (result == kNoDecoder) {
                status = kAacDecNullArgument;
            } else if (result == kNeedMoreData) {
                stepOver(skip);
                status = kAacDecNeedMoreData;
            } else {
                stepOver(skip + 7);
                status = kAacDecFailed;
            }
            break;
        }
        if (left < 0 || left > handle.inputFill)
            return kAacDecFailed;
        std::memmove(handle.input, cursor, size_t(left));
        handle.inputFill = left;
        out.datalen = written;
        if (taken == length || (sized && room < kFrameRoom)) {
            if (sized)
                out.leftlen = length - taken;
            return status;
        }
    }
}

int32_t Decode(AacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out, bool sized)
{
    if (!handle || !input || !out || !out->data)
        return kAacDecNullArgument;
    if (length < 1)
        return kAacDecBadLength;
    out->datalen = 0;
    if (sized) {
        out->samplenum = out->framenum = out->leftlen = 0;
        if (!handle->outputSizeSet || handle->outputSize < kFrameRoom) {
            std::fputs("aacDecHandle->OutSize is not setted,Please call AAC_DEC_GetSize to set \n", stdout);
            return kAacDecSizeNotSet;
        }
    }
    return DecodeStream(*handle, input, length, *out, sized);
}

} // namespace

const char* AAC_DEC_GetVersion()
{
    return "317861";
}

int32_t AAC_DEC_Create(AacDecHandle** handle)
{
    if (!handle)
        return kAacDecNullArgument;
    auto* created = new (std::nothrow) AacDecHandle;
    if (!created)
        return kAacDecNoMemory;
    *handle = created;
    return kAacDecOk;
}

int32_t AAC_DEC_Reset(AacDecHandle** handle, const AUDIO_CODEC_Config*)
{
    if (!handle)
        return kAacDecNullArgument;
    if (!*handle)
        return kAacDecNoMemory;
    delete *handle;
    *handle = new (std::nothrow) AacDecHandle;
    return *handle ? kAacDecOk : kAacDecNoMemory;
}

int32_t AAC_DEC_Destroy(AacDecHandle** handle)
{
    if (!handle || !*handle)
        return kAacDecNullArgument;
    delete *handle;
    *handle = nullptr;
    return kAacDecOk;
}

int32_t AAC_DEC_GetSize(AacDecHandle** handle, uint32_t length, uint32_t* size)
{
    if (!handle || !*handle)
        return kAacDecNullArgument;
    if (length == 0)
        return kAacDecBadLength;
    // Even a silent frame of a few bytes needs a whole frame's room.
    const uint64_t bytes = std::max<uint64_t>(kFrameRoom, (uint64_t(length) / 13 + 1) * 2048);
    (*handle)->outputSize = int32_t(std::min<uint64_t>(bytes, INT32_MAX));
    (*handle)->outputSizeSet = true;
    if (size)
        *size = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
    return kAacDecOk;
}

int32_t AAC_DEC_Decode(AacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    return Decode(handle, input, length, out, false);
}

int32_t AAC_DEC_DecodeToSize(AacDecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    return Decode(handle, input, length, out, true);
}

const AacDecoderTable kAacDecoderTable = {
    {AAC_DEC_GetVersion, AAC_DEC_Create, AAC_DEC_Reset, AAC_DEC_Decode, AAC_DEC_Destroy},
    AAC_DEC_GetSize,
    AAC_DEC_DecodeToSize,
};

} // namespace Korvel::AudioCodec::Aac
