/*
 * Finds the movie box of an MP4 file, hands it to m_moov, reports the samples to a sink and
 * afterwards serves them by number or in turn. ParseFile has to come first: it opens the handle
 * that samples are read through and sets the file length that later reads are checked against. The
 * search for the movie box runs on the caller's file, while sample data comes from the second
 * handle. Listing and later requests meet in GetFramePointer, which under m_mutex fetches the
 * bytes, puts codec configuration or an ADTS header in front where needed, and turns length
 * prefixes into start codes.
 */
#include "MP4File.h"

#include "Fragments.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Sievra/Sievra.h"
#include "common/Adts.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kScanWindow = 1024;
// Consecutive scan windows overlap by this much, so that a box type across their seam is seen.
constexpr uint32_t kScanOverlap = 3;
// The tail search starts 2 MiB before the end and goes back by 2 MiB a step, so with 50 steps it
// reaches at most 100 MiB back.
constexpr uint64_t kTailStep = 0x200000;
constexpr uint32_t kMaxTailSteps = 50;
// Bounds the walk for H.264 and H.265 parameter sets to the start of a sample.
constexpr uint32_t kProbeBytes = 256;
// A quarter of this (256 KiB) is the least that a refill asks for; the whole (1 MiB) is how much
// must have been passed before the window's front is dropped.
constexpr uint32_t kFirstWindow = 0x100000;
// At 20 MiB the read-ahead window is given up and started again at the wanted frame.
constexpr uint32_t kMaxWindow = 0x1400000;
/// A sample is read to where its bytes take the places in a cache line that they take in the file: the file layer's
/// copy of them is then straight and fast.
constexpr size_t kCacheLine = 64;
constexpr uint32_t kRecognisedBoxes[] = {FourCC("ftyp"), FourCC("pdin"), FourCC("moof"), FourCC("mfra"), FourCC("mdat"),
                                         FourCC("free"), FourCC("skip"), FourCC("meta"), FourCC("moov")};
// Stored in a frame's `valid` when its sample runs past the end of the file.
constexpr uint32_t kCutSample = 17;

/// The first place at or after `least` that shares a cache line place with the file offset.
uint8_t* PlaceLikeFile(uint8_t* least, uint64_t offset)
{
    // The subtraction may wrap, which does no harm because 64 divides 2^64. With `least` at place
    // 10 of its line and the offset at place 4, the remainder is 58, and 10 + 58 = 68 is place 4
    // of the next line. The move is at most 63 bytes, which is why buffers are reserved with
    // kCacheLine to spare.
    return least + (offset - reinterpret_cast<uintptr_t>(least)) % kCacheLine;
}

bool IsRecognised(uint32_t code)
{
    return std::find(std::begin(kRecognisedBoxes), std::end(kRecognisedBoxes), code) != std::end(kRecognisedBoxes);
}

constexpr uint32_t kMdat = FourCC("mdat");
constexpr uint32_t kMoov = FourCC("moov");

bool IsAvc(uint32_t encodeType)
{
    return encodeType == kEncodeH264B;
}

} // namespace

CMP4File::CMP4File() = default;

CMP4File::~CMP4File()
{
    if (m_frReadFrameData && m_frReadFrameData->IsOpen())
        m_frReadFrameData->Close();
}

bool CMP4File::HasH264CodecInfo(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    // Each NAL unit is a 4-byte big-endian length followed by its bytes: a length of 2 at offset 0
    // puts the next one at 6. The 64-bit offset keeps a huge length from wrapping; it just ends
    // the loop.
    for (uint64_t offset = 0; offset + 5 < length;) {
        const int32_t n = int32_t(LoadU32BE(data + offset));
        // Zero, or a length with the top bit set, which turns negative here, means that the sample
        // is not length-prefixed as expected.
        if (n < 1) {
            QZ_LOG(Platform::kLogWarn, "AVC NAL has error length! %d\n", int(n));
            return false;
        }
        if ((data[offset + 4] & 0x1F) == kNalSps)
            return true;
        offset += 4 + uint64_t(n);
    }
    return false;
}

