/*
 * Indexes an ASF file and reads its frames back. The header object yields the stream numbers,
 * codecs and packet size; the data object then walks the packets and hands each payload to
 * OnPayload. An audio payload is a frame by itself, while video payloads collect in m_payloads
 * until the media object number changes and BuildVideoFrame turns them into one index entry.
 * GetFrameByIndex later finds the same payload list through the frame's sequence number. Parsing
 * and reading back may overlap, so the payload map, the data file and the makers' analyzers each
 * have a mutex, and each side has its own buffers.
 */
#include "AsfFile.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/MP4/SampleTables.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "Tools/QZTools.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace Korvel::Sievra {

namespace {

using Guid = uint8_t[16];
// The GUIDs are kept in the byte order of the file, so that Is can compare them directly.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kVideoMedia = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// The object's GUID and size (24 bytes), the count of header objects (4) and two reserved bytes.
constexpr uint32_t kHeaderFixed = 30;
// The 24 bytes of GUID and size, then 16 + 16 + 8 + 4 + 4 + 2 + 4 bytes of fixed fields up to the
// type-specific data.
constexpr uint32_t kStreamFixed = 78;
// The 11 bytes before the bitmap header and the 40 bytes of its fixed part.
constexpr uint32_t kVideoSpecific = 51;
constexpr uint32_t kAdts = 7;
// Length of an ADTS header without a CRC.
constexpr uint32_t kParameterSetFrame = 100;
// Bounds the allocation that Parse makes from a size read out of the file.
constexpr uint64_t kLargestHeader = 64u << 20;

// The size is compared first, so a view cut short by the end of the data never matches.
bool Is(ByteView at, const Guid& guid)
{
    return at.size() == sizeof guid && std::memcmp(at.data(), guid, sizeof guid) == 0;
}

} // namespace

// Zero counts as one bit wide: 0 and 1 give 1, 255 gives 8, 256 gives 9.
uint32_t GetBitWidth(uint32_t value)
{
    return value ? 32 - uint32_t(std::countl_zero(value)) : 1;
}

// Halves go up for negative values too: 2.5 gives 3, and -2.5 gives -2, because the floor is -3
// and the rest is 0.5.
int32_t RoundHalfUp(double value)
{
    const double whole = std::floor(value);
    return int32_t(whole) + (value - whole >= 0.5 ? 1 : 0);
}

// The Header Object.

uint32_t CASFHeaderObject::GetFourCCEncodeType(const uint8_t* fourCC)
{
    struct Row {
        const char* code;
        uint32_t type;
    };
    // The codes are in upper case because ReadVideoProperties raises the stream's code before the
    // lookup; "h264" in the file thus finds 4.
    static constexpr Row kRows[] = {{"X264", 4},   {"H264", 4},  {"MP4S", 1},  {"M4S2", 1},  {"MCM4", 1},
                                    {"MP43", 39},  {"MP42", 38}, {"WMV1", 40}, {"WMV2", 41}, {"HKH4", 130},
                                    {"N264", 131}, {"MJPG", 3},  {"H265", 12}};
    for (const Row& row : kRows)
        if (std::memcmp(fourCC, row.code, 4) == 0)
            return row.type;
    // An unknown code is no error: the stream keeps encode type 0 and its frames are still
    // indexed.
    return 0;
}

