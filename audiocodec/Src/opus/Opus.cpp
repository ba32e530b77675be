#include "Opus.h"

#include "common/Bytes.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The frame duration that libopus once named for a variable frame size; its current headers no longer define it.
#ifndef OPUS_FRAMESIZE_VARIABLE
#define OPUS_FRAMESIZE_VARIABLE 5010
#endif

namespace Korvel::AudioCodec::Opus {

namespace {

constexpr std::array<int32_t, 5> kRates = {8000, 12000, 16000, 24000, 48000};
constexpr std::array<int32_t, 6> kFrameSizes = {25, 50, 100, 200, 400, 600};
constexpr std::array<int32_t, 3> kApplications = {OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO,
                                                  OPUS_APPLICATION_RESTRICTED_LOWDELAY};
constexpr std::array<int32_t, 6> kBandwidths = {OPUS_BANDWIDTH_NARROWBAND, OPUS_BANDWIDTH_MEDIUMBAND,
                                                OPUS_BANDWIDTH_WIDEBAND,   OPUS_BANDWIDTH_SUPERWIDEBAND,
                                                OPUS_BANDWIDTH_FULLBAND,   OPUS_AUTO};
/// Samples per channel of the longest packet, 120 ms, at the highest rate.
constexpr int32_t kMaxPacketSamples = 5760;

template <size_t N>
bool Contains(const std::array<int32_t, N>& list, int32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

struct EncoderDeleter {
    void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
struct DecoderDeleter {
    void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};

} // namespace

struct EncoderHandle {
    EncoderParams params;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
    std::vector<int16_t> frame;
    int32_t frameBytes = 0;
    int32_t samplesPerFrame = 0; ///< Per channel.
    int32_t fill = 0;            ///< Bytes waiting in `frame`.
};

/// Where the packets come from: whole calls, a list of lengths, or headers in the stream.
struct DecoderHandle {
    int32_t frequency = 0;
    int32_t channels = 0;
    bool withHeader = false;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
    uint8_t packet[kMaxPacket] = {};
    uint8_t header[kHeaderBytes] = {};
    int32_t fill = 0;          ///< Bytes of the header or packet being collected.
    int32_t packetLength = -1; ///< Of the packet being collected; -1 while a header is being read.
    uint32_t finalRange = 0;
    int32_t room = 0; ///< Output bytes that a call may write, from the last size query.
    std::array<int16_t, kMaxPacketSamples* 2> pcm = {};

    /// Decodes one whole packet into `to`, which has room for the longest; returns the bytes written.
    int32_t DecodePacket(const uint8_t* data, int32_t length, uint8_t* to);
};

int32_t DecoderHandle::DecodePacket(const uint8_t* data, int32_t length, uint8_t* to)
{
    // A zero-length packet would ask libopus to conceal a loss; here it is simply skipped.
    if (length < 1)
        return 0;
    const int samples = opus_decode(decoder.get(), data, length, pcm.data(), kMaxPacketSamples, 0);
    opus_decoder_ctl(decoder.get(), OPUS_GET_FINAL_RANGE(&finalRange));
    if (samples <= 0)
        return 0; // A packet that yields nothing adds nothing.
    const int32_t bytes = samples * channels * 2;
    std::memcpy(to, pcm.data(), size_t(bytes));
    return bytes;
}

namespace {

/// Runs the packets of one call through the decoder while the output room holds the longest packet.
class DecodeRun {
public:
    DecodeRun(DecoderHandle& handle, uint8_t* to, int32_t written) : m_h(handle), m_to(to), m_written(written) {}

    bool HasRoom() const { return m_h.room - m_written >= kMaxPacketOutput; }

    void Emit(const uint8_t* packet, int32_t length)
    {
        const int32_t bytes = m_h.DecodePacket(packet, length, m_to + m_written);
        if (bytes > 0) {
            m_written += bytes;
            ++m_packets;
            m_samples.push_back(bytes / 2);
        }
    }

    /// Collects into the packet buffer; true when the packet is whole.
    bool Collect(const uint8_t* data, int32_t length, int32_t& used)
    {
        const int32_t take = std::min(m_h.packetLength - m_h.fill, length - used);
        std::memcpy(m_h.packet + m_h.fill, data + used, size_t(take));
        m_h.fill += take;
        used += take;
        return m_h.fill == m_h.packetLength;
    }

    /// The header state machine: a header whose length is not believable drops its first byte.
    int32_t FeedWithHeader(const uint8_t* data, int32_t length)
    {
        int32_t used = 0;
        while (used < length && HasRoom()) {
            if (m_h.packetLength < 0) {
                const int32_t take = std::min(int32_t(kHeaderBytes) - m_h.fill, length - used);
                std::memcpy(m_h.header + m_h.fill, data + used, size_t(take));
                m_h.fill += take;
                used += take;
                if (m_h.fill < int32_t(kHeaderBytes))
                    break;
                const uint32_t packetLength = LoadU32BE(m_h.header);
                if (packetLength > kMaxHeaderedPacket) {
                    std::memmove(m_h.header, m_h.header + 1, kHeaderBytes - 1);
                    m_h.fill = kHeaderBytes - 1;
                    continue;
                }
                m_h.packetLength = int32_t(packetLength);
                m_h.finalRange = LoadU32BE(m_h.header + 4); // Kept, not compared.
                m_h.fill = 0;
            }
            if (Collect(data, length, used)) {
                Emit(m_h.packet, m_h.packetLength);
                m_h.packetLength = -1;
                m_h.fill = 0;
            }
        }
        return used;
    }

    /// Packets of listed lengths, the list starting again while input remains.
    int32_t FeedListed(const uint8_t* data, int32_t length, const uint32_t* lengths, int32_t count)
    {
        int32_t used = 0;
        for (int32_t next = 0; used < length && HasRoom();) {
            if (m_h.packetLength < 0) {
                if (count < 1)
                    break;
                const uint32_t listed = lengths[next++ % count];
                // An empty packet takes no input: a list of them would go round for ever.
                if (listed == 0 || listed > kMaxPacket)
                    return -1;
                m_h.packetLength = int32_t(listed);
                m_h.fill = 0;
            }
            if (Collect(data, length, used)) {
                Emit(m_h.packet, m_h.packetLength);
                m_h.packetLength = -1;
                m_h.fill = 0;
            }
        }
        return used;
    }

    int32_t Written() const { return m_written; }
    int32_t Packets() const { return m_packets; }
    const std::vector<int32_t>& Samples() const { return m_samples; }

private:
    DecoderHandle& m_h;
    uint8_t* m_to;
    int32_t m_written;
    int32_t m_packets = 0;
    std::vector<int32_t> m_samples;
};

} // namespace

const char* Version()
{
    return "317884";
}

int32_t CreateEncoder(EncoderHandle** handle)
{
    return CreateSublibState(handle);
}

int32_t ConfigureEncoder(EncoderHandle** handle, const EncoderParams* params)
{
    if (handle == nullptr || *handle == nullptr || params == nullptr)
        return kSublibNullArgument;
    EncoderHandle& h = **handle;
    // A reconfiguration starts from nothing.
    h = EncoderHandle{};
    const EncoderParams& p = *params;
    if (!Contains(kRates, p.frequency))
        return kBadFrequency;
    if (p.channels != 1 && p.channels != 2)
        return kBadChannels;
    if (p.mode < 0 || p.mode > 2)
        return kBadMode;
    if (p.packetHead != 0 && p.packetHead != 1)
        return kBadPacketHead;
    if (!Contains(kFrameSizes, p.frameSize))
        return kBadFrameSize;
    if (p.bandwidth < 0 || p.bandwidth > 5)
        return kBadBandwidth;
    if (p.complexity < 0 || p.complexity > 10)
        return kBadComplexity;
    if (p.packetLossPerc < 0 || p.packetLossPerc > 100)
        return kBadPacketLoss;
    h.params = p;
    h.samplesPerFrame = p.frameSize * p.frequency / 10000;
    h.frameBytes = h.samplesPerFrame * p.channels * 2;
    try {
        h.frame.assign(size_t(h.samplesPerFrame * p.channels), 0);
    } catch (const std::bad_alloc&) {
        return kSublibNoMemory;
    }
    int error = OPUS_OK;
    h.encoder.reset(opus_encoder_create(p.frequency, p.channels, kApplications[size_t(p.mode)], &error));
    if (error != OPUS_OK || h.encoder == nullptr)
        return kLibraryRefused;
    // The results are not checked: libopus refuses some of these values (force-channels 0, the variable frame
    // duration) and then keeps its defaults.
    OpusEncoder* e = h.encoder.get();
    opus_encoder_ctl(e, OPUS_SET_BITRATE(p.bitrate * p.channels));
    opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(kBandwidths[size_t(p.bandwidth)]));
    opus_encoder_ctl(e, OPUS_SET_VBR(p.bitrateMode == 0 ? 1 : 0));
    opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(0));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(p.complexity));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(p.inbandfec));
    opus_encoder_ctl(e, OPUS_SET_FORCE_CHANNELS(0));
    opus_encoder_ctl(e, OPUS_SET_DTX(p.dtx));
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(p.packetLossPerc));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_ctl(e, OPUS_SET_LSB_DEPTH(16));
    opus_encoder_ctl(
        e, OPUS_SET_EXPERT_FRAME_DURATION(p.variableDuration != 0 ? OPUS_FRAMESIZE_VARIABLE : OPUS_FRAMESIZE_ARG));
    return kSublibOk;
}

