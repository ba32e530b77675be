#include "DecoderLibrary.h"

#include "StreamDecoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Korvel::AudioCodec::Mp3 {

struct mp3DecHandle {
    StreamDecoder stream;
    uint32_t room = 0;
};

const char* MP3_DEC_GetVersion()
{
    return "317883";
}

int32_t MP3_DEC_Create(mp3DecHandle** handle)
{
    if (!handle)
        return kSublibNullArgument;
    mp3DecHandle* created = nullptr;
    try {
        created = new mp3DecHandle;
    } catch (const std::bad_alloc&) {
        // The frame buffer (pTempBuf) and its descriptor are members of the handle, made in the one allocation, so
        // "malloc buffer invalid\n" and "malloc decoder->pTempBuf invalid\n" have no allocation of their own to fail.
        std::fputs("malloc decoder invalid\n", stdout);
        return kSublibNoMemory;
    }
    *handle = created;
    return kSublibOk;
}

int32_t MP3_DEC_Reset(mp3DecHandle* handle, const void*)
{
    if (!handle)
        return kSublibNullArgument;
    handle->stream.Reset();
    return kSublibOk;
}

int32_t MP3_DEC_Destroy(mp3DecHandle* handle)
{
    if (!handle)
        return kSublibNullArgument;
    delete handle;
    return kSublibOk;
}

int32_t MP3_DEC_GetSize(mp3DecHandle** handle, uint32_t length, uint32_t* size)
{
    if (!handle || !*handle)
        return kSublibNoMemory;
    if (length == 0 || !size)
        return kSublibNullArgument;
    // A call describes at most a hundred frames and hands back what does not fit, so the room stops there: a long
    // input would otherwise ask for a buffer many times its size (and past 4 GiB the product wrapped).
    constexpr uint64_t kMaxRoom = uint64_t(kMaxFramesPerCall) * kLargestFramePcmBytes;
    (*handle)->room = uint32_t(std::min<uint64_t>((uint64_t(length) / 200 * 9 + 54) * 256, kMaxRoom));
    *size = (*handle)->room;
    return kSublibOk;
}

namespace {

PcmOutput OutputOf(const AudioOutBuf& out)
{
    return {out.data, out.frequency, out.datalen, out.depth, out.offset, out.channels, 0};
}

void Report(const PcmOutput& pcm, AudioOutBuf& out)
{
    out.datalen = pcm.datalen;
    if (pcm.framenum == 0)
        return;
    out.frequency = pcm.frequency;
    out.depth = pcm.depth;
    out.offset = pcm.offset;
    out.channels = pcm.channels;
}

} // namespace

int32_t MP3_DEC_Decode(mp3DecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    if (!handle || !input || !out)
        return kSublibNullArgument;
    if (length < 1)
        return kSublibBadLength;
    out->datalen = 0;
    PcmOutput pcm = OutputOf(*out);
    handle->stream.Decode(ByteView(input, size_t(length)), pcm);
    Report(pcm, *out);
    return kSublibOk;
}

int32_t MP3_DEC_DecodeToSize(mp3DecHandle* handle, const uint8_t* input, int32_t length, AudioOutBuf* out)
{
    if (!handle || !input || !out)
        return kSublibNullArgument;
    if (length < 1)
        return kSublibBadLength;
    out->datalen = 0;
    out->samplenum = 0;
    out->framenum = 0;
    out->leftlen = length;
    if (handle->room == 0)
        return kSublibOk;
    PcmOutput pcm = OutputOf(*out);
    const size_t taken = handle->stream.Decode(ByteView(input, size_t(length)), pcm, handle->room);
    Report(pcm, *out);
    out->samplenum = pcm.datalen / 2;
    out->framenum = pcm.framenum;
    for (int32_t i = 0; i < std::min(pcm.framenum, kMaxFramesPerCall); ++i)
        out->framelen[i] = uint32_t(pcm.datalen / pcm.framenum);
    out->leftlen = length - int32_t(taken);
    return kSublibOk;
}

const DecoderTable kDecoderTable = [] {
    DecoderTable table;
    table.version = MP3_DEC_GetVersion;
    table.create = MP3_DEC_Create;
    table.config = MP3_DEC_Reset;
    table.process = MP3_DEC_Decode;
    table.destroy = MP3_DEC_Destroy;
    table.outputSize = MP3_DEC_GetSize;
    table.checkedDecode = MP3_DEC_DecodeToSize;
    return table;
}();

} // namespace Korvel::AudioCodec::Mp3