// The fixed part is read first to learn the size, then the whole object is read again from its
// start into memory and walked there.
int32_t CASFHeaderObject::Parse(CFileReader* reader)
{
    if (!reader)
        return QZ_OUT_OF_MEMORY;
    uint8_t fixed[kHeaderFixed];
    const uint64_t start = reader->Tell();
    if (reader->Read(fixed, kHeaderFixed) < kHeaderFixed)
        return -1;
    ByteReader in{ByteView(fixed)};
    const ByteView guid = in.Take(16);
    const uint64_t size = in.U64LE();
    if (!Is(guid, kHeaderObject) || size < kHeaderFixed || size > kLargestHeader)
        return -1;
    // Back to the start, so that the buffer begins with the GUID and Walk's offsets count from the
    // start of the object.
    reader->Seek(start);
    Bytes header;
    try {
        header.resize(size);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // A short read is caught in Walk, which refuses a header whose stated size exceeds the bytes
    // it was given.
    const uint32_t read = reader->Read(header.data(), uint32_t(size));
    return Walk(ByteView(header).first(read));
}

// Expects the whole object with its fixed part. On success the stream properties and the packet
// size are in the members; on failure some may already have been set by earlier objects.
int32_t CASFHeaderObject::Walk(ByteView header)
{
    ByteReader top(header);
    top.Skip(16);
    const uint64_t size = top.U64LE();
    if (!top.Ok() || size > header.size())
        return -1;
    header = header.first(size);
    // Each object is a GUID and a 64-bit size that counts those 24 bytes; an object is read only within the header.
    uint64_t offset = kHeaderFixed;
    while (offset + 24 < size) {
        ByteReader object(header.subspan(offset));
        const ByteView guid = object.Take(16);
        const uint64_t objectSize = object.U64LE();
        if (Is(guid, kStreamProperties)) {
            const ByteView type = object.Take(16);
            object.Skip(16 + 8); // the error correction type, the time offset
            const uint32_t specific = object.U32LE();
            const uint32_t correction = object.U32LE();
            // The stream number is the low seven bits; payloads are matched against it in
            // OnPayload.
            const uint32_t number = object.U16LE() & 0x7F;
            object.Skip(4); // reserved
            // Added in 64 bits, so that two large 32-bit lengths cannot wrap and pass the test.
            if (!object.Ok() || uint64_t(specific) + correction > object.Remaining())
                return -1;
            const ByteView data = object.Take(specific);
            if (Is(type, kVideoMedia) && ReadVideoProperties(data, number) != 0)
                return -1;
            if (Is(type, kAudioMedia) && ReadAudioProperties(data, number) != 0)
                return -1;
            // The walk steps over the fixed fields and the data they count, not over the object's own size.
            offset += kStreamFixed + uint64_t(specific) + correction;
            continue;
        }
        if (Is(guid, kFileProperties)) {
            // The packet size lies 24 + 68 = 92 bytes into the object.
            object.Skip(68); // the file ID, size, dates, counts, durations, preroll and flags
            const uint32_t packetSize = object.U32LE();
            object.Skip(8); // the largest packet size, the bit rate
            if (!object.Ok())
                return -1;
            m_packetSize = packetSize;
        }
        if (objectSize < 24)
            return -1; // an object that does not move the walk on
        if (objectSize >= size - offset)
            break; // the last object: a size past the header would wrap the walk
        offset += objectSize;
    }
    return 0;
}

// Checks the sizes before it stores anything, so a refused stream leaves the members as they were.
// With several video streams the last one sets the number, codec and size.
int32_t CASFHeaderObject::ReadVideoProperties(ByteView data, uint32_t number)
{
    if (data.size() < kVideoSpecific)
        return -1;
    // The encoded width and height, a flag and the format data's size, then the bitmap header it counts.
    ByteReader in(data);
    in.Skip(11);
    const ByteView bitmap = in.Rest();
    ByteReader info(bitmap);
    const uint32_t infoSize = info.U32LE();
    // At least 40 bytes must be there for the reads below, and the stated size may not pass the
    // data, since the codec data is cut out by it.
    if (infoSize > bitmap.size() || infoSize < 40)
        return -1;
    const uint32_t width = info.U32LE();
    const uint32_t height = info.U32LE();
    info.Skip(4); // planes, bit count
    uint8_t fourCC[4];
    info.CopyTo(fourCC);
    for (uint8_t& c : fourCC)
        c = uint8_t(std::toupper(c));
    m_videoEncode = GetFourCCEncodeType(fourCC);
    m_videoStream = number;
    m_width = width;
    m_height = height;
    // What follows the 40 fixed bytes is the codec configuration: an infoSize of 72 leaves 32
    // bytes. The first stream that has any keeps its place.
    if (infoSize > 40 && m_videoCodecData.empty()) {
        const ByteView codecData = bitmap.subspan(40, infoSize - 40);
        m_videoCodecData.assign(codecData.begin(), codecData.end());
    }
    return 0;
}

// The members are set after every field has been read, so a truncated format leaves them
// unchanged. The last audio stream in the header wins.
int32_t CASFHeaderObject::ReadAudioProperties(ByteView data, uint32_t number)
{
    ByteReader in(data);
    const uint16_t formatTag = in.U16LE();
    const uint16_t channels = in.U16LE();
    const uint32_t sampleRate = in.U32LE();
    const uint32_t byteRate = in.U32LE();
    in.Skip(4); // the block align, the bits per sample
    // Counts the codec configuration that follows, from which the ADTS headers for AAC are built.
    const uint16_t extra = in.U16LE();
    const ByteView codecData = in.Take(extra);
    if (!in.Ok())
        return -1;
    m_formatTag = formatTag;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_byteRate = byteRate;
    m_audioStream = number;
    m_audioCodecData.assign(codecData.begin(), codecData.end());
    return 0;
}

void CASFHeaderObject::FillVideoFrameInfo(FrameInfo* frame) const
{
    frame->width = m_width;
    frame->height = m_height;
    frame->encodeType = m_videoEncode;
}

void CASFHeaderObject::FillAudioFrameInfo(FrameInfo* frame) const
{
    frame->channels = m_channels;
    frame->samplesPerSec = m_sampleRate;
    // The format holds bytes per second, the frame record bits.
    frame->bitsPerSec = m_byteRate * 8;
    frame->bitsPerSample = 16;
    frame->encodeType = FormatTagToEncodeType(m_formatTag);
}

// The analyzer.

CASFFile::CASFFile() = default;

CASFFile::~CASFFile()
{
    if (m_file)
        m_file->Close();
    SafeDeleteFileReader(m_reader);
}

// Type 12 sets the flag with which ParseFile opens the data file, so it has to come before
// ParseFile. Other types are accepted and ignored.
uint32_t CASFFile::SetParam(uint32_t type, const void* data, uint32_t length)
{
    if (type == 12 && data && length >= 1)
        m_openFlag = *static_cast<const uint8_t*>(data);
    return 0;
}

uint32_t CASFFile::GetProcess(uint32_t* percent)
{
    // The reader and the length belong to the parse thread; it publishes its progress as it walks.
    if (!percent)
        return 0;
    *percent = m_finished.load() ? 100 : m_progress.load();
    return 0;
}

uint32_t CASFFile::ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t, uint32_t)
{
    // Switched on before ParseFile adds the first entry.
    m_index.EnableOffsetIndex(true);
    return ParseFile(file, sink);
}

