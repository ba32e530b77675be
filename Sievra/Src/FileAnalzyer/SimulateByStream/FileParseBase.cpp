/*
 * Turns a media file into an index of frames, dates it from its first and last usable frames, and
 * reads single frames back by number. Bytes go through Feed() to the analyzer, which hands frames
 * to OnFrame(); the analyzer's callback mode decides whether a frame is indexed, queued for a
 * probe or passed to the sink by the second pass. ParseFileTime() probes the head before the tail,
 * because the end time is corrected against the start time, and then runs the optional second
 * pass. Fetches by index use a second handle under m_secondMutex, so they do not move the handle
 * the parse reads.
 */
#include "FileParseBase.h"

#include "Sievra/Sievra.h"

#include <algorithm>
#include <new>
#include <thread>

namespace Korvel::Sievra {

namespace {

// The head probe gives up once it has asked for more than these 50 MiB without finding a datable
// key frame.
constexpr uint64_t kHeadLimit = 52428800;
constexpr uint32_t kSecondPassRead = 4096;
// From this need upwards (5 MiB) SizeRead() no longer grows the buffer but reads in steps of its
// present size.
constexpr uint32_t kNeedLimit = 5242880;
// One wrap of a 33-bit 90 kHz clock, in ms.
constexpr int64_t kClockWrapMs = 95443717;

// Used by IndexFrame() to choose the frames whose encryption fields are cleared before the sink
// sees them: type 1 and types 8 to 14. Types 2 to 7 keep their fields even when the frame is
// marked as decrypted.
bool IsDecryptedType(uint32_t encryptType)
{
    return encryptType == 1 || (encryptType >= 8 && encryptType <= 14);
}

void Yield()
{
    std::this_thread::yield();
}

} // namespace

CFileParseBase::CFileParseBase(IStreamAnalzyer* analyzer) : m_analyzer(analyzer) {}

// Takes the mutex first, so that a frame read still running on the second handle ends before the
// handle is closed.
CFileParseBase::~CFileParseBase()
{
    CQZAutoMutexLock lock(m_secondMutex);
    if (m_second && m_second->IsOpen())
        m_second->Close();
}

uint32_t CFileParseBase::StreamType()
{
    return m_analyzer ? m_analyzer->GetStreamType() : 0;
}

uint32_t CFileParseBase::GetProcess(uint32_t* percent)
{
    if (!percent)
        return QZ_BAD_PARAMETER;
    *percent = m_progress.load();
    return QZ_OK;
}

// The access option is used when OpenSecondHandle() opens the file, so it has to be set before a
// parse starts. Null data sets it back to 0, and other types are accepted without effect.
uint32_t CFileParseBase::SetParam(uint32_t type, const void* data, uint32_t)
{
    if (type == QZ_PARAM_FILE_ACCESS)
        m_fileOpenOption = data ? *static_cast<const uint8_t*>(data) : 0;
    return QZ_OK;
}

uint32_t CFileParseBase::GetIndexCount(uint32_t flags, uint32_t* count)
{
    return uint32_t(m_index.GetIndexCount(flags, count));
}

uint32_t CFileParseBase::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                                     uint32_t* count)
{
    return uint32_t(m_index.GetAllIndex(flags, entries, frames, capacity, count));
}

// The file is opened by name before the mutex is taken, so readers wait only for the exchange of
// the handle. The parse methods ignore the result: without a second handle, indexing goes on, and
// fetching a frame by number fails instead.
bool CFileParseBase::OpenSecondHandle(IFileManipulate* file)
{
    CQZSmartPtr second = CreateFileManipulate(file->GetFileName().c_str(), 0, m_fileOpenOption);
    CQZAutoMutexLock lock(m_secondMutex);
    m_second = second;
    m_handlePosition = kUnknown;
    return m_second && m_second->IsOpen();
}