int32_t Encode(EncoderHandle** handle, AudioInBuf* in, uint8_t* out, int32_t* produced)
{
    if (handle == nullptr || *handle == nullptr || in == nullptr || out == nullptr || produced == nullptr ||
        in->data == nullptr)
        return kSublibNullArgument;
    EncoderHandle& h = **handle;
    if (in->datalen < 0)
        return kSublibBadLength;
    if (in->frequency != h.params.frequency)
        return kBadFrequency;
    if (in->channels != h.params.channels)
        return kBadChannels;
    if (in->offset < 2)
        return -7;
    if (h.encoder == nullptr || h.fill < 0 || h.fill >= h.frameBytes)
        return kBadState;
    *produced = 0;
    uint8_t* const frame = reinterpret_cast<uint8_t*>(h.frame.data());
    const size_t header = h.params.packetHead != 0 ? kHeaderBytes : 0;
    for (int32_t used = 0; used < in->datalen;) {
        const int32_t take = std::min(h.frameBytes - h.fill, in->datalen - used);
        std::memcpy(frame + h.fill, in->data + used, size_t(take));
        h.fill += take;
        used += take;
        if (h.fill < h.frameBytes)
            break;
        h.fill = 0;
        uint8_t* to = out + *produced;
        const opus_int32 length =
            opus_encode(h.encoder.get(), h.frame.data(), h.samplesPerFrame, to + header, h.params.maxPayload);
        if (length < 0)
            return kEncodeFailed;
        if (header != 0) {
            opus_uint32 range = 0;
            opus_encoder_ctl(h.encoder.get(), OPUS_GET_FINAL_RANGE(&range));
            StoreU32BE(to, uint32_t(length));
            StoreU32BE(to + 4, range);
        }
        *produced += int32_t(header) + length;
    }
    return kSublibOk;
}