uint32_t CASFFile::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (!file)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    m_progress = 0;
    // A failed length query, given as a negative number, becomes 0, which also switches off the
    // progress in OnPayload.
    m_fileLength = uint64_t(std::max<int64_t>(file->GetLength(), 0));
    {
        CQZAutoMutexLock lock(m_fileMutex);
        // Frame data is read through a file object of its own, so that its seeks do not disturb
        // the position from which m_reader walks the packets.
        m_file = CreateFileManipulate(file->GetFileName().c_str(), 0, m_openFlag);
        if (!m_file || !m_file->IsOpen())
            return QZ_FILE_OPEN_ERROR;
    }
    if (!m_reader) {
        m_reader = new (std::nothrow) CFileReader(file, 0);
        if (!m_reader)
            return QZ_OUT_OF_MEMORY;
    }
    if (m_header.Parse(m_reader) != 0)
        return QZ_OUT_OF_MEMORY;
    // The listener must be set first, because the payloads arrive during Parse, and the header
    // must have been read, because it gives the packet size and the stream numbers.
    m_dataObject.SetListener(this);
    if (const int32_t result = m_dataObject.Parse(m_reader, m_header.GetPacketSize(), m_fileLength))
        return result == QZ_OUT_OF_MEMORY ? QZ_OUT_OF_MEMORY : QZ_FILE_BAD_FORMAT;
    // A picture is normally closed by the first payload of the next one; the last has no successor
    // and is built here. Without any video payload the call does nothing.
    BuildVideoFrame(m_frameNumber);
    m_finished = true;
    m_index.SetParseFinished(true);
    if (m_sink) {
        FileInfo info{};
        info.fileLengthLow = uint32_t(m_fileLength);
        info.fileLength = m_fileLength;
        // The counters hold the next sequence number, so with numbering from 1 the count is one
        // less.
        info.videoFrameCount = m_videoSeq - 1;
        info.audioFrameCount = m_audioSeq - 1;
        info.frameCount = info.videoFrameCount + info.audioFrameCount;
        // In whole seconds: 250 frames at 25 per second give 10. UINT32_MAX marks a rate that was
        // never measured; a measured one is at least 1, so the division is defined.
        info.duration = m_frameRate != UINT32_MAX ? info.videoFrameCount / m_frameRate : 0;
        info.keyFrameCount = m_keyFrames;
        info.largestFrameSize = m_largestFrame;
        m_sink->OnFileInfo(&info);
    }
    return QZ_OK;
}