// The analyzer calls back into OnFrame() on this object. The probes count on the frames of this
// block being queued by the time they look at m_queue after the call.
uint32_t CFileParseBase::Feed(const uint8_t* data, uint32_t length)
{
    m_input.InputData(data, length);
    return m_analyzer ? m_analyzer->ParseData(&m_input, this) : uint32_t(QZ_OK);
}

void CFileParseBase::Report()
{
    if (m_sink)
        m_sink->OnFileInfo(&m_fileInfo);
}

// The indexing pass.

uint32_t CFileParseBase::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (!file)
        return QZ_BAD_PARAMETER;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kReadBlock);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    m_input.Clear();
    if (m_analyzer && m_analyzer->Init() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    uint32_t result = QZ_OK;
    MarkParsed();
    m_sink = sink;
    // The length has to be known before the first block, since the progress is worked out from it.
    m_dataLength = file->GetLength();
    m_fileInfo.fileLengthLow = uint32_t(m_dataLength);
    m_fileInfo.fileLength = m_dataLength;
    m_progress = 0;
    OpenSecondHandle(file);
    while (!m_stop) {
        const int32_t got = file->Read(buffer.data(), kReadBlock);
        if (got <= 0)
            break;
        result = Feed(buffer.data(), uint32_t(got));
        m_bytesRead += uint32_t(got);
        // One byte less than was read is counted, so the loop stays below 100 and the end of the
        // method sets 100 itself. With 1000 of 1000 bytes read this gives 99.
        if (m_dataLength != 0 && m_bytesRead > 0)
            m_progress = uint32_t(double(m_bytesRead - 1) * 1.0 * 100.0 / double(m_dataLength));
    }
    // Hands over frames the analyzer still holds at the end of the data. This must come before the
    // summary below, because those frames add to the counts and to m_durationMs.
    if (m_analyzer)
        m_analyzer->Flush(&m_input, this);
    if (m_sink) {
        m_fileInfo.duration = uint32_t(m_durationMs / 1000);
        Report();
    }
    m_bytesRead = m_dataLength;
    m_index.SetParseFinished(true);
    m_progress = 100;
    return result;
}

uint32_t CFileParseBase::ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t offset, int64_t length)
{
    if (!file)
        return QZ_BAD_PARAMETER;
    // The input counts positions from the first byte it is fed, which here is the byte at
    // `offset`. IndexFrame() adds this base, so the entries hold positions in the whole file: 200
    // bytes into a slice that starts at 5000 gives 5200.
    m_baseOffset = uint64_t(offset);
    m_sliceLength = uint64_t(length);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kSliceBlock);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    m_input.Clear();
    if (m_analyzer && m_analyzer->Init() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    uint32_t result = QZ_OK;
    m_sink = sink;
    m_dataLength = uint64_t(std::min<int64_t>(int64_t(file->GetLength()), length));
    OpenSecondHandle(file);
    file->Seek(offset, 0);
    uint64_t remaining = uint64_t(length);
    while (!m_stop && remaining > 0) {
        // The last read is cut to what remains, so no byte behind the slice reaches the analyzer.
        // With 100 bytes left, 100 are asked for and not a full block.
        const int32_t got = file->Read(buffer.data(), uint32_t(std::min<uint64_t>(remaining, kSliceBlock)));
        if (got <= 0)
            break;
        result = Feed(buffer.data(), uint32_t(got));
        remaining -= std::min<uint64_t>(remaining, uint32_t(got));
        m_bytesRead += uint32_t(got);
        // Progress is measured against the slice asked for, not against m_dataLength, which is the
        // smaller of file length and slice length.
        if (m_sliceLength != 0 && m_bytesRead > 0)
            m_progress = uint32_t(double(m_bytesRead - 1) * 1.0 * 100.0 / double(m_sliceLength));
    }
    if (m_analyzer)
        m_analyzer->Flush(&m_input, this);
    m_bytesRead = m_dataLength;
    m_progress = 100;
    return result;
}

