// The frames an analyzer cut and nobody has fetched yet, and their conversion into the public record.
#pragma once

#include "FrameInfo.h"
#include "Log.h"

#include <atomic>
#include <deque>
#include <map>
#include <vector>

namespace Korvel::Sievra {

/// The stream types whose frames carry the native format's extension records.
constexpr bool IsNativeFamily(uint32_t streamType)
{
    return streamType == QZ_STREAM_KVAV || streamType == QZ_STREAM_QBAV || streamType == QZ_STREAM_ZRAV ||
           streamType == QZ_STREAM_SVC || streamType == 158;
}

/// Fills `out` from a frame fetched from a stream parser. Extension fields (and a few native ones) are copied for
/// the native stream types only; `ext` may be null. Fields the record has no source for are left as they were.
void ConvertStreamFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext, QZ_FRAME_INFO* out);

/// Fills `out` from a frame of a file's index: zeroes it first, and copies the extension record whenever there is
/// one, whatever the stream type.
void ConvertIndexFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext, QZ_FRAME_INFO* out);

/// A first-in first-out queue of frame records. A native key frame's extension record also serves the predicted
/// frames after it, even those of a later input. Safe to push from one thread and pop from another.
class CFrameQueue {
public:
    CFrameQueue() = default;
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;
    ~CFrameQueue() { Clear(); }

    /// `ext` may be null. QZ_OK, or QZ_OUT_OF_MEMORY.
    int32_t PushFrame(const FrameInfo* frame, const ExtKVAVIFrameInfo* ext);
    /// Also queues the frame's file position, taken from `index` when it is given.
    int32_t PushFrameWithPos(const IndexInfo* index, const FrameInfo* frame, const ExtKVAVIFrameInfo* ext);
    /// QZ_NO_FRAME when empty; the records are then left alone.
    int32_t PopFrame(FrameInfo* frame);
    /// `ext` is left as it was when no extension record applies.
    int32_t PopFrameWithExt(FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    int32_t PopFrameWithPos(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    /// Forgets the frames, their extension records and positions; the last key frame's record stays.
    void Clear();

    size_t Size();

private:
    using Extensions = std::map<int32_t, ExtKVAVIFrameInfo>;

    /// Enters or replaces a sequence's record, in a node that an earlier Clear() set aside when there is one.
    void PutExtension(int32_t sequence, const ExtKVAVIFrameInfo& ext);
    bool Empty() const { return m_head == m_frames.size(); }
    FrameInfo PopFront();

    CQZMutex m_mutex;
    /// Whether anything is queued, or anything waits for Clear(), so that an empty queue answers without its lock.
    /// Written under the lock.
    std::atomic<bool> m_queued{false};
    std::atomic<bool> m_dirty{false};
    // The frames from m_head on are queued; the storage and the spare nodes outlive Clear(), so that a stream's
    // steady state allocates nothing per frame.
    std::vector<FrameInfo> m_frames;
    size_t m_head = 0;
    Extensions m_extensions;
    std::vector<Extensions::node_type> m_spareNodes;
    ExtKVAVIFrameInfo m_lastKey{};
    bool m_haveLastKey = false;
    std::deque<uint64_t> m_positions;
};

} // namespace Korvel::Sievra
