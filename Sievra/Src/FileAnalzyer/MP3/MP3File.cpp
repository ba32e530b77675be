#include "MP3File.h"

#include "FileAnalzyer/IndexedFrames.h"

#include "ESParse/MpaHeader.h"

#include <cstring>
#include <utility>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kSearchBlock = 1024;
constexpr uint32_t kWindow = 1 << 20;
constexpr uint32_t kTagHeader = 10;

uint32_t SamplesPerFrame(const MpaHeader& header)
{
    if (header.layer == 1)
        return 384;
    return header.layer == 3 && header.lsf ? 576 : 1152;
}

/// Whether the frame is the one that encoders put first to describe the stream (its "Xing" or "Info" tag after the
/// side information, or a "VBRI" tag 32 bytes after the header): it holds no sound.
bool IsInfoFrame(const uint8_t* frame, const MpaHeader& header)
{
    if (header.layer != 3)
        return false;
    const uint32_t sideInfo = header.lsf ? (header.channels == 1 ? 9 : 17) : (header.channels == 1 ? 17 : 32);
    const uint32_t tag = 4 + (header.errorProtection ? 2 : 0) + sideInfo;
    const auto tagged = [&](uint32_t at, const char* name) {
        return at + 4 <= header.frameSize && std::memcmp(frame + at, name, 4) == 0;
    };
    return tagged(tag, "Xing") || tagged(tag, "Info") || tagged(4 + 32, "VBRI");
}

} // namespace

CMP3File::~CMP3File()
{
    if (m_file)
        m_file->Close();
    SafeDeleteFileReader(m_reader);
}

uint32_t CMP3File::SetParam(uint32_t type, const void* data, uint32_t length)
{
    if (type == 12 && data && length >= 1)
        m_openFlag = *static_cast<const uint8_t*>(data);
    return 0;
}

uint32_t CMP3File::GetProcess(uint32_t* percent)
{
    if (percent)
        *percent = m_progress;
    return 0;
}

uint32_t CMP3File::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (!file)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    m_fileLength = std::max<uint64_t>(file->GetLength(), 1);
    m_file = CreateFileManipulate(file->GetFileName().c_str(), 0, m_openFlag);
    if (!m_file || !m_file->IsOpen())
        return QZ_FILE_OPEN_ERROR;
    if (!m_reader) {
        m_reader = new (std::nothrow) CFileReader(file, 0);
        if (!m_reader)
            return QZ_OUT_OF_MEMORY;
    }
    const auto finish = [this] {
        m_progress = 100;
        m_index.SetParseFinished(true);
    };
    if (const uint32_t result = SkipId3v2()) {
        QZ_LOG(Platform::kLogWarn, "No ID3V2.3 Found \n");
        finish();
        return result;
    }
    if (m_sink) {
        FileInfo info{};
        info.isMp3 = 1;
        m_sink->OnFileInfo(&info);
    }
    if (const uint32_t result = WalkFrames()) {
        QZ_LOG(Platform::kLogWarn, "ParseFrame Failed \n");
        finish();
        return result;
    }
    finish();
    if (m_sink) {
        FileInfo info{};
        info.fileLengthLow = uint32_t(m_fileLength);
        info.fileLength = m_fileLength;
        const uint32_t frames = m_nextSeq - 1;
        info.duration = m_sampleRate ? uint32_t(uint64_t(frames) * m_samplesPerFrame / m_sampleRate) : 0; // seconds
        info.frameCount = info.audioFrameCount = frames;
        info.isMp3 = 1;
        m_sink->OnFileInfo(&info);
    }
    return QZ_OK;
}

uint32_t CMP3File::ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t, uint32_t)
{
    m_index.EnableOffsetIndex(true);
    return ParseFile(file, sink);
}

uint32_t CMP3File::SkipId3v2()
{
    if (!m_reader)
        return QZ_FILE_BAD_FORMAT;
    uint8_t block[kSearchBlock];
    while (!m_stop) {
        const uint64_t start = m_reader->Tell();
        const uint32_t read = m_reader->Read(block, kSearchBlock);
        if (read == 0)
            break;
        m_reader->Seek(start);
        if (read >= 4 && IsMpegAudioHeader(LoadU32BE(block)))
            return QZ_OK;
        for (uint32_t at = 0; at + 3 < read; ++at) {
            if (std::memcmp(block + at, "ID3", 3) != 0)
                continue;
            uint8_t header[kTagHeader];
            m_reader->Seek(start + at);
            if (m_reader->Read(header, kTagHeader) < kTagHeader)
                return QZ_FILE_BAD_FORMAT;
            // Seven bits of each of four bytes, most significant first.
            const uint32_t size = uint32_t(header[6] & 0x7F) << 21 | uint32_t(header[7] & 0x7F) << 14 |
                                  uint32_t(header[8] & 0x7F) << 7 | (header[9] & 0x7F);
            m_reader->Seek(start + at + kTagHeader + size);
            return QZ_OK;
        }
        m_reader->Seek(start + read);
    }
    return QZ_FILE_BAD_FORMAT;
}

