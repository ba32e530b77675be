// The frame index of a parsed file. The file thread adds a record per accepted frame while other threads count, list
// and fetch records; every operation takes the index's own lock. Besides the records it keeps the extension records
// of native-format key frames, so that any video frame can be served with the one of its key frame, and an optional
// offset index from file offsets to record numbers, for seeking.
#pragma once

#include "FrameInfo.h"
#include "Log.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Korvel::Sievra {

#pragma pack(push, 1)
/// One record of the frame index: the entry, then the frame as the analyzer delivered it (without data pointers).
struct FileIndexInfo {
    IndexInfo index;
    FrameInfo frame;
};
#pragma pack(pop)

/// Result codes of the file analyzers beyond the library's common ones.
enum FileResult : int32_t {
    kNoFrameData = 16, ///< The frame's data cannot be had: no file, or no record of it.
    kIndexOutOfRange = 17,
    kIndexEnd = 19,
    kNotYet = -1,
};

/// Type flags of GetIndexCount and GetAllIndex.
enum IndexFlag : uint32_t {
    kIndexKeyFrames = 1,
    kIndexPredicted = 2,
    kIndexBidirectional = 4,
    kIndexAudio = 8,
    kIndexData = 16,
    kIndexEverything = 0xFFFFFFFF,
};

/// Does a frame of this type and sub type match the flags? Video sub types beyond 0..2 match only kIndexEverything.
bool MatchesIndexFlags(uint32_t flags, uint32_t frameType, uint32_t subType);

/// Does this frame carry a native-format extension record?
bool CarriesExtension(uint32_t streamType, uint32_t frameType, uint32_t subType);

class CIndexList {
public:
    static constexpr uint64_t kInitialCapacity = 1024;

    CIndexList() = default;
    virtual ~CIndexList() = default;
    CIndexList(const CIndexList&) = delete;
    CIndexList& operator=(const CIndexList&) = delete;

    /// Stores the entry and the frame (its data pointers cleared) as the next record and writes the record's number
    /// into `entry`. 6 for a frame in a state that is not indexed, 13 when memory runs out.
    int32_t AddIndex(IndexInfo* entry, const FrameInfo* frame, const ExtKVAVIFrameInfo* ext);
    /// For readers that keep their records elsewhere: counts one more record and, when the offset index is on,
    /// enters its offset.
    void AddOffsetIndex(uint64_t frameOffset, uint32_t recordNumber, uint32_t frameType);
    void EnableOffsetIndex(bool enable) { m_offsetIndexEnabled = enable; }

    int32_t GetIndex(int64_t number, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    int32_t GetIndexCount(uint32_t flags, uint32_t* count);
    int32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity, uint32_t* count);
    /// The entry at the read cursor, which then advances; 19 at the end once parsing has finished, else -1.
    int32_t GetNextIndex(IndexInfo* entry);
    void SetCurIndex(uint32_t number);
    /// Moves the read cursor to the record whose frame starts exactly at `offset`; -1 when there is none.
    int32_t SeekByOffset(uint64_t offset, int32_t mode);
    void SetParseFinished(bool finished);

    /// Records counted so far, stored or not.
    uint64_t Count();

private:
    struct BASE_INDEX_INFO {
        uint64_t offset;
        uint32_t record;
    };

    void AddOffset(uint64_t offset, uint32_t record, bool video);

    CQZMutex m_mutex;
    std::vector<FileIndexInfo> m_records;
    std::vector<ExtKVAVIFrameInfo> m_extensions;
    std::map<int32_t, int32_t> m_extensionOf;
    uint64_t m_count = 0;
    uint32_t m_cursor = 0;
    std::vector<BASE_INDEX_INFO> m_offsets;
    bool m_offsetIndexEnabled = false;
    bool m_offsetHasVideo = false;
    bool m_finished = false;
};

} // namespace Korvel::Sievra
