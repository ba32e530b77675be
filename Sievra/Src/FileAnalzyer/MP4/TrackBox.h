// One track of a movie: its headers, its sample tables, and the samples they describe, handed out in decode order
// with their file offset, size, time, date-time, key-frame flag and frame rate. A record of each sample handed out
// is kept, so that a sample can be described again by its number.
#pragma once

#include "FileAnalzyer/IndexList.h"
#include "SampleTables.h"
#include "Tools/CalculateTime.h"

#include <memory>

namespace Korvel::Sievra {

enum Mp4TrackType : int32_t { kTrackVideo = 0, kTrackAudio = 1, kTrackHint = 2, kTrackOther = -1 };

/// The date-time a whole number of seconds after a base, remembered for the last pair asked: the samples of a
/// second share it, so the calendar is worked out once a second instead of for every sample.
class DateAfterSeconds {
public:
    QZ_TIME At(const QZ_TIME& base, uint32_t seconds);

private:
    bool m_known = false;
    QZ_TIME m_base{};
    uint32_t m_seconds = 0;
    QZ_TIME m_date{};
};

class CTrackBox {
public:
    uint32_t Parse(const uint8_t* data, uint32_t length);
    uint32_t ParseTkhd(const uint8_t* data, uint32_t length);
    /// The edit list: where the track's presentation starts in its media, and how long the movie waits for it.
    uint32_t ParseEdts(const uint8_t* data, uint32_t length);
    uint32_t ParseMdia(const uint8_t* data, uint32_t length);
    uint32_t ParseMdhd(const uint8_t* data, uint32_t length);
    uint32_t ParseHdlr(const uint8_t* data, uint32_t length);
    uint32_t ParseMinf(const uint8_t* data, uint32_t length);
    uint32_t ParseStbl(const uint8_t* data, uint32_t length);
    uint32_t ParseStblChildren(const uint8_t* data, uint32_t length);
    int32_t PrepareSamples();

    /// The next sample: 0; 6 when a table is missing or the track is neither video nor audio; 17 at the end.
    int32_t GetCurFrame(FrameInfo* frame, IndexInfo* index);
    /// Sample `number` again, as GetCurFrame described it.
    int32_t GetFrameByIndex(int32_t number, FileIndexInfo* out);

    void SetDateTime(const QZ_TIME& time) { m_movieTime = time; }
    /// The movie's time scale, in which the edit list counts the time it waits before the track; set before Parse.
    void SetMovieTimeScale(uint32_t scale) { m_movieTimeScale = scale; }
    /// The presentation time in ms of the track's earliest sample, its edit list applied: negative for samples that
    /// the edit list starts after, such as a sound's priming.
    int64_t GetEarliestTime() const;
    /// What every time of the movie is raised by, so that no track's earliest sample falls before 0.
    void SetMovieShift(int64_t ms) { m_movieShift = ms; }
    /// The length of the file whose samples the tables describe, which no sample count may outgrow.
    void SetFileLength(uint64_t length) { m_fileLength = length; }
    int32_t GetTrackType() const { return m_trackType; }
    uint32_t GetSampleCount() const { return uint32_t(m_sampleCount); }
    /// The decode time of the next sample in ms.
    uint64_t GetCurTime() const { return m_timeScale ? m_decodeTime * 1000 / m_timeScale : 0; }
    /// The decode time of the next sample in ms on the movie's time line, as its presentation times are.
    int64_t GetCurMovieTime() const { return MovieTime(int64_t(m_decodeTime)); }
    const uint8_t* GetCodecData() const { return m_stsd ? m_stsd->GetCodecData() : nullptr; }
    uint32_t GetCodecLength() const { return m_stsd ? m_stsd->GetCodecLength() : 0; }
    uint32_t GetLargestFrame() const;
    uint32_t GetKeyFrameCount() const { return m_stss ? m_stss->GetEntryCount() : 0; }
    uint32_t GetEncodeType() const { return m_encodeType; }
    double GetRotation() const { return m_rotation; }

private:
    struct TrackSampleRecord {
        uint32_t subType;
        uint32_t frameRate;
        uint64_t offset;
        uint32_t size;
        uint32_t timestamp;
        QZ_TIME time;
        uint16_t rateNumerator;
        uint16_t rateDenominator;
    };

    void DescribeTrack(FrameInfo* frame) const;
    void SetVideoRate(FrameInfo* frame);
    /// Frame rate of samples lasting `duration` ticks in all over `count` samples.
    void TakeGroupRate(uint32_t count, int64_t duration);
    void EndSamples();
    /// A time in the track's time scale, in ms on the movie's time line.
    int64_t MovieTime(int64_t ticks) const;

    uint32_t m_nextSample = 0;
    uint64_t m_decodeTime = 0;
    uint32_t m_timeScale = 0;
    uint32_t m_creationTime = 0;
    uint32_t m_duration = 0;
    int32_t m_trackType = kTrackOther;
    uint64_t m_chunkOffset = 0;
    uint32_t m_sampleInChunk = 0;
    uint32_t m_chunkSamples = 0;
    int32_t m_sampleCount = 0;
    int64_t m_nextSync = 0;
    std::unique_ptr<TrackSampleRecord[]> m_records;
    std::unique_ptr<CStsdBox> m_stsd;
    std::unique_ptr<CStcoBox> m_stco;
    std::unique_ptr<CSttsBox> m_stts;
    std::unique_ptr<CStssBox> m_stss;
    std::unique_ptr<CStszBox> m_stsz;
    std::unique_ptr<CStscBox> m_stsc;
    std::unique_ptr<CCttsBox> m_ctts;
    bool m_ended = false;
    uint32_t m_encodeType = 0;
    uint32_t m_frameRate = 0;
    double m_rotation = 0;
    uint32_t m_movieTimeScale = 0;
    int64_t m_editStart = 0;           ///< Media time (track time scale) that the movie shows first.
    int64_t m_editDelay = 0;           ///< Movie time (ms) spent before the track starts.
    int64_t m_movieShift = 0;          ///< ms added to every time, the same for all tracks.
    int64_t m_latestShown = INT64_MIN; ///< The latest presentation time handed out, in the track's time scale.
    QZ_TIME m_movieTime{};
    uint64_t m_fileLength = UINT64_MAX;
    uint32_t m_trakSize = 0;
    QZ_TIME m_mediaTime{};
    DateAfterSeconds m_sampleDate;
    uint32_t m_rateNumerator = 0;
    uint32_t m_rateDenominator = 0;
    CCalculateTime m_timing;
};

/// The rotation code of a frame: 1 for 90 degrees, 2 for 180, 3 for 270, 0 otherwise.
uint8_t RotationCode(double degrees);

/// A 16.16 fixed-point value, signed as the entries of a track's display matrix are.
double FixedToDouble(uint32_t value);

} // namespace Korvel::Sievra