// Called for each payload in file order during the data object's Parse. Audio is indexed at once;
// video is stored, and a change of media object first builds the picture collected so far.
void CASFFile::OnPayload(const ASF_PAYLOAD_INFO* info)
{
    // Held at 99 until m_finished is set, from which GetProcess reports 100.
    if (m_fileLength != 0)
        m_progress.store(
            std::min<uint32_t>(uint32_t(double(m_dataObject.Position()) * 100 / double(m_fileLength)), 99));
    const ASF_PAYLOAD_INFO& payload = *info;
    if (payload.streamNumber == m_header.GetAudioStreamNumber()) {
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.bodyLength = frame.frameDataLength = payload.payloadDataLength;
        frame.frameSeq = m_audioSeq;
        frame.timestamp = payload.presentationTime;
        m_header.FillAudioFrameInfo(&frame);
        IndexInfo entry{};
        entry.framePosition = entry.payloadPosition = payload.dataPosition;
        // A payload that cannot be read is left out and uses up no sequence number.
        if (!ReadAudioFrame(payload.dataPosition, payload.payloadDataLength, &frame, m_parseCopy))
            return;
        ++m_audioSeq;
        ExtKVAVIFrameInfo ext{};
        // A negative answer from the sink ends the delivery of data: later frames are still
        // indexed and reported, but their bytes are not read.
        if (m_index.AddIndex(&entry, &frame, &ext) == 0 && m_sink && m_sink->OnIndex(&entry, &frame, nullptr) < 0)
            m_deliver = false;
        return;
    }
    if (payload.streamNumber != m_header.GetVideoStreamNumber())
        return; // a stream that is neither is left out
    // Compared for change, not for order, so the step from 255 to 0 starts a new picture like any
    // other.
    const uint32_t object = payload.mediaObjectNumber & 0xFF;
    bool newObject = false;
    if (!m_firstPayloadSeen) {
        m_firstPayloadSeen = true;
        m_lastMediaObject = object;
        m_frameTime = payload.presentationTime;
    } else if (object != m_lastMediaObject) {
        m_lastMediaObject = object;
        newObject = true;
    }
    if (newObject) {
        {
            // The lock ends with this block, because BuildVideoFrame takes the same mutex itself.
            CQZAutoMutexLock lock(m_mapMutex);
            const auto list = m_payloads.find(m_frameNumber);
            if (list != m_payloads.end() && !list->second.empty()) {
                // Signed, so that a time running backwards gives a negative rate, which the range
                // below drops. A step of 40 ms gives 1000 / 40 = 25; one of 5 ms gives 200 and is
                // ignored, leaving the last accepted rate.
                const int32_t d = int32_t(payload.presentationTime - list->second.front().presentationTime);
                if (d != 0) {
                    const int32_t rate = RoundHalfUp(1000.0 / d);
                    if (rate >= 1 && rate <= 99)
                        m_frameRate = uint32_t(rate);
                }
            }
        }
        // Must run before m_frameTime moves on, since the finished picture is stamped with it. It
        // also advances m_frameNumber, so the payload below opens a new list.
        BuildVideoFrame(m_frameNumber);
        m_frameTime = payload.presentationTime;
    }
    CQZAutoMutexLock lock(m_mapMutex);
    m_payloads[m_frameNumber].push_back(payload);
}

