/*
 * Turns interleaved 16-bit PCM into ADTS frames with libavcodec's "aac" encoder. Configure stores
 * the parameters in a handle and opens the encoder; Encode spreads the samples over the float
 * planes of one reused frame and passes it to Send whenever 1024 samples per channel are in. Send
 * writes the packets that come back, each behind its header. A partial frame stays in the handle
 * between calls until later input fills it or Flush pads it. A channel count of 0 marks a handle
 * that is not configured, and after a Flush the next Encode opens the encoder anew.
 */
#include "AacEncoder.h"

#include "LibAv.h"
#include "common/Adts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec::Aac {

namespace {

/// libavcodec's names of the layouts of one to six channels, which are those of the ADTS channel configurations.
constexpr const char* kLayouts[] = {"mono", "stereo", "3.0", "4.0", "5.0", "5.1"};

// Bounds the index channels - 1 into kLayouts, so it must not exceed the number of names there.
constexpr int32_t kMaxChannels = 6;

bool ValidChannels(int32_t channels)
{
    return channels >= 1 && channels <= kMaxChannels;
}

/// The profile field of the ADTS header: the audio object type less one.
uint32_t ProfileField(int32_t profile)
{
    // A value other than main or long-term prediction falls to low complexity, here and in
    // LibAvProfile alike. The two switches must agree, or the header would announce a profile that
    // the encoder did not use.
    switch (profile) {
    case kMain: return 0;
    case kLongTermPrediction: return 3;
    default: return 1;
    }
}

int LibAvProfile(int32_t profile)
{
    switch (profile) {
    case kMain: return FF_PROFILE_AAC_MAIN;
    case kLongTermPrediction: return FF_PROFILE_AAC_LTP;
    default: return FF_PROFILE_AAC_LOW;
    }
}

} // namespace

struct EncoderHandle {
    EncoderParams params;
    int32_t channels = 0; ///< 0 until configured.
    uint32_t sampleRateIndex = 0;
    CodecContext context;
    Frame frame;
    Packet packet;
    int32_t fill = 0;     ///< Samples per channel waiting in `frame`.
    bool drained = false; ///< After a flush: the encoder must be opened again.

    // Builds context, frame and packet anew from `params` and `channels`, so both must be set
    // before the call.
    int32_t Open();
    /// Sends `input` (null to drain) and writes every packet that comes back, each behind its header.
    int32_t Send(const AVFrame* input, uint8_t* out, int32_t& produced);
};

int32_t EncoderHandle::Open()
{
    if (LibAv() == nullptr)
        return kOpenFailed;
    // A drained encoder takes no more input, so a fresh context replaces the old one, and the fill
    // count restarts with the new frame.
    context.reset();
    frame.reset();
    fill = 0;
    drained = false;
    const AVCodec* codec = LibAv()->avcodec_find_encoder_by_name("aac");
    context = AllocContext(codec);
    frame.reset(LibAv()->av_frame_alloc());
    packet.reset(LibAv()->av_packet_alloc());
    if (context == nullptr || frame == nullptr || packet == nullptr)
        return kOpenFailed;
    // Undoes the packing profile × 16 + block switch: 3 × 16 + 2 = 50, and 50 >> 4 = 3. The low
    // four bits are dropped.
    const int32_t profile = params.options >> 4;
    AVCodecContext& c = *context;
    // Planar float is the reason that Encode writes each channel to a plane of its own.
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.sample_rate = params.frequency;
    c.bit_rate = params.bitrate;
    c.profile = LibAvProfile(profile);
    // Without it a version string lands in the stream.
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    c.thread_count = 1;
    if (profile == kLongTermPrediction)
        c.strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Two channels pick entry 1, "stereo". Configure has already limited the count to 1 to 6.
    if (LibAv()->av_channel_layout_from_string(&c.ch_layout, kLayouts[channels - 1]) < 0)
        return kOpenFailed;
    // Mid/side and intensity stereo and noise substitution stay off.
    LibAv()->av_opt_set_int(c.priv_data, "aac_ms", 0, 0);
    LibAv()->av_opt_set_int(c.priv_data, "aac_is", 0, 0);
    LibAv()->av_opt_set_int(c.priv_data, "aac_pns", 0, 0);
    // Opening reads the fields and options set above, so it has to follow them. A failure here
    // means that the encoder did not accept the settings, hence a code of its own.
    if (LibAv()->avcodec_open2(&c, codec, nullptr) < 0)
        return kRefused;
    // av_frame_get_buffer sizes the planes from format, sample count and layout, so these are
    // filled in first.
    frame->format = c.sample_fmt;
    frame->sample_rate = c.sample_rate;
    frame->nb_samples = kFrameSamples;
    if (LibAv()->av_channel_layout_copy(&frame->ch_layout, &c.ch_layout) < 0 ||
        LibAv()->av_frame_get_buffer(frame.get(), 0) < 0)
        return kOpenFailed;
    return kSublibOk;
}

