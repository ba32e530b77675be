// The movie box of an MP4 or QuickTime file, held in memory: the movie header and up to three tracks (one video,
// two audio), whose samples it hands out as frames either in decode-time order (for reading a whole file) or in
// file order (for a file whose bytes arrive as a stream), and describes again by their number afterwards.
#pragma once

#include "FileAnalzyer/IndexList.h"
#include "TrackBox.h"

#include <atomic>
#include <memory>

namespace Korvel::Sievra {

class CMoovBox {
public:
    CMoovBox();
    ~CMoovBox();
    CMoovBox(const CMoovBox&) = delete;
    CMoovBox& operator=(const CMoovBox&) = delete;

    /// Reads the whole `moov` box at `data`: 0, or 6 when it is not one.
    int32_t Init(const uint8_t* data, uint32_t length);
    /// The length of the file that holds the samples, when it is known; set before `Init`.
    void SetFileLength(uint64_t length) { m_fileLength = length; }
    uint32_t ParseMvhd(const uint8_t* data, uint32_t length);
    uint32_t ParseTracks(const uint8_t* data, uint32_t length);

    /// The next frame in decode-time order (the earliest next sample of all tracks). 6 when no track has one left.
    int32_t GetNextFrameByTime(FileIndexInfo* out, void* unused = nullptr);
    /// The next frame in file order.
    int32_t GetNextFrame(FileIndexInfo* out, void* unused = nullptr);
    int32_t GetFileInfo(FileInfo* out);
    /// Kind 0 the video track's codec configuration, 1 the audio track's (that of the track of the audio frame
    /// handed out last).
    int32_t GetCodecInfo(uint32_t kind, const uint8_t** data, uint32_t* length);
    /// The configuration of audio track 0 or 1.
    int32_t GetAudioCodecInfo(uint32_t track, const uint8_t** data, uint32_t* length);
    /// Frame `index` of those handed out, described again.
    int32_t GetFrameByIndex(uint32_t index, FileIndexInfo* out);

    int32_t GetNextIndex(IndexInfo* entry) { return m_index.GetNextIndex(entry); }
    int32_t SeekByOffset(uint64_t offset, int32_t mode) { return m_index.SeekByOffset(offset, mode); }
    void SetCurIndex(uint32_t number) { m_index.SetCurIndex(number); }
    void EnableOffsetIndex(bool enable) { m_index.EnableOffsetIndex(enable); }
    void SetParseFinished(bool finished) { m_index.SetParseFinished(finished); }

    uint32_t TotalSamples() const { return m_totalSamples; }
    const CTrackBox* VideoTrack() const { return m_tracks[kVideoSlot].get(); }

private:
    enum Slot { kAudioSlot = 0, kVideoSlot = 1, kAudio2Slot = 2, kSlots = 3 };

    struct MovieFrameRecord {
        uint32_t frameType;
        uint32_t sample;
        uint32_t audioTrack;
    };

    CTrackBox* Track(int slot) { return m_tracks[slot].get(); }
    int32_t EnsureRecords();
    /// Records a frame that is being handed out; 6 for a record without a frame.
    int32_t HandOut(FileIndexInfo* out, int slot, bool addOffset);
    /// Reads the next sample of a slot into its held frame; false when the track has none left.
    bool Hold(int slot);

    // The movie header.
    uint32_t m_creationTime = 0;
    uint32_t m_timeScale = 0;
    uint64_t m_duration = 0;
    uint32_t m_nextTrackId = 0;
    uint32_t m_trackLimit = 0;
    uint32_t m_totalSamples = 0;
    QZ_TIME m_movieTime{};
    DateAfterSeconds m_frameDate;
    uint64_t m_fileLength = UINT64_MAX;

    std::unique_ptr<CTrackBox> m_tracks[kSlots];
    bool m_ended[kSlots] = {};
    /// The audio frame handed out last came from the second audio track. Read by the callers' threads.
    std::atomic<bool> m_secondAudio{false};
    std::unique_ptr<MovieFrameRecord[]> m_records;
    std::atomic<uint32_t> m_handedOut{0};
    FileIndexInfo m_held[kSlots]{};
    bool m_holding[kSlots] = {};
    CIndexList m_index;
};

} // namespace Korvel::Sievra
