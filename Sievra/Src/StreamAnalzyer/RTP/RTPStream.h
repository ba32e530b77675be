// RTP packets of one video and one audio stream, one packet a call, depacketized into elementary-stream frames.
// RTP carries no description of its streams: the caller names the payload and encode types with the "rtp_" keys
// before the first packet.
#pragma once

#include "ESParse/ESParser.h"
#include "StreamAnalyzer.h"
#include "Tools/CalculateTime.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

/// The media of a packet.
enum RtpMedia : uint32_t { kRtpVideo = 1, kRtpAudio = 2 };

/// The state that video and audio share: the header of the last packet, sequence tracking and the frame being
/// assembled.
class CRTPMediaContainer {
public:
    virtual ~CRTPMediaContainer() = default;
    /// False when the packet's header is refused; the partial frame is then dropped.
    virtual bool InputPacket(const uint8_t* data, uint32_t size, uint32_t media) = 0;
    virtual bool BuildFrame(uint32_t sampleRate, uint32_t channels) = 0;
    virtual bool OnMarker() = 0;
    virtual void SetChannels(uint32_t channels) { (void)channels; }
    virtual uint32_t GetChannels() { return 0; }

    /// A frame larger than this never ended: it is dropped and assembly starts again.
    static constexpr uint32_t kMaxFrameSize = 16u << 20;

    bool frameReady = false;
    IFrameCallBack* sink = nullptr;
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
    uint32_t channelId = 0;
    bool discard = false;
    uint32_t delivered = 0;

protected:
    /// Reads the fixed header, contributing sources, extension and padding of this packet; false when refused.
    bool ParseHeader(const uint8_t* data, uint32_t size, uint32_t media);
    /// Makes a fresh buffer when the last frame was completed.
    void StartFrameIfNew();
    void DropFrame();
    void Append(const uint8_t* data, uint32_t length);
    void Append(ByteView bytes) { Append(bytes.data(), uint32_t(bytes.size())); }
    /// Appends the payload behind its `header` bytes; nothing when no byte follows them.
    void AppendBehind(ByteView payload, size_t header);
    void AppendStartCode();

    std::unique_ptr<CLinearBuffer> m_payload;
    bool m_newFrame = true;
    uint8_t m_header[12] = {};
    uint32_t m_extensionLength = 0;
    uint32_t m_paddingLength = 0;
    uint32_t m_headerLength = 0;
    uint32_t m_payloadLength = 0;
    uint32_t m_videoSequence = 0;
    uint32_t m_audioSequence = 0;
    uint32_t m_previousSequence = 0;
    bool m_lost = false;
    bool m_overflow = false;
    uint32_t m_frameCounter = 0;
    uint32_t m_videoTimestamp = 0;
    uint32_t m_audioTimestamp = 0;
    uint32_t m_lastTime = 0;
};

class CRTPVideoContainer : public CRTPMediaContainer {
public:
    explicit CRTPVideoContainer(uint32_t encodeType) : m_encodeType(encodeType) {}
    bool InputPacket(const uint8_t* data, uint32_t size, uint32_t media) override;
    bool BuildFrame(uint32_t, uint32_t) override { return true; }
    bool OnMarker() override;

    uint32_t deinterlace = 0;
    uint32_t frameRate = 0;

private:
    void AppendH264(ByteView payload);
    void AppendH265(ByteView payload);

    std::unique_ptr<CESParser> m_parser;
    bool m_sliceSeen = false;
    uint32_t m_encodeType;
    CCalculateTime m_rate;
    uint64_t m_ticks = 0; ///< 90 kHz ticks since the first frame; the time is derived, so no fraction is lost.
    uint32_t m_lastTimestamp = 0;
    uint32_t m_lastCounter = 0;
};

class CRTPAudioContainer : public CRTPMediaContainer {
public:
    explicit CRTPAudioContainer(uint32_t encodeType) : m_encodeType(encodeType) { frameReady = true; }
    bool InputPacket(const uint8_t* data, uint32_t size, uint32_t media) override;
    bool BuildFrame(uint32_t sampleRate, uint32_t channels) override;
    bool OnMarker() override { return true; }
    void SetChannels(uint32_t channels) override { m_channels = channels; }
    uint32_t GetChannels() override { return m_channels; }

private:
    /// Appends the AAC units of a packet, each behind its own ADTS header.
    void AppendAacUnits(ByteView payload);
    void AppendAdtsFrame(ByteView unit);
    /// Hands each unit of a packet of several to the sink as a frame of its own.
    void DeliverUnits(const FrameInfo& packet);
    /// Advances the clock by `units` of a clock running at `rate` Hz, carrying the remainder.
    void Advance(uint64_t units, uint32_t rate);

    uint32_t m_encodeType;
    uint32_t m_channels = 0;
    CCalculateTime m_duration;
    double m_lastDuration = 0;
    uint64_t m_clock = 0;
    uint64_t m_remainder = 0; ///< Of units × 1000, below the rate in use.
    uint32_t m_remainderRate = 0;
    uint32_t m_lastTimestamp = 0;
    uint64_t m_lastCounter = 0;
    bool m_clock90k = false;
    std::vector<uint32_t> m_units; ///< Lengths of the ADTS frames in the buffer; capacity kept across packets.
};

class CRTPStream : public CStreamParseBase, public IFrameCallBack {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_RTP; }
    bool GetParam(const char* name, int32_t* value) override;
    bool SetParam(const char* name, int32_t value) override;

    int32_t OnFrame(FrameInfo*, ExtKVAVIFrameInfo*, uint64_t) override { return 0; }

protected:
    bool IsSyncCode(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return true; }

private:
    std::unique_ptr<CRTPAudioContainer> m_audio;
    std::unique_ptr<CRTPVideoContainer> m_video;
    uint32_t m_videoPayloadType = 0;
    uint32_t m_videoEncodeType = 0;
    uint32_t m_audioPayloadType = 0;
    uint32_t m_audioEncodeType = 0;
    uint32_t m_audioSampleRate = 0;
    uint32_t m_audioChannels = 0;
};

} // namespace Korvel::Sievra