// The largest size takes in every frame, including those with a nonzero `valid`; the counts and
// the duration take only frames where it is 0.
void CFileParseBase::CountFrame(const FrameInfo* frame)
{
    m_fileInfo.largestFrameSize = std::max(m_fileInfo.largestFrameSize, uint32_t(frame->frameDataLength));
    if (frame->valid != 0)
        return;
    ++m_fileInfo.frameCount;
    if (frame->frameType == kFrameAudio)
        ++m_fileInfo.audioFrameCount;
    if (frame->frameType != kFrameVideo)
        return;
    ++m_fileInfo.videoFrameCount;
    // The frame rate is taken from key and JPEG frames only and holds for the video frames after
    // them. Video frames before the first one that gives a rate are counted but add no duration.
    if (IsKeyOrJpegSubType(frame->subType)) {
        ++m_fileInfo.keyFrameCount;
        m_frameRate = frame->frameRate;
    }
    if (m_frameRate == 0)
        return;
    // The fraction of each frame's duration is carried, so that 30 frames a second add up to whole seconds.
    m_durationMs += 1000 / m_frameRate;
    // The rest is kept in parts of 1/m_frameRate ms. At 30 frames a second each frame adds 33 ms
    // and a rest of 10; the third frame brings the rest to 30, which becomes 1 ms, so three frames
    // make 100 ms.
    m_durationRest += 1000 % m_frameRate;
    if (m_durationRest >= m_frameRate) {
        m_durationMs += m_durationRest / m_frameRate;
        m_durationRest %= m_frameRate;
    }
}

// The value set with SetCallbackParam() comes back here as the mode. Only indexing returns a
// result to the analyzer; the other modes return 0 whatever happens to the frame.
int32_t CFileParseBase::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue)
{
    if (!frame)
        return 0;
    const uint32_t mode = uint32_t(callbackValue);
    if (mode == kModeIndex)
        return IndexFrame(frame, ext);
    ModeFrame(frame, ext, mode);
    return 0;
}

// The input's position for the current frame is asked for here, while the analyzer is handing it
// over. With `counted` false the file summary is left as it is, for a caller that does its own
// counting.
int32_t CFileParseBase::IndexFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, bool counted)
{
    IndexInfo entry{};
    uint64_t payload = 0, start = 0;
    m_input.GetFramePos(&payload, &start);
    entry.payloadPosition = payload + m_baseOffset;
    entry.framePosition = start + m_baseOffset;
    if (counted)
        CountFrame(frame);
    if (const int32_t result = m_index.AddIndex(&entry, frame, ext); result != QZ_OK)
        return result;
    if (!m_sink)
        return QZ_OK;
    // Done after AddIndex(), so the index is given the frame with its encryption type and length,
    // while the sink sees a decrypted frame without them. The caller's frame is changed.
    if (frame->decrypted && IsDecryptedType(frame->encryptType)) {
        frame->encryptType = 0;
        frame->encryptLength = 0;
    }
    return m_sink->OnIndex(&entry, frame, ext);
}

