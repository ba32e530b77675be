#include "LibAv.h"
#include "Mp2.h"
#include "common/Bytes.h"
#include "common/MpegAudio.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec::Mp2 {

namespace {

/// The header bits that stay the same from frame to frame of a free-format stream.
constexpr uint32_t kFixedHeaderBits = ~uint32_t(0xF000 | 0x0200 | 0x0100);
/// A free-format frame is looked for this far.
constexpr int32_t kFreeFormatSearch = kMaxFrameBytes;
constexpr int32_t kZeroLength = -2;

/// The allocation table that layer II uses at this rate, as the standard chooses it.
int AllocationTable(const MpegAudioHeader& header, uint32_t kilobits)
{
    if (header.version != MpegAudioVersion::Mpeg1)
        return 4;
    const uint32_t perChannel = kilobits / header.Channels();
    const uint32_t rate = header.SampleRate();
    if ((rate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80))
        return 0;
    if (rate != 48000 && perChannel >= 96)
        return 1;
    if (rate == 32000 || perChannel > 48)
        return 3;
    return 2;
}

} // namespace

struct DecoderHandle {
    CodecContext context;
    Packet packet;
    Frame frame;
    uint8_t window[2 * 2304] = {};
    int32_t fill = 0;
    /// 0 while looking for a header, -1 while measuring a free-format frame, else the bytes to collect.
    int32_t frameSize = 0;
    int32_t freeFormatSize = 0;
    int32_t searched = 0; ///< Where the free-format search goes on.
    MpegAudioHeader header;
    int32_t room = 0;

    int32_t Open();
    void Restart();
    /// Takes bytes of `data` from `used` on until a frame is whole (true) or the input is used up (false).
    bool TakeFrame(const uint8_t* data, int32_t length, int32_t& used);
    /// Decodes the frame in the window into `to`; returns the bytes of PCM, or 0 when the frame does not decode.
    int32_t DecodeFrame(uint8_t* to);

private:
    uint32_t WindowHeader() const { return LoadU32BE(window); }
    void DropFirstByte();
    bool StartFrame();
};

int32_t DecoderHandle::Open()
{
    if (LibAv() == nullptr)
        return kNoMemory;
    const AVCodec* codec = LibAv()->avcodec_find_decoder(AV_CODEC_ID_MP2);
    context = AllocContext(codec);
    packet.reset(LibAv()->av_packet_alloc());
    frame.reset(LibAv()->av_frame_alloc());
    if (context == nullptr || packet == nullptr || frame == nullptr)
        return kNoMemory;
    context->request_sample_fmt = AV_SAMPLE_FMT_S16;
    context->thread_count = 1;
    return LibAv()->avcodec_open2(context.get(), codec, nullptr) < 0 ? kNoMemory : kSublibOk;
}

void DecoderHandle::Restart()
{
    fill = 0;
    frameSize = 0;
    freeFormatSize = 0;
    if (context != nullptr)
        LibAv()->avcodec_flush_buffers(context.get());
}

void DecoderHandle::DropFirstByte()
{
    std::memmove(window, window + 1, size_t(fill - 1));
    --fill;
    freeFormatSize = 0;
}

/// Reads the header in the window; false when it is none.
bool DecoderHandle::StartFrame()
{
    const auto read = ReadMpegAudioHeader(ByteView(window, 4));
    if (!read)
        return false;
    header = *read;
    const int32_t padding = header.padded ? (header.layer == 1 ? 4 : 1) : 0;
    if (header.bitRateIndex != 0)
        frameSize = int32_t(header.FrameSize());
    else
        frameSize = freeFormatSize > 0 ? freeFormatSize + padding : -1;
    return true;
}

bool DecoderHandle::TakeFrame(const uint8_t* data, int32_t length, int32_t& used)
{
    for (;;) {
        if (frameSize == 0) {
            while (fill < 4 && used < length)
                window[fill++] = data[used++];
            if (fill < 4)
                return false;
            if (!StartFrame()) {
                DropFirstByte();
                continue;
            }
            searched = 4;
        }
        if (frameSize < 0) {
            // Free format: the next header with the same fixed fields gives the length. Bytes after it stay in
            // the window for the next frame.
            for (;;) {
                for (; searched + 4 <= fill; ++searched) {
                    const uint32_t candidate = LoadU32BE(window + searched);
                    if ((candidate & kFixedHeaderBits) == (WindowHeader() & kFixedHeaderBits)) {
                        const int32_t padding = header.padded ? (header.layer == 1 ? 4 : 1) : 0;
                        freeFormatSize = searched - padding;
                        frameSize = searched;
                        return true;
                    }
                }
                if (fill >= kFreeFormatSearch || used == length)
                    break;
                window[fill++] = data[used++];
            }
            if (fill < kFreeFormatSearch)
                return false;
            frameSize = 0;
            DropFirstByte();
            continue;
        }
        frameSize = std::min(frameSize, kMaxFrameBytes);
        const int32_t take = std::clamp(frameSize - fill, 0, length - used);
        std::memcpy(window + fill, data + used, size_t(take));
        fill += take;
        used += take;
        return fill >= frameSize;
    }
}

