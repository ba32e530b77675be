/*
 * Indexes a file made of GUID-tagged objects: four headers, then a run of index blocks whose
 * entries point at the video frames. ParseFile checks the headers, walks the blocks and, for each
 * entry, reads the frame, adds it to m_index and tells the sink. Headers and blocks are read
 * through m_reader on the caller's file, frame data through m_file, a second handle opened by name
 * and guarded by m_fileMutex. GetFrameByIndex uses that second handle, so it depends on an earlier
 * ParseFile.
 */
#include "IfvFile.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <string_view>

namespace Korvel::Sievra {

namespace {

// The object GUIDs, in the byte order in which they are stored.
constexpr uint8_t kFileHeaderGuid[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kVideoHeaderGuid[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                          0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
constexpr uint8_t kAudioHeaderGuid[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                          0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
constexpr uint8_t kFourthHeaderGuid[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                           0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr uint8_t kIndexBlockGuid[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                         0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// The fields read from a block header end at byte 32, but the entries start at byte 48.
constexpr uint32_t kBlockHeader = 48;
constexpr uint32_t kEntrySize = 28;
constexpr uint32_t kKeyKind = 3;

/// The header objects' sizes as the reader reads them.
constexpr uint32_t kFileHeaderSize = 68;
constexpr uint32_t kVideoHeaderSize = 56;
constexpr uint32_t kAudioHeaderSize = 48;
constexpr uint32_t kFourthHeaderSize = 28;

// The size is compared first because a reader that runs short may hand over fewer than 16 bytes.
bool IsGuid(ByteView bytes, const uint8_t (&guid)[16])
{
    return bytes.size() == sizeof guid && std::equal(bytes.begin(), bytes.end(), guid);
}

/// Reads the 16-byte GUID at the reader's position and tells whether it is `guid`.
bool TakeGuid(ByteReader& in, const uint8_t (&guid)[16])
{
    return IsGuid(in.Take(sizeof guid), guid);
}

} // namespace

CIfvFile::~CIfvFile()
{
    if (m_file)
        m_file->Close();
    SafeDeleteFileReader(m_reader);
}

// The flag is used when ParseFile opens its own handle, so it has to be set before that call.
uint32_t CIfvFile::SetParam(uint32_t type, const void* data, uint32_t length)
{
    if (type == 12 && data && length >= 1)
        m_openFlag = *static_cast<const uint8_t*>(data);
    return 0;
}

uint32_t CIfvFile::GetProcess(uint32_t* percent)
{
    if (percent)
        *percent = m_progress;
    return 0;
}

uint32_t CIfvFile::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (!sink || !file)
        return QZ_OUT_OF_MEMORY;
    m_progress = 0;
    m_position = 0;
    m_sink = sink;
    {
        // The lock ends with this scope, before WalkIndex, whose frame reads take the same mutex.
        CQZAutoMutexLock lock(m_fileMutex);
        m_file = CreateFileManipulate(file->GetFileName().c_str(), 0, m_openFlag);
        if (!m_file || !m_file->IsOpen())
            return QZ_FILE_OPEN_ERROR;
        m_fileLength = uint64_t(std::max<int64_t>(m_file->GetLength(), 0));
    }
    m_info.fileLengthLow = uint32_t(m_fileLength);
    m_info.fileLength = m_fileLength;
    if (!m_reader) {
        // The reader borrows the caller's file, which must stay open during the walk; deleting the
        // reader does not close it.
        m_reader = new (std::nothrow) CFileReader(file, 0);
        if (!m_reader)
            return QZ_OUT_OF_MEMORY;
    }
    // Progress reaches 100 and the index is marked finished even when the headers or the walk
    // fail, so completion does not mean success; the return value tells that.
    const auto finish = [this] {
        m_progress = 100;
        m_index.SetParseFinished(true);
    };
    if (ReadHeaders() != 0) {
        finish();
        return QZ_FILE_BAD_FORMAT;
    }
    const uint32_t result = WalkIndex();
    // Sent after a failed walk too, with the totals of the blocks indexed so far, but not after
    // bad headers.
    m_sink->OnFileInfo(&m_info);
    finish();
    return result;
}

// Reads the start of the object at m_position into the caller's array and returns a reader
// standing at byte 20, behind GUID and size. The reader looks into that array, which must outlive
// it. On a short read or another GUID the reader is failed and m_position stays.
ByteReader CIfvFile::ReadObject(const uint8_t (&guid)[16], MutableByteView bytes)
{
    m_reader->Seek(m_position);
    ByteReader in(bytes.first(m_reader->Read(bytes.data(), uint32_t(bytes.size()))));
    if (in.Remaining() < bytes.size() || !TakeGuid(in, guid))
        in.Fail();
    const uint32_t size = in.U32LE(); // from the object's start
    // The step is the object's declared size, not the bytes read, so longer objects are passed
    // over whole. A size of 0 leaves the position here, and the next object's GUID check then
    // fails.
    if (in.Ok())
        m_position += size;
    return in;
}

// The four objects must come in this order, since each one's size gives the place of the next.
// Members other than m_position are set only once all four have passed.
uint32_t CIfvFile::ReadHeaders()
{
    uint8_t fileHeader[kFileHeaderSize];
    ByteReader file = ReadObject(kFileHeaderGuid, fileHeader);
    file.Skip(40); // bytes 20 to 59
    const uint32_t indexLimit = file.U32LE();
    if (!file.Ok())
        return QZ_FILE_BAD_FORMAT;

    uint8_t videoHeader[kVideoHeaderSize];
    ByteReader video = ReadObject(kVideoHeaderGuid, videoHeader);
    const uint32_t timeDivisor = video.U32LE();
    video.Skip(12); // bytes 24 to 35
    const std::string_view videoCodec = AsText(video.Take(4));
    if (!video.Ok())
        return QZ_FILE_BAD_FORMAT;

    uint8_t audioHeader[kAudioHeaderSize];
    ByteReader audio = ReadObject(kAudioHeaderGuid, audioHeader);
    audio.Skip(12); // bytes 20 to 31
    const std::string_view audioCodec = AsText(audio.Take(4));
    if (!audio.Ok())
        return QZ_FILE_BAD_FORMAT;

    uint8_t fourthHeader[kFourthHeaderSize];
    if (!ReadObject(kFourthHeaderGuid, fourthHeader).Ok())
        return QZ_FILE_BAD_FORMAT;

    m_indexLimit = indexLimit;
    // Without a known file length the index limit stands in for it, as the later range checks and
    // the progress need a length.
    if (m_fileLength == 0)
        m_fileLength = m_indexLimit;
    m_timeDivisor = timeDivisor;
    // Another codec name leaves the parser unset here; its frames can still be indexed, only
    // without parsed details.
    if (videoCodec == "X264" || videoCodec == "H264") {
        m_videoEncode = kEncodeH264B;
        m_parser.reset(new (std::nothrow) CH264ESParser());
    } else if (videoCodec == "MP4S" || videoCodec == "m4s2" || videoCodec == "M4S2") {
        m_videoEncode = kEncodeMpeg4;
        m_parser.reset(new (std::nothrow) CMPEG4ESParser());
    }
    if (audioCodec == "PCMU")
        m_audioEncode = kEncodeG711U;
    else if (audioCodec == "PCMA")
        m_audioEncode = kEncodeG711A;
    if (m_fileLength && m_position <= m_fileLength)
        m_progress = uint32_t(m_position * 100 / m_fileLength);
    return QZ_OK;
}

uint32_t CIfvFile::WalkIndex()
{
    std::vector<uint8_t> entries;
    // The limit is inclusive: a block that starts exactly at m_indexLimit is still read.
    while (!m_stop && m_position <= m_indexLimit) {
        uint8_t block[kBlockHeader];
        m_reader->Seek(m_position);
        ByteReader in(ByteView(block, m_reader->Read(block, kBlockHeader)));
        if (in.Remaining() < kBlockHeader)
            return QZ_FILE_READ_ERROR;
        const bool isBlock = TakeGuid(in, kIndexBlockGuid);
        const uint32_t blockSize = in.U32LE();
        in.Skip(8); // bytes 20 to 27
        const uint32_t entryCount = in.U32LE();
        if (!in.Ok() || !isBlock)
            return QZ_FILE_BAD_FORMAT;
        // The entry count is believed only as far as the file holds entries.
        const uint64_t count = entryCount;
        // With a file of 1000 bytes and a block at 600, 352 bytes follow the header and hold 12
        // entries, so a claimed count of 50 reads only 336 bytes. This bounds the allocation
        // below.
        const uint64_t present =
            m_fileLength > m_position + kBlockHeader ? (m_fileLength - m_position - kBlockHeader) / kEntrySize : 0;
        const uint64_t bytes = std::min(count, present) * kEntrySize;
        try {
            entries.resize(bytes);
        } catch (const std::bad_alloc&) {
            return QZ_OUT_OF_MEMORY;
        }
        // An empty block reads nothing and is no error; the walk then moves on by at least the 48
        // header bytes.
        const uint32_t read = bytes ? m_reader->Read(entries.data(), uint32_t(bytes)) : 0;
        if (count && read == 0)
            return QZ_FILE_READ_ERROR;
        ByteReader entryBytes(ByteView(entries.data(), read));
        while (entryBytes.Remaining() >= kEntrySize && !m_stop)
            IndexEntry(entryBytes.Take(kEntrySize));
        // A block that claims less than itself still moves the walk past its entries.
        m_position += std::max<uint64_t>(blockSize, kBlockHeader + count * kEntrySize);
        if (m_fileLength && m_position <= m_fileLength)
            m_progress = uint32_t(m_position * 100 / m_fileLength);
        m_info.videoFrameCount = m_videoSeq - 1;
        m_info.frameCount = m_info.videoFrameCount + m_audioSeq - 1;
        // Whole units only: 250 frames at rate 25 give 10. The rate is that of the last indexed
        // frame, and 0 gives no duration.
        m_info.duration = m_frameRate ? m_info.videoFrameCount / m_frameRate : 0;
        // Checked last, so that the complete entries of a truncated block are indexed and counted
        // before the walk ends.
        if (read < bytes)
            return QZ_FILE_READ_ERROR;
    }
    return QZ_OK;
}

// Makes one index record from a 28-byte entry: position, length and time in the first 12 bytes,
// the kind at byte 20. Entries are all taken as video.
void CIfvFile::IndexEntry(ByteView bytes)
{
    ByteReader in(bytes);
    const uint32_t position = in.U32LE();
    const uint32_t length = in.U32LE();
    const uint32_t time = in.U32LE();
    in.Skip(8); // bytes 12 to 19
    const uint32_t kind = in.U32LE();
    if (!in.Ok())
        return;
    IndexInfo entry{};
    entry.framePosition = entry.payloadPosition = position;
    FrameInfo frame{};
    const bool key = kind == kKeyKind;
    frame.frameType = kFrameVideo;
    frame.subType = key ? 0 : 1;
    frame.encodeType = m_videoEncode;
    frame.streamType = QZ_STREAM_IFV;
    frame.bodyLength = frame.frameDataLength = length;
    // A frame that cannot be read is left out before it takes a sequence number, so the numbering
    // has no gap. With m_deliver off this succeeds without data, and the frame is indexed
    // unparsed.
    if (ReadFrameData(entry, &frame, m_deliver, m_parseCopy) != 0)
        return;
    // Integer division drops the remainder: a time of 1005 with divisor 10 gives 100. A divisor of
    // 0 gives 0.
    frame.timestamp = m_timeDivisor ? time / m_timeDivisor : 0;
    frame.frameSeq = m_videoSeq++;
    if (m_parser && frame.body) {
        m_parser->Parse(frame.body, frame.frameDataLength, &frame);
        if (frame.frameRate == 0)
            frame.frameRate = 25;
    } else if (m_parser) {
        frame.frameRate = 25; // no data to read the rate from
    }
    frame.deinterlace = 2;
    m_frameRate = frame.frameRate;
    m_info.largestFrameSize = std::max(m_info.largestFrameSize, uint32_t(frame.frameDataLength));
    if (key)
        ++m_info.keyFrameCount;
    ExtKVAVIFrameInfo ext{};
    // The sink hears only of entries that the index accepted. A negative answer does not stop the
    // walk: later frames are still indexed and reported, but their data is no longer read.
    if (m_index.AddIndex(&entry, &frame, &ext) == 0 && m_sink->OnIndex(&entry, &frame, nullptr) < 0)
        m_deliver = false;
}

// Copies the frame's bytes into the given buffer and points the frame at them, valid until that
// buffer is used again. Parsing and reading by index pass different buffers, so neither overwrites
// the other's frame. Any result but 0 is a failure.
int32_t CIfvFile::ReadFrameData(const IndexInfo& entry, FrameInfo* frame, bool deliver, std::vector<uint8_t>& copy)
{
    // Held over seek and read together, since both callers move the position of the same handle.
    CQZAutoMutexLock lock(m_fileMutex);
    if (!m_file)
        return -1;
    if (!deliver)
        return 0;
    const uint32_t length = frame->frameDataLength;
    if (length == 0 || entry.framePosition + length > m_fileLength)
        return -1;
    try {
        copy.resize(length);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    // Less than the full length counts as failure; no partial frame is handed out.
    if (!m_file->Seek(int64_t(entry.framePosition), 0) || m_file->Read(copy.data(), length) != int32_t(length))
        return -1;
    frame->body = frame->frameData = copy.data();
    return 0;
}

uint32_t CIfvFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    // Lookup and read work on local records, so a failure leaves the caller's index untouched and,
    // once the lookup has succeeded, clears only the frame's data pointers.
    IndexInfo entry{};
    FrameInfo record{};
    if (const int32_t result = m_index.GetIndex(int64_t(index->index), &entry, &record, nullptr))
        return uint32_t(result);
    if (ReadFrameData(entry, &record, true, m_indexCopy) != 0) {
        frame->body = frame->frameData = nullptr;
        return QZ_OUT_OF_MEMORY;
    }
    *index = entry;
    *frame = record;
    return QZ_OK;
}

uint32_t CIfvFile::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // The entry comes with its frame read, as from every other file analyzer.
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    // Only the number is needed beforehand; the rest of the entry is overwritten on success.
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext);
}

uint32_t CIfvFile::GetIndexCount(uint32_t flags, uint32_t* count)
{
    return uint32_t(m_index.GetIndexCount(flags, count));
}

uint32_t CIfvFile::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity, uint32_t* count)
{
    return uint32_t(m_index.GetAllIndex(flags, entries, frames, capacity, count));
}

} // namespace Korvel::Sievra