// Handles the modes other than indexing. The second pass has an input of its own, fed from the
// first frame's offset, so its positions take that offset as base; the probes and sequential
// reading use m_input with m_baseOffset.
void CFileParseBase::ModeFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint32_t mode)
{
    IndexInfo entry{};
    uint64_t payload = 0, start = 0;
    if (mode == kModeSecondPass) {
        m_secondInput.GetFramePos(&payload, &start);
        const uint64_t first = m_firstFrameOffset == kUnknown ? 0 : m_firstFrameOffset;
        payload += first;
        start += first;
    } else {
        m_input.GetFramePos(&payload, &start);
        payload += m_baseOffset;
        start += m_baseOffset;
    }
    entry.payloadPosition = payload;
    entry.framePosition = start;
    switch (mode) {
    case kModeHeadProbe:
    case kModeTailProbe: m_queue.PushFrameWithPos(&entry, frame, ext); break;
    case kModeSecondPass:
        CountFrame(frame);
        if (!m_sink)
            break;
        // In a file of sound without a video key frame, everything goes to the sink. Otherwise
        // only video does, and only from the first key or JPEG frame on, so that the sink can
        // start decoding with its first frame; the frames held back are still counted.
        if (m_audioFirst && !m_videoKeySeen) {
            m_sink->OnIndex(&entry, frame, ext);
        } else if (frame->frameType == kFrameVideo) {
            if (!m_secondPassKey && IsKeyOrJpegSubType(frame->subType))
                m_secondPassKey = true;
            if (m_secondPassKey)
                m_sink->OnIndex(&entry, frame, ext);
        }
        break;
    case kModeSequential:
        m_frameReady = true;
        m_queue.PushFrameWithPos(&entry, frame, ext);
        break;
    case kModePreScan:
        // A frame with an encode type shows that the analyzer has learned the stream's parameters,
        // which ends the pre-scan in SecondPass().
        if (frame->encodeType != 0)
            m_preScanFound = true;
        break;
    default: break;
    }
}

// Frames by index.

const uint8_t* CFileParseBase::ReadFrameCopy(uint64_t offset, uint32_t length)
{
    // The lock covers the read, not the use of the returned bytes. They lie in m_copy and hold
    // until the next call, which resizes and overwrites it.
    CQZAutoMutexLock lock(m_secondMutex);
    if (!m_second || !m_second->IsOpen())
        return nullptr;
    try {
        m_copy.resize(length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Stays -1 unless the read itself falls short; then it holds the bytes that did come, or 0 for
    // a failed read. A missing handle or a failed seek therefore does not look like a short read.
    m_lastShortRead = -1;
    // The handle is about to move, so a position remembered for it no longer holds.
    m_handlePosition = kUnknown;
    if (!m_second->Seek(int64_t(offset), 0))
        return nullptr;
    if (const int32_t got = m_second->Read(m_copy.data(), length); got != int32_t(length)) {
        m_lastShortRead = std::max(got, 0);
        return nullptr;
    }
    return m_copy.data();
}

// Reads into the caller's buffer and leaves m_copy alone, so a frame fetched before stays valid. A
// short read gives false, though part of the buffer may have been written.
bool CFileParseBase::ReadOwn(uint64_t offset, uint8_t* into, uint32_t length)
{
    CQZAutoMutexLock lock(m_secondMutex);
    if (!m_second || !m_second->IsOpen() || !into)
        return false;
    m_handlePosition = kUnknown;
    return m_second->Seek(int64_t(offset), 0) && m_second->Read(into, length) == int32_t(length);
}

// Gives 0 both for an empty file and for a second handle that is not open.
uint64_t CFileParseBase::OwnLength()
{
    CQZAutoMutexLock lock(m_secondMutex);
    return m_second && m_second->IsOpen() ? m_second->GetLength() : 0;
}

uint32_t CFileParseBase::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    // `index` is both input and output: GetIndex() fills the same object, so the number asked for
    // is taken out first.
    const uint64_t number = index->index;
    if (const int32_t result = m_index.GetIndex(int64_t(number), index, frame, ext); result != QZ_OK)
        return uint32_t(result);
    const uint32_t length = frame->frameDataLength;
    if (length < 1)
        return QZ_BAD_PARAMETER;
    // Bytes that could not be read are never handed out.
    const uint8_t* data = ReadFrameCopy(index->framePosition, length);
    // Any failure in ReadFrameCopy() ends with this code, not just a failed allocation;
    // m_lastShortRead tells a short read apart.
    if (!data)
        return QZ_OUT_OF_MEMORY;
    // The distance from the frame's start to its payload. With the frame at 1000, its payload at
    // 1040 and 500 bytes in all, the body starts 40 bytes in. A payload position outside the
    // frame, before it too since the subtraction is unsigned, makes the body start at the frame
    // itself.
    const uint64_t header = index->payloadPosition - index->framePosition;
    frame->frameData = data;
    frame->body = header < length ? data + header : data;
    return QZ_OK;
}

uint32_t CFileParseBase::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext);
}