int32_t DecoderHandle::DecodeFrame(uint8_t* to)
{
    const int32_t size = frameSize;
    uint8_t bytes[kMaxFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
    std::memcpy(bytes, window, size_t(size));
    // What follows the frame, after a resynchronisation or a free-format search, begins the next one.
    std::memmove(window, window + size, size_t(fill - size));
    fill -= size;
    frameSize = 0;
    int32_t packetSize = size;
    if (header.bitRateIndex == 0) {
        // libavcodec refuses free format: the frame goes under a listed bit rate with the same allocation table,
        // padded to that rate's frame size when it is the longer.
        const uint32_t kilobits = uint32_t(int64_t(size) * header.SampleRate() / (header.SamplesPerFrame() / 8) / 1000);
        const int table = AllocationTable(header, kilobits);
        uint32_t chosen = 0;
        for (uint32_t index = 1; index < 15; ++index) {
            MpegAudioHeader listed = header;
            listed.bitRateIndex = index;
            if (AllocationTable(header, listed.BitRate()) != table)
                continue;
            chosen = index;
            if (int32_t(listed.FrameSize()) >= size)
                break;
        }
        if (chosen == 0)
            return 0;
        bytes[2] = uint8_t((bytes[2] & 0x0F) | chosen << 4);
        MpegAudioHeader listed = header;
        listed.bitRateIndex = chosen;
        packetSize = std::clamp(int32_t(listed.FrameSize()), size, kMaxFrameBytes);
    }
    packet->data = bytes;
    packet->size = packetSize;
    const int sent = LibAv()->avcodec_send_packet(context.get(), packet.get());
    packet->data = nullptr;
    packet->size = 0;
    if (sent < 0)
        return 0;
    int32_t written = 0;
    while (LibAv()->avcodec_receive_frame(context.get(), frame.get()) == 0) {
        const int channels = frame->ch_layout.nb_channels;
        const int samples = frame->nb_samples;
        if (channels >= 1 && channels <= 2 && samples <= kFrameSamples) {
            if (frame->format == AV_SAMPLE_FMT_S16) {
                std::memcpy(to + written, frame->data[0], size_t(samples * channels * 2));
            } else if (frame->format == AV_SAMPLE_FMT_S16P) {
                for (int i = 0; i < samples; ++i)
                    for (int c = 0; c < channels; ++c)
                        std::memcpy(to + written + (i * channels + c) * 2, frame->extended_data[c] + i * 2, 2);
            }
            written += samples * channels * 2;
        }
        LibAv()->av_frame_unref(frame.get());
    }
    return written;
}

const char* DecoderVersion()
{
    return "317879";
}

int32_t CreateDecoder(DecoderHandle** handle)
{
    if (handle == nullptr)
        return kNullArgument;
    *handle = new (std::nothrow) DecoderHandle;
    if (*handle == nullptr)
        return kNoMemory;
    if ((*handle)->Open() != kSublibOk) {
        delete *handle;
        *handle = nullptr;
        return kNoMemory;
    }
    return kSublibOk;
}

int32_t ResetDecoder(DecoderHandle* handle, const AUDIO_CODEC_Config*)
{
    if (handle == nullptr)
        return kNullArgument;
    handle->Restart();
    return kSublibOk;
}

namespace {

void SetFormat(const DecoderHandle& h, AudioOutBuf& out)
{
    out.frequency = int32_t(h.header.SampleRate());
    out.channels = int32_t(h.header.Channels());
    out.depth = 16;
    out.offset = out.channels * 2;
}

} // namespace

int32_t Decode(DecoderHandle* handle, const uint8_t* data, int32_t length, AudioOutBuf* record)
{
    if (length < 1)
        return kDecoderBadLength;
    if (handle == nullptr || data == nullptr || record == nullptr || record->data == nullptr)
        return kNullArgument;
    DecoderHandle& h = *handle;
    // Within the room of the last size query, like the size-checked decode: the rest is handed back.
    int32_t used = 0;
    while (h.room - record->datalen >= kFramePcmBytes && h.TakeFrame(data, length, used)) {
        record->datalen += h.DecodeFrame(record->data + record->datalen);
        SetFormat(h, *record);
    }
    record->leftlen = length - used;
    return kSublibOk;
}

int32_t DestroyDecoder(DecoderHandle* handle)
{
    if (handle == nullptr)
        return kNullArgument;
    delete handle;
    return kSublibOk;
}

int32_t OutputSize(DecoderHandle** handle, int32_t length, int32_t* size)
{
    if (handle == nullptr || *handle == nullptr || size == nullptr)
        return kNullArgument;
    if (length == 0)
        return kZeroLength;
    // A call describes at most a hundred frames and hands back what does not fit: the room stops there.
    const int64_t bytes = (int64_t(std::max(length, 0)) / 200 * 9 + 54) * 256;
    (*handle)->room = int32_t(std::min<int64_t>(bytes, int64_t(kMaxFramesPerCall) * kFramePcmBytes));
    *size = (*handle)->room;
    return kSublibOk;
}

int32_t CheckedDecode(DecoderHandle* handle, const uint8_t* data, int32_t length, AudioOutBuf* out)
{
    if (length < 1)
        return kDecoderBadLength;
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kNullArgument;
    DecoderHandle& h = *handle;
    out->leftlen = length;
    out->samplenum = 0;
    out->framenum = 0;
    out->datalen = 0;
    int32_t used = 0;
    while (h.room - out->datalen >= kFramePcmBytes && h.TakeFrame(data, length, used)) {
        const int32_t bytes = h.DecodeFrame(out->data + out->datalen);
        out->datalen += bytes;
        out->samplenum += bytes / 2;
        if (bytes > 0) {
            if (out->framenum < kMaxFramesPerCall)
                out->framelen[out->framenum] = uint32_t(bytes);
            ++out->framenum;
        }
        SetFormat(h, *out);
    }
    out->leftlen = length - used;
    return kSublibOk;
}

} // namespace Korvel::AudioCodec::Mp2
