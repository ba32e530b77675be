/*
 * Splits units that hold an index and the frames it lists, and hands on each entry separately.
 * ReadHeader adds up the index sizes to find the unit's end; FillFrame works out a frame rate,
 * then takes each entry through BuildEntry, which sets its type from kind and FourCC, and Route,
 * which passes nested formats to their own analyzers. Hik PS entries come back through OnFrame,
 * the others leave by HandOn. Entries are handled one at a time, since m_lastFrame and m_joined
 * are shared between them.
 */
#include "StarStream.h"

#include "HikPrivateStream.h"
#include "HikPsStream.h"
#include "LiyuanStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"

#include <cctype>

namespace Korvel::Sievra {

namespace {

// BuildEntry marks 3 and 11 as key frames and 2 and 10 as predicted; other kinds go out as audio.
bool IsVideoKind(uint16_t kind)
{
    return kind == 2 || kind == 3 || kind == 10 || kind == 11;
}

// Only the stored bytes are upper-cased, so `fourcc` must be given in capitals: stored "h264"
// matches "H264".
bool SameFourCC(const std::array<uint8_t, 4>& bytes, const char* fourcc)
{
    for (size_t i = 0; i < 4; ++i)
        if (std::toupper(bytes[i]) != fourcc[i])
            return false;
    return true;
}

// Creates the analyzer on first use and stores it in the caller's pointer, which the destructor
// frees. Null means no memory; the next call tries again.
template <typename T>
T* Ensure(T*& analyzer)
{
    if (!analyzer)
        analyzer = new (std::nothrow) T();
    return analyzer;
}

} // namespace

CStarStream::CStarStream() = default;

CStarStream::~CStarStream()
{
    SafeDelete(m_kvav);
    SafeDelete(m_hikPrivate);
    SafeDelete(m_hikPs);
}

CCompanyStream::Header CStarStream::ReadHeader(ByteView header, uint32_t available, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(16); // the sync code, bytes 4 to 7, the base time and bytes 12 to 15
    const int16_t count = int16_t(in.U16LE());
    // A unit without entries, or with a negative count, is stepped over.
    if (!in.Ok() || count <= 0)
        return Header::kDamage;
    const uint32_t index = uint32_t(count) * kEntryLength;
    // The sizes can be summed only once the whole index has arrived.
    if (available < kHeaderLength + index)
        return Header::kNeedMore;
    const uint8_t* entries = m_buffer->GetData(m_frameStart + kHeaderLength, index);
    if (!entries)
        return Header::kDamage; // no memory for the copy across the seam
    ByteReader items(ByteView(entries, index));
    // Summed in 64 bits, because up to 32767 sizes of 32 bits each can exceed a u32.
    uint64_t frames = 0;
    for (int16_t i = 0; i < count; ++i)
        frames += ReadIndexItem(items.Take(kEntryLength)).frameSize;
    layout->headerLength = kHeaderLength + index;
    // The cap keeps the narrowing from wrapping. FrameLength gets the full sum, and its 0 turns
    // the unit into damage.
    layout->payloadLength = uint32_t(std::min<uint64_t>(frames, kMaxCompanyFrame + 1));
    layout->frameLength = FrameLength(layout->headerLength, frames);
    return layout->frameLength ? Header::kFrame : Header::kDamage;
}

bool CStarStream::FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo*, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(8); // the sync code and bytes 4 to 7
    const uint32_t base = in.U32LE();
    in.Seek(kHeaderLength);
    const ByteView entries = in.Take(layout.headerLength - kHeaderLength);
    if (!in.Ok())
        return false;
    const uint32_t count = uint32_t(entries.size() / kEntryLength);
    auto entryAt = [&](uint32_t i) { return ReadIndexItem(entries.subspan(i * kEntryLength, kEntryLength)); };
    // The rate: the video frames over the time from the first to the last of them; empty entries are no frames.
    uint32_t videos = 0, first = 0, last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const STAR_INDEX_ITEM entry = entryAt(i);
        if (!IsVideoKind(entry.kind) || entry.frameSize == 0)
            continue;
        const uint32_t time = entry.timestamp;
        // The count is tested before it is raised, so only the first video entry sets `first`.
        first = videos++ ? first : time;
        last = time;
    }
    // Three video entries at 0, 40 and 80 give 2 * 1000 / 80 = 25. With a single video entry, or
    // times that do not rise, the division is skipped and the rate of an earlier unit stays.
    if (last > first)
        m_frameRate = (videos - 1) * 1000 / (last - first);
    // The entries' frames follow the index, one after another.
    for (uint32_t i = 0; i < count; ++i) {
        const STAR_INDEX_ITEM entry = entryAt(i);
        const uint32_t size = entry.frameSize;
        if (size == 0)
            continue;
        const uint8_t* bytes = in.Take(size).data();
        if (!in.Ok())
            break;
        FrameInfo frame{};
        frame.frameData = bytes;
        frame.frameDataLength = size;
        frame.body = bytes;
        frame.bodyLength = size;
        BuildEntry(entry, bytes, base, &frame);
        // Each entry is a frame of its own in the file; the frames that a Hik PS entry falls apart into share its
        // place.
        const uint32_t at = m_frameStart + uint32_t(bytes - whole.data());
        // Set before Route, because the sink may be called from inside it. An entry 200 bytes into
        // a unit at 5000 gets position 5200.
        m_buffer->SetFramePos(at, at);
        Route(&frame);
    }
    // The entries have already been handed on one by one, so the unit itself must not go out as a
    // frame.
    return false;
}