// Appends at out + produced and advances `produced`, so several calls can fill one buffer. The
// caller must provide room for what may come out, as OutputSize computes it.
int32_t EncoderHandle::Send(const AVFrame* input, uint8_t* out, int32_t& produced)
{
    if (LibAv()->avcodec_send_frame(context.get(), input) < 0)
        return kEncodeFailed;
    // One frame in does not mean one packet out: the look-ahead can hold packets back, and
    // draining releases several. Reading goes on until the encoder wants more input (EAGAIN) or
    // has ended (EOF), which also leaves it ready for the next frame.
    for (;;) {
        const int received = LibAv()->avcodec_receive_packet(context.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return kSublibOk;
        if (received < 0)
            return kEncodeFailed;
        const int32_t size = packet->size;
        // The room that the caller keeps per frame: the standard's limit per channel, and the header.
        if (size > channels * kMaxBytesPerChannel) {
            LibAv()->av_packet_unref(packet.get());
            return kEncodeFailed;
        }
        // For one to six channels the ADTS channel configuration equals the count. The frame
        // length includes the header: a block of 300 bytes is announced as 307. The largest, 6 ×
        // 768 + 7 = 4615, fits the 13 bits of that field.
        const AdtsHeader header{.profile = ProfileField(params.options >> 4),
                                .sampleRateIndex = sampleRateIndex,
                                .channelConfiguration = uint32_t(channels),
                                .frameSize = uint32_t(kHeaderBytes + size)};
        const auto bytes = PackAdtsHeader(header);
        uint8_t* to = out + produced;
        std::memcpy(to, bytes.data(), bytes.size());
        std::memcpy(to + kHeaderBytes, packet->data, size_t(size));
        produced += kHeaderBytes + size;
        LibAv()->av_packet_unref(packet.get());
    }
}

const char* Version()
{
    return "317862";
}

// The new handle has a channel count of 0, so Encode refuses it until Configure succeeds.
// Exhausted memory gives a null handle and an error code instead of an exception.
int32_t Create(EncoderHandle** handle)
{
    if (handle == nullptr)
        return kSublibNullArgument;
    *handle = new (std::nothrow) EncoderHandle;
    return *handle == nullptr ? kSublibNoMemory : kSublibOk;
}

int32_t Configure(const EncoderParams* params, EncoderHandle** handle)
{
    if (params == nullptr || handle == nullptr || *handle == nullptr)
        return kSublibNullArgument;
    if (!ValidChannels(params->channels))
        return kBadChannels;
    EncoderHandle& h = **handle;
    // From here on a failure leaves the handle unconfigured, so Encode cannot run on half-changed
    // settings. A bad channel count is refused above, before anything changes.
    h.channels = 0;
    const auto index = AacSampleRateIndex(uint32_t(params->frequency));
    if (!index || params->bitrate <= 0)
        return kRefused;
    h.params = *params;
    h.channels = params->channels;
    h.sampleRateIndex = *index;
    const int32_t opened = h.Open();
    if (opened != kSublibOk)
        h.channels = 0;
    return opened;
}

int32_t Encode(EncoderHandle* handle, AudioInBuf* in, uint8_t* out, int32_t* produced)
{
    if (handle == nullptr || in == nullptr || out == nullptr || produced == nullptr || in->data == nullptr)
        return kSublibNullArgument;
    EncoderHandle& h = *handle;
    if (h.channels == 0 || in->channels != h.channels || !ValidChannels(in->channels))
        return kBadChannels;
    // The offset is the distance in bytes from one sample frame to the next. It may exceed the
    // packed size, 4 for stereo; the extra bytes are skipped.
    if (in->offset < h.channels * 2)
        return kBadOffset;
    if (in->datalen < 1 || in->datalen % in->offset != 0)
        return kSublibBadLength;
    *produced = 0;
    if (h.drained) {
        if (const int32_t opened = h.Open(); opened != kSublibOk)
            return opened;
    }
    const int32_t sampleFrames = in->datalen / in->offset;
    const uint8_t* from = in->data;
    for (int32_t n = 0; n < sampleFrames; ++n, from += in->offset) {
        // The encoder may still hold a reference to the buffers sent last. Before the first sample
        // of a new frame this gives the frame buffers of its own if they are shared.
        if (h.fill == 0 && LibAv()->av_frame_make_writable(h.frame.get()) < 0)
            return kEncodeFailed;
        for (int32_t channel = 0; channel < h.channels; ++channel) {
            int16_t sample;
            // Copied bytewise because the input need not be aligned for int16_t.
            std::memcpy(&sample, from + 2 * channel, 2);
            // Scales to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
            reinterpret_cast<float*>(h.frame->data[channel])[h.fill] = float(sample) * (1.0f / 32768);
        }
        if (++h.fill == kFrameSamples) {
            // Cleared before sending, so that a failed Send cannot leave the index at 1024, past
            // the end of the planes.
            h.fill = 0;
            if (const int32_t sent = h.Send(h.frame.get(), out, *produced); sent != kSublibOk)
                return sent;
        }
    }
    return kSublibOk;
}

int32_t Destroy(EncoderHandle* handle)
{
    if (handle == nullptr)
        return kSublibNullArgument;
    // Read before the handle is deleted. A handle that was never configured is freed too, although
    // the result is then kBadChannels.
    const bool configured = handle->channels != 0;
    delete handle;
    return configured ? kSublibOk : kBadChannels;
}

int32_t OutputSize(EncoderHandle* handle, int32_t length, int32_t* size)
{
    if (handle == nullptr || size == nullptr)
        return kSublibNullArgument;
    if (length < 1)
        return kSublibBadLength;
    if (handle->channels == 0)
        return kBadChannels;
    // A flush drains the encoder's look-ahead as well: a few frames more.
    const int64_t frame = int64_t(handle->channels) * kMaxBytesPerChannel + kHeaderBytes;
    // 2048 bytes are one frame of mono, so more channels get more room than they need; the extra
    // frame covers samples left from earlier calls. Stereo has 1543 bytes per frame: 20480 input
    // bytes give 11 × 1543 = 16973, while 100 bytes give the minimum for a flush, 5 × 1543 = 7715.
    const int64_t bytes = std::max<int64_t>((int64_t(length) / 2048 + 1) * frame, 5 * frame);
    *size = int32_t(std::min<int64_t>(bytes, INT32_MAX));
    return kSublibOk;
}

int32_t Flush(EncoderHandle* handle, uint8_t* out, int32_t* produced)
{
    if (handle == nullptr || out == nullptr || produced == nullptr)
        return kSublibNullArgument;
    EncoderHandle& h = *handle;
    *produced = 0;
    // Nothing can be pending here, so this is a success with 0 bytes; a second flush in a row ends
    // here.
    if (h.channels == 0 || h.drained)
        return kSublibOk;
    if (h.fill > 0) {
        // With 1000 samples waiting, the last 24 of each plane are zeroed; they would otherwise
        // still hold samples of an earlier frame.
        for (int32_t channel = 0; channel < h.channels; ++channel)
            std::fill_n(reinterpret_cast<float*>(h.frame->data[channel]) + h.fill, kFrameSamples - h.fill, 0.0f);
        h.fill = 0;
        if (const int32_t sent = h.Send(h.frame.get(), out, *produced); sent != kSublibOk)
            return sent;
    }
    // Set before the drain, so the encoder is opened again even if draining fails.
    h.drained = true;
    return h.Send(nullptr, out, *produced);
}

} // namespace Korvel::AudioCodec::Aac
