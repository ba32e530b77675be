// The codec wrapper: selects the adapter by type and direction, forwards each call to it and, in alloc_mode 1, owns
// the output buffer and grows it when a longer input arrives.

#include "Adapter.h"
#include "Diagnostics.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec {

namespace {

constexpr uint32_t kNoType = 255;
constexpr uint32_t kNoDirection = 255;

/// What each codec type's sub-library should report through Control; "0" for the types without a codec.
constexpr const char* ExpectedRevision(AUDIO_TYPE type)
{
    switch (type) {
    case AUDIO_TYPE::G711AEncoder:
    case AUDIO_TYPE::G711ADecoder:
    case AUDIO_TYPE::G711UEncoder:
    case AUDIO_TYPE::G711UDecoder: return "317805";
    case AUDIO_TYPE::G726Encoder: return "317825";
    case AUDIO_TYPE::G726Decoder: return "317849";
    case AUDIO_TYPE::G729Encoder: return "317854";
    case AUDIO_TYPE::G729Decoder: return "317855";
    case AUDIO_TYPE::G7231Encoder: return "317820";
    case AUDIO_TYPE::G7231Decoder: return "317823";
    case AUDIO_TYPE::G722Encoder: return "317809";
    case AUDIO_TYPE::G722Decoder: return "317817";
    case AUDIO_TYPE::G7221Encoder: return "317857";
    case AUDIO_TYPE::G7221Decoder: return "317859";
    case AUDIO_TYPE::Mp2Encoder: return "317878";
    case AUDIO_TYPE::Mp2Decoder: return "317879";
    case AUDIO_TYPE::Mp3Encoder: return "317880";
    case AUDIO_TYPE::Mp3Decoder: return "317883";
    case AUDIO_TYPE::AacEncoder: return "317862";
    case AUDIO_TYPE::AacDecoder: return "317861";
    case AUDIO_TYPE::OpusEncoder:
    case AUDIO_TYPE::OpusDecoder: return "317884";
    }
    return "0";
}

/// Raw bytes from malloc, so that a failed allocation is a result and not an exception.
struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using OwnedBuffer = std::unique_ptr<uint8_t, FreeBytes>;

OwnedBuffer AllocateBuffer(uint32_t size, bool zeroed)
{
    // An empty buffer is still a buffer: a codec may size it 0 for an empty input limit.
    const size_t bytes = size == 0 ? 1 : size;
    return OwnedBuffer(static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}

} // namespace

struct Audio_Handle {
    bool configured = false;
    uint32_t type = kNoType;
    uint32_t direction = kNoDirection;
    int32_t allocMode = kAllocByCaller;
    const void* inbuf = nullptr;
    OwnedBuffer outbuf; ///< alloc_mode 1 only.
    uint32_t inlen = 0;
    uint32_t outlen = 0;
    const Audio_Codec_Desc* codec = nullptr;
    std::unique_ptr<Adapter> inside_handle; ///< The codec adapter that the descriptor made.
    EncoderAdapter* encoder = nullptr;      ///< The adapter, when it is an encoder.
    DecoderAdapter* decoder = nullptr;      ///< The adapter, when it is a decoder.
};

namespace {

bool HasDirection(const Audio_Handle& handle)
{
    return handle.direction == 0 || handle.direction == 1;
}

/// Makes the adapter of `type` in `handle`, which has none yet.
int32_t SelectCodec(Audio_Handle& handle, AUDIO_TYPE type)
{
    handle.direction = IsDecoderType(type) ? 1 : 0;
    handle.codec = IsValidAudioType(type) ? FindCodec(type) : nullptr;
    if (handle.codec == nullptr) {
        handle.direction = kNoDirection;
        Report("The AUDIO_TYPE:%d is not support!!!\n", int32_t(type));
        return kAudioUnsupported;
    }
    if (handle.codec->makeEncoder != nullptr) {
        auto encoder = handle.codec->makeEncoder();
        handle.encoder = encoder.get();
        handle.inside_handle = std::move(encoder);
    } else {
        auto decoder = handle.codec->makeDecoder();
        handle.decoder = decoder.get();
        handle.inside_handle = std::move(decoder);
    }
    const int32_t made = handle.inside_handle->Init();
    if (made != 0) {
        Report("When initing the inside handle,the Audio_Codec_Init is error:%d!!!\n", made);
        return kAudioConfigFailed;
    }
    return kAudioOk;
}

/// Maps the codec's config result to Init's.
int32_t ConfigResult(const Audio_Handle& handle, int32_t result)
{
    const bool decoder = handle.direction == 1;
    if (decoder && result == kAudioDecoderConfigFailed) {
        Report("The Config is error:%d!!!\n", result);
        return kAudioDecoderConfigFailed;
    }
    if (!decoder && result == kAudioResample) {
        Report("The inputting raw-pcm should resampled:%d!!!\n", result);
        return kAudioResample;
    }
    if (result == 0 || result == 1 || result == 2 || result == 3 || result == kAudioResample ||
        result == kAudioDecoderConfigFailed)
        return kAudioOk;
    Report("The Config is error:%d!!!\n", result);
    return kAudioConfigFailed;
}

int32_t Init(Audio_Handle*& handle, AUDIO_CODEC_Config& config)
{
    if (handle->configured && handle->type != uint32_t(config.type)) {
        // Another codec: start again from a fresh handle, releasing the earlier codec.
        auto fresh = std::make_unique<Audio_Handle>();
        delete handle;
        handle = fresh.release();
    }
    if (!handle->configured) {
        // A codec object left by an Init that failed or asked to resample is released, not leaked.
        handle->inside_handle.reset();
        handle->encoder = nullptr;
        handle->decoder = nullptr;
        const int32_t selected = SelectCodec(*handle, config.type);
        if (selected != kAudioOk)
            return selected;
    }
    handle->type = uint32_t(config.type);

    const int32_t result = ConfigResult(*handle, handle->inside_handle->Config(config));
    if (result != kAudioOk)
        return result;

    // The new buffer is made before the old one goes, so a failure leaves the handle with a valid buffer.
    if (config.alloc_mode == kAllocByWrapper) {
        OwnedBuffer buffer = AllocateBuffer(config.outlen, true);
        if (buffer == nullptr)
            return kAudioNoMemory;
        handle->outbuf = std::move(buffer);
        handle->outlen = config.outlen;
        config.outbuf = handle->outbuf.get();
    } else {
        handle->outbuf.reset();
        handle->outlen = 0;
    }
    handle->allocMode = config.alloc_mode;
    handle->inlen = config.inlen;
    handle->inbuf = config.inbuf;
    handle->configured = true;
    return kAudioOk;
}

/// Grows the wrapper-owned buffer for an input longer than any before: 2 when it did, 1 when the buffer could not be
/// had, -4 when the codec could not say how large it must be (the input would not fit the buffer it has).
int32_t GrowBuffer(Audio_Handle& handle, const AudioInBuf& in, AudioOutBuf& out)
{
    AUDIO_CODEC_Config query;
    query.type = AUDIO_TYPE(handle.type);
    query.alloc_mode = kAllocSizeQuery;
    query.inlen = uint32_t(in.datalen);
    if (const int32_t result = handle.inside_handle->Config(query); result != 0) {
        Report("The Audio_Codec_Main is error:%d!!!\n", result);
        return kAudioProcessFailed;
    }
    OwnedBuffer buffer = AllocateBuffer(query.outlen, false);
    if (buffer == nullptr) {
        // The query also set the codec's room, and the decoders fill what they were told: size it back to the
        // buffer that stays.
        query.inlen = handle.inlen;
        handle.inside_handle->Config(query);
        Report("The phandle->outbuf is NULL!!!\n");
        return kAudioNoInput;
    }
    handle.outbuf = std::move(buffer);
    handle.outlen = query.outlen;
    handle.inlen = uint32_t(in.datalen);
    handle.inbuf = in.data;
    out.data = handle.outbuf.get();
    return kAudioNewBuffer;
}

int32_t Main(Audio_Handle& handle, AudioInBuf& in, AudioOutBuf& out)
{
    if (in.datalen < 1) {
        Report("The AudioInBuf->datalen:%d is  less than zero!!!\n", in.datalen);
        return kAudioNoInput;
    }
    if (!HasDirection(handle) || handle.inside_handle == nullptr) {
        Report("The Audio_Codec_Type is error:%d!!!\n", int32_t(handle.type));
        return kAudioUnsupported;
    }
    // The wrapper's own buffer is the output, whatever the caller still holds: a call that grew the buffer and
    // then failed left the caller with the freed one.
    if (handle.allocMode == kAllocByWrapper && handle.outbuf != nullptr)
        out.data = handle.outbuf.get();
    int32_t grown = kAudioOk;
    if (handle.allocMode == kAllocByWrapper && handle.inlen < uint32_t(in.datalen)) {
        grown = GrowBuffer(handle, in, out);
        if (grown != kAudioNewBuffer)
            return grown;
    }
    int32_t result = 0;
    if (handle.encoder != nullptr) {
        result = handle.encoder->Encode(in, out);
        out.leftlen = 0;
    } else {
        result = handle.decoder->Decode(ByteView(in.data, size_t(in.datalen)), out);
    }
    if (result != 0) {
        Report("The Audio_Codec_Main is error:%d!!!\n", result);
        return kAudioProcessFailed;
    }
    return grown;
}

int32_t Flush(Audio_Handle& handle, AudioOutBuf& out)
{
    out.datalen = 0;
    out.framenum = 0;
    out.samplenum = 0;
    out.leftlen = 0;
    if (!HasDirection(handle) || handle.inside_handle == nullptr) {
        Report("The Audio_Codec_Type is error:%d!!!\n", int32_t(handle.type));
        return kAudioUnsupported;
    }
    const uint32_t room = handle.encoder != nullptr ? handle.encoder->FlushRoom() : 0;
    if (room == 0)
        return kAudioOk;
    int32_t grown = kAudioOk;
    if (handle.allocMode == kAllocByWrapper) {
        if (handle.outbuf == nullptr || handle.outlen < room) {
            OwnedBuffer buffer = AllocateBuffer(room, false);
            if (buffer == nullptr) {
                Report("The phandle->outbuf is NULL!!!\n");
                return kAudioNoInput;
            }
            handle.outbuf = std::move(buffer);
            handle.outlen = room;
            grown = kAudioNewBuffer;
        }
        out.data = handle.outbuf.get();
    } else if (out.data == nullptr) {
        return kAudioNullArgument;
    }
    if (const int32_t result = handle.encoder->Flush(out); result != 0) {
        Report("The Audio_Codec_Flush is error:%d!!!\n", result);
        return kAudioProcessFailed;
    }
    return grown;
}

int32_t CheckRevision(const Audio_Handle& handle, const AUDIO_CODEC_Config& config, const char*& version)
{
    if (!HasDirection(handle) || handle.inside_handle == nullptr) {
        Report("The AUDIO_TYPE:%d is not support!!!\n", int32_t(config.type));
        return kAudioUnsupported;
    }
    if (!IsValidAudioType(config.type))
        return kAudioUnsupported;
    version = handle.inside_handle->Version();
    const char* expected = ExpectedRevision(config.type);
    if (std::strcmp(version, expected) == 0)
        return kAudioOk;
    std::printf("audio_codecs's pConfig->type=%d,link_sublib_svn version is %s   \n", int32_t(config.type), version);
    std::printf("audio_codecs's pConfig->type=%d,sublib_svn      version is %s   \n", int32_t(config.type), expected);
    return kAudioRevisionMismatch;
}

} // namespace

const char* Audio_Codec_GetVersion()
{
    return "320009";
}

int32_t Audio_Codec_Create(Audio_Handle** handle)
{
    if (handle == nullptr) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    *handle = new (std::nothrow) Audio_Handle;
    if (*handle == nullptr) {
        Report("The Audio_Handle is error for getting memory!!!\n");
        return kAudioNoMemory;
    }
    return kAudioOk;
}

int32_t Audio_Codec_Init(Audio_Handle** handle, AUDIO_CODEC_Config* config)
{
    if (handle == nullptr || *handle == nullptr) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    if (config == nullptr) {
        Report("The AUDIO_CODEC_Config is NULL!!!\n");
        return kAudioNullArgument;
    }
    try {
        return Init(*handle, *config);
    } catch (const std::bad_alloc&) {
        return kAudioNoMemory;
    }
}

int32_t Audio_Codec_Main(Audio_Handle** handle, AudioInBuf* in, AudioOutBuf* out)
{
    if (handle == nullptr || *handle == nullptr) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    if (in == nullptr) {
        Report("The AudioInBuf is NULL!!!\n");
        return kAudioNullArgument;
    }
    if (out == nullptr) {
        Report("The AudioOutBuf is NULL!!!\n");
        return kAudioNullArgument;
    }
    try {
        return Main(**handle, *in, *out);
    } catch (const std::bad_alloc&) {
        Report("The Audio_Codec_Main is error:%d!!!\n", kAudioNoMemory);
        return kAudioProcessFailed;
    }
}

int32_t Audio_Codec_Flush(Audio_Handle** handle, AudioOutBuf* out)
{
    if (handle == nullptr || *handle == nullptr) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    if (out == nullptr) {
        Report("The AudioOutBuf is NULL!!!\n");
        return kAudioNullArgument;
    }
    try {
        return Flush(**handle, *out);
    } catch (const std::bad_alloc&) {
        return kAudioProcessFailed;
    }
}

int32_t Audio_Codec_DeInit(Audio_Handle** handle)
{
    if (handle == nullptr || *handle == nullptr) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    // An unconfigured handle is released too: its caller has no other way to free it. The codec adapter goes with
    // the handle, and releasing it cannot fail, so "The Audio_Codec_DeInit is error:%d!!!\n" (-13) never arises.
    delete *handle;
    return kAudioOk;
}

int32_t Audio_Codec_Control(Audio_Handle** handle, int32_t command, AUDIO_CODEC_Config* config, const char** version)
{
    if (handle == nullptr || *handle == nullptr)
        return kAudioNullArgument;
    switch (command) {
    case kControlReconfigure: {
        if (config == nullptr)
            return kAudioNullArgument;
        const int32_t result = Audio_Codec_Init(handle, config);
        if (result == kAudioOk)
            return kAudioOk;
        const bool decoder = IsDecoderType(config->type);
        if ((decoder && result == kAudioDecoderConfigFailed) || (!decoder && result == kAudioResample)) {
            Report(decoder ? "The Config is error:%d!!!\n" : "The inputting raw-pcm should resampled:%d!!!\n", result);
            return result;
        }
        Report("The Config is error:%d!!!\n", result);
        return kAudioConfigFailed;
    }
    case kControlCheckRevision:
        if (config == nullptr || version == nullptr)
            return kAudioNullArgument;
        return CheckRevision(**handle, *config, *version);
    default: return kAudioOk;
    }
}

} // namespace Korvel::AudioCodec