// Makes one index entry from the payloads stored under `number`: fills the record from the header,
// reads the data if it is still delivered, refines the record with the elementary-stream parser
// and converts the makers' own formats. An absent or empty list changes nothing.
int32_t CASFFile::BuildVideoFrame(uint32_t number)
{
    ASF_PAYLOAD_INFO first{};
    uint64_t total = 0;
    {
        CQZAutoMutexLock lock(m_mapMutex);
        const auto list = m_payloads.find(number);
        if (list == m_payloads.end() || list->second.empty())
            return QZ_BAD_PARAMETER;
        // Copied out under the lock; the place, key flag and length are then used without it.
        first = list->second.front();
        for (const ASF_PAYLOAD_INFO& payload : list->second)
            total += payload.payloadDataLength;
    }
    IndexInfo entry{};
    entry.framePosition = entry.payloadPosition = first.dataPosition;
    FrameInfo frame{};
    frame.frameType = kFrameVideo;
    frame.subType = first.keyFrame ? 0 : 1;
    if (first.keyFrame)
        ++m_keyFrames;
    m_header.FillVideoFrameInfo(&frame);
    // Created at the first frame and kept for the stream. Other codecs get no parser, and their
    // records rest on the header alone.
    if (!m_parser) {
        if (frame.encodeType == kEncodeH264B)
            m_parser.reset(new (std::nothrow) CH264ESParser());
        else if (frame.encodeType == kEncodeH265)
            m_parser.reset(new (std::nothrow) CH265ESParser());
        else if (frame.encodeType == kEncodeMpeg4)
            m_parser.reset(new (std::nothrow) CMPEG4ESParser());
    }
    // Summed in 64 bits and clamped, because the record's length has 32.
    frame.bodyLength = frame.frameDataLength = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    m_largestFrame = std::max(m_largestFrame, uint32_t(frame.frameDataLength));
    frame.streamType = QZ_STREAM_ASF;
    // Advances together with m_frameNumber, once per picture, so that the sequence number finds
    // the payload list when the frame is read back.
    frame.frameSeq = m_videoSeq++;
    frame.deinterlace = 2;
    frame.timestamp = m_frameTime;
    const bool delivered = m_deliver && ReadVideoFrameData(number, &frame, m_parseCopy);
    // A picture whose data cannot be read is not indexed, but the number still moves on, or the
    // next picture's payloads would join this list.
    if (m_deliver && !delivered) {
        m_frameNumber = number + 1;
        return QZ_OUT_OF_MEMORY;
    }
    // The parser writes to a scratch record, from which selected fields are taken, so it cannot
    // overwrite the container's values.
    FrameInfo scratch{};
    const bool parsed = delivered && m_parser && m_parser->Parse(frame.body, frame.bodyLength, &scratch) == 0;
    // A predicted frame takes over the size of the last key frame, and the parser may correct its
    // type.
    if (frame.subType == kSubPredicted) {
        frame.frameRate = m_frameRate != UINT32_MAX ? m_frameRate : 25;
        frame.width = m_width ? m_width : frame.width;
        frame.height = m_height ? m_height : frame.height;
        if (parsed)
            frame.subType = scratch.subType;
    } else {
        // The size found in the key frame itself goes before the one in the ASF header, and is
        // remembered for the predicted frames that follow.
        if (parsed && scratch.width * scratch.height != 0) {
            frame.width = scratch.width;
            frame.height = scratch.height;
        }
        m_width = frame.width;
        m_height = frame.height;
        // In order of preference: the rate measured from timestamps, the rate in the stream, 25.
        frame.frameRate =
            m_frameRate != UINT32_MAX ? m_frameRate : (parsed && scratch.frameRate ? scratch.frameRate : 25);
    }
    // Set before the returns below, so that a refused index entry does not keep the next picture
    // in this list.
    m_frameNumber = number + 1;
    if (m_kind == kKindUndecided)
        DecideKind(frame, number, delivered);
    ExtKVAVIFrameInfo ext{};
    const uint32_t encodeType = frame.encodeType;
    // The Hik analyzers and their buffers are shared with GetFrameByIndex, so the lock is held
    // until the sink has seen the frame.
    CQZAutoMutexLock lock(m_otherMutex);
    if (encodeType == kEncodeHik && m_kind == kKindHikPs) {
        // The Hik analyzer reports the frames it cuts from this one to the sink itself, under this frame's record.
        if (const int32_t result = m_index.AddIndex(&entry, &frame, &ext))
            return result;
        if (delivered && m_sink && HikPs())
            m_hikPs->ParseStoredFrameWithIndex(&entry, &frame, m_sink);
        else if (m_sink)
            m_sink->OnIndex(&entry, &frame, &ext); // without its data the frame is reported as indexed
        return 0;
    }
    if (delivered && encodeType == kEncodeHik && m_kind == kKindHikPrivate && HikPrivate()) {
        const uint32_t sequence = frame.frameSeq;
        m_hikPrivate->ParseStoredFrame(&entry, &frame);
        frame.frameSeq = sequence; // the sequence names the frame's payloads when it is read again
    } else if (delivered && encodeType == kEncodeLiyuan) {
        ConvertLiyuan(&frame, m_parseConverted);
        frame.streamType = QZ_STREAM_ASF;
    }
    if (const int32_t result = m_index.AddIndex(&entry, &frame, &ext))
        return result;
    if (m_sink && m_sink->OnIndex(&entry, &frame, &ext) < 0)
        m_deliver = false;
    return 0;
}