bool CMP4File::HasH265CodecInfo(const uint8_t* data, uint32_t length)
{
    if (!data)
        return false;
    for (uint64_t offset = 0; offset + 5 < length;) {
        const int32_t n = int32_t(LoadU32BE(data + offset));
        if (n < 1) {
            QZ_LOG(Platform::kLogWarn, "AVC NAL has error length! %d\n", int(n));
            return false;
        }
        // The H.265 type sits in bits 1 to 6 of the first header byte: 0x42 gives 33, a sequence
        // parameter set. 32 is the video and 34 the picture parameter set.
        const uint32_t type = (data[offset + 4] >> 1) & 0x3F;
        if (type == 32 || type == 33 || type == 34)
            return true;
        offset += 4 + uint64_t(n);
    }
    return false;
}

bool CMP4File::HasMPEG4CodecInfo(const uint8_t* data, uint32_t length, const uint8_t* config, uint32_t configLength)
{
    // A configuration longer than the sample is refused, so the comparison stays inside both
    // buffers.
    if (!data || !config || configLength == 0 || configLength > length)
        return false;
    return std::memcmp(data, config, configLength) == 0;
}

uint32_t CMP4File::GetProcess(uint32_t* percent)
{
    if (!percent)
        return QZ_BAD_PARAMETER;
    *percent = m_nProcess.load();
    return QZ_OK;
}

uint32_t CMP4File::SetParam(uint32_t type, const void* data, uint32_t)
{
    // The flag is used when ParseFile opens its own handle, so it has to be set before that. Null
    // data puts it back to 0.
    if (type == QZ_PARAM_FILE_ACCESS) {
        m_fileOpenFlag = data ? *static_cast<const uint8_t*>(data) : 0;
        return QZ_OK;
    }
    // The data is ignored. With read-ahead on, listing reports frames without loading them, and
    // later requests go through the window until a read from it fails.
    if (type == QZ_PARAM_FILE_10) {
        m_readAhead = true;
        return QZ_OK;
    }
    return QZ_BAD_PARAMETER;
}

uint32_t CMP4File::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    m_nProcess = 0;
    m_sink = sink;
    if (!file)
        return QZ_BAD_PARAMETER;
    {
        CQZAutoMutexLock lock(m_mutex);
        m_frReadFrameData = CreateFileManipulate(file->GetFileName().c_str(), 0, m_fileOpenFlag);
        if (!m_frReadFrameData || !m_frReadFrameData->IsOpen())
            return QZ_FILE_OPEN_ERROR;
        m_fileLength = int64_t(m_frReadFrameData->GetLength());
        // UINT64_MAX stands for an unknown handle position and makes the next ReadDirect seek.
        m_handlePosition = UINT64_MAX;
    }
    // The pointer is kept without ownership; the caller's file is used until the frame list has
    // been delivered.
    m_file = file;
    m_position = 0;
    if (int32_t result = FindMoov(); result != QZ_OK) {
        QZ_LOG(Platform::kLogWarn, "No Moov Found \n");
        m_nProcess = 100;
        return uint32_t(result);
    }
    if (int32_t result = ParseMoov(); result != QZ_OK) {
        QZ_LOG(Platform::kLogWarn, "ParseMoov Failed \n");
        m_nProcess = 100;
        return uint32_t(result);
    }
    if (CallBackFrameList() != QZ_OK) {
        m_nProcess = 100;
        return QZ_OUT_OF_MEMORY;
    }
    m_nProcess = 100;
    m_moov.SetParseFinished(true);
    return QZ_OK;
}

uint32_t CMP4File::ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t, uint32_t)
{
    // Switched on ahead of ParseFile because m_moov is initialised in there. The time range
    // arguments are not used.
    m_moov.EnableOffsetIndex(true);
    return ParseFile(file, sink);
}

