/*
 * Indexes an ADTS file by walking from frame to frame through one sliding window. FindFirstFrame
 * looks for the next sync; ParseFrames reads the header there, records the frame, steps ahead by
 * its length and searches again, so stray bytes between frames are passed over. Both work on the
 * window that Load fills, and an offset into it holds only until the next Load, which may move it.
 */
#include "AACFile.h"

#include "common/Adts.h"
#include "common/BitReader.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

// Must exceed the largest ADTS frame: the 13-bit length reaches 8191 bytes, so one Load can hold a
// whole frame.
constexpr uint32_t kWindow = 1 << 20;
constexpr uint32_t kHeaderBytes = 9; // the 72 bits that ParseAdtsHeader reads
constexpr uint32_t kCutFrameState = 2;

} // namespace

// There is no length argument, so the caller must supply nine readable bytes. The last 16 bits go
// into crc even when protectionAbsent is 1, and are then payload.
int32_t ParseAdtsHeader(const uint8_t* data, AdtsHeaderFields* header)
{
    if (!data || !header)
        return 16;
    CBitReader bits(ByteView(data, kHeaderBytes));
    uint32_t* fields[] = {&header->syncword,       &header->id,
                          &header->layer,          &header->protectionAbsent,
                          &header->profile,        &header->samplingFrequencyIndex,
                          &header->privateBit,     &header->channelConfiguration,
                          &header->originalCopy,   &header->home,
                          &header->copyrightIdBit, &header->copyrightIdStart,
                          &header->frameLength,    &header->bufferFullness,
                          &header->rawDataBlocks,  &header->crc};
    // Pairs with `fields` entry by entry; the widths add up to 72 bits.
    constexpr unsigned kWidths[] = {12, 1, 2, 1, 2, 4, 1, 3, 1, 1, 1, 1, 13, 11, 2, 16};
    for (size_t i = 0; i < std::size(kWidths); ++i)
        *fields[i] = bits.GetBits(kWidths[i]);
    return 0;
}

// A header starting FF F1 50 80 passes, while one starting FF FB, as in MP3, fails on the layer
// bits.
bool IsAdtsHeader(uint32_t code)
{
    // Sync word; then layer, the private bit, original/copy, home and the two copyright bits must be clear.
    return (code & 0xFFF00000u) == 0xFFF00000u && (code & 0x0006023Cu) == 0;
}

int64_t FindAdtsSync(const uint8_t* data, uint64_t length)
{
    // The bound is on i + 4, so fewer than four bytes give -1 instead of a wrapped count.
    for (uint64_t i = 0; i + 4 <= length; ++i)
        if (data[i] == 0xFF && IsAdtsHeader(LoadU32BE(data + i)))
            return int64_t(i);
    return -1;
}

uint32_t CAACFile::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    if (const uint32_t result = Open(file, sink))
        return result;
    try {
        m_window.resize(kWindow);
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    // An empty window makes the first Load read, whatever position an earlier parse left behind.
    m_filled = 0;
    uint64_t position = m_reader->Tell();
    if (!FindFirstFrame(&position)) {
        QZ_LOG(Platform::kLogWarn, "No AAC Found \n");
        Finish();
        return QZ_FILE_BAD_FORMAT;
    }
    if (m_sink) {
        FileInfo info{};
        info.isMp3 = 1;
        m_sink->OnFileInfo(&info);
    }
    if (const uint32_t result = ParseFrames(position)) {
        QZ_LOG(Platform::kLogWarn, "ParseFrame Failed \n");
        Finish();
        return result;
    }
    Finish();
    // Samples × 1000 over the rate is milliseconds; the further 1000 gives whole seconds.
    ReportFileInfo(m_sampleRate ? uint32_t(m_elapsed / m_sampleRate / 1000) : 0);
    return QZ_OK;
}

void CAACFile::Load(uint64_t position, uint32_t need)
{
    if (position >= m_windowStart && position + need <= m_windowStart + m_filled)
        return;
    m_reader->Seek(position);
    m_windowStart = position;
    m_filled = m_reader->Read(m_window.data(), kWindow);
}

bool CAACFile::FindFirstFrame(uint64_t* position)
{
    uint64_t at = *position;
    while (!m_stop) {
        Load(at, 4);
        const uint64_t offset = at - m_windowStart;
        if (offset + 4 > m_filled)
            return false;
        const int64_t found = FindAdtsSync(m_window.data() + offset, m_filled - offset);
        if (found >= 0) {
            *position = at + uint64_t(found);
            return true;
        }
        // A window that came back short is taken as the end of the file.
        if (m_filled < kWindow)
            return false;
        // The next window overlaps this one by three bytes, so that a header across the boundary is found.
        at = m_windowStart + m_filled - 3;
    }
    return false;
}

uint32_t CAACFile::ParseFrames(uint64_t position)
{
    while (!m_stop) {
        Load(position, kHeaderBytes);
        uint32_t offset = uint32_t(position - m_windowStart);
        const uint32_t left = m_filled - offset;
        // Zero-filled, because ParseAdtsHeader reads nine bytes even when fewer are left.
        uint8_t bytes[kHeaderBytes] = {};
        std::copy_n(m_window.data() + offset, std::min(left, kHeaderBytes), bytes);
        AdtsHeaderFields header;
        ParseAdtsHeader(bytes, &header);
        // An index outside the rate table ends the walk without an error; the frames before it
        // stay indexed.
        if (header.samplingFrequencyIndex >= kAacSampleRates.size())
            break;
        const uint32_t headerSize = header.protectionAbsent ? 7 : 9;
        if (header.frameLength < headerSize) {
            // No real frame is this short: look for the next header behind this one.
            ++position;
            if (!FindFirstFrame(&position))
                break;
            continue;
        }
        Load(position, header.frameLength);
        // Worked out again, since Load may have moved the window.
        offset = uint32_t(position - m_windowStart);
        const uint32_t available = std::min(m_filled - offset, header.frameLength);

        m_sampleRate = kAacSampleRates[header.samplingFrequencyIndex];
        m_channels = header.channelConfiguration;
        // Added before the timestamp is taken, so a frame carries the time of its end: with 1024
        // samples at 44100 Hz the first gets 1024000 / 44100 = 23 ms.
        m_elapsed += uint64_t(kAacSamplesPerFrame) * 1000;

        IndexInfo entry{};
        entry.payloadPosition = entry.framePosition = position;
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.encodeType = kEncodeAac;
        frame.streamType = QZ_STREAM_AAC;
        // These point into the window and last until the next Load, so a sink must use or copy the
        // bytes within OnIndex.
        frame.body = frame.frameData = m_window.data() + offset;
        frame.bodyLength = frame.frameDataLength = available;
        if (available < header.frameLength)
            frame.valid = kCutFrameState; // a last frame cut short, which the index refuses
        frame.samplesPerSec = m_sampleRate;
        frame.bitsPerSample = 16;
        frame.channels = m_channels;
        frame.frameSeq = m_nextSeq;
        frame.timestamp = uint32_t(m_elapsed / m_sampleRate);
        ExtKVAVIFrameInfo ext{};
        if (const int32_t result = m_index.AddIndex(&entry, &frame, &ext))
            return uint32_t(result);
        ++m_nextSeq;
        if (m_sink)
            m_sink->OnIndex(&entry, &frame, nullptr);
        position += header.frameLength;
        m_progress = uint32_t(double(position) * 100 / double(m_fileLength));
        if (!FindFirstFrame(&position))
            break;
    }
    return 0;
}

} // namespace Korvel::Sievra
