/*
 * Wraps the frame coder in handle-based calls that check their arguments and return result codes.
 * Input of varying length is gathered in the handle until a frame is full: 320 samples make 160
 * code bytes, and 160 code bytes make 640 bytes of samples. What is left over waits for the next
 * call, so a call can succeed with no output. The encoder is created and then configured; the
 * decoder is created and then reset, which gives it its mode and frame length.
 */
#include "Sublib.h"

#include "common/Bytes.h"

#include <new>

namespace Korvel::AudioCodec {
namespace {

using namespace G722Result;
using namespace G722Format;

constexpr int kSampleBufferSamples = 2 * kFrameSamples;
constexpr int kInputBufferCodes = 2048;

/// The mask of each mode's code bytes: mode 1 keeps all six low-band bits, 2 drops one, 3 drops two.
constexpr uint16_t MaskOf(int32_t mode)
{
    switch (mode) {
    case 1: return 0xFF;
    case 2: return 0xFE;
    case 3: return 0xFC;
    default: return 0;
    }
}

// Drops the partly collected frame along with the filter and predictor history, but leaves mode,
// mask and the configured flag to the caller.
void RestartEncoder(G722_EncHandle& handle)
{
    std::fill_n(handle.samples.get(), kSampleBufferSamples, 0);
    std::ranges::fill(handle.codes, 0);
    G722::G722_ResetEncoder(&handle.state);
    handle.frameSamples = kFrameSamples;
    handle.frameBytes = kFrameBytes;
    handle.fill = 0;
}

} // namespace

const char* G722_ENC_GetVersion()
{
    return "317809";
}

int32_t G722_ENC_Create(G722_EncHandle** out)
{
    if (out == nullptr)
        return kNullArgument;
    // The unique_ptr frees the handle if the buffer allocation below fails; the caller's pointer
    // is written only on full success and then owns the handle.
    std::unique_ptr<G722_EncHandle> handle(new (std::nothrow) G722_EncHandle);
    if (handle == nullptr)
        return kNoMemory;
    handle->samples.reset(new (std::nothrow) int16_t[kSampleBufferSamples]());
    if (handle->samples == nullptr)
        return kNoMemory;
    *out = handle.release();
    return kOk;
}

int32_t G722_ENC_Config(const int32_t* mode, G722_EncHandle** handle)
{
    if (mode == nullptr || handle == nullptr || *handle == nullptr)
        return kNullArgument;
    G722_EncHandle& encoder = **handle;
    // A new handle is already in its starting state, so only a repeated configuration restarts it.
    // This happens before the mode check: a rejected mode still loses the pending frame, while the
    // former mode and mask stay in force.
    if (encoder.configured)
        RestartEncoder(encoder);
    const uint16_t mask = MaskOf(*mode);
    if (mask == 0)
        return kBadMode;
    encoder.mask = mask;
    encoder.mode = uint16_t(*mode);
    encoder.configured = 1;
    return kOk;
}

int32_t G722_ENC_Encode(G722_EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* outLen)
{
    if (handle == nullptr || in == nullptr || out == nullptr || in->data == nullptr || outLen == nullptr)
        return kNullArgument;
    if (in->datalen == 0 || in->datalen % 2 != 0)
        return kBadLength;
    if (in->offset < 1)
        return kBadOffset;
    if (in->frequency != kSampleRate)
        return kBadFrequency;
    if (in->channels != 1)
        return kBadChannels;

    *outLen = 0;
    // The offset is the byte distance between samples taken. With 640 bytes, offset 2 yields 320
    // samples and one frame; offset 4 yields 160 samples, which wait in the handle.
    const uint8_t* read = in->data;
    // A sample needs two bytes: an odd offset must not take one from beyond the input.
    for (int64_t remaining = in->datalen; remaining >= 2; remaining -= in->offset, read += in->offset) {
        handle->samples[handle->fill++] = int16_t(LoadU16LE(read));
        if (handle->fill < handle->frameSamples)
            continue;
        handle->fill = 0;
        if (G722::G722_EncodeFrame(handle->samples.get(), handle->codes, handle->frameSamples, &handle->state) !=
            handle->frameBytes)
            return kFrameFailed;
        // Masking comes after coding, so the encoder has adapted to the full code. The decoder
        // still keeps step, since low-band adaptation uses only code >> 2: 45 masked with 0xFC is
        // 44, and both give 11.
        for (int i = 0; i < handle->frameBytes; ++i)
            out[*outLen + i] = uint8_t(handle->codes[i] & handle->mask);
        *outLen += uint32_t(handle->frameBytes);
    }
    return kOk;
}

int32_t G722_ENC_Destroy(G722_EncHandle** handle)
{
    if (handle == nullptr)
        return kNullArgument;
    delete *handle;
    return kOk;
}

const char* G722_DEC_GetVersion()
{
    return "317817";
}

int32_t G722_DEC_Create(G722_DecHandle** out)
{
    if (out == nullptr)
        return kNullArgument;
    std::unique_ptr<G722_DecHandle> handle(new (std::nothrow) G722_DecHandle);
    if (handle == nullptr)
        return kNoMemory;
    handle->input.reset(new (std::nothrow) int16_t[kInputBufferCodes]());
    if (handle->input == nullptr)
        return kNoMemory;
    *out = handle.release();
    return kOk;
}

int32_t G722_DEC_Reset(const int32_t* mode, G722_DecHandle** handle)
{
    if (mode == nullptr || handle == nullptr || *handle == nullptr)
        return kNullArgument;
    // Checked before anything is cleared, so a bad mode leaves the decoder as it was.
    if (MaskOf(*mode) == 0)
        return kBadMode;
    G722_DecHandle& decoder = **handle;
    decoder = G722_DecHandle{};
    decoder.input.reset(new (std::nothrow) int16_t[kInputBufferCodes]());
    if (decoder.input == nullptr)
        return kNoMemory;
    decoder.mode = *mode;
    // Set only once the buffer exists: after a failed allocation it stays 0, and Decode then
    // produces nothing.
    decoder.frameBytes = kFrameBytes;
    return kOk;
}

int32_t G722_DEC_Decode(G722_DecHandle* handle, const uint8_t* data, int32_t len, AudioOutBuf* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kNullArgument;
    if (len == 0)
        return kBadLength;
    // The output format is filled in even when no frame completes; datalen then stays 0.
    out->datalen = 0;
    out->offset = 2;
    out->frequency = kSampleRate;
    out->channels = 1;
    // A handle that was never reset has no frame length and decodes nothing.
    if (handle->frameBytes == 0 || handle->input == nullptr)
        return kOk;

    uint16_t codes[kFrameBytes];
    // Each completed frame appends 640 bytes, which out->data must have room for. From an empty
    // handle, 200 bytes decode one frame and keep 40; another 120 complete the next.
    for (int32_t i = 0; i < len; ++i) {
        handle->input[handle->fill++] = data[i];
        if (handle->fill < handle->frameBytes)
            continue;
        for (int j = 0; j < kFrameBytes; ++j)
            codes[j] = uint16_t(handle->input[j]);
        int16_t samples[kFrameSamples];
        if (G722::G722_DecodeFrame(codes, samples, int16_t(handle->mode), int16_t(kFrameBytes), &handle->state) !=
            2 * handle->frameBytes)
            return kFrameFailed;
        for (int j = 0; j < kFrameSamples; ++j)
            StoreU16LE(out->data + out->datalen + 2 * j, uint16_t(samples[j]));
        handle->fill = 0;
        out->datalen += 2 * kFrameSamples;
    }
    return kOk;
}

int32_t G722_DEC_Destroy(G722_DecHandle** handle)
{
    if (handle == nullptr)
        return kNullArgument;
    // A null *handle is accepted, as deleting null does nothing; otherwise the input buffer goes
    // with the handle.
    delete *handle;
    return kOk;
}

const G722EncoderTable kG722EncoderTable = {G722_ENC_GetVersion, G722_ENC_Create, G722_ENC_Config, G722_ENC_Encode,
                                            G722_ENC_Destroy};
const G722DecoderTable kG722DecoderTable = {G722_DEC_GetVersion, G722_DEC_Create, G722_DEC_Reset, G722_DEC_Decode,
                                            G722_DEC_Destroy};

} // namespace Korvel::AudioCodec