// Leaves m_position at the first byte of the movie box. It looks for box types byte by byte, hops
// over each box found by its size, and changes to searching from the end when the media data makes
// a forward search unpromising.
int32_t CMP4File::FindMoov()
{
    uint8_t window[kScanWindow];
    uint32_t mdats = 0;
    bool tail = false;
    uint32_t tailSteps = 0;
    const uint64_t length = uint64_t(std::max<int64_t>(m_fileLength, 0));
    for (;;) {
        if (m_stop)
            return kMp4NoMoov;
        if (!m_file->Seek(int64_t(m_position), 0))
            return kMp4NoMoov;
        const int32_t got = m_file->Read(window, kScanWindow);
        if (got <= 0)
            return kMp4NoMoov;
        const uint32_t n = uint32_t(got);

        // The first recognised type: a rolling code of the last four bytes, tested after every byte.
        uint32_t code = 0;
        uint32_t hit = kNoPosition;
        for (uint32_t i = 0; i < n; ++i) {
            code = code << 8 | window[i];
            // A type counts only when four bytes have been gathered and its size field fits in
            // front of it. In a file that begins with `ftyp`, the type is complete at i = 7,
            // giving hit 4 and a box start of 0; anything earlier would start before the file.
            if (i >= 3 && IsRecognised(code) && m_position + i >= 7) {
                hit = i - 3;
                break;
            }
        }
        if (hit == kNoPosition) {
            // A full window of 1024 bytes moves on by 1021. A read of three bytes or fewer moves
            // by all of it, so the loop still makes progress.
            m_position += n > kScanOverlap ? n - kScanOverlap : n;
            // This window reached the end of the file, so the next pass starts 2 MiB further back:
            // the second one 4 MiB before the end, or at 0 in a shorter file.
            if (tail && m_position + kScanOverlap >= length) {
                if (++tailSteps > kMaxTailSteps)
                    return kMp4NoMoov;
                m_position = length > tailSteps * kTailStep ? length - tailSteps * kTailStep : 0;
            } else if (n < kScanWindow) {
                return kMp4NoMoov; // the end of the file, outside the tail search
            }
            continue;
        }
        // The type follows the 4-byte size, so the box may begin in the previous window; its
        // header is therefore read afresh from the file.
        const uint64_t start = m_position + hit - 4;
        const uint32_t type = LoadU32BE(window + hit);
        if (type == kMoov) {
            m_position = start;
            return QZ_OK;
        }
        uint8_t header[16];
        if (!m_file->Seek(int64_t(start), 0) || m_file->Read(header, 16) < 8)
            return kMp4NoMoov;
        uint64_t size = LoadU32BE(header);
        // A 32-bit size of 1 means that the real size is the 64-bit number after the type.
        if (size == 1)
            size = LoadU64BE(header + 8);
        if (type == kMdat && !tail && (++mdats == 2 || size == 0)) {
            // Media data in several boxes, or running to the end: the movie is looked for from the end backwards.
            tail = true;
            // The position set here is already the first step.
            tailSteps = 1;
            m_position = length > kTailStep ? length - kTailStep : 0;
            continue;
        }
        // Every step moves forward: a box too small to be one is passed over by its type.
        const uint64_t next = size >= 8 ? start + size : m_position + hit + 1;
        // A 64-bit size can make `start + size` wrap to a smaller number; the maximum then keeps
        // the search from going backwards and looping.
        m_position = std::max(next, m_position + hit + 1);
    }
}