// Runs for each picture until a kind is settled. A Hik frame whose first bytes are not recognised,
// or cannot be read, leaves the question to the next one.
void CASFFile::DecideKind(const FrameInfo& frame, uint32_t number, bool delivered)
{
    if (frame.encodeType == kEncodeLiyuan) {
        m_kind = kKindLiyuan;
        return;
    }
    if (frame.encodeType != kEncodeHik) {
        m_kind = kKindPlain;
        return;
    }
    // The kind shows in the first four bytes; without the frame's data they are read from the file.
    uint8_t head[4] = {};
    if (delivered && frame.bodyLength >= 4) {
        std::copy_n(frame.body, 4, head);
    } else {
        ASF_PAYLOAD_INFO first{};
        {
            CQZAutoMutexLock lock(m_mapMutex);
            const auto list = m_payloads.find(number);
            // The probe needs four bytes from one place in the file, so a first payload shorter
            // than that decides nothing.
            if (list == m_payloads.end() || list->second.empty() || list->second.front().payloadDataLength < 4)
                return;
            first = list->second.front();
        }
        CQZAutoMutexLock lock(m_fileMutex);
        if (!m_file->Seek(int64_t(first.dataPosition), 0) || m_file->Read(head, 4) != 4)
            return;
    }
    if (const uint32_t kind = ProbeHikPayload(head))
        m_kind = kind;
}

uint32_t CASFFile::ProbeHikPayload(const uint8_t* head)
{
    // A Hik PS pack begins with its pack start code, a Hik private block with a little-endian 1.
    const uint32_t code = LoadU32BE(head);
    if (code == 0x000001BA)
        return kKindHikPs;
    if (code == 0x01000000)
        return kKindHikPrivate;
    return kKindUndecided;
}

// Puts the stored bytes and their converted form one behind the other in `buffer`: with 1000
// stored bytes and a buffer of 5000 in the end, body starts at 1000 and is 4000 long. The frame
// then points into the buffer, which must outlive its use.
void CASFFile::ConvertLiyuan(FrameInfo* frame, CLinearBuffer& buffer)
{
    const uint32_t length = frame->frameDataLength;
    buffer.Clear();
    // The frame keeps its stored bytes and its encode type when they cannot be copied.
    if (buffer.Append(frame->frameData, length) != kBufferOk)
        return;
    ParseLiyuanN264(frame->frameData, length, &buffer);
    // The pointers are taken after the conversion, when the buffer has stopped growing.
    frame->frameData = buffer.Data();
    frame->body = buffer.Data() + length;
    frame->bodyLength = buffer.Size() - length;
    frame->encodeType = kEncodeH264B;
}

// Created on first use; null when memory runs out, which the callers test before using it. They
// hold m_otherMutex.
CHikPsStream* CASFFile::HikPs()
{
    if (!m_hikPs)
        m_hikPs.reset(new (std::nothrow) CHikPsStream());
    return m_hikPs.get();
}

CHikPrivateStream* CASFFile::HikPrivate()
{
    if (!m_hikPrivate)
        m_hikPrivate.reset(new (std::nothrow) CHikPrivateStream());
    return m_hikPrivate.get();
}

// The analyzer serves as its own sink while GetFrameByIndex has the Hik analyzer cut up a stored
// frame. If several frames come out, the last is kept; the record is copied, but its pointers
// still lead to that analyzer's memory.
int CASFFile::OnIndex(IndexInfo*, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    m_captured = *frame;
    m_capturedAny = true;
    return 0;
}

