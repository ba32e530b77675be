/*
 * Keeps one record per accepted frame, numbered from 0 in order of arrival, and serves the records
 * by number, by type flags or through a read cursor. AddIndex stores whole records, while
 * AddOffsetIndex raises only m_count, so the cursor runs up to the count and not to the size of
 * the record array. SetCurIndex and SeekByOffset move the cursor and GetNextIndex advances it.
 * SetParseFinished decides whether a cursor at the end means that the file is over or that more
 * may follow.
 */
#include "IndexList.h"

#include <algorithm>
#include <new>

namespace Korvel::Sievra {

namespace {

// Storing and serving extension records both depend on this test, in CarriesExtension and in
// GetIndex, so a stream type added here changes both sides together.
bool IsNativeFormat(uint32_t streamType)
{
    return streamType == QZ_STREAM_KVAV || streamType == QZ_STREAM_QBAV || streamType == QZ_STREAM_ZRAV ||
           streamType == QZ_STREAM_SVC;
}

// Intact, checksum record mismatch, inner CRC mismatch and failed decryption still make usable index records.
bool IsIndexedState(uint32_t state)
{
    return state == 0 || state == 4 || state == 8 || state == 13;
}

// Grows a record array by doubling, as the index promises; false when memory runs out (the array is unchanged).
template <typename T>
bool MakeRoom(std::vector<T>& records)
{
    try {
        // An empty array needs its own case, since doubling a capacity of 0 stays 0. It starts at
        // 1024 and a full one goes to 2048, 4096 and so on, after which one push_back cannot
        // allocate.
        if (records.capacity() == 0)
            records.reserve(CIndexList::kInitialCapacity);
        else if (records.size() == records.capacity())
            records.reserve(records.capacity() * 2);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

bool MatchesIndexFlags(uint32_t flags, uint32_t frameType, uint32_t subType)
{
    if (flags == kIndexEverything)
        return true;
    // Each flag admits one sub type: flags 5 (1 + 4) take key and bidirectional frames but neither
    // predicted frames nor audio.
    if (frameType == kFrameVideo)
        return (subType == kSubKey && (flags & kIndexKeyFrames)) ||
               (subType == kSubPredicted && (flags & kIndexPredicted)) ||
               (subType == kSubBidirectional && (flags & kIndexBidirectional));
    if (frameType == kFrameAudio)
        return flags & kIndexAudio;
    if (frameType == kFrameData)
        return flags & kIndexData;
    return false;
}

bool CarriesExtension(uint32_t streamType, uint32_t frameType, uint32_t subType)
{
    return frameType == kFrameVideo && IsNativeFormat(streamType) &&
           (IsKeyOrJpegSubType(subType) || subType == kSubPredictedB);
}

int32_t CIndexList::AddIndex(IndexInfo* entry, const FrameInfo* frame, const ExtKVAVIFrameInfo* ext)
{
    CQZAutoMutexLock lock(m_mutex);
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    if (!IsIndexedState(frame->valid))
        return QZ_BAD_PARAMETER;
    const bool withExtension = CarriesExtension(frame->streamType, frame->frameType, frame->subType);
    // Both arrays get their room before anything is stored, so that the push_back calls below
    // cannot fail between the extension and its record.
    if (!MakeRoom(m_records) || (withExtension && !MakeRoom(m_extensions)))
        return QZ_OUT_OF_MEMORY;

    const uint64_t number = m_count;
    entry->index = number;
    FileIndexInfo record{*entry, *frame};
    // The frame's data lives in the parser's buffers only until its next input: the index keeps no pointers, and a
    // request by index reads the frame again.
    record.frame.body = nullptr;
    record.frame.frameData = nullptr;
    record.frame.sideData = nullptr;
    record.frame.svacOsdRecords = nullptr;
    // The map insertion is the last step here that can run out of memory and be reported, so it
    // comes before both push_back calls: on failure no record, extension or count has been added.
    // The value is the extension's place in m_extensions, so with two stored the next gets 2.
    if (withExtension && ext) {
        try {
            m_extensionOf.emplace(int32_t(number), int32_t(m_extensions.size()));
        } catch (const std::bad_alloc&) {
            return QZ_OUT_OF_MEMORY;
        }
        m_extensions.push_back(*ext);
    }
    m_records.push_back(record);
    if (m_offsetIndexEnabled)
        AddOffset(entry->framePosition, uint32_t(number), frame->frameType == kFrameVideo);
    ++m_count;
    return QZ_OK;
}

// Runs under the lock that its caller holds. Offsets are appended as they come, so frames must
// arrive in rising file order for the binary search in SeekByOffset to find them.
void CIndexList::AddOffset(uint64_t offset, uint32_t record, bool video)
{
    // Before the first video frame every frame's offset is kept; from it on only video frames are, so that a seek
    // lands on a picture. An audio-only file keeps all of them.
    if (!video && m_offsetHasVideo)
        return;
    if (video && !m_offsetHasVideo) {
        m_offsets.clear();
        m_offsetHasVideo = true;
    }
    // An offset that finds no memory is dropped without an error: the frame stays indexed, and
    // only a seek to that offset finds nothing.
    try {
        m_offsets.push_back({offset, record});
    } catch (const std::bad_alloc&) {
    }
}

void CIndexList::AddOffsetIndex(uint64_t frameOffset, uint32_t recordNumber, uint32_t frameType)
{
    CQZAutoMutexLock lock(m_mutex);
    if (!m_offsetIndexEnabled)
        return;
    ++m_count;
    AddOffset(frameOffset, recordNumber, frameType == kFrameVideo);
}

int32_t CIndexList::GetIndex(int64_t number, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    CQZAutoMutexLock lock(m_mutex);
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    if (m_records.empty())
        return QZ_NO_FRAME;
    if (number < 0 || uint64_t(number) >= m_records.size())
        return kIndexOutOfRange;
    const FileIndexInfo& record = m_records[size_t(number)];
    *frame = record.frame;
    *entry = record.index;

    const uint32_t frameType = record.frame.frameType;
    // When no extension applies, `ext` stays as the caller passed it and the result is still
    // QZ_OK, so a caller that must tell the difference has to clear it first.
    if (!ext || m_extensions.empty() || frameType != kFrameVideo || !IsNativeFormat(record.frame.streamType) ||
        m_extensionOf.empty())
        return QZ_OK;
    const uint32_t subType = record.frame.subType;
    if (CarriesExtension(record.frame.streamType, frameType, subType)) {
        if (auto found = m_extensionOf.find(int32_t(number)); found != m_extensionOf.end())
            *ext = m_extensions[size_t(found->second)];
        return QZ_OK;
    }
    // A frame without an extension of its own gets the nearest earlier one. With extensions at
    // records 0 and 25, a request for 10 finds 25 and steps back to 0; a request for 30 finds the
    // end and steps back to 25.
    auto after = m_extensionOf.lower_bound(int32_t(number));
    if (after == m_extensionOf.begin())
        return QZ_OK;
    *ext = m_extensions[size_t(std::prev(after)->second)];
    const uint32_t keySubType = ext->subType;
    if (keySubType == kSubPredictedB)
        ext->sequenceDistance = 0;
    return QZ_OK;
}

int32_t CIndexList::GetIndexCount(uint32_t flags, uint32_t* count)
{
    CQZAutoMutexLock lock(m_mutex);
    uint32_t matching = 0;
    for (const FileIndexInfo& record : m_records)
        if (MatchesIndexFlags(flags, record.frame.frameType, record.frame.subType))
            ++matching;
    if (count)
        *count = matching;
    return QZ_OK;
}

int32_t CIndexList::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                                uint32_t* count)
{
    CQZAutoMutexLock lock(m_mutex);
    uint32_t matching = 0;
    // GetIndexCount takes m_mutex again in the same thread, so the mutex must be one that its
    // holder can lock twice.
    GetIndexCount(flags, &matching);
    // `count` receives the number of records copied, not of those that match: 500 matches with a
    // capacity of 100 give 100, and a zero or negative capacity gives 0.
    const int64_t wanted = std::min<int64_t>(int64_t(matching), capacity);
    const uint32_t n = wanted > 0 ? uint32_t(wanted) : 0;
    if (count)
        *count = n;
    uint32_t copied = 0;
    for (const FileIndexInfo& record : m_records) {
        if (copied >= n)
            break;
        if (!MatchesIndexFlags(flags, record.frame.frameType, record.frame.subType))
            continue;
        if (entries)
            entries[copied] = record.index;
        if (frames)
            frames[copied] = record.frame;
        ++copied;
    }
    return QZ_OK;
}

int32_t CIndexList::GetNextIndex(IndexInfo* entry)
{
    CQZAutoMutexLock lock(m_mutex);
    if (!entry)
        return QZ_BAD_PARAMETER;
    if (m_cursor < m_count) {
        // Records that were counted by AddOffsetIndex have no stored entry, so the caller gets a
        // zeroed one that holds just the number.
        if (m_cursor < m_records.size()) {
            *entry = m_records[m_cursor].index;
        } else {
            *entry = IndexInfo{};
            entry->index = m_cursor;
        }
        ++m_cursor;
        return QZ_OK;
    }
    return m_finished ? kIndexEnd : kNotYet;
}

void CIndexList::SetCurIndex(uint32_t number)
{
    CQZAutoMutexLock lock(m_mutex);
    m_cursor = number;
}

int32_t CIndexList::SeekByOffset(uint64_t offset, int32_t)
{
    CQZAutoMutexLock lock(m_mutex);
    auto found = std::lower_bound(m_offsets.begin(), m_offsets.end(), offset,
                                  [](const BASE_INDEX_INFO& entry, uint64_t value) { return entry.offset < value; });
    // Only the exact start of a frame matches; an offset inside a frame leaves the cursor where it
    // was.
    if (found == m_offsets.end() || found->offset != offset)
        return kNotYet;
    m_cursor = found->record;
    return QZ_OK;
}

void CIndexList::SetParseFinished(bool finished)
{
    CQZAutoMutexLock lock(m_mutex);
    m_finished = finished;
}

uint64_t CIndexList::Count()
{
    CQZAutoMutexLock lock(m_mutex);
    return m_count;
}

} // namespace Korvel::Sievra