int32_t CMP4File::ParseMoov()
{
    uint8_t header[4];
    if (!m_file->Seek(int64_t(m_position), 0) || m_file->Read(header, 4) != 4)
        return kMp4NoMoov;
    const uint32_t size = LoadU32BE(header);
    // The box must lie in the file before anything is allocated for it. A movie box with a 64-bit size (size 1)
    // is not read.
    if (size < 8 || uint64_t(m_position) + size > uint64_t(std::max<int64_t>(m_fileLength, 0)))
        return kMp4NoMoov;
    std::unique_ptr<uint8_t[]> moov(new (std::nothrow) uint8_t[size]);
    if (!moov)
        return QZ_OUT_OF_MEMORY;
    if (!m_file->Seek(int64_t(m_position), 0) || m_file->Read(moov.get(), size) != int32_t(size))
        return kMp4NoMoov;
    // A recording written in fragments: the movie box is read with tables that describe the fragments' samples.
    Bytes fragmented;
    CMovieFragments fragments;
    const bool rebuilt = fragments.Rebuild(m_file, uint64_t(std::max<int64_t>(m_fileLength, 0)),
                                           ByteView(moov.get(), size), &fragmented);
    // Frees the first copy before m_moov reads the rebuilt one, so that two large boxes are not
    // held longer than needed.
    if (rebuilt)
        moov.reset();
    m_moov.SetFileLength(uint64_t(std::max<int64_t>(m_fileLength, 0)));
    if (rebuilt ? m_moov.Init(fragmented.data(), uint32_t(fragmented.size())) != QZ_OK
                : m_moov.Init(moov.get(), size) != QZ_OK)
        return kMp4NoMoov;
    FileInfo info{};
    // The sink gets no OnFileInfo in this case.
    if (m_moov.GetFileInfo(&info) != QZ_OK)
        return QZ_OK; // a movie without frames: a successful parse of nothing
    if (info.largestFrameSize == 0)
        return kMp4NoMoov;
    info.fileLengthLow = uint32_t(m_fileLength);
    info.fileLength = uint64_t(m_fileLength);
    // The movie box itself takes up part of the file, so a frame as long as the file cannot be
    // real.
    if (int64_t(info.largestFrameSize) >= m_fileLength)
        return kMp4NoMoov;
    m_frameCount = info.frameCount;
    m_largestFrame = info.largestFrameSize;
    {
        CQZAutoMutexLock lock(m_mutex);
        // Room for the largest frame behind the longer of the prefixes, so that no frame makes the buffer again.
        const uint8_t* config = nullptr;
        uint32_t configLength = 0;
        m_moov.GetCodecInfo(0, &config, &configLength);
        // The same sum as in GetFramePointer: alignment slack, prefix, sample. A key frame may get
        // the codec configuration in front, an AAC frame the ADTS header.
        const size_t prefixRoom = std::max<size_t>(config ? configLength : 0, kAdtsHeaderSize);
        if (!m_parseFrame.Reserve(kCacheLine + prefixRoom + m_largestFrame))
            return kMp4NoMoov;
    }
    if (m_sink)
        m_sink->OnFileInfo(&info);
    return QZ_OK;
}

int32_t CMP4File::CallBackFrameList()
{
    // Compares only the start of the name; `rfind` with position 0 does not search further.
    m_storagePath = m_file->GetFileName().rfind(kStoragePrefix, 0) == 0;
    for (uint32_t i = 0; i < m_frameCount && !m_stop; ++i) {
        FileIndexInfo record{};
        if (m_moov.GetNextFrameByTime(&record) != QZ_OK) {
            QZ_LOG(Platform::kLogWarn, "FrameCount not correctly! expect %d, actually %d", int(m_frameCount),
                   int(i + 1));
            break;
        }
        FrameInfo& frame = record.frame;
        const uint64_t offset = record.index.framePosition;
        // The first test is needed because adding to UINT64_MAX wraps: with a length of 100 the
        // sum is 99, which would pass as lying inside the file.
        if (offset == UINT64_MAX || offset + uint64_t(frame.frameDataLength) > uint64_t(m_fileLength))
            frame.valid = kCutSample;
        // A sample cut by the end of the file is reported without data, never with bytes that were not read.
        if (!m_readAhead && !m_storagePath && frame.valid != kCutSample)
            if (GetFramePointer(&record, m_deliverData.load(), &m_parseFrame) != QZ_OK)
                return QZ_OUT_OF_MEMORY;
        record.index.index = i;
        // The frame's data lies in m_parseFrame, which the next frame overwrites, so the sink has
        // to use it during the call. A negative answer does not end the listing: later frames
        // other than video come without data, while video is still read for its picture size.
        if (m_sink && m_sink->OnIndex(&record.index, &frame, nullptr) < 0)
            m_deliverData = false;
        // Stays below 100 until the loop is done: frame 99 of 200 gives 49. The 64-bit product
        // cannot overflow.
        m_nProcess = m_frameCount ? uint32_t(uint64_t(i) * 100 / m_frameCount) : 0;
        QZ_LOG(Platform::kLogDebug, "m_nProcess:%d\n", int(m_nProcess.load()));
    }
    m_nProcess = 100;
    m_moov.SetParseFinished(true);
    return QZ_OK;
}

