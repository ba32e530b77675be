// The RTP writer: each frame becomes a run of RTP packets, each behind optional custom data and a 2-byte length so
// that the output can travel over a byte stream. One stream state for video, one for audio.
#pragma once

#include "Package.h"
#include "RtpChunkWriter.h"
#include "RtpParameters.h"

#include <vector>

namespace Korvel::Wrapton {

class CRtpPacket : public CPackage, public IRtpParameters {
public:
    CRtpPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CRtpPacket() override;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t) override { return header ? WT_OK : WT_BAD_ARGUMENT; }
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* first, uint32_t) override { return first ? WT_OK : WT_BAD_ARGUMENT; }
    /// The body of the RTP header extension; null clears it.
    uint32_t SetExtInfo(const void* data, uint32_t length) override;
    uint32_t GetExtInfo(const void** data, uint32_t* length) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    bool ApplyRtpParam(const WTRtpParam& param) override;
    void FillRtpParam(WTRtpParam& param) override;

    void SetMaxRtpPacketLength(uint32_t length) { m_maxPacketLength = length; }
    uint32_t GetMaxRtpPacketLength() const { return m_maxPacketLength ? m_maxPacketLength : 1000; }
    void SetSequenceNumber(uint16_t sequence) { m_video.sequence = sequence; }
    void SetAudioSequenceNumber(uint16_t sequence) { m_audio.sequence = sequence; }
    void SetTimestamp(uint32_t timestamp) { m_startVideoTimestamp = timestamp; }
    void SetAudioTimestamp(uint32_t timestamp) { m_startAudioTimestamp = timestamp; }
    void SetSsrc(uint32_t ssrc) { m_video.ssrc = ssrc; }
    void SetAudioSsrc(uint32_t ssrc) { m_audio.ssrc = ssrc; }
    void SetAudioSample(uint32_t rate);
    void SetPayloadType(uint32_t type) { m_video.payloadType = type; }
    void SetAudioPayloadType(uint32_t type) { m_audio.payloadType = type; }
    void SetOutputAllFlag(uint32_t flag) { m_outputAll = flag; }
    /// 0..127 bytes put in front of every video chunk, copied; false for null data or a negative length.
    bool SetCustomData(const uint8_t* data, int8_t length);
    /// 0..4 bytes put in front of every audio chunk, copied.
    bool SetAudioCustomData(const uint8_t* data, int8_t length);

    /// Fills both only when `*data` is not null on entry.
    void GetCustomData(const uint8_t** data, int32_t* length) const;
    void GetAudioCustomData(const uint8_t** data, int32_t* length) const;

    static constexpr uint32_t kOutputBufferSize = 0x300000;

private:
    /// Packs the frame into [out, out + capacity); the result code and the bytes written.
    uint32_t PackFrame(const WTFrameInfo* frame, uint8_t* out, size_t capacity, size_t& written);
    void TimeVideoFrame(const WTFrameInfo* frame);
    uint32_t PacketVideo(const WTFrameInfo& frame, RtpChunkWriter& writer, RtpChunkLayout& layout);
    uint32_t PacketAudio(const WTFrameInfo& frame, RtpChunkWriter& writer, const RtpChunkLayout& layout);
    void Output(const uint8_t* data, const RtpChunkWriter& writer);
    RtpChunkLayout Layout(bool video, bool lengthField) const;

    uint8_t* m_outputBuffer = nullptr;
    RtpStream m_video, m_audio;
    uint32_t m_videoFrameRate = 0;
    uint32_t m_audioSampleRate = 0;
    uint32_t m_audioGranularity = 0;
    uint32_t m_startVideoTimestamp = 0, m_startAudioTimestamp = 0;
    uint32_t m_videoFrames = 0, m_audioFrames = 0;
    double m_previousAudioDuration = 0, m_audioFraction = 0, m_videoFraction = 0;
    uint32_t m_lastVideoTime = 0, m_lastAudioTime = 0;
    uint32_t m_outputAll = 0;
    std::vector<uint8_t> m_extension, m_custom, m_audioCustom;
    uint32_t m_maxPacketLength = 0;
};

} // namespace Korvel::Wrapton
