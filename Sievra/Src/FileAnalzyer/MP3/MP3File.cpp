#include "MP3File.h"

#include "ESParse/MpaHeader.h"
#include "common/ByteReader.h"

#include <string_view>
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
bool IsInfoFrame(ByteView frame, const MpaHeader& header)
{
    if (header.layer != 3)
        return false;
    const uint32_t sideInfo = header.lsf ? (header.channels == 1 ? 9 : 17) : (header.channels == 1 ? 17 : 32);
    const uint32_t tag = 4 + (header.errorProtection ? 2 : 0) + sideInfo;
    const auto tagged = [frame](uint32_t at, std::string_view name) {
        ByteReader in(frame);
        in.Skip(at);
        return AsText(in.Take(4)) == name;
    };
    return tagged(tag, "Xing") || tagged(tag, "Info") || tagged(4 + 32, "VBRI");
}

} // namespace

uint32_t CMP3File::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (const uint32_t result = Open(file, sink))
        return result;
    if (const uint32_t result = SkipId3v2()) {
        QZ_LOG(Platform::kLogWarn, "No ID3V2.3 Found \n");
        Finish();
        return result;
    }
    if (m_sink) {
        FileInfo info{};
        info.isMp3 = 1;
        m_sink->OnFileInfo(&info);
    }
    if (const uint32_t result = WalkFrames()) {
        QZ_LOG(Platform::kLogWarn, "ParseFrame Failed \n");
        Finish();
        return result;
    }
    Finish();
    const uint32_t frames = m_nextSeq - 1;
    ReportFileInfo(m_sampleRate ? uint32_t(uint64_t(frames) * m_samplesPerFrame / m_sampleRate) : 0);
    return QZ_OK;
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
        ByteReader first(ByteView(block, read));
        if (const uint32_t code = first.U32BE(); first.Ok() && IsMpegAudioHeader(code))
            return QZ_OK;
        // A tag's name is looked for where it starts at least four bytes before the block's end.
        const std::string_view searched = AsText(ByteView(block, read > 0 ? read - 1 : 0));
        if (const size_t at = searched.find("ID3"); at != std::string_view::npos) {
            uint8_t header[kTagHeader];
            m_reader->Seek(start + at);
            ByteReader in(ByteView(header, m_reader->Read(header, kTagHeader)));
            in.Skip(6); // "ID3", the version and the flags
            // Seven bits of each of four bytes, most significant first.
            uint32_t size = 0;
            for (int i = 0; i < 4; ++i)
                size = size << 7 | (in.U8() & 0x7F);
            if (!in.Ok())
                return QZ_FILE_BAD_FORMAT;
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
        ByteReader in(ByteView(window.data(), filled));
        in.Skip(offset);
        const uint32_t code = in.U32BE();
        if (!in.Ok())
            break;
        MpaHeader header;
        if (DecodeMpegAudioHeader(&header, code) != 0)
            break; // An invalid or free-format header, such as a trailing tag, ends the walk.
        if (uint64_t(offset) + header.frameSize > filled) {
            if (offset != 0) {
                windowStart = ~uint64_t{0}; // Read again from the frame on.
                filled = 0;
                continue;
            }
            break; // A last frame cut short is not indexed.
        }
        if (std::exchange(first, false) && IsInfoFrame(ByteView(window.data() + offset, header.frameSize), header)) {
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

} // namespace Korvel::Sievra
