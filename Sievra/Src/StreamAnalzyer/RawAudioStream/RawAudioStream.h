// Audio-only input cut into frames, the payload as it stands: ADTS-framed AAC, headerless PCM or G.711 whose
// parameters the caller sets, and RIFF/WAVE files.
#pragma once

#include "StreamAnalyzer.h"

#include <vector>

namespace Korvel::Sievra {

/// Headerless audio is never detected: the caller names its type and sets these four parameters.
constexpr uint32_t kStreamRawAudio = 32;
inline constexpr const char* kRawAudioEncodeType = "rawaudio_encodetype";
inline constexpr const char* kRawAudioChannels = "rawaudio_channel";
inline constexpr const char* kRawAudioSampleRate = "rawaudio_sample_rate";
inline constexpr const char* kRawAudioBitsPerSample = "rawaudio_bitspersample";

/// The bytes a sample of WAV format `tag` takes when it is deeper than 16 bits and is cut to 16 on its way out; 0
/// for samples that go out as they are.
uint32_t DeepSampleBytes(uint16_t tag, uint16_t bitsPerSample);
/// Cuts the little-endian samples of `sampleBytes` bytes in `length` bytes to 16 bits into `out`; its length.
uint32_t CutTo16Bits(const uint8_t* samples, uint32_t length, uint32_t sampleBytes, std::vector<uint8_t>* out);

class CAACStream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_AAC; }
    /// Delivers the last whole frame, however short.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return (code >> 20) == 0xFFF; }
    /// Builds the frame whose header starts at `position`; false when its bytes have not all arrived.
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return true; }

private:
    uint32_t m_nextSeq = 1;
    uint32_t m_lastTimestamp = 0;
    /// The part of a millisecond that the timestamps have not yet counted, times the sample rate.
    uint64_t m_timeFraction = 0;
};

class CRawAudioStream : public IStreamAnalzyer {
public:
    /// 6 for a null argument or while the parameters are missing; the input is then dropped.
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return kStreamRawAudio; }
    bool SetParam(const char* name, int32_t value) override;

private:
    uint32_t m_encodeType = 0;
    uint16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint16_t m_bitsPerSample = 0;
    uint32_t m_frameLength = 0; ///< 40 ms, fixed at the first parse with parameters.
    uint32_t m_frameCount = 0;
};

class CWavStream : public IStreamAnalzyer {
public:
    /// 0, or 7 while the data chunk's header is not all there.
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_WAV; }
    /// Delivers the whole sample blocks left when the input ends before the data size.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    void SetCallbackParam(uint64_t value) override { m_callbackValue = value; }
    /// The bytes of a stored sample where frames carry its 16-bit cut; 0 where they carry samples as stored.
    uint32_t DeepSampleBytes() const { return Sievra::DeepSampleBytes(m_formatTag, m_bitsPerSample); }

private:
    /// Walks the chunks up to the data chunk, whose first sample byte it sets. False while more input is needed.
    bool ReadHeader(CLogicData* buffer, uint32_t* status, uint32_t* dataStart);
    /// Delivers frames from `from`; with `last`, also a short one of whole blocks.
    uint32_t DeliverFrames(CLogicData* buffer, IFrameCallBack* sink, bool last, uint32_t from);

    uint16_t m_formatTag = 0;
    uint16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint16_t m_blockAlign = 0;
    uint16_t m_bitsPerSample = 0;
    bool m_formatFound = false;
    bool m_dataFound = false;
    uint32_t m_frameSize = 4096;
    uint32_t m_dataSize = UINT32_MAX;
    uint32_t m_delivered = 0;
    uint32_t m_frameCount = 0;
    uint64_t m_callbackValue = 0;
    std::vector<std::vector<uint8_t>> m_cuts; ///< The samples of this pass's frames, cut to 16 bits.
    /// Where the walk of the chunks before the data waits, as a stream offset.
    struct {
        uint32_t clearCount = 0;
        uint64_t next = 0;
    } m_walk;
};

} // namespace Korvel::Sievra