// Dating a file from its head and tail.

uint32_t CFileParseBase::CalcDuration(FileInfo* info)
{
    // Subtracting the low 32 bits keeps the difference right when the times pass the 32-bit limit:
    // from 4294967000 to 1704 is 2000 ms, so 2 seconds. Parts of a second are dropped.
    return uint32_t(uint32_t(info->endTime) - uint32_t(info->startTime)) / 1000;
}

// A time at least 1000 ms before the file's start is taken as one after a clock wrap. With a start
// of 95443000, a time of 2000 becomes 95445717, which lies 2717 ms after the start. A smaller step
// back is left as it is, as reordered frames can cause it.
uint64_t CFileParseBase::CorrectFrameTime(FrameInfo* frame)
{
    const int32_t t = int32_t(frame->timestamp);
    const int64_t start = int64_t(m_fileInfo.startTime);
    if (int64_t(t) < start && int64_t(t) + 1000 <= start)
        return uint64_t(int64_t(int32_t(uint32_t(int64_t(t) + kClockWrapMs))));
    return uint64_t(int64_t(t));
}

// Needed before reading goes on at another place: bytes left over in the input would otherwise be
// joined to data that does not follow them, and queued frames of the old place would be taken for
// new ones.
void CFileParseBase::ResetParse()
{
    if (!m_analyzer)
        return;
    m_queue.Clear();
    m_input.Clear();
    m_analyzer->Reset();
    m_analyzer->SetFrameSeq(m_lastVideoSeq);
    m_analyzer->ClearKeyFrameInfo();
}

