/*
 * Encodes 16-bit interleaved PCM to MPEG layer II through libavcodec. A handle is created, then
 * configured, which checks the settings and opens the codec. Encode gathers samples in a staging
 * buffer that survives between calls and codes it each time it fills, so input may arrive in
 * pieces of any length. FlushEncoder pads and codes what is left, and must come before
 * DestroyEncoder if the tail matters.
 */
#include "LibAv.h"
#include "Mp2.h"
#include "common/MpegAudio.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec::Mp2 {

struct EncoderHandle {
    EncoderParams params;
    // True only after Open has succeeded. EncodeFrame uses the library and the context without
    // null checks because its callers test this first.
    bool configured = false;
    CodecContext context;
    Frame frame;
    Packet packet;
    std::array<int16_t, 2 * kFrameSamples> staging = {};
    int32_t count = 0; ///< Samples in `staging`, all channels together.
};

namespace {

/// The layer II bit-rate index of `kilobits` in the MPEG version, or 0.
uint32_t BitRateIndex(MpegAudioVersion version, uint32_t kilobits)
{
    // Indexes 0 (free format) and 15 (forbidden) name no fixed rate in MPEG audio, so 0 is free to
    // mean "not found".
    for (uint32_t index = 1; index < 15; ++index) {
        if (MpegAudioBitRate(version, 2, index) == kilobits)
            return index;
    }
    return 0;
}

int32_t Open(EncoderHandle& h)
{
    if (LibAv() == nullptr)
        return kNoMemory;
    const AVCodec* codec = LibAv()->avcodec_find_encoder(AV_CODEC_ID_MP2);
    h.context = AllocContext(codec);
    h.frame.reset(LibAv()->av_frame_alloc());
    h.packet.reset(LibAv()->av_packet_alloc());
    if (h.context == nullptr || h.frame == nullptr || h.packet == nullptr)
        return kNoMemory;
    AVCodecContext& c = *h.context;
    c.sample_fmt = AV_SAMPLE_FMT_S16;
    c.sample_rate = h.params.frequency;
    c.bit_rate = h.params.bitrate;
    c.thread_count = 1;
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    LibAv()->av_channel_layout_default(&c.ch_layout, h.params.channels);
    if (LibAv()->avcodec_open2(&c, codec, nullptr) < 0)
        return kBadBitrate;
    h.frame->format = c.sample_fmt;
    h.frame->sample_rate = c.sample_rate;
    h.frame->nb_samples = kFrameSamples;
    // A channel layout can own memory, so it is copied through the library rather than assigned.
    if (LibAv()->av_channel_layout_copy(&h.frame->ch_layout, &c.ch_layout) < 0)
        return kNoMemory;
    return kSublibOk;
}

/// Encodes the full staging buffer as one frame.
int32_t EncodeFrame(EncoderHandle& h, uint8_t* out, int32_t& produced)
{
    AVFrame& frame = *h.frame;
    // The frame points at the staging buffer; libavcodec's layer II encoder codes it before the call returns.
    frame.data[0] = reinterpret_cast<uint8_t*>(h.staging.data());
    // Interleaved samples use a single plane, so the frame's own pointer array is enough. In
    // stereo that plane is 4 * kFrameSamples bytes.
    frame.extended_data = frame.data;
    frame.linesize[0] = int(sizeof(int16_t)) * kFrameSamples * h.params.channels;
    const int sent = LibAv()->avcodec_send_frame(h.context.get(), &frame);
    frame.data[0] = nullptr;
    if (sent < 0)
        return kEncodeFailed;
    while (LibAv()->avcodec_receive_packet(h.context.get(), h.packet.get()) == 0) {
        // The installed encoder pads some frames at 44100 and 22050 Hz: the padding byte is part of the frame.
        const int32_t size = std::min(h.packet->size, kMaxFrameBytes);
        // Appends at `produced`, so several frames from one call lie end to end. The caller's
        // buffer must have room for all of them.
        std::memcpy(out + produced, h.packet->data, size_t(size));
        produced += size;
        LibAv()->av_packet_unref(h.packet.get());
    }
    return kSublibOk;
}

} // namespace

const char* EncoderVersion()
{
    return "317878";
}