// Joins the payloads of picture `number` in `copy` and points the frame at them, so the frame is
// good until `copy` is next changed. With `assemble` the codec's parameter sets are added where
// needed.
bool CASFFile::ReadVideoFrameData(uint32_t number, FrameInfo* frame, std::vector<uint8_t>& copy, bool assemble)
{
    std::vector<ASF_PAYLOAD_INFO> payloads;
    {
        CQZAutoMutexLock lock(m_mapMutex);
        const auto list = m_payloads.find(number);
        if (list == m_payloads.end())
            return false;
        // Copied, so that the map is not locked during the file reads and the parse can go on
        // adding payloads.
        payloads = list->second;
    }
    uint64_t total = 0;
    for (const ASF_PAYLOAD_INFO& payload : payloads)
        total += payload.payloadDataLength;
    // The payloads cannot hold more than the file does; this also bounds the allocation.
    if (total > m_fileLength)
        return false;
    try {
        copy.resize(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        // The position of m_file is shared by both threads, so each seek must stay together with
        // its read.
        CQZAutoMutexLock lock(m_fileMutex);
        uint64_t at = 0;
        for (const ASF_PAYLOAD_INFO& payload : payloads) {
            if (!m_file->Seek(int64_t(payload.dataPosition), 0) ||
                m_file->Read(copy.data() + at, payload.payloadDataLength) != int32_t(payload.payloadDataLength))
                return false; // unread bytes are never handed out
            at += payload.payloadDataLength;
        }
    }
    // May insert bytes and so move the vector's storage; the pointers and lengths are set
    // afterwards.
    if (assemble)
        m_assembler.Assemble(copy, frame);
    frame->body = frame->frameData = copy.data();
    frame->bodyLength = frame->frameDataLength = uint32_t(copy.size());
    // The stream's codec configuration travels beside the picture for the callers that read it.
    const Bytes& codecData = m_header.GetVideoCodecData();
    frame->sideData = codecData.empty() ? nullptr : codecData.data();
    frame->sideDataLength = uint32_t(codecData.size());
    return true;
}

// Changes the picture in place so that a decoder can start at a key frame. MPEG-4 gets its
// configuration in front; H.264 gets the parameter sets seen as a small frame of their own or,
// failing that, those in the codec data.
void CASFFrameAssembler::Assemble(std::vector<uint8_t>& data, const FrameInfo* frame)
{
    const bool key = frame->frameType == kFrameVideo && frame->subType == kSubKey;
    const Bytes& codecData = m_header.GetVideoCodecData();
    if (frame->encodeType == kEncodeMpeg4) {
        // Start codes 00 00 01 B0 and 00 00 01 00 show that the configuration is already there,
        // and it is not added twice.
        const bool startsSequence =
            data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && (data[3] == 0xB0 || data[3] == 0x00);
        if (key && !codecData.empty() && !startsSequence)
            data.insert(data.begin(), codecData.begin(), codecData.end());
        return;
    }
    // A key frame under 100 bytes is taken for parameter sets without a picture. The first one is
    // kept for later key frames, and each passes through unchanged.
    if (key && frame->encodeType == kEncodeH264B && data.size() < kParameterSetFrame) {
        if (m_parameterSets.empty())
            m_parameterSets.assign(data.begin(), data.end());
        return;
    }
    if (m_parameterSets.empty()) {
        // Parameter sets kept in the stream's codec data, in start-code form, go in front of key frames that do
        // not carry their own, so that every key frame decodes by itself.
        const bool startCode = codecData.size() >= 4 && codecData[0] == 0 && codecData[1] == 0 &&
                               (codecData[2] == 1 || (codecData[2] == 0 && codecData[3] == 1));
        if (key && frame->encodeType == kEncodeH264B && startCode &&
            !CESParser::FindH264Sps(data.data(), uint32_t(data.size())))
            data.insert(data.begin(), codecData.begin(), codecData.end());
        return;
    }
    // The sets were filled from an H.264 frame, so from here on they go before each larger key
    // frame.
    if (key)
        data.insert(data.begin(), m_parameterSets.begin(), m_parameterSets.end());
    else if (frame->subType == kSubPredicted && data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        data[3] = 0x61; // only where a three-byte start code leaves the fourth byte to the NAL header
}

// Reads one payload into `copy`, with an ADTS header in front when the stream is AAC and its
// configuration allows one to be built. The frame points into `copy` afterwards.
bool CASFFile::ReadAudioFrame(uint64_t position, uint32_t rawLength, FrameInfo* frame, std::vector<uint8_t>& copy)
{
    // Nothing is read here, but the recorded length still counts the seven header bytes, which
    // GetFrameByIndex takes off again.
    if (!m_deliver) {
        if (frame->encodeType == kEncodeAac && m_header.GetAudioConfigLength(frame) >= 2)
            frame->bodyLength = frame->frameDataLength = rawLength + kAdts;
        return true;
    }
    uint8_t adts[kAdts];
    const bool header =
        frame->encodeType == kEncodeAac &&
        BuildAdtsHeader(m_header.GetAudioConfig(frame), m_header.GetAudioConfigLength(frame), rawLength, adts) == 0;
    const uint32_t prefix = header ? kAdts : 0;
    try {
        // Room for the header is left in front, and the payload is read behind it.
        copy.resize(uint64_t(rawLength) + prefix);
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        CQZAutoMutexLock lock(m_fileMutex);
        if (!m_file->Seek(int64_t(position), 0) || m_file->Read(copy.data() + prefix, rawLength) != int32_t(rawLength))
            return false;
    }
    // AAC without a two-byte configuration is handed out without a header.
    std::copy_n(adts, prefix, copy.data());
    frame->body = frame->frameData = copy.data();
    frame->bodyLength = frame->frameDataLength = uint32_t(copy.size());
    return true;
}

// Fills the record from the index, then reads the data again from the file. The pointers lead into
// buffers of this side, not those of the parse, and hold until the next call.
uint32_t CASFFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = m_index.GetIndex(int64_t(index->index), index, frame, ext))
        return uint32_t(result);
    // The index keeps no list of payloads; the sequence number leads to the one in m_payloads.
    if (frame->frameType == kFrameVideo) {
        // Pictures of the other makers' kinds are their stored bytes, not assembled with parameter sets.
        const uint32_t kind = m_kind;
        const bool other = kind == kKindLiyuan || kind == kKindHikPs || kind == kKindHikPrivate;
        if (!ReadVideoFrameData(frame->frameSeq, frame, m_indexCopy, !other))
            return kShortRead;
        CQZAutoMutexLock lock(m_otherMutex);
        if (kind == kKindHikPs && HikPs()) {
            const uint32_t sequence = frame->frameSeq;
            // Cleared first, so that a frame from an earlier call is not mistaken for this one. If
            // nothing is captured, the frame keeps its stored bytes.
            m_capturedAny = false;
            m_hikPs->ParseStoredFrameWithIndex(index, frame, this);
            if (m_capturedAny) {
                // The Hik analyzer's copy lasts only until its next frame, which the parse may be cutting now.
                const FrameInfo captured = m_captured;
                m_indexConverted.Clear();
                m_indexConverted.Append(captured.body, captured.bodyLength);
                *frame = captured;
                // The body is the frame that the Hik analyzer cut out, while frameData is the
                // whole stored picture around it.
                frame->body = m_indexConverted.Data();
                frame->frameData = m_indexCopy.data();
                frame->frameDataLength = uint32_t(m_indexCopy.size());
                frame->frameSeq = sequence;
            }
        } else if (kind == kKindHikPrivate && HikPrivate()) {
            const uint32_t sequence = frame->frameSeq;
            m_hikPrivate->ParseStoredFrame(index, frame);
            frame->frameSeq = sequence;
        } else if (kind == kKindLiyuan) {
            ConvertLiyuan(frame, m_indexConverted);
            frame->streamType = QZ_STREAM_ASF;
        }
        return QZ_OK;
    }
    const bool header = frame->encodeType == kEncodeAac && m_header.GetAudioConfigLength(frame) >= 2;
    // The indexed length includes the ADTS header that ReadAudioFrame will add again: 207 bytes in
    // the index mean 200 in the file.
    const uint32_t raw = frame->frameDataLength - (header && frame->frameDataLength >= kAdts ? kAdts : 0);
    if (!ReadAudioFrame(index->framePosition, raw, frame, m_indexCopy))
        return kShortRead;
    return QZ_OK;
}