uint32_t CFileParseBase::ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t fullPass, uint32_t)
{
    const uint32_t type = StreamType();
    if (type == QZ_STREAM_AVI || type == QZ_STREAM_WAV) {
        // AVI and WAV files skip the probes and are indexed in full. The switch has to be made
        // before ParseFile() adds the first entry.
        m_index.EnableOffsetIndex(true);
        if (type == QZ_STREAM_WAV)
            m_fileInfo.isMp3 = 1;
        return ParseFile(file, sink);
    }
    if (!file)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    if (!EnsureReadBuffer())
        return QZ_OUT_OF_MEMORY;
    m_input.Clear();
    // Until this point StreamType() gives 0 for an object without an analyzer, so such a file goes
    // through the probes.
    if (!m_analyzer) {
        m_analyzer.reset(CreateStreamAnalyzer());
        if (!m_analyzer)
            return QZ_OUT_OF_MEMORY;
    }
    if (m_analyzer->Init() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    OpenSecondHandle(file);
    const int32_t result = Probe(file);
    if (result != QZ_OK || m_startTime == kUnknown || m_endTime == kUnknown)
        return uint32_t(result);
    if (!fullPass)
        return QZ_OK;
    // Probe() set the duration from the start and end times. The second pass adds it up again from
    // the frame rates, so the sum has to start from zero.
    m_fileInfo.duration = 0;
    m_durationMs = 0;
    m_durationRest = 0;
    return uint32_t(SecondPass(file));
}

int32_t CFileParseBase::Probe(IFileManipulate* file)
{
    if (!m_analyzer)
        return kNotYet;
    m_dataLength = file->GetLength();
    m_fileInfo.fileLengthLow = uint32_t(m_dataLength);
    m_fileInfo.fileLength = m_dataLength;
    if (const int32_t result = HeadProbe(file); result != QZ_OK)
        return result;
    if (const int32_t result = TailProbe(file); result != QZ_OK)
        return result;
    // The tail probe leaves m_baseOffset at its last window. Both positions are therefore set
    // after the two probes, so that sequential reading starts at the first usable frame, or at 0
    // if none was noted.
    const uint64_t first = m_firstFrameOffset == kUnknown ? 0 : m_firstFrameOffset;
    m_readPosition = first;
    m_baseOffset = first;
    if (m_startTime != kUnknown && m_endTime != kUnknown) {
        m_fileInfo.duration = CalcDuration(&m_fileInfo);
        m_duration = m_fileInfo.duration;
    }
    Report();
    m_parsed = true;
    m_readingPrepared = true;
    return QZ_OK;
}

// Reads from the start of the file until HeadCheck() finds a datable key frame, the data ends or
// the limit is passed. If only sound was found, its first time becomes the start time afterwards.
int32_t CFileParseBase::HeadProbe(IFileManipulate* file)
{
    if (!m_analyzer)
        return kNotYet;
    file->Seek(0, 0);
    m_baseOffset = 0;
    m_analyzer->SetCallbackParam(kModeHeadProbe);
    uint32_t chunk = kReadBlock;
    uint64_t total = 0;
    while (!m_stop) {
        const int32_t got = file->Read(m_readBuffer.data(), chunk);
        if (got <= 0)
            break;
        Feed(m_readBuffer.data(), uint32_t(got));
        if (HeadCheck())
            break;
        total += chunk;
        if (total > kHeadLimit)
            break;
        if (total > kSeekWindow)
            chunk = kSeekWindow;
        Yield();
    }
    ResetParse();
    if (m_audioFirst && !m_videoKeySeen) {
        if (m_firstAudioTime != kUnknown)
            m_startTime = m_firstAudioTime;
        m_fileInfo.isMp3 = 1;
    }
    if (m_startTime != kUnknown)
        return QZ_OK;
    Report();
    return kNotYet;
}

// True only for a datable key frame; false asks for more data. A file of sound alone thus never
// ends the search here, and HeadProbe() reads on to its end or limit before it uses the audio
// time.
bool CFileParseBase::HeadCheck()
{
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    uint64_t position = 0;
    while (m_queue.PopFrameWithPos(&position, &frame, &ext) == QZ_OK) {
        if (m_stop) {
            m_queue.Clear();
            return false;
        }
        m_headStreamType = frame.streamType;
        // Frames marked kInvalidDecrypt are still used for dating here; other invalid frames are
        // passed over.
        if (frame.valid != 0 && frame.valid != kInvalidDecrypt)
            continue;
        const uint32_t subType = frame.subType;
        if (frame.frameType == kFrameAudio && !m_videoKeySeen) {
            m_audioFirst = true;
            // Only the first sound is noted, and none once key exchange data has come, so the
            // noted offset cannot move behind that data.
            if (m_firstAudioTime == kUnknown && !m_keyExchangeSeen) {
                m_firstFrameOffset = position;
                m_fileInfo.startTime = CorrectFrameTime(&frame);
                m_firstAudioTime = m_fileInfo.startTime;
            }
        } else if (frame.frameType == kFrameData) {
            if (subType == kDataKeyExchange)
                m_keyExchangeSeen = true;
            if (m_firstFrameOffset == kUnknown)
                m_firstFrameOffset = position;
        } else if (frame.frameType == kFrameVideo && IsKeyOrJpegSubType(subType)) {
            // A key frame takes the offset over from earlier sound: with sound at 0 and the key
            // frame at 4096, reading starts at 4096. After key exchange data the offset stays, so
            // that reading does not skip that data.
            if (!m_videoKeySeen && !m_keyExchangeSeen)
                m_firstFrameOffset = position;
            m_videoKeySeen = true;
            // A key frame that cannot be dated has already set m_videoKeySeen, so from then on the
            // search waits for a later key frame and ignores sound.
            if (subType != kSubKeyC) {
                // The time of the first datable key frame; a frame of sub type 20 is not datable.
                m_fileInfo.startTime = CorrectFrameTime(&frame);
                m_startTime = m_fileInfo.startTime;
                m_queue.Clear();
                return true;
            }
        }
    }
    return false;
}

// Looks for the last datable frame in a window at the end of the file, and moves the window's
// start back until one is found, the whole file was covered or the limit is passed. HeadProbe()
// must have run, since it decides whether sound or video counts.
int32_t CFileParseBase::TailProbe(IFileManipulate* file)
{
    if (!m_analyzer)
        return kNotYet;
    m_analyzer->SetCallbackParam(kModeTailProbe);
    const uint64_t length = m_dataLength;
    uint64_t chunk = (m_audioFirst && !m_videoKeySeen) ? 300 : std::min<uint64_t>(length, kSeekWindow);
    if (chunk == 0) {
        Report();
        return kNotYet;
    }
    uint64_t position = length - chunk;
    uint64_t window = chunk;
    uint64_t remaining = chunk;
    m_baseOffset = position;
    file->Seek(int64_t(position), 0);
    while (!m_stop) {
        const int32_t got = file->Read(m_readBuffer.data(), uint32_t(chunk));
        if (got <= 0)
            break;
        Feed(m_readBuffer.data(), uint32_t(got));
        // The frames are checked only when the window has been read to its end, or an earlier
        // frame would pass for the last one. For a window of 900 and a chunk of 600, the first
        // read leaves 300 and goes on; the second leads to the check.
        if (remaining > chunk) {
            remaining -= chunk;
            continue;
        }
        remaining = 0;
        if (TailCheck())
            break;
        // The window already began at the start of the file, so there is nothing further back to
        // search.
        if (position == 0) {
            ResetParse();
            Report();
            return kNotYet;
        }
        // A file of sound is searched from a window of 300 bytes. Its steps back grow to those of a video file,
        // or a tail without a datable frame would be read again for every 300 bytes of it.
        chunk = std::min<uint64_t>(chunk * 2, std::max<uint64_t>(chunk, kSeekWindow));
        StepBack(position, chunk, window);
        remaining = window;
        if (window > kTailLimit) {
            ResetParse();
            Report();
            return kNotYet;
        }
        // The larger window is parsed anew from its start. The base has to match the place of the
        // seek, or the queued frames would get wrong positions.
        ResetParse();
        m_baseOffset = position;
        file->Seek(int64_t(position), 0);
        Yield();
    }
    ResetParse();
    if (m_endTime != kUnknown)
        return QZ_OK;
    Report();
    return kNotYet;
}

bool CFileParseBase::TailCheck()
{
    // The last frame of the window that counts gives the end time.
    FrameInfo frame{};
    FrameInfo last{};
    bool found = false;
    while (m_queue.PopFrame(&frame) == QZ_OK) {
        if (frame.valid != 0)
            continue;
        // Once a video key frame was seen, only video dates the end, so that start and end come
        // from the same kind of frame.
        if (m_videoKeySeen && frame.frameType != kFrameVideo)
            continue;
        last = frame;
        found = true;
    }
    m_queue.Clear();
    if (!found)
        return false;
    const uint64_t time = CorrectFrameTime(&last);
    // A time of 0 counts as no time, and the caller steps further back.
    if (time == 0)
        return false;
    m_fileInfo.endTime = time;
    m_endTime = time;
    return true;
}

// Sets the size of the next read from what the analyzer says it needs. No stated need gives the
// fallback, cut to the buffer; a need below kNeedLimit is read exactly, growing the buffer if it
// must; a larger one reads a full buffer. A need of 6000000 therefore allocates nothing.
int32_t CFileParseBase::SizeRead(std::vector<uint8_t>& buffer, uint32_t* readSize, uint32_t fallback)
{
    const uint32_t need = m_analyzer ? m_analyzer->GetNeedDataLen() : 0;
    if (need == 0) {
        *readSize = std::min<uint32_t>(fallback, uint32_t(buffer.size()));
        return QZ_OK;
    }
    if (need >= kNeedLimit) {
        *readSize = uint32_t(buffer.size());
        return QZ_OK;
    }
    if (need > buffer.size()) {
        try {
            buffer.resize(need);
        } catch (const std::bad_alloc&) {
            return QZ_OUT_OF_MEMORY;
        }
    }
    *readSize = need;
    return QZ_OK;
}

// Runs the whole file through an analyzer and input of its own, so that m_analyzer and m_input
// stay as the probes left them for sequential reading.
int32_t CFileParseBase::SecondPass(IFileManipulate* file)
{
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kReadBlock);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    m_secondAnalyzer.reset(CreateStreamAnalyzer());
    if (!m_secondAnalyzer || m_secondAnalyzer->Init() != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    uint32_t readSize = kSecondPassRead;
    m_secondInput.Clear();
    const uint32_t type = m_headStreamType;
    if (type == QZ_STREAM_TS || type == QZ_STREAM_PS || type == QZ_STREAM_HIKPS || type == 31 ||
        type == QZ_STREAM_FLV) {
        // Frames whose parameters come from tables earlier in the stream: the analyzer reads from the start.
        file->Seek(0, 0);
        m_secondAnalyzer->SetCallbackParam(kModePreScan);
        while (!m_stop) {
            const int32_t got = file->Read(buffer.data(), readSize);
            if (got <= 0)
                break;
            m_secondInput.InputData(buffer.data(), uint32_t(got));
            m_secondAnalyzer->ParseData(&m_secondInput, this);
            if (m_preScanFound)
                break;
            if (SizeRead(buffer, &readSize, kSecondPassRead) != QZ_OK)
                return QZ_OUT_OF_MEMORY;
            Yield();
        }
        if (m_preScanFound) {
            // The pass starts again at the first frame, and ModeFrame() adds that frame's offset
            // to the positions. The input must therefore be empty, or the bytes of the pre-scan
            // would be counted as well.
            m_secondInput.Clear();
            m_secondAnalyzer->Reset();
            m_secondAnalyzer->SetFrameSeq(0);
            m_secondAnalyzer->ClearKeyFrameInfo();
        }
    }
    // Set before any more data is fed, since frames that arrive in pre-scan mode are neither
    // counted nor passed to the sink.
    m_secondAnalyzer->SetCallbackParam(kModeSecondPass);
    const uint64_t first = m_firstFrameOffset == kUnknown ? 0 : m_firstFrameOffset;
    file->Seek(int64_t(first), 0);
    readSize = kSecondPassRead;
    m_bytesRead = 0;
    while (!m_stop) {
        const int32_t got = file->Read(buffer.data(), readSize);
        if (got <= 0) {
            // Brings out the frames still held at the end of the data, before the duration is
            // reported.
            m_secondAnalyzer->Flush(&m_secondInput, this);
            break;
        }
        m_secondInput.InputData(buffer.data(), uint32_t(got));
        m_secondAnalyzer->ParseData(&m_secondInput, this);
        m_bytesRead += uint32_t(got);
        if (m_dataLength != 0)
            m_progress = uint32_t(double(m_bytesRead - 1) * 1.0 * 100.0 / double(m_dataLength));
        if (SizeRead(buffer, &readSize, kSecondPassRead) != QZ_OK)
            return QZ_OUT_OF_MEMORY;
        Yield();
    }
    // A stopped pass sends no summary, as its counts cover only part of the file, and leaves the
    // progress where it was.
    if (m_stop)
        return QZ_OK;
    m_progress = 100;
    if (m_sink) {
        // This duration is the sum of frame times that CountFrame() kept, in whole seconds, and it
        // replaces the one worked out from the first and last frame.
        m_fileInfo.duration = uint32_t(m_durationMs / 1000);
        m_duration = m_fileInfo.duration;
        Report();
    }
    m_secondAnalyzer.reset();
    m_secondInput.Clear();
    return QZ_OK;
}
} // namespace Korvel::Sievra