int32_t DestroyEncoder(EncoderHandle** handle)
{
    return DestroySublibState(handle);
}

int32_t CreateDecoder(DecoderHandle** handle)
{
    return CreateSublibState(handle);
}

int32_t ResetDecoder(DecoderHandle** handle, const DecoderParams* params)
{
    if (handle == nullptr || *handle == nullptr || params == nullptr)
        return kSublibNullArgument;
    DecoderHandle& h = **handle;
    const int32_t room = h.room;
    h = DecoderHandle{};
    h.room = room;
    if (!Contains(kRates, params->frequency))
        return kBadFrequency;
    if (params->channels != 1 && params->channels != 2)
        return kBadChannels;
    if (params->packetHead != 0 && params->packetHead != 1)
        return kBadPacketHead;
    h.frequency = params->frequency;
    h.channels = params->channels;
    h.withHeader = params->packetHead == 1;
    int error = OPUS_OK;
    h.decoder.reset(opus_decoder_create(h.frequency, h.channels, &error));
    return error == OPUS_OK && h.decoder != nullptr ? kSublibOk : kLibraryRefused;
}

int32_t Decode(DecoderHandle** handle, const uint8_t* data, int32_t length, AudioOutBuf* record)
{
    if (handle == nullptr || *handle == nullptr || data == nullptr || record == nullptr || record->data == nullptr)
        return kSublibNullArgument;
    if (length < 1)
        return kSublibBadLength;
    DecoderHandle& h = **handle;
    if (h.decoder == nullptr || h.fill < 0 || h.fill > int32_t(kMaxPacket))
        return kBadState;
    record->frequency = h.frequency;
    record->channels = h.channels;
    record->depth = 16;
    record->offset = h.channels * 2;
    record->datalen = 0;
    DecodeRun run(h, record->data, 0);
    int32_t used = 0;
    if (h.withHeader) {
        used = run.FeedWithHeader(data, length);
    } else {
        // The whole call is one packet.
        if (length > int32_t(kMaxPacket))
            return kSublibBadLength;
        if (run.HasRoom()) {
            run.Emit(data, length);
            used = length;
        }
    }
    record->datalen = run.Written();
    record->leftlen = length - used;
    return kSublibOk;
}