// Returns the prefix length, 0 for none. The prefix points either at the configuration held by
// m_moov or into the caller's `adts`, so it must be copied while that array lives.
uint32_t CMP4File::GetFramePrefix(const FrameInfo& frame, uint8_t* adts, const uint8_t** prefix)
{
    *prefix = nullptr;
    if (frame.frameType == kFrameVideo)
        return ProcessVideoHeader(frame, prefix);
    if (frame.frameType == kFrameAudio && frame.encodeType == kEncodeAac)
        return BuildAudioPrefix(frame, adts, prefix);
    return 0;
}

uint32_t CMP4File::ProcessVideoHeader(const FrameInfo& frame, const uint8_t** prefix)
{
    if (frame.subType != kSubKey)
        return 0;
    const uint8_t* config = nullptr;
    uint32_t length = 0;
    if (m_moov.GetCodecInfo(0, &config, &length) != QZ_OK || !config)
        return 0;
    *prefix = config;
    return length;
}

uint32_t CMP4File::BuildAudioPrefix(const FrameInfo& frame, uint8_t* adts, const uint8_t** prefix)
{
    // The configuration of the frame's own track: another thread may be reading the other one.
    const uint8_t* config = nullptr;
    uint32_t length = 0;
    if (m_moov.GetAudioCodecInfo(frame.currentChannel, &config, &length) != QZ_OK || length < 2)
        return 0;
    // A frame too long for the header's length field goes out without one.
    if (BuildAdtsHeader(config, int32_t(length), frame.frameDataLength, adts) != 0)
        return 0;
    *prefix = adts;
    return 7;
}

bool CMP4File::HasCodecInfoInSample(const FrameInfo& frame, const uint8_t* sample, uint32_t length,
                                    const uint8_t* prefix, uint32_t prefixLength)
{
    // The MPEG-4 test gets the full length instead, since it compares the whole configuration,
    // which may be longer than the probe.
    const uint32_t probe = std::min(length, kProbeBytes);
    return (IsAvc(frame.encodeType) && HasH264CodecInfo(sample, probe)) ||
           (frame.encodeType == kEncodeH265 && HasH265CodecInfo(sample, probe)) ||
           (frame.encodeType == kEncodeMpeg4 && HasMPEG4CodecInfo(sample, length, prefix, prefixLength));
}

void CMP4File::EnsureESParser(uint32_t encodeType)
{
    // The probe makes its parser for each key frame; what is kept is whether there is one for the encode type.
    m_probeVideo =
        IsH264(encodeType) || encodeType == kEncodeH265 || encodeType == kEncodeMpeg4 || encodeType == kEncodeMjpeg;
}

bool CMP4File::ReadDirect(uint64_t offset, uint8_t* to, uint32_t length)
{
    // Reads that follow one another need no seek. After a failed seek or a short read the position
    // is marked unknown, so the next read seeks again. GetFramePointer holds m_mutex around this,
    // which keeps the position and the handle in step.
    if (m_handlePosition != offset && !m_frReadFrameData->Seek(int64_t(offset), 0)) {
        m_handlePosition = UINT64_MAX;
        return false;
    }
    const int32_t got = m_frReadFrameData->Read(to, length);
    if (got != int32_t(length)) {
        m_handlePosition = UINT64_MAX;
        return false;
    }
    m_handlePosition = offset + length;
    return true;
}

bool CMP4File::ReadFrameBuffered(uint64_t offset, uint8_t* to, uint32_t length, bool video)
{
    // Frames in index order are served from one window read sequentially, so that each costs no seek; a jump
    // backwards or far ahead starts the window again at the frame.
    const uint64_t end = offset + length;
    // The first test guarantees that the subtraction does not wrap. With a window starting at 10
    // MiB, a frame ending at 31 MiB would need 21 MiB and starts a new window.
    if (offset < m_windowStart || end - m_windowStart > kMaxWindow) {
        m_window.clear();
        m_windowStart = offset;
        m_videoEnd = m_audioEnd = offset;
    }
    return ReadAhead(offset, to, length, video);
}

