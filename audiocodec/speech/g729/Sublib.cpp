/*
 * Puts flat functions around the G.729 encoder and decoder objects and gathers them in two
 * function tables. Shared templates create and destroy the states; encode and decode calls check
 * their arguments first, then carry one 80-sample frame between little-endian bytes and the codec.
 * The state lives on between calls, so the frames of one stream must go through one handle in
 * order.
 */
#include "Sublib.h"

#include "common/Bytes.h"

#include <memory>
#include <new>

namespace Korvel::AudioCodec {

using namespace G729Result;

namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kSampleBytes = 2;

} // namespace

const char* G729_ENC_GetVersion()
{
    return "317854";
}

int32_t G729_ENC_Create(G729_ENC_State** handle)
{
    return CreateSublibState(handle);
}

int32_t G729_ENC_Config(G729_ENC_State* handle, const uint32_t* vadMode)
{
    if (handle == nullptr || vadMode == nullptr)
        return kNullArgument;
    if (*vadMode > 1)
        return kBadVadMode;
    // The mode is checked before this, so a rejected one leaves the running encoder as it was; an
    // accepted one restarts it, even if unchanged.
    handle->encoder.Restart(*vadMode == 1);
    handle->vadMode = *vadMode;
    return kOk;
}

int32_t G729_ENC_Encode(G729_ENC_State* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen)
{
    if (handle == nullptr || in == nullptr || in->data == nullptr || out == nullptr || outLen == nullptr)
        return kNullArgument;
    if (in->frequency != kRate || in->channels != 1)
        return kBadFormat;
    // The raised offset is written back to the caller's struct. It is the stride between samples:
    // an offset of 0 becomes 2 and needs 160 bytes, while 4 needs 320 and the last two bytes of
    // each stride are skipped.
    in->offset = std::max(in->offset, kSampleBytes);
    // The product is taken in 64 bits because a large offset times 80 would overflow 32.
    if (int64_t(in->datalen) != int64_t(in->offset) * G729::kFrame)
        return kBadLength;
    if (in->depth != 16)
        return kBadDepth;

    *outLen = 0;
    std::array<int16_t, G729::kFrame> pcm;
    for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = int16_t(LoadU16LE(in->data + k * size_t(in->offset)));
    *outLen = uint32_t(G729::PackFrame(handle->encoder.Encode(pcm), out));
    return kOk;
}

int32_t G729_ENC_Destroy(G729_ENC_State** handle)
{
    return DestroySublibState(handle);
}

const char* G729_DEC_GetVersion()
{
    return "317855";
}

int32_t G729_DEC_Create(G729_DEC_State** handle)
{
    return CreateSublibState(handle);
}

int32_t G729_DEC_Reset(G729_DEC_State* handle, const void*)
{
    // The second argument only fills the table's signature.
    if (handle == nullptr)
        return kNullArgument;
    *handle = G729_DEC_State{};
    return kOk;
}

int32_t G729_DEC_Decode(G729_DEC_State* handle, const uint8_t* data, int32_t length, AudioOutBuf* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kNullArgument;
    if (length != 0 && length != int32_t(G729::kSidFrameBytes) && length != int32_t(G729::kSpeechFrameBytes))
        return kBadLength;
    out->frequency = kRate;
    out->datalen = G729::kFrame * kSampleBytes;
    out->depth = 16;
    out->offset = kSampleBytes;
    out->channels = 1;
    const auto pcm = handle->decoder.Decode(ByteView(data, size_t(length)));
    // Writing byte by byte fixes the order as low byte first on any host; `out->data` must have
    // room for 160 bytes.
    for (size_t i = 0; i < pcm.size(); ++i) {
        out->data[2 * i] = uint8_t(pcm[i]);
        out->data[2 * i + 1] = uint8_t(uint16_t(pcm[i]) >> 8);
    }
    return kOk;
}

int32_t G729_DEC_Destroy(G729_DEC_State** handle)
{
    return DestroySublibState(handle);
}

const G729EncoderTable kG729EncoderTable = {G729_ENC_GetVersion, G729_ENC_Create, G729_ENC_Config, G729_ENC_Encode,
                                            G729_ENC_Destroy};
const G729DecoderTable kG729DecoderTable = {G729_DEC_GetVersion, G729_DEC_Create, G729_DEC_Reset, G729_DEC_Decode,
                                            G729_DEC_Destroy};

} // namespace Korvel::AudioCodec