int32_t DestroyDecoder(DecoderHandle** handle)
{
    return DestroySublibState(handle);
}

int32_t OutputSize(DecoderHandle** handle, int32_t length, int32_t* size)
{
    if (handle == nullptr || *handle == nullptr || size == nullptr)
        return kSublibNullArgument;
    if (length < 1)
        return kSublibBadLength;
    // Room for the input's packets, and in reserve the longest one, so that a packet that starts always fits.
    // A call describes at most a hundred packets and hands back what does not fit: the room stops there.
    const int64_t bytes = (int64_t(length) / 200 + 6) * 2048 + kMaxPacketOutput;
    (*handle)->room = int32_t(std::min<int64_t>(bytes, int64_t(kMaxFramesPerCall) * kMaxPacketOutput));
    *size = (*handle)->room;
    return kSublibOk;
}

int32_t CheckedDecode(DecoderHandle** handle, const PacketInput* in, AudioOutBuf* out)
{
    if (handle == nullptr || *handle == nullptr || in == nullptr || in->data == nullptr || out == nullptr ||
        out->data == nullptr)
        return kSublibNullArgument;
    if (in->datalen < 1)
        return kSublibBadLength;
    DecoderHandle& h = **handle;
    if (h.decoder == nullptr || h.fill < 0 || h.fill > int32_t(kMaxPacket))
        return kBadState;
    out->datalen = 0;
    out->samplenum = 0;
    out->framenum = 0;
    out->leftlen = in->datalen;
    DecodeRun run(h, out->data, 0);
    const int32_t used = h.withHeader ? run.FeedWithHeader(in->data, in->datalen)
                                      : run.FeedListed(in->data, in->datalen, in->inpacketlen, in->framenum);
    if (used < 0)
        return kSublibBadLength;
    out->frequency = h.frequency;
    out->channels = h.channels;
    out->depth = 16;
    out->offset = h.channels * 2;
    out->datalen = run.Written();
    out->samplenum = run.Written() / 2;
    out->framenum = run.Packets();
    // Entries count samples; the list holds as many as it can, and the PCM is all there.
    const auto& samples = run.Samples();
    for (size_t i = 0; i < samples.size() && i < size_t(kMaxFramesPerCall); ++i)
        out->framelen[i] = uint32_t(samples[i]);
    out->leftlen = in->datalen - used;
    return kSublibOk;
}

} // namespace Korvel::AudioCodec::Opus
