#include "Sublib.h"
#include "Decoder.h"
#include "Encoder.h"
#include "Transform.h"

#include "common/Bytes.h"

#include <new>

namespace Korvel::AudioCodec {
namespace {

using namespace G7221Result;
using namespace G7221Format;
using G7221::kMaxFrameSamples;

constexpr int kFramesPerSecond = 50;
constexpr int kMaxBits = 960;

bool RateFits(int32_t bandwidth, int32_t bitrate)
{
    if (bandwidth == 7000)
        return bitrate == 16000 || bitrate == 24000 || bitrate == 32000;
    return bitrate == 24000 || bitrate == 32000 || bitrate == 48000;
}

void StoreWord(uint8_t* to, uint16_t word, bool bigEndian)
{
    if (bigEndian)
        StoreU16BE(to, word);
    else
        StoreU16LE(to, word);
}

std::unique_ptr<int16_t[]> Samples()
{
    return std::unique_ptr<int16_t[]>(new (std::nothrow) int16_t[kMaxFrameSamples]());
}

void CodeFrame(G7221_EncHandle& handle, uint8_t* out)
{
    const int16_t shift =
        G7221::G7221_SamplesToMlt(handle.input.get(), handle.history.get(), handle.mlt.get(), handle.frameSamples);
    uint16_t packed[kMaxBits / 16];
    G7221::G7221_EncodeFrame(handle.bits, handle.regions, handle.mlt.get(), shift, packed);
    if (handle.g192) {
        uint16_t g192[G192Words(kMaxBits)];
        G7221_PackG192(packed, handle.bits, g192);
        for (int i = 0; i < G192Words(handle.bits); ++i)
            StoreWord(out + 2 * i, g192[i], handle.swap);
    } else {
        for (int i = 0; i < handle.words; ++i)
            StoreWord(out + 2 * i, packed[i], handle.swap);
    }
}

void DecodeFrame(G7221_DecHandle& handle, uint8_t* out)
{
    uint16_t* frame = handle.frame.get();
    handle.frameError = 0;
    if (handle.flags & kG192)
        handle.frameError = G7221_UnpackG192(frame, handle.bits) ? 0 : 1;
    G7221::G7221_BitReader reader(frame, handle.bits);
    G7221::G7221_DecodeFrame(&reader, handle.seeds, handle.regions, handle.coefs, &handle.magShift, &handle.oldMagShift,
                             handle.oldCoefs, handle.frameError);
    int16_t pcm[kMaxFrameSamples];
    G7221::G7221_MltToSamples(handle.coefs, handle.oldSamples, pcm, handle.frameSamples, handle.magShift);
    for (int i = 0; i < handle.frameSamples; ++i)
        StoreU16LE(out + 2 * i, uint16_t(pcm[i]));
}

} // namespace

void G7221_PackG192(const uint16_t* packed, int bits, uint16_t* g192)
{
    g192[0] = kG192Sync;
    g192[1] = uint16_t(bits);
    for (int i = 0; i < bits; ++i)
        g192[2 + i] = packed[i / 16] >> (15 - i % 16) & 1 ? kG192One : kG192Zero;
}

bool G7221_UnpackG192(uint16_t* frame, int bits)
{
    if (frame[0] != kG192Sync)
        return false;
    bool good = true;
    // Each packed word is made before the soft bits that it overwrites are needed.
    for (int w = 0; w < bits / 16; ++w) {
        uint16_t word = 0;
        for (int i = 0; i < 16; ++i) {
            const uint16_t soft = frame[2 + 16 * w + i];
            good = good && (soft == kG192Zero || soft == kG192One);
            word = uint16_t(word << 1 | (soft == kG192One ? 1 : 0));
        }
        frame[w] = word;
    }
    return good;
}

const char* G7221_ENC_GetVersion()
{
    return "317857";
}

int32_t G7221_ENC_Create(G7221_EncHandle** out)
{
    if (out == nullptr)
        return kNullArgument;
    std::unique_ptr<G7221_EncHandle> handle(new (std::nothrow) G7221_EncHandle);
    if (handle == nullptr)
        return kNoMemory;
    handle->mlt = Samples();
    handle->history = Samples();
    handle->input = Samples();
    if (!handle->mlt || !handle->history || !handle->input)
        return kNoMemory;
    *out = handle.release();
    return kOk;
}

int32_t G7221_ENC_Config(const G7221_Param* param, G7221_EncHandle** handle)
{
    if (param == nullptr || handle == nullptr || *handle == nullptr)
        return kNullArgument;
    G7221_EncHandle& encoder = **handle;
    // A new stream starts even if the parameters are refused; so does a handle that cannot be used until then.
    encoder.fill = 0;
    encoder.frameSamples = 0;
    std::fill_n(encoder.mlt.get(), kMaxFrameSamples, 0);
    std::fill_n(encoder.history.get(), kMaxFrameSamples, 0);
    std::fill_n(encoder.input.get(), kMaxFrameSamples, 0);
    const uint32_t format = param->flags & 0x0F;
    const uint32_t order = param->flags >> 4 & 0x0F;
    if (format > 1)
        return kBadFormat;
    if (order > 1)
        return kBadByteOrder;
    const G7221::Layout* layout = nullptr;
    if (param->frequency == 16000) {
        if (param->bandwidth != 7000)
            return kBadBandwidth;
        layout = &G7221::kWideband;
    } else if (param->frequency == 32000) {
        if (param->bandwidth != 14000)
            return kBadBandwidth;
        layout = &G7221::kSuperWideband;
    } else {
        return kBadFrequency;
    }
    encoder.regions = int16_t(layout->regions);
    if (!RateFits(param->bandwidth, param->bitrate))
        return kBadBitrate;
    encoder.frequency = param->frequency;
    encoder.frameSamples = int16_t(layout->frameSamples);
    encoder.bits = int16_t(param->bitrate / kFramesPerSecond);
    encoder.bytes = int16_t(encoder.bits / 8);
    encoder.words = int16_t(encoder.bits / 16);
    encoder.g192 = uint16_t(format);
    encoder.swap = order == 1;
    return kOk;
}

int32_t G7221_ENC_Encode(G7221_EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* outLen)
{
    if (handle == nullptr || in == nullptr || out == nullptr || in->data == nullptr || outLen == nullptr)
        return kNullArgument;
    if (in->datalen == 0 || in->datalen % 2 != 0)
        return kBadLength;
    if (in->offset < 1)
        return kBadOffset;
    // An encoder that was never configured, or whose last configuration failed, takes no input.
    if (in->frequency != handle->frequency || handle->frameSamples == 0)
        return kBadFrequency;

    *outLen = 0;
    const uint32_t frameBytes = handle->g192 ? 2 * uint32_t(G192Words(handle->bits)) : uint32_t(handle->bytes);
    const uint8_t* read = in->data;
    auto take = [&](int count) {
        for (int i = 0; i < count; ++i)
            handle->input[handle->fill + i] = int16_t(LoadU16LE(read + 2 * i));
        read += 2 * count;
        handle->fill += count;
    };
    // Two bytes make a sample, and an odd offset must not take one from beyond the input.
    for (int64_t remaining = in->offset == 2 ? in->datalen / 2 : in->datalen; remaining > 0;) {
        if (in->offset == 2) {
            const int count = int(std::min<int64_t>(handle->frameSamples - handle->fill, remaining));
            take(count);
            remaining -= count;
        } else {
            if (remaining < 2)
                break;
            handle->input[handle->fill++] = int16_t(LoadU16LE(read));
            read += in->offset;
            remaining -= in->offset;
        }
        if (handle->fill == handle->frameSamples) {
            CodeFrame(*handle, out + *outLen);
            *outLen += frameBytes;
            handle->fill = 0;
        }
    }
    return kOk;
}

int32_t G7221_ENC_Destroy(G7221_EncHandle* handle)
{
    if (handle == nullptr)
        return kNullArgument;
    delete handle;
    return kOk;
}

const char* G7221_DEC_GetVersion()
{
    return "317859";
}

int32_t G7221_DEC_Create(G7221_DecHandle** out)
{
    if (out == nullptr)
        return kNullArgument;
    auto* handle = new (std::nothrow) G7221_DecHandle;
    if (handle == nullptr)
        return kNoMemory;
    *out = handle;
    return kOk;
}

int32_t G7221_DEC_Reset(const G7221_Param* param, G7221_DecHandle** handle)
{
    if (param == nullptr || handle == nullptr || *handle == nullptr)
        return kNullArgument;
    G7221_DecHandle& decoder = **handle;
    decoder = G7221_DecHandle{};
    std::fill_n(decoder.seeds, 4, int16_t(1));
    decoder.bits = int16_t(param->bitrate / kFramesPerSecond);
    decoder.words = int16_t(decoder.bits / 16);
    if (param->bandwidth == 7000 || param->bandwidth == 14000) {
        const G7221::Layout& layout = param->bandwidth == 7000 ? G7221::kWideband : G7221::kSuperWideband;
        decoder.regions = int16_t(layout.regions);
        decoder.frameSamples = int16_t(layout.frameSamples);
        decoder.frameBytes = int16_t(2 * layout.frameSamples);
        if (!RateFits(param->bandwidth, param->bitrate))
            return kBadBitrate;
    } else {
        return kBadBandwidth;
    }
    const uint32_t format = param->flags & 0x0F;
    const uint32_t order = param->flags >> 4 & 0x0F;
    if (format > 1)
        return kBadFormat;
    decoder.frameWords = int16_t(format == 1 ? G192Words(decoder.bits) : decoder.words);
    decoder.flags = uint16_t(param->flags);
    if (order > 1)
        return kDecoderBadByteOrder;
    decoder.swap = order == 1;
    decoder.frame.reset(new (std::nothrow) uint16_t[size_t(decoder.frameWords)]());
    if (decoder.frame == nullptr)
        return kNoMemory;
    return kOk;
}

int32_t G7221_DEC_Decode(G7221_DecHandle* handle, uint8_t* data, int32_t len, AudioOutBuf* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kNullArgument;
    if (len < 1)
        return kBadLength;
    out->datalen = 0;
    // A decoder that was never reset, or whose last reset failed, has no frame buffer and takes no input.
    if (handle->frame == nullptr)
        return kOk;
    for (int32_t i = 0; i < len; ++i) {
        // An odd byte waits for its partner in the next call, so that later frames stay aligned.
        if (handle->pendingByte < 0) {
            handle->pendingByte = data[i];
            continue;
        }
        const uint8_t pair[2] = {uint8_t(handle->pendingByte), data[i]};
        handle->pendingByte = -1;
        handle->frame[handle->fill++] = handle->swap ? LoadU16BE(pair) : LoadU16LE(pair);
        if (handle->fill < handle->frameWords)
            continue;
        DecodeFrame(*handle, out->data + out->datalen);
        out->datalen += handle->frameBytes;
        handle->fill = 0;
    }
    return kOk;
}

int32_t G7221_DEC_Destroy(G7221_DecHandle* handle)
{
    if (handle == nullptr)
        return kNullArgument;
    delete handle;
    return kOk;
}

const G7221EncoderTable kG7221EncoderTable = {G7221_ENC_GetVersion, G7221_ENC_Create, G7221_ENC_Config,
                                              G7221_ENC_Encode, G7221_ENC_Destroy};
const G7221DecoderTable kG7221DecoderTable = {G7221_DEC_GetVersion, G7221_DEC_Create, G7221_DEC_Reset, G7221_DEC_Decode,
                                              G7221_DEC_Destroy};

} // namespace Korvel::AudioCodec