uint32_t CMP3File::WalkFrames()
{
    if (!m_reader)
        return QZ_FILE_BAD_FORMAT;
    std::vector<uint8_t> window;
    try {
        window.resize(kWindow);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    // The window holds [windowStart, windowStart + filled) of the file; it is read again only when a frame runs
    // past its end.
    uint64_t windowStart = m_reader->Tell();
    uint32_t filled = 0;
    uint64_t elapsed = 0; // samples × 1000, so that the timestamps carry their fraction
    bool first = true;
    while (!m_stop) {
        const uint64_t position = m_reader->Tell();
        uint32_t offset = uint32_t(position - windowStart);
        if (position < windowStart || uint64_t(offset) + 4 > filled) {
            windowStart = position;
            filled = m_reader->Read(window.data(), kWindow);
            m_reader->Seek(position);
            offset = 0;
        }
        if (uint64_t(offset) + 4 > filled)
            break;
        MpaHeader header;
        if (DecodeMpegAudioHeader(&header, LoadU32BE(window.data() + offset)) != 0)
            break; // An invalid or free-format header, such as a trailing tag, ends the walk.
        if (uint64_t(offset) + header.frameSize > filled) {
            if (offset != 0) {
                windowStart = ~uint64_t{0}; // Read again from the frame on.
                filled = 0;
                continue;
            }
            break; // A last frame cut short is not indexed.
        }
        if (std::exchange(first, false) && IsInfoFrame(window.data() + offset, header)) {
            m_reader->Seek(position + header.frameSize);
            continue;
        }
        m_bitRate = header.bitRate;
        m_sampleRate = header.sampleRate;
        m_channels = header.channels;
        m_samplesPerFrame = SamplesPerFrame(header);
        elapsed += uint64_t(m_samplesPerFrame) * 1000;

        IndexInfo entry{};
        entry.payloadPosition = entry.framePosition = position;
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.encodeType = kEncodeMp3;
        frame.streamType = QZ_STREAM_MP3;
        frame.body = frame.frameData = window.data() + offset;
        frame.bodyLength = frame.frameDataLength = header.frameSize;
        frame.samplesPerSec = header.sampleRate;
        frame.bitsPerSample = 16;
        frame.channels = header.channels;
        frame.bitsPerSec = header.bitRate;
        frame.frameSeq = m_nextSeq++;
        frame.timestamp = uint32_t(elapsed / header.sampleRate);
        ExtKVAVIFrameInfo ext{};
        if (const int32_t result = m_index.AddIndex(&entry, &frame, &ext))
            return uint32_t(result);
        if (m_sink)
            m_sink->OnIndex(&entry, &frame, nullptr);
        m_reader->Seek(position + header.frameSize);
        m_progress = uint32_t(double(position + header.frameSize) * 100 / double(m_fileLength));
    }
    return QZ_OK;
}

uint32_t CMP3File::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // The entry comes with its frame read, as from every other file analyzer.
    if (!entry || !frame)
        return QZ_BAD_PARAMETER;
    entry->index = index;
    return GetFrameByIndex(entry, frame, ext);
}

uint32_t CMP3File::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    return ReadIndexedFrame(m_index, m_file, m_frameCopy, index, frame);
}

uint32_t CMP3File::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    return ReadNextIndexedFrame(m_index, m_file, m_frameCopy, position, frame);
}

uint32_t CMP3File::SeekByTime(uint32_t milliseconds)
{
    if (milliseconds != 0)
        return uint32_t(-1);
    m_index.SetCurIndex(0);
    return 0;
}

uint32_t CMP3File::SeekByOffset(int64_t offset, uint32_t mode)
{
    return uint32_t(m_index.SeekByOffset(uint64_t(offset), int32_t(mode)));
}

} // namespace Korvel::Sievra