// Extends the window until it covers the frame, copies the frame out, then drops the front that is
// no longer needed. False leaves the window with just the bytes it held before.
bool CMP4File::ReadAhead(uint64_t offset, uint8_t* to, uint32_t length, bool video)
{
    const uint64_t end = offset + length;
    const uint64_t held = m_window.size();
    if (m_windowStart + held < end) {
        // Asks for what is missing but at least 256 KiB, so a 1000-byte frame at the start of an
        // empty window brings in the frames after it too. Near the end of the file the request is
        // cut to what is left.
        const uint64_t want = std::max<uint64_t>(end - m_windowStart - held, kFirstWindow / 4);
        const uint64_t available =
            uint64_t(m_fileLength) > m_windowStart + held ? uint64_t(m_fileLength) - (m_windowStart + held) : 0;
        const uint64_t read = std::min(want, available);
        if (m_windowStart + held + read < end || !EnsureReadAheadBuffer(held + read))
            return false;
        if (!ReadDirect(m_windowStart + held, m_window.data() + held, uint32_t(read))) {
            // Takes back the growth, since the added bytes were never filled and would later be
            // served as file data.
            m_window.resize(held);
            return false;
        }
    }
    std::memcpy(to, m_window.data() + (offset - m_windowStart), length);
    (video ? m_videoEnd : m_audioEnd) = std::max(video ? m_videoEnd : m_audioEnd, end);
    // What both kinds of frame have passed is dropped from the front.
    const uint64_t passed = std::min(m_videoEnd, m_audioEnd);
    // Erasing moves the remaining bytes down, so it waits until at least 1 MiB can go at once.
    if (passed > m_windowStart && passed - m_windowStart >= kFirstWindow) {
        const uint64_t drop = std::min<uint64_t>(passed - m_windowStart, m_window.size());
        m_window.erase(m_window.begin(), m_window.begin() + ptrdiff_t(drop));
        m_windowStart += drop;
    }
    return true;
}