STAR_INDEX_ITEM CStarStream::ReadIndexItem(ByteView entry)
{
    ByteReader in(entry);
    STAR_INDEX_ITEM item;
    item.frameSize = in.U32LE();
    item.timestamp = in.U32LE();
    in.CopyTo(item.fourcc);
    in.Skip(2); // not used
    item.width = in.U16LE();
    item.height = in.U16LE();
    item.kind = in.U16LE();
    return item;
}

void CStarStream::BuildEntry(const STAR_INDEX_ITEM& entry, const uint8_t* bytes, uint32_t base, FrameInfo* frame)
{
    frame->streamType = QZ_STREAM_STAR;
    const uint16_t kind = entry.kind;
    if (!IsVideoKind(kind)) {
        frame->frameType = kFrameAudio;
        return;
    }
    frame->frameType = kFrameVideo;
    frame->subType = kind == 3 || kind == 11 ? kSubKey : kSubPredicted;
    frame->width = entry.width;
    frame->height = entry.height;
    frame->frameRate = m_frameRate;
    // Entry times are offsets from the unit's base time.
    frame->timestamp = base + entry.timestamp;
    frame->frameSeq = m_videoSeq++;
    frame->deinterlace = 2;
    const std::array<uint8_t, 4>& fourcc = entry.fourcc;
    if (SameFourCC(fourcc, "X264") || SameFourCC(fourcc, "H264")) {
        frame->encodeType = kEncodeH264B;
    } else if (SameFourCC(fourcc, "SVM4") || SameFourCC(fourcc, "M4S2")) {
        frame->encodeType = kEncodeMpeg4;
    } else if (SameFourCC(fourcc, "HKH4")) {
        // Fewer than four bytes count as an unknown head: the stream type becomes 0, and Route
        // hands the entry on unparsed.
        const uint32_t head = frame->frameDataLength >= 4 ? LoadU32BE(bytes) : 0;
        frame->streamType = head == 0x000001BA   ? uint32_t(QZ_STREAM_HIKPS)
                            : head == 0x01000000 ? uint32_t(QZ_STREAM_HIKPRIV)
                                                 : 0u;
    } else if (SameFourCC(fourcc, "KVM4") || SameFourCC(fourcc, "KVH4")) {
        frame->streamType = QZ_STREAM_KVAV;
    } else if (SameFourCC(fourcc, "SVH4")) {
        frame->encodeType = 131;
        frame->streamType = QZ_STREAM_LIYUAN;
    }
}

void CStarStream::Route(FrameInfo* frame)
{
    if (!m_sink)
        return;
    // Saved before any analyzer runs, because OnFrame needs the entry's own bytes and stream type
    // while ParseStoredFrame is still working.
    m_lastFrame = *frame;
    IndexInfo record{};
    switch (frame->streamType) {
    case QZ_STREAM_HIKPS:
        if (Ensure(m_hikPs))
            m_hikPs->ParseStoredFrame(frame, this);
        // Nothing is handed on here: the inner frames have already gone out through OnFrame.
        return;
    case QZ_STREAM_HIKPRIV:
        if (Ensure(m_hikPrivate))
            m_hikPrivate->ParseStoredFrame(&record, frame);
        break;
    case QZ_STREAM_KVAV:
        if (Ensure(m_kvav))
            m_kvav->ReparseFrame(&record, frame);
        if (frame->frameType == kFrameVideo && frame->subType == kSubKey) {
            // Kept after reparsing, so the predicted frames that follow take over the values found
            // in the key frame.
            m_lastKvavKey = *frame;
        } else if (frame->frameType == kFrameVideo) {
            frame->encodeType = m_lastKvavKey.encodeType;
            frame->deinterlace = m_lastKvavKey.deinterlace;
            frame->frameRate = m_lastKvavKey.frameRate;
            frame->width = m_lastKvavKey.width;
            frame->height = m_lastKvavKey.height;
        }
        break;
    case QZ_STREAM_LIYUAN: {
        // The stored packing, then its start-code form; the payload is the second part.
        m_joined.Clear();
        m_joined.Append(frame->frameData, frame->frameDataLength);
        ParseLiyuanN264(frame->frameData, frame->frameDataLength, &m_joined);
        // m_joined is cleared for the next entry, so the frame points into a copy instead.
        const uint8_t* copy = m_copies.Copy(m_joined.View());
        if (!copy)
            return;
        frame->frameData = copy;
        // With 1000 stored bytes and 1100 rebuilt ones, the body starts at 1000 in the copy and is
        // 1100 long.
        frame->body = copy + frame->frameDataLength;
        frame->bodyLength = m_joined.Size() - frame->frameDataLength;
        frame->encodeType = kEncodeH264B;
        break;
    }
    default: break;
    }
    HandOn(frame);
}

void CStarStream::HandOn(FrameInfo* frame)
{
    if (m_sink)
        m_sink->OnFrame(frame, nullptr, m_callbackValue);
}

// Receives the frames that m_hikPs finds in one entry. Each goes out with the whole entry as its
// frame data and its own payload behind it, so several frames can repeat the same entry bytes. A
// frame that cannot be copied is dropped.
int32_t CStarStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t)
{
    // The Star frame's bytes, then the inner frame's payload.
    m_joined.Clear();
    m_joined.Append(m_lastFrame.frameData, m_lastFrame.frameDataLength);
    m_joined.Append(frame->body, frame->bodyLength);
    const uint8_t* copy = m_copies.Copy(m_joined.View());
    if (!copy)
        return 0;
    frame->frameData = copy;
    frame->frameDataLength = m_lastFrame.frameDataLength;
    frame->body = copy + m_lastFrame.frameDataLength;
    // The sink sees the stream type that BuildEntry gave the entry, not the one the inner analyzer
    // set.
    frame->streamType = m_lastFrame.streamType;
    HandOn(frame);
    return 0;
}

} // namespace Korvel::Sievra
