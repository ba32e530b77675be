// The movie box ('moov') of an MP4 or QuickTime file: one video track, up to twenty sound tracks, their sample
// descriptions and sample tables.
#pragma once

#include "BoxMode.h"
#include "SampleTable.h"

#include "common/ByteWriter.h"
#include "common/FrameCodes.h"

#include <memory>
#include <vector>

namespace Korvel::Wrapton::Mp4 {

/// The three numbers of H.264 count as one codec.
constexpr uint32_t VideoCodecOf(uint32_t encodeType)
{
    return IsH264(encodeType) ? uint32_t(kEncodeH264) : encodeType;
}

constexpr uint32_t kMaxAudioTracks = 20;
constexpr uint32_t kMovieTimeScale = 1000;
/// Seconds from 1904, where these files count time from, to 1970.
constexpr uint32_t kMp4EpochOffset = 2082844800;

struct Mp4VideoHeader {
    uint32_t codec = 0; ///< VideoCodecOf the encode type.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t aspectWidth = 0; ///< The sample aspect ratio; 0 when none is known.
    uint32_t aspectHeight = 0;
    Bytes configuration; ///< 'avcC' or 'hvcC' body, or the MPEG-4 decoder configuration.
};

struct Mp4AudioHeader {
    uint32_t encodeType = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t primingSamples = 0; ///< Of the encoder, before the first sound: the track's edit skips them.
};

struct Track {
    bool video = false;
    uint32_t id = 0;
    uint32_t timeScale = 0;
    Mp4VideoHeader videoFormat;
    Mp4AudioHeader audioFormat;
    SampleTable samples;
};

class Movie {
public:
    explicit Movie(BoxMode mode, uint32_t creationTime) : m_mode(mode), m_creationTime(creationTime) {}

    Track& StartVideo(const Mp4VideoHeader& format, uint32_t frameRate);
    Track& StartAudio(uint32_t index, const Mp4AudioHeader& format);
    /// False when more than kMaxAudioTracks are asked for; 0 counts as 1.
    bool SetAudioTrackCount(uint32_t count);
    uint32_t AudioTrackCount() const { return uint32_t(m_audio.size()); }
    Track* Video() { return m_video.get(); }
    /// Null for an index without a track, or a track not started yet.
    Track* SelectAudioTrack(uint32_t index) { return index < m_audio.size() ? m_audio[index].get() : nullptr; }
    /// Whether the sound track at `index` has been started.
    bool IsAudioTrackReady(uint32_t index) { return SelectAudioTrack(index) != nullptr; }

    /// Seconds since 1970.
    void SetCreationTime(uint32_t seconds) { m_creationTime = seconds + kMp4EpochOffset; }
    void SetRotation(uint32_t degrees) { m_rotation = degrees; }

    void Write(ByteWriter& out) const;
    /// At least the number of bytes that Write writes, and not much more.
    size_t WriteSizeBound() const;

private:
    /// Where a track begins in the movie: after `empty` milliseconds, from media time `mediaStart` (in its own time
    /// scale) on, for `segment` milliseconds.
    struct Edit {
        uint64_t empty = 0;
        uint64_t mediaStart = 0;
        uint64_t segment = 0;
        uint64_t Duration() const { return empty + segment; }
        bool Needed() const { return empty != 0 || mediaStart != 0; }
    };
    Edit EditOf(const Track& track) const;
    void WriteEdits(ByteWriter& out, const Edit& edit) const;
    void WriteHeader(ByteWriter& out) const;
    void WriteTrack(ByteWriter& out, const Track& track) const;
    void WriteTrackHeader(ByteWriter& out, const Track& track) const;
    void WriteMedia(ByteWriter& out, const Track& track) const;

    BoxMode m_mode;
    uint32_t m_creationTime; ///< Seconds since 1904.
    uint32_t m_rotation = 0;
    std::unique_ptr<Track> m_video;
    std::vector<std::unique_ptr<Track>> m_audio; ///< By track index; null until a track's first frame.
};

/// Milliseconds of `duration` in `timeScale`.
constexpr uint64_t ToMilliseconds(uint64_t duration, uint32_t timeScale)
{
    return timeScale == 0 ? 0 : duration * kMovieTimeScale / timeScale;
}

} // namespace Korvel::Wrapton::Mp4
