// What the program-stream and transport-stream file analyzers keep of each indexed frame instead of its bytes: the
// file ranges of the packets that carried it. A frame fetched by its index number is read again from those ranges.
// The file summary that both hand over at the end of a parse is counted here too, and the opening and end of
// their parse and fetch are theirs in common.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "Sievra/SievraTypes.h"
#include "TSChnStream.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Korvel::Sievra {

/// The most that a frame read again from its ranges may hold.
constexpr uint32_t kMaxRangeFrameBytes = 0x500000;

struct FrameRanges {
    std::vector<QZ_POSRANGE> ranges; ///< In file order.
    /// Program streams: the payload bytes of the ranges' video packets that come before the frame's own.
    uint32_t skip = 0;
    /// Transport streams: the PID of the frame's packets.
    uint16_t pid = 0;
};

/// The ranges of the frames that are finished but not yet indexed: sound before its stream's first timed PES waits
/// for that PES, and the frames that come meanwhile wait with it. Each is kept under a key that goes with its record
/// through the wait.
class CWaitingRanges {
public:
    struct Waiting {
        uint64_t key;
        FrameRanges ranges;
        uint64_t position; ///< Where the frame begins in the file.
    };
    /// Keeps the ranges of a frame just finished; its key.
    uint64_t Keep(FrameRanges ranges, uint64_t position = 0)
    {
        m_waiting.push_back({m_nextKey, std::move(ranges), position});
        return m_nextKey++;
    }
    /// Takes out what is kept under `key`; nullopt when nothing is.
    std::optional<Waiting> Take(uint64_t key)
    {
        // Frames go on in the order they finished: the one named is the first kept.
        const auto found =
            std::find_if(m_waiting.begin(), m_waiting.end(), [key](const Waiting& kept) { return kept.key == key; });
        if (found == m_waiting.end())
            return std::nullopt;
        std::optional<Waiting> taken(std::move(*found));
        m_waiting.erase(found);
        return taken;
    }
    void Clear() { m_waiting.clear(); }

private:
    std::vector<Waiting> m_waiting;
    uint64_t m_nextKey = 0;
};

/// Reads `length` bytes at a file offset into the destination; false when they cannot all be read.
using RangeReader = std::function<bool(uint64_t offset, uint8_t* into, uint32_t length)>;

/// A buffer of kMaxRangeFrameBytes with its fill.
struct RangeBuffer {
    std::unique_ptr<uint8_t[]> data{new (std::nothrow) uint8_t[kMaxRangeFrameBytes]};
    uint32_t fill = 0;

    explicit operator bool() const { return data != nullptr; }
};

/// Reads the ranges into `buffer`, one read for each run of ranges that touch. A run that would take the buffer
/// past its size is left out and the reading stops. `at` receives, for each range, where its first byte landed in
/// the buffer (UINT32_MAX for a range not read).
void ReadRanges(const RangeReader& read, const std::vector<QZ_POSRANGE>& ranges, RangeBuffer& buffer,
                std::vector<uint32_t>* at = nullptr);

/// The counts of a parse that end up in the file summary.
class CFileSummary {
public:
    /// A video frame of `rate` frames a second (at least 1) adds its duration, carrying the fraction.
    void AddVideo(uint32_t rate, bool key);
    void AddAudio() { ++m_audio; }
    void AddPayload(uint32_t length) { m_largest = std::max(m_largest, length); }
    void Fill(FileInfo* info, uint64_t fileLength) const;

private:
    uint64_t m_video = 0;
    uint64_t m_audio = 0;
    uint64_t m_keys = 0;
    uint64_t m_durationMs = 0;
    /// The fraction of a millisecond carried from frame to frame, in single precision like the duration sum it
    /// feeds: 30 frames a second for 10 seconds come to 9999 ms.
    float m_fraction = 0;
    uint32_t m_largest = 0;
};

/// A file analyzer that cuts the file itself and keeps the file ranges of each indexed frame instead of its bytes.
class CRangedFile : public CFileParseBase {
protected:
    using CFileParseBase::CFileParseBase;

    /// The opening of a parse from `start`: 0, or the result that the parse ends with at once.
    uint32_t BeginParse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, bool slice);
    /// What a parse found before is forgotten once a new one has a file.
    virtual void ForgetParse() {}
    /// The end of a parse: progress 100 and, after a whole file, the stop and the summary to the sink.
    void FinishParse(bool slice);
    /// `done` of `total` in percent, 99 for all of it; UINT32_MAX when there is nothing to tell yet.
    static uint32_t Percent(uint64_t done, uint64_t total);
    /// With the lock held: the index entry and frame record of the frame `index->index` names, and its ranges
    /// (null for a frame without any). 0, or the result of the fetch.
    uint32_t FindFrame(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext, const FrameRanges** ranges);
    /// The fetched frame's whole frame and payload are the two frame buffers.
    void HandOut(FrameInfo* frame) const
    {
        frame->frameData = m_whole.data.get();
        frame->frameDataLength = m_whole.fill;
        frame->body = m_payload.data.get();
        frame->bodyLength = m_payload.fill;
    }
    /// Reads the ranges into `buffer` from the own handle of the file.
    void ReadOwnRanges(const std::vector<QZ_POSRANGE>& ranges, RangeBuffer& buffer,
                       std::vector<uint32_t>* at = nullptr);

    std::unique_ptr<CFileReader> m_reader;
    uint64_t m_fileLength = 0;
    /// Guards the range map and the two frame buffers: indexing and fetching run on different threads.
    CQZMutex m_mutex;
    std::map<int32_t, FrameRanges> m_rangeMap;
    RangeBuffer m_whole;
    RangeBuffer m_payload;
    CFileSummary m_summary;
};

} // namespace Korvel::Sievra