uint32_t CASFFile::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!entry)
        return QZ_BAD_PARAMETER;
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext);
}

uint32_t CASFFile::GetIndexCount(uint32_t flags, uint32_t* count)
{
    return uint32_t(m_index.GetIndexCount(flags, count));
}

uint32_t CASFFile::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity, uint32_t* count)
{
    return uint32_t(m_index.GetAllIndex(flags, entries, frames, capacity, count));
}

// Reads the entry at the index's current position, which SeekByTime and SeekByOffset set.
uint32_t CASFFile::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    IndexInfo entry{};
    if (const int32_t result = m_index.GetNextIndex(&entry))
        return uint32_t(result);
    const uint32_t result = GetFrameByIndex(&entry, frame, ext);
    // Set even when the frame's data could not be read, so that the caller learns which place
    // failed.
    if (position)
        *position = entry.framePosition;
    return result;
}

// Only a return to the start is supported; any other time gives -1 and leaves the position alone.
uint32_t CASFFile::SeekByTime(uint32_t milliseconds)
{
    if (milliseconds != 0)
        return uint32_t(-1);
    m_index.SetCurIndex(0);
    return 0;
}

uint32_t CASFFile::SeekByOffset(int64_t offset, uint32_t mode)
{
    return uint32_t(m_index.SeekByOffset(uint64_t(offset), int32_t(mode)));
}

} // namespace Korvel::Sievra