int32_t CreateEncoder(EncoderHandle** handle)
{
    if (handle == nullptr)
        return kNullArgument;
    *handle = new (std::nothrow) EncoderHandle;
    return *handle == nullptr ? kNoMemory : kSublibOk;
}

int32_t ConfigureEncoder(EncoderHandle* handle, const EncoderParams* params)
{
    if (handle == nullptr || params == nullptr || (params->channels != 1 && params->channels != 2))
        return kNullArgument;
    EncoderHandle& h = *handle;
    // Dropping the old context first means that a refused configuration leaves the handle
    // unconfigured, not running on its earlier settings. Staged samples are discarded too.
    h.context.reset();
    h.configured = false;
    h.count = 0;
    // Rounds down to whole kilobits: 192500 becomes 192 and is stored as 192000, while 999 becomes
    // 0 and is refused below.
    const int32_t kilobits = params->bitrate / 1000;
    h.params = {params->frequency, kilobits * 1000, params->channels};
    MpegAudioVersion version = MpegAudioVersion::Mpeg1;
    switch (params->frequency) {
    case 44100:
    case 48000:
    case 32000: break;
    case 22050:
    case 24000:
    case 16000: version = MpegAudioVersion::Mpeg2; break;
    default: return kBadFrequency;
    }
    // The sign is tested before the cast, which would turn a negative rate into a huge one.
    if (kilobits <= 0 || BitRateIndex(version, uint32_t(kilobits)) == 0)
        return kBadBitrate;
    if (const int32_t opened = Open(h); opened != kSublibOk)
        return opened;
    h.configured = true;
    return kSublibOk;
}

int32_t Encode(EncoderHandle* handle, AudioInBuf* in, uint8_t* out, int32_t* produced)
{
    if (handle == nullptr || in == nullptr || out == nullptr || produced == nullptr)
        return kNullArgument;
    if (in->data == nullptr)
        return kNotReady;
    if (in->channels != 1 && in->channels != 2)
        return kBadChannels;
    if (in->datalen < 1)
        return kBadLength;
    if (in->depth != 16)
        return kBadDepth;
    if (in->offset < 1)
        return kBadOffset;
    EncoderHandle& h = *handle;
    if (!h.configured)
        return kNotReady;
    *produced = 0;
    const int32_t channels = h.params.channels;
    const int32_t needed = channels * 2;
    const int32_t full = channels * kFrameSamples;
    // Each step gives the first sample, and a second one in stereo; a step too short for them is not read.
    const uint8_t* const end = in->data + in->datalen;
    for (const uint8_t* at = in->data; end - at >= needed; at += in->offset) {
        // `count` is a multiple of the channel count and below `full` here, so the copy stays
        // inside the staging buffer.
        std::memcpy(&h.staging[size_t(h.count)], at, size_t(needed));
        h.count += channels;
        if (h.count == full) {
            // Reset before encoding, so that a failure still leaves a valid write position for the
            // next call.
            h.count = 0;
            if (const int32_t encoded = EncodeFrame(h, out, *produced); encoded != kSublibOk)
                return encoded;
        }
        // Stops before the step would move the pointer past the end of the input. With 4 bytes of
        // stereo and an offset of 8, one pair is read and the loop ends here.
        if (end - at < in->offset)
            break;
    }
    return kSublibOk;
}

int32_t FlushEncoder(EncoderHandle* handle, uint8_t* out, int32_t* produced)
{
    if (handle == nullptr || out == nullptr || produced == nullptr)
        return kNullArgument;
    EncoderHandle& h = *handle;
    *produced = 0;
    if (!h.configured || h.count == 0)
        return kSublibOk;
    // Silence replaces stale samples from the previous frame. The handle stays configured, so
    // encoding can go on afterwards.
    std::fill(h.staging.begin() + h.count, h.staging.begin() + h.params.channels * kFrameSamples, int16_t(0));
    h.count = 0;
    return EncodeFrame(h, out, *produced);
}

int32_t DestroyEncoder(EncoderHandle* handle)
{
    if (handle == nullptr)
        return kNullArgument;
    delete handle;
    return kSublibOk;
}

} // namespace Korvel::AudioCodec::Mp2