bool CMP4File::EnsureReadAheadBuffer(uint64_t size)
{
    // A failed allocation becomes a false return, and GetFramePointer goes on with direct reads.
    try {
        m_window.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CMP4File::FrameBuffer::Reserve(size_t size)
{
    if (size <= capacity)
        return true;
    // The old contents are not carried over. After a failed allocation the capacity is 0, so the
    // next call tries again.
    bytes.reset(new (std::nothrow) uint8_t[size]);
    capacity = bytes ? size : 0;
    return bytes != nullptr;
}

// Fills the record's frame with a pointer into `target` and the length including any prefix. The
// pointer holds until `target` is used for another frame, which is why listing and requests by
// index have a buffer each.
int32_t CMP4File::GetFramePointer(FileIndexInfo* record, bool readData, FrameBuffer* target)
{
    CQZAutoMutexLock lock(m_mutex);
    FrameInfo& frame = record->frame;
    uint8_t adts[7];
    const uint8_t* prefix = nullptr;
    uint32_t prefixLength = GetFramePrefix(frame, adts, &prefix);
    const uint32_t length = frame.frameDataLength;
    // An empty sample is refused just like one above kMaxFrameSize.
    if (length < 1 || length > kMaxFrameSize)
        return QZ_OUT_OF_MEMORY;
    const bool video = frame.frameType == kFrameVideo;
    if (video) {
        // Video is read even when no data was asked for, because the probe takes the picture size
        // from the bytes.
        readData = true;
        EnsureESParser(frame.encodeType);
    }
    if (!readData) {
        frame.bodyLength = frame.frameDataLength = length + prefixLength;
        // The length still counts the prefix, so it matches what a read with data would report for
        // these frames.
        frame.body = frame.frameData = nullptr;
        return QZ_OK;
    }
    if (!m_frReadFrameData) {
        QZ_LOG(Platform::kLogInfo, "m_frReadFrameData is NULL\n");
        return kNoFrameData;
    }
    // The buffer grows as needed (a chunk of IMA ADPCM exceeds the largest sample) and never shrinks.
    if (!target->Reserve(kCacheLine + prefixLength + length))
        return QZ_OUT_OF_MEMORY;
    const uint64_t offset = record->index.framePosition;
    // Room for the prefix is left before the sample is aligned, so the prefix can later go
    // directly in front of it without moving the sample.
    uint8_t* sample = PlaceLikeFile(target->bytes.get() + prefixLength, offset);
    bool read = false;
    if (m_readAhead || m_storagePath) {
        read = ReadFrameBuffered(offset, sample, length, video);
        if (!read)
            m_readAhead = m_storagePath = false; // from now on frames are read directly
    }
    if (!read && !ReadDirect(offset, sample, length))
        return QZ_OUT_OF_MEMORY;

    // A key frame whose sample already carries its parameter sets needs none in front.
    if (prefixLength && video && HasCodecInfoInSample(frame, sample, length, prefix, prefixLength))
        prefixLength = 0;
    uint8_t* start = sample - prefixLength;
    if (prefixLength)
        std::memcpy(start, prefix, prefixLength);
    // Has to come after HasCodecInfoInSample, which walks the length prefixes that are overwritten
    // here. The prefix is left as it is.
    if (IsAvc(frame.encodeType) || frame.encodeType == kEncodeH265)
        LengthPrefixToStartCode(sample, sample + length);
    frame.bodyLength = frame.frameDataLength = length + prefixLength;
    frame.body = frame.frameData = start;

    if (frame.encodeType == kEncodeMpegAudioUnknownLayer) {
        // The layer is in bits 1 and 2 of the second header byte: 0xFB gives 1, which is Layer
        // III, and 0xFD gives 2, which is Layer II. Anything else sets the encode type to 0.
        const uint32_t layer = length >= 2 ? (sample[1] >> 1) & 3 : 0;
        frame.encodeType = layer == 1 ? kEncodeMp3 : layer == 2 ? uint32_t(kEncodeMpegAudio) : 0u;
    }
    // Runs last, so that the parsers see the prefix and the start codes as the caller will.
    if (video && m_probeVideo)
        ProbeVideoFrame(&frame, start, length + prefixLength);
    return QZ_OK;
}

void CMP4File::ProbeVideoFrame(FrameInfo* frame, const uint8_t* data, uint32_t length)
{
    if (frame->subType != kSubKey && frame->subType != kSubJpeg) {
        // The frames after a key frame take its picture fields.
        if (m_width) {
            frame->width = m_width;
            frame->height = m_height;
            frame->lumaBitDepth = m_bitDepth;
            frame->codedWidth = m_codedWidth;
            frame->codedHeight = m_codedHeight;
        }
        return;
    }
    const uint32_t encodeType = frame->encodeType;
    if (IsH264(encodeType)) {
        CH264ESParser parser;
        H264SpsInfo sps;
        // A size of zero is not taken over; the frame then keeps the values that came with the
        // record.
        if (parser.GetPicSize(data, length, &sps) && sps.width && sps.height) {
            frame->width = sps.width;
            frame->height = sps.height;
            frame->codedWidth = sps.codedWidth;
            frame->codedHeight = sps.codedHeight;
        }
    } else if (encodeType == kEncodeH265) {
        CH265ESParser parser;
        H265SpsRecord sps;
        if (parser.GetSPSInfo(data, length, &sps) && sps.displayWidth && sps.displayHeight) {
            frame->width = sps.displayWidth;
            frame->height = sps.displayHeight;
            frame->lumaBitDepth = sps.bitDepth;
            frame->codedWidth = sps.codedWidth;
            frame->codedHeight = sps.codedHeight;
        }
    } else if (encodeType == kEncodeMpeg4 || encodeType == kEncodeMjpeg) {
        uint32_t size[2] = {0, 0};
        CMPEG4ESParser mpeg4;
        const bool found = encodeType == kEncodeMpeg4 ? mpeg4.GetPicSize(data, length, size)
                                                      : CJPEGESParser::GetPicSize(data, length, size);
        if (found && size[0] && size[1]) {
            frame->width = frame->codedWidth = size[0];
            frame->height = frame->codedHeight = size[1];
        }
    }
    // Stored even when parsing found nothing, so the following frames agree with this key frame.
    m_width = frame->width;
    m_height = frame->height;
    m_bitDepth = frame->lumaBitDepth;
    m_codedWidth = frame->codedWidth;
    m_codedHeight = frame->codedHeight;
}

// The caller's entry and frame are written only on success. The data lies in m_indexFrame and is
// replaced by the next call, including those made through GetOneIndex and GetNextFrame.
uint32_t CMP4File::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    FileIndexInfo record{};
    record.index.payloadPosition = index->payloadPosition;
    const uint64_t number = index->index;
    // Checked before the cast, which would otherwise turn 2^32 into frame 0.
    if (number > UINT32_MAX || m_moov.GetFrameByIndex(uint32_t(number), &record) != QZ_OK) {
        QZ_LOG(Platform::kLogInfo, "GetFrameByindex Failed\n");
        return QZ_BAD_PARAMETER;
    }
    record.index.index = number;
    const uint64_t offset = record.index.framePosition;
    if (offset == UINT64_MAX || offset + uint64_t(record.frame.frameDataLength) > uint64_t(m_fileLength) ||
        GetFramePointer(&record, true, &m_indexFrame) != QZ_OK) {
        QZ_LOG(Platform::kLogInfo, "GetFramePointer Failed\n");
        return QZ_BAD_PARAMETER;
    }
    *index = record.index;
    *frame = record.frame;
    return QZ_OK;
}

uint32_t CMP4File::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    *entry = IndexInfo{};
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext) == QZ_OK ? uint32_t(QZ_OK) : uint32_t(kMp4GetOneIndexFailed);
}

