/*
 * Fits callers' chunks of any length to the codec's fixed frames. Each state keeps a partly filled
 * frame and its fill count beside the codec object, so a call may complete no frame, one or
 * several, and the rest waits for the next call. Encode and Decode check their arguments before
 * touching state or output. Config and Reset replace the whole state, dropping whatever was
 * waiting.
 */
#include "Sublib.h"

#include "common/Bytes.h"

#include <new>

namespace Korvel::AudioCodec {

using namespace G7231Result;

namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kSampleBytes = 2;
constexpr size_t kPcmFrameBytes = G7231::kFrame * kSampleBytes;

} // namespace

const char* G723_ENC_GetVersion()
{
    return "317820";
}

int32_t G723_ENC_Create(G723_EncState** handle)
{
    return CreateSublibState(handle);
}

int32_t G723_ENC_Config(G723_EncState* handle, int32_t rateFlag)
{
    if (handle == nullptr)
        return kNullArgument;
    const bool known = rateFlag == kG7231Rate63 || rateFlag == kG7231Rate53;
    *handle = G723_EncState{G7231::Encoder(rateFlag == kG7231Rate53 ? G7231::Rate::Low : G7231::Rate::High)};
    return known ? kOk : kBadRate;
}

int32_t G723_ENC_Encode(G723_EncState* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen)
{
    if (handle == nullptr || in == nullptr || in->data == nullptr || out == nullptr || outLen == nullptr)
        return kNullArgument;
    if (in->datalen < 1 || in->datalen % 2 != 0 || in->offset < 1)
        return kBadLength;
    if (in->channels != 1)
        return kBadChannels;
    if (in->frequency != kRate)
        return kBadFrequency;
    if (in->depth != 16)
        return kBadDepth;

    *outLen = 0;
    // The step is in bytes: 2 takes each 16-bit sample, 4 every second one. Stepping restarts at
    // the first byte of each call's data.
    const size_t step = size_t(in->offset);
    const size_t length = size_t(in->datalen);
    // A sample needs both of its bytes: an odd sample step could otherwise read one past the input.
    for (size_t position = 0; position + 1 < length; position += step) {
        handle->frame[size_t(handle->fill++)] = int16_t(LoadU16LE(in->data + position));
        if (handle->fill < G7231::kFrame)
            continue;
        // With 200 samples waiting, 80 more complete a frame at the fortieth and leave 40 for the
        // next call.
        handle->fill = 0;
        handle->encoder.Encode(handle->frame, out + *outLen);
        *outLen += uint32_t(handle->encoder.FrameBytes());
    }
    return kOk;
}

int32_t G723_ENC_Destroy(G723_EncState** handle)
{
    return DestroySublibState(handle);
}

const char* G723_DEC_GetVersion()
{
    return "317823";
}

int32_t G723_DEC_Create(G723_DecState** handle)
{
    return CreateSublibState(handle);
}

int32_t G723_DEC_Reset(G723_DecState* handle, const void*)
{
    if (handle == nullptr)
        return kNullArgument;
    *handle = G723_DecState{};
    return kOk;
}

int32_t G723_DEC_Decode(G723_DecState* handle, const uint8_t* data, int32_t length, AudioOutBuf* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kNullArgument;
    if (length < 1)
        return kBadLength;
    out->datalen = 0;
    // Probed once after creation or a reset. Later calls split the bytes at this size without
    // looking at the header again, so a stream of the other frame size needs G723_DEC_Reset first.
    if (handle->frameSize == 0)
        handle->frameSize = int32_t(G7231::G723_FrameProbe(data[0]) == G7231::Header::High ? G7231::kHighRateBytes
                                                                                           : G7231::kLowRateBytes);
    for (int32_t done = 0; done < length;) {
        const int32_t step = std::min(handle->frameSize - handle->fill, length - done);
        std::copy_n(data + done, step, handle->frame + handle->fill);
        handle->fill += step;
        done += step;
        // At a frame size of 24, 60 bytes yield two frames, or 960 bytes of PCM, and leave 12
        // bytes waiting here.
        if (handle->fill < handle->frameSize)
            break;
        handle->fill = 0;
        const auto pcm = handle->decoder.Decode(handle->frame);
        // datalen was cleared on entry, so output starts at the front of the buffer, which must
        // have room for 480 bytes per completed frame.
        uint8_t* to = out->data + out->datalen;
        for (size_t i = 0; i < pcm.size(); ++i)
            StoreU16LE(to + 2 * i, uint16_t(pcm[i]));
        out->datalen += int32_t(kPcmFrameBytes);
    }
    return kOk;
}

int32_t G723_DEC_Destroy(G723_DecState** handle)
{
    return DestroySublibState(handle);
}

// Both tables are filled by position, so the order must follow the members of Audio_Sublib_Table.
const G7231EncoderTable kG7231EncoderTable = {G723_ENC_GetVersion, G723_ENC_Create, G723_ENC_Config, G723_ENC_Encode,
                                              G723_ENC_Destroy};
const G7231DecoderTable kG7231DecoderTable = {G723_DEC_GetVersion, G723_DEC_Create, G723_DEC_Reset, G723_DEC_Decode,
                                              G723_DEC_Destroy};

} // namespace Korvel::AudioCodec
