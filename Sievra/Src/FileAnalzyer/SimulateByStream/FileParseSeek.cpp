// The file parse's sequential reading and its seeking by offset and by time, over the index that the parse built.

#include "FileParseBase.h"

#include <algorithm>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kBackChunkLimit = 20971520;
// ForwardSearch reads this much at a time; sixteen such reads make exactly kForwardLimit, so it
// gives up only after the seventeenth.
constexpr uint32_t kForwardRead = 655360;
constexpr uint64_t kForwardLimit = 10485760;
constexpr uint32_t kMaxSeekRounds = 100;

} // namespace

// Must succeed before SearchTime or the key-frame searches run, as they read straight into
// m_readBuffer. A buffer already larger than the window keeps its size.
bool CFileParseBase::EnsureReadBuffer()
{
    if (m_readBuffer.size() >= kSeekWindow)
        return true;
    try {
        m_readBuffer.resize(kSeekWindow);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t CFileParseBase::PopInto(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    uint64_t at = 0;
    const int32_t result = m_queue.PopFrameWithPos(&at, frame, ext);
    if (result != QZ_OK)
        return result;
    if (position)
        *position = at;
    if (frame->frameType == kFrameVideo)
        m_lastVideoSeq = frame->frameSeq;
    return QZ_OK;
}

// Seeks only when the handle is not at the reading position. After 65536 bytes read from 0 both
// stand at 65536 and the next read goes straight on; a failed read leaves kUnknown, so the next
// call seeks again. A short read advances the position only by the bytes it got.
int32_t CFileParseBase::ReadOn(uint8_t* into, uint32_t length)
{
    CQZAutoMutexLock lock(m_secondMutex);
    if (!m_second)
        return -1;
    if (m_handlePosition != m_readPosition && !m_second->Seek(int64_t(m_readPosition), 0)) {
        m_handlePosition = kUnknown;
        return -1;
    }
    const int32_t got = m_second->Read(into, length);
    if (got > 0)
        m_readPosition += uint32_t(got);
    m_handlePosition = got >= 0 ? m_readPosition : kUnknown;
    return got;
}

// Returns QZ_OK without an analyzer too, so a caller that goes on to use m_analyzer tests it
// first.
uint32_t CFileParseBase::PrepareReading()
{
    if (m_readingPrepared || !m_analyzer)
        return QZ_OK;
    if (m_analyzer->Init() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    m_readingPrepared = true;
    // State left over from before must not reach the new reading: a stale m_frameReady would make
    // the first block count as having yielded a frame.
    m_pendingPosition = kUnknown;
    m_frameReady = false;
    m_flushed = false;
    RestartAt(m_firstFrameOffset == kUnknown ? 0 : m_firstFrameOffset);
    return QZ_OK;
}

void CFileParseBase::ApplyPendingPosition()
{
    if (m_pendingPosition == kUnknown)
        return;
    m_readPosition = m_pendingPosition;
    m_input.Clear();
    m_queue.Clear();
    if (m_analyzer)
        m_analyzer->Reset();
    m_baseOffset = m_pendingPosition;
    m_pendingPosition = kUnknown;
}

// AVI and WAV frames come one by one from the index. For other types a frame still queued goes out
// first; only then are blocks fed until one yields a frame, and at the end of the file a flush
// brings out what the analyzer still holds.
uint32_t CFileParseBase::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!m_parsed)
        return uint32_t(kNotYet);
    if (!frame)
        return QZ_BAD_PARAMETER;
    const uint32_t type = StreamType();
    if (type == QZ_STREAM_AVI || type == QZ_STREAM_WAV) {
        IndexInfo entry{};
        if (const int32_t result = m_index.GetNextIndex(&entry); result != QZ_OK)
            return uint32_t(result);
        if (const uint32_t result = GetFrameByIndex(&entry, frame, ext); result != QZ_OK)
            return result;
        if (position)
            *position = entry.framePosition;
        return QZ_OK;
    }
    if (const uint32_t result = PrepareReading(); result != QZ_OK)
        return result;
    if (!m_analyzer)
        return uint32_t(kNotYet);
    if (PopInto(position, frame, ext) == QZ_OK)
        return QZ_OK;
    {
        CQZAutoMutexLock lock(m_secondMutex);
        if (!m_second)
            return uint32_t(kNotYet);
    }
    if (!EnsureReadBuffer())
        return QZ_OUT_OF_MEMORY;
    m_analyzer->SetCallbackParam(kModeSequential);
    uint32_t readSize = 0;
    if (SizeRead(m_readBuffer, &readSize, kReadBlock) != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    for (;;) {
        if (m_stop)
            return QZ_BAD_PARAMETER;
        const int32_t got = ReadOn(m_readBuffer.data(), readSize);
        if (got <= 0)
            break;
        Feed(m_readBuffer.data(), uint32_t(got));
        m_flushed = false;
        if (m_frameReady) {
            m_frameReady = false;
            // The frame is popped before the jump, because ApplyPendingPosition clears the queue.
            PopInto(position, frame, ext);
            ApplyPendingPosition();
            return QZ_OK;
        }
        if (SizeRead(m_readBuffer, &readSize, kReadBlock) != QZ_OK)
            return QZ_OUT_OF_MEMORY;
    }
    // The analyzer is flushed once on reaching the end. Further frames from that flush are popped
    // at the top of later calls; after them kIndexEnd is returned until a read gets bytes again,
    // as after a seek back.
    if (m_flushed)
        return uint32_t(kIndexEnd);
    m_flushed = true;
    m_analyzer->Flush(&m_input, this);
    if (!m_frameReady)
        return uint32_t(kIndexEnd);
    m_frameReady = false;
    PopInto(position, frame, ext);
    ApplyPendingPosition();
    return QZ_OK;
}

// For types not read from the index, mode 1 takes the offset as it is, even in the middle of a
// frame. Other modes look for a key frame before the offset and, failing that, after it, while MP3
// keeps the offset itself. An offset equal to the file length is accepted.
uint32_t CFileParseBase::SeekByOffset(int64_t offset, uint32_t mode)
{
    if (!m_parsed)
        return uint32_t(kNotYet);
    const uint32_t type = StreamType();
    if (type == QZ_STREAM_AVI || type == QZ_STREAM_WAV)
        return uint32_t(m_index.SeekByOffset(uint64_t(offset), int32_t(mode)));
    if (offset < 0 || uint64_t(offset) > m_fileInfo.fileLength)
        return uint32_t(kNotYet);
    {
        CQZAutoMutexLock lock(m_secondMutex);
        if (!m_second)
            return uint32_t(kNotYet);
    }
    if (const uint32_t result = PrepareReading(); result != QZ_OK)
        return result;
    if (mode == 1) {
        RestartAt(uint64_t(offset));
        return QZ_OK;
    }
    if (!EnsureReadBuffer())
        return QZ_OUT_OF_MEMORY;
    if (!m_analyzer)
        return uint32_t(kNotYet);
    m_analyzer->Reset();
    m_readPosition = uint64_t(offset);
    int32_t result = QZ_OK;
    if (m_fileInfo.isMp3) {
        m_baseOffset = uint64_t(offset);
    } else {
        result = BackSearchIFrame(uint64_t(offset));
        if (result < 0)
            result = ForwardSearch(uint64_t(offset));
    }
    ResetParse();
    return uint32_t(result);
}

// Scans a window ending at the offset and, while it holds no key frame, moves the start back and
// reads the whole window anew, so that a frame lying across the old start is seen in one piece.
// For an offset of 2.5 MiB the windows start at 1.5 MiB, 0.5 MiB and 0; the last is read in five
// chunks of 0.5 MiB, as StepBack cuts the chunk to what was left.
int32_t CFileParseBase::BackSearchIFrame(uint64_t offset)
{
    ResetParse();
    if (m_readBuffer.size() < kSeekWindow)
        return kNotYet;
    uint64_t chunk, position;
    if (offset > kSeekWindow) {
        chunk = kSeekWindow;
        position = offset - kSeekWindow;
    } else {
        chunk = offset;
        position = 0;
    }
    if (chunk == 0)
        return kNotYet;
    uint64_t window = chunk, remaining = chunk;
    m_readPosition = position;
    struct KeyFrame {
        uint64_t offset;
        uint32_t subType;
    };
    std::vector<KeyFrame> found;
    for (;;) {
        if (m_stop)
            return kNotYet;
        if (chunk > kBackChunkLimit)
            return QZ_OUT_OF_MEMORY;
        if (chunk > m_readBuffer.size()) {
            try {
                m_readBuffer.resize(chunk);
            } catch (const std::bad_alloc&) {
                return QZ_OUT_OF_MEMORY;
            }
        }
        const int32_t got = ReadOn(m_readBuffer.data(), uint32_t(chunk));
        if (got <= 0)
            return kNotYet;
        m_input.InputData(m_readBuffer.data(), uint32_t(got));
        // Buffer positions count from what the buffer still holds: taken at once, they become file offsets.
        const uint64_t base = position + m_input.GetBasePos();
        m_analyzer->ScanKeyFrame(&m_input, false);
        // An entry packs the position in the buffer into its low 32 bits and the sub type into its
        // high 32.
        for (uint64_t entry = 0; m_analyzer->GetKeyFrameInfo(&entry);)
            found.push_back({base + uint32_t(entry), uint32_t(entry >> 32)});
        // The finds are judged only once the whole window has been read.
        if (remaining > chunk) {
            remaining -= chunk;
            continue;
        }
        // The first key frame listed wins, not the one nearest to the offset. A kSubPredictedB
        // frame met before it is only noted, and only while no position is pending.
        for (const KeyFrame& key : found) {
            if (IsKeyOrJpegSubType(key.subType)) {
                QZ_LOG(Platform::kLogInfo, "seek succeed, pos %lld.\n", (long long)key.offset);
                m_readPosition = key.offset;
                m_baseOffset = key.offset;
                return QZ_OK;
            }
            if (key.subType == kSubPredictedB && m_pendingPosition == kUnknown)
                m_pendingPosition = key.offset;
        }
        found.clear();
        if (position == 0)
            return kNotYet;
        StepBack(position, chunk, window);
        remaining = window;
        if (window > kTailLimit)
            return kNotYet;
        // The next read begins before the bytes just scanned. Were they kept, the new ones would
        // be appended to them in an order the file does not have, and the offsets counted from the
        // new start would be wrong.
        m_queue.Clear();
        m_input.Clear();
        m_analyzer->Reset();
        m_analyzer->ClearKeyFrameInfo();
        QZ_LOG(Platform::kLogInfo, "no got seek.\n");
        m_readPosition = position;
    }
}

// The input is not cleared between blocks, so a frame lying across two of them can still be found.
// Only the first entry after each block is looked at; if it is no key frame, the others are
// cleared with it.
int32_t CFileParseBase::ForwardSearch(uint64_t offset)
{
    ResetParse();
    m_readPosition = offset;
    uint64_t scanned = 0;
    for (;;) {
        if (m_stop)
            return kNotYet;
        const uint32_t size = std::min<uint32_t>(kForwardRead, uint32_t(m_readBuffer.size()));
        const int32_t got = ReadOn(m_readBuffer.data(), size);
        if (got <= 0)
            return kNotYet;
        m_input.InputData(m_readBuffer.data(), uint32_t(got));
        const uint64_t base = offset + m_input.GetBasePos();
        m_analyzer->ScanKeyFrame(&m_input, true);
        uint64_t entry = 0;
        if (m_analyzer->GetKeyFrameInfo(&entry) && IsKeyOrJpegSubType(uint32_t(entry >> 32))) {
            const uint64_t at = base + uint32_t(entry);
            m_baseOffset = at;
            m_readPosition = at;
            m_analyzer->ClearKeyFrameInfo();
            return QZ_OK;
        }
        m_analyzer->ClearKeyFrameInfo();
        scanned += uint32_t(got);
        if (scanned > kForwardLimit)
            return kNotYet;
    }
}

void CFileParseBase::RestartAt(uint64_t position)
{
    m_readPosition = position;
    ResetParse();
    m_baseOffset = position;
}

// Works in two steps: SearchTime finds a position for the wanted second, then the key-frame
// searches start from the frame dated there, except in MP3. Time 0 goes straight to the first
// frame and needs no duration.
uint32_t CFileParseBase::SeekByTime(uint32_t milliseconds)
{
    if (!m_parsed)
        return uint32_t(kNotYet);
    const uint32_t type = StreamType();
    if (type == QZ_STREAM_AVI || type == QZ_STREAM_WAV)
        m_index.SetCurIndex(0);
    {
        CQZAutoMutexLock lock(m_secondMutex);
        if (!m_second)
            return uint32_t(kNotYet);
    }
    if (!EnsureReadBuffer())
        return QZ_OUT_OF_MEMORY;
    if (const uint32_t result = PrepareReading(); result != QZ_OK)
        return result;
    if (!m_analyzer)
        return uint32_t(kNotYet);
    const uint64_t first = m_firstFrameOffset == kUnknown ? 0 : m_firstFrameOffset;
    if (milliseconds == 0) {
        RestartAt(first);
        return QZ_OK;
    }
    if (m_duration == 0 || type == QZ_STREAM_OLD_NATIVE || type == QZ_STREAM_FLV || type == QZ_STREAM_HIKPRIV)
        return uint32_t(kNotYet);
    m_analyzer->Reset();
    // In a file of 60 s, 75500 ms gives 75 and is held to 59; 900 ms gives 0.
    uint32_t target = milliseconds / 1000;
    if (target >= m_duration && m_duration > 1)
        target = m_duration - 1;
    uint64_t position = 0;
    if (const int32_t result = SearchTime(target, first, &position); result != QZ_OK)
        return uint32_t(result);
    if (m_fileInfo.isMp3) {
        RestartAt(position);
        return QZ_OK;
    }
    // The position found is where reading restarted, not where the dated frame lies, so the
    // frame's place in the input is added. It is fetched before BackSearchIFrame resets the parse.
    uint64_t payload = 0, start = 0;
    m_input.GetFramePos(&payload, &start);
    const uint64_t at = position + payload;
    int32_t result = BackSearchIFrame(at);
    if (result < 0)
        result = ForwardSearch(at);
    ResetParse();
    return uint32_t(result);
}

int32_t CFileParseBase::SearchTime(uint32_t target, uint64_t first, uint64_t* found)
{
    // The file's times are taken to grow with its offsets: each round reads a frame time at a position found by
    // interpolating between the nearest positions known to lie before and after the target, or by halving that
    // range once a guess has gone far wrong. A time met again and again widens what counts as a hit.
    uint32_t tolerance = 0;
    const uint64_t length = m_fileInfo.fileLength;
    // With 1000000 bytes, 100 s and the first frame at 0, target 50 starts at 500000. If the time
    // there is 60, the next guess is 500000 * 50 / 60 = 416666. A time of 70 exceeds 50 + 50 / 4 =
    // 62, so the search goes to 250000 and keeps halving from then on.
    uint64_t position = (length - first) * target / m_duration + first;
    uint64_t lowOffset = 0, highOffset = length;
    uint32_t lowTime = 0, highTime = m_duration;
    RestartAt(position);
    uint32_t lastTime = target * 1000;
    uint32_t repeats = 0;
    bool halving = false;
    uint64_t undated = 0; // bytes read at this position without a time
    for (uint32_t rounds = 0;;) {
        if (m_stop)
            return kNotYet;
        const int32_t got = ReadOn(m_readBuffer.data(), kReadBlock);
        if (got < 0)
            return kNotYet;
        if (got == 0)
            break;
        m_input.InputData(m_readBuffer.data(), uint32_t(got));
        uint64_t ms = 0;
        if (!m_analyzer->GetFrameTime(&m_input, &ms)) {
            // An analyzer that dates frames only by cutting them answers nothing here; rather than read and keep
            // the rest of the file, the search ends at this position after as much as a forward search reads, as
            // it would at the end of the file.
            undated += uint32_t(got);
            if (undated > kForwardLimit)
                break;
            continue;
        }
        const uint32_t s = uint32_t((ms - m_fileInfo.startTime) / 1000);
        // The tolerance is added on either side because a subtraction of unsigned seconds could
        // wrap below 0.
        if (s <= target + tolerance && s + tolerance >= target)
            break;
        if (s > target) {
            repeats = s == lastTime ? repeats + 1 : 0;
            // The sixth equal time in a row sets this: with target 50 and 52 met six times the
            // tolerance becomes 2, and from the next round on 48 to 52 is a hit.
            if (repeats >= 5)
                tolerance = s - target;
            if (s > target + target / 4)
                halving = true;
            lastTime = s;
            highOffset = position, highTime = s;
        } else {
            repeats = s == lastTime ? repeats + 1 : 0;
            if (repeats >= 5)
                tolerance = target - s;
            if (s < target - target / 4)
                halving = true;
            lastTime = s;
            lowOffset = position, lowTime = s;
        }
        if (halving)
            position = lowOffset + (highOffset - lowOffset) / 2;
        else if (highTime > lowTime)
            position = lowOffset + (highOffset - lowOffset) * (target - lowTime) / (highTime - lowTime);
        RestartAt(position);
        undated = 0;
        // Only moves to a new position count as rounds; reads that give no time are bounded by
        // kForwardLimit instead.
        if (++rounds > kMaxSeekRounds)
            return kNotYet;
    }
    *found = position;
    return QZ_OK;
}

} // namespace Korvel::Sievra