bool CMP4File::Selected(uint32_t flags, uint32_t index, FileIndexInfo* record)
{
    *record = FileIndexInfo{};
    m_moov.GetFrameByIndex(index, record);
    // JPEG frames are left out of every selection except kIndexEverything.
    return MatchesIndexFlags(flags, record->frame.frameType, record->frame.subType) &&
           (flags == kIndexEverything || record->frame.subType != kSubJpeg);
}

// Uses the same test as GetAllIndex, so the count can be used to size that method's arrays.
uint32_t CMP4File::GetIndexCount(uint32_t flags, uint32_t* count)
{
    if (!count)
        return QZ_BAD_PARAMETER;
    uint32_t matching = 0;
    FileIndexInfo record;
    for (uint32_t i = 0; i < m_frameCount; ++i)
        matching += Selected(flags, i, &record);
    *count = matching;
    return QZ_OK;
}

uint32_t CMP4File::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity, uint32_t* count)
{
    uint32_t copied = 0;
    FileIndexInfo record;
    // The signed 64-bit comparison makes a zero or negative capacity copy nothing. A capacity that
    // is too small cuts the list short, and `count` then gives the entries copied, not all that
    // match.
    for (uint32_t i = 0; i < m_frameCount && int64_t(copied) < capacity; ++i) {
        if (!Selected(flags, i, &record))
            continue;
        // The number among all frames, not the place in the filtered list, so it can be passed to
        // GetFrameByIndex.
        record.index.index = i;
        if (entries)
            entries[copied] = record.index;
        if (frames)
            frames[copied] = record.frame;
        ++copied;
    }
    if (count)
        *count = copied;
    return QZ_OK;
}

uint32_t CMP4File::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    IndexInfo entry{};
    if (const int32_t result = m_moov.GetNextIndex(&entry); result != QZ_OK)
        return uint32_t(result);
    // A frame that cannot be read is a failure of the request, not an empty frame.
    if (const uint32_t result = GetFrameByIndex(&entry, frame, ext); result != QZ_OK)
        return result;
    // Reached only after the read succeeded; by then the entry has been replaced with the one
    // GetFrameByIndex filled in.
    if (position)
        *position = entry.framePosition;
    return QZ_OK;
}

uint32_t CMP4File::SeekByTime(uint32_t milliseconds)
{
    // Only a return to the first frame is supported; any other time is refused and the current
    // place is kept.
    if (milliseconds != 0)
        return 0xFFFFFFFF;
    m_moov.SetCurIndex(0);
    return QZ_OK;
}

uint32_t CMP4File::SeekByOffset(int64_t offset, uint32_t mode)
{
    return uint32_t(m_moov.SeekByOffset(uint64_t(offset), int32_t(mode)));
}

} // namespace Korvel::Sievra
