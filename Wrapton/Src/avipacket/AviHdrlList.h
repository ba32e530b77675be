// The LIST "hdrl" of an AVI file: the main header, a stream list for video and one for audio, the OpenDML header
// once the file has more than one RIFF, and a closing "JUNK" chunk that keeps the list at exactly 4104 bytes, so
// that the final list written at the tail fits the place of the first one.
#pragma once

#include "AviIndex.h"

#include "../tool/WriterTools.h"

#include "common/FrameCodes.h"

#include <array>
#include <optional>

namespace Korvel::Wrapton::Avi {

constexpr uint32_t kHeaderListSize = 4104;
constexpr uint64_t kHeaderListOffset = 12;

/// What declares a stream: the header record's block, or the first suitable frame.
struct AviStreamInfo {
    uint32_t present = 0;
    uint32_t encodeType = 0;
    uint32_t widthOrChannels = 0;
    uint32_t heightOrBits = 0;
    uint32_t rate = 0; ///< Frame rate or sample rate.
};

class CAviHdrlList {
public:
    CAviHdrlList();

    bool InitVideoStreamList(const AviStreamInfo& video);
    /// False when WAVE has no format tag for the encode type. AAC always gets room for its two configuration bytes.
    bool InitAudioStreamList(const AviStreamInfo& audio);
    /// The AudioSpecificConfig of an AAC stream, once known.
    void SetAudioConfig(const std::array<uint8_t, 2>& config);
    bool AudioConfigPending() const { return m_audioConfigPending; }

    bool HasVideo() const { return m_hasVideo; }
    bool HasAudio() const { return m_hasAudio; }
    uint32_t AudioEncodeType() const { return m_audio.encodeType; }

    /// Called for every video frame, written or not.
    void SetFrameRate(uint32_t rate);
    void CountVideo(uint32_t payloadSize);
    void CountAudio(uint32_t payloadSize);

    /// False when the stream's place is full.
    bool AddSuperIndexEntry(uint32_t stream, uint64_t offset, uint32_t size, uint32_t duration);

    /// The whole list, kHeaderListSize bytes.
    ByteView Serialise();

private:
    uint32_t AudioListSize() const { return 1134 + AudioConfigLength(); }
    uint32_t AudioConfigLength() const { return m_audio.encodeType == kEncodeAac ? 2 : 0; }
    void WriteMainHeader();
    void WriteVideoStreamList();
    void WriteAudioStreamList();
    void WriteStreamHeader(bool video);
    void WriteBitmapInfo();
    void WriteWaveformat();
    void WriteOdml();
    /// The closing "JUNK" chunk with `junk` bytes of body.
    void WriteJunk(uint32_t junk);

    ByteWriter m_out;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    bool m_openDml = false;
    bool m_audioConfigPending = false;
    AviStreamInfo m_video;
    AviStreamInfo m_audio;
    uint16_t m_waveTag = 0;
    uint32_t m_videoSampleSize = 2;
    uint32_t m_audioSampleSize = 2;
    std::array<int16_t, 4> m_audioFrame = {}; ///< The video frame rectangle when audio was declared.
    std::array<uint8_t, 2> m_audioConfig = {};
    uint32_t m_frameRate = 0;
    uint32_t m_microSecPerFrame = 0;
    StableFrameRate m_stableRate = {};
    uint32_t m_videoFrames = 0;
    uint64_t m_videoBytes = 0;
    uint32_t m_largestVideo = 0;
    uint32_t m_audioFrames = 0;
    uint64_t m_audioBytes = 0;
    uint32_t m_largestAudio = 0;
    uint32_t m_odmlTotalFrames = 0;
    CAviSuperIndex m_videoIndex;
    CAviSuperIndex m_audioIndex;
};

} // namespace Korvel::Wrapton::Avi
