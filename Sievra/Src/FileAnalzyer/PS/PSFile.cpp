/*
 * Cuts a program stream into packs through a sliding window of the file and turns the video and
 * audio PES inside them into index entries that remember their file ranges. Parse takes one pack
 * at a time from NextPack and walks it before asking for the next. Video payloads run through
 * m_channel, which calls back into OnFrame, and PlaceHanded then works out which PES each frame
 * came from; an audio PES becomes a frame directly. Both kinds pass through m_frames while their
 * ranges wait under a key, and reach the index in IndexFinished. GetFrameByIndex later rebuilds a
 * frame from its stored ranges.
 */
#include "PSFile.h"

#include "Log.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kFileReadBuffer = 0x500000;
constexpr uint32_t kSliceReadBuffer = 0x100000;
constexpr uint32_t kReadChunk = 65536;
constexpr SyncCode kPackCode = {kPackStartCode};

} // namespace

CPSFile::CPSFile() : CRangedFile(new (std::nothrow) CPSStream())
{
    m_channel.SetCallback(this, &m_copies);
    m_map.fileRules = true;
}

CPSFile::~CPSFile() = default;

uint32_t CPSFile::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    return Parse(file, sink, 0, 0, false);
}

uint32_t CPSFile::ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t start, int64_t length)
{
    // Negative values become 0 before the cast, since -1 would otherwise turn into the largest
    // 64-bit offset.
    return Parse(file, sink, uint64_t(std::max<int64_t>(start, 0)), uint64_t(std::max<int64_t>(length, 0)), true);
}

uint32_t CPSFile::Parse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, uint64_t length, bool slice)
{
    if (const uint32_t result = BeginParse(file, sink, start, slice); result != QZ_OK)
        return result;
    m_packLimit = slice ? kSliceReadBuffer : kFileReadBuffer;
    try {
        m_window.clear();
        // Fill runs outside this try. It is called with less than m_packLimit bytes to keep and
        // adds one chunk, so the window stays within this reservation and its resize needs no new
        // memory.
        m_window.reserve(m_packLimit + kReadChunk);
    } catch (const std::bad_alloc&) {
        m_reader.reset();
        return QZ_OUT_OF_MEMORY;
    }
    m_file = file;
    // m_windowStart is the file offset of the first byte in m_window, and m_scanFrom the file
    // offset where the search for the next pack begins.
    m_windowStart = m_scanFrom = start;
    // A new parse starts elsewhere in the file, as a seek: the time line keeps the offset it took.
    m_frames.Repositioned();
    m_waiting.Clear();
    uint64_t packStart = 0, packEnd = 0;
    while (!Stopped() && NextPack(&packStart, &packEnd)) {
        // A slice takes a pack only if its last byte lies before the slice's end: with start 1000
        // and length 500, a pack ending at 1499 is walked, and one ending at 1500 stops the parse.
        if (slice && packEnd >= start + length) {
            SetStopped();
            break;
        }
        // The pointer holds until the next Fill, which erases from the front of the window and
        // moves the remaining bytes.
        const uint8_t* pack = m_window.data() + (packStart - m_windowStart);
        WalkPack(pack, uint32_t(packEnd - packStart + 1), packStart);
        const uint32_t percent = slice ? Percent(packEnd - start, length) : Percent(packEnd, m_fileLength);
        if (percent != UINT32_MAX)
            SetProgress(percent);
    }
    // Frames still held have to reach the index here, before the parse is finished and the window
    // and file are let go.
    EndParse();
    SetStopped();
    FinishParse(slice);
    // Swapping with an empty vector gives the memory back, where clear would keep the whole
    // reservation.
    std::vector<uint8_t>().swap(m_window);
    m_file = nullptr;
    return QZ_OK;
}

bool CPSFile::Fill(uint64_t from)
{
    // Bytes before `from` are done with; the window then takes the next chunk of the file.
    if (from > m_windowStart) {
        // With the window at 0 holding 65536 bytes and `from` at 65533, three bytes stay,
        // m_windowStart becomes 65533, and the next read is appended behind them. If `from` lies
        // past the window, no more than the window's content is dropped.
        const uint64_t drop = std::min<uint64_t>(from - m_windowStart, m_window.size());
        m_window.erase(m_window.begin(), m_window.begin() + ptrdiff_t(drop));
        m_windowStart += drop;
    }
    const size_t old = m_window.size();
    m_window.resize(old + kReadChunk);
    const uint32_t got = m_reader->Read(m_window.data() + old, kReadChunk);
    // After a short read the size is cut back, so that the window never counts bytes the file did
    // not supply.
    m_window.resize(old + got);
    return got > 0;
}

// Gives the file offsets of the pack's first and last byte, both inclusive, and leaves m_scanFrom
// just behind it. Returns false when no further pack code is found.
bool CPSFile::NextPack(uint64_t* start, uint64_t* end)
{
    uint64_t packAt = 0;
    for (uint64_t from = m_scanFrom;;) {
        const uint64_t offset = from - m_windowStart;
        const size_t found = offset < m_window.size()
                                 ? FindSyncCode(ByteView(m_window.data(), m_window.size()), kPackCode, offset)
                                 : kNotFound;
        if (found != kNotFound) {
            packAt = m_windowStart + found;
            break;
        }
        // Keep the last three bytes: a pack code may straddle two chunks.
        from = std::max(from, m_window.size() >= 3 ? m_windowStart + m_window.size() - 3 : m_windowStart);
        if (!Fill(from))
            return false;
    }
    // Step over the pack header, then find the next one; the pack ends before it.
    for (;;) {
        // Worked out anew in each round, as are the view and the reader, because Fill shifts
        // m_windowStart and changes the window's size.
        const uint64_t offset = packAt - m_windowStart;
        const ByteView window(m_window.data(), m_window.size());
        ByteReader header(window);
        header.Seek(offset);
        header.Skip(13); // the start code, the clock reference and the mux rate
        // The low three bits of the 14th header byte count the stuffing bytes. For a pack at
        // window offset 100 with 3 of them, the body starts at 117; searching from there keeps the
        // pack's own start code from being found again.
        const uint32_t stuffing = header.U8() & 7u;
        if (header.Ok()) {
            const uint64_t body = header.Position() + stuffing;
            const size_t next = body < window.size() ? FindSyncCode(window, kPackCode, body) : kNotFound;
            if (next != kNotFound) {
                *start = packAt;
                *end = m_windowStart + next - 1;
                m_scanFrom = *end + 1;
                return true;
            }
            // This bounds the window when no further pack code turns up. The next search starts
            // behind the cut and again looks for a pack code.
            if (m_window.size() - offset >= m_packLimit) {
                // A pack longer than the read buffer is cut at its size.
                *start = packAt;
                *end = packAt + m_packLimit - 1;
                m_scanFrom = *end + 1;
                return true;
            }
        }
        // A header that is still incomplete also gets here and waits for more bytes; at the end of
        // the file it is handed out as a short last pack.
        if (!Fill(packAt)) {
            if (packAt - m_windowStart >= m_window.size())
                return false;
            // The last pack runs to the end of the file.
            *start = packAt;
            *end = m_windowStart + m_window.size() - 1;
            m_scanFrom = *end + 1;
            return true;
        }
    }
}

void CPSFile::WalkPack(const uint8_t* pack, uint32_t length, uint64_t packStart)
{
    // The first audio or video PES of a pack also owns the bytes before it. In a pack at 1000 with
    // PES at 1014 and 3000, the first range starts at 1000 with its PES start at 1014, and the
    // second has 3000 for both. UINT64_MAX marks the pack start as taken.
    m_firstPes = packStart;
    const auto rangeAt = [this](uint64_t pes) {
        QZ_POSRANGE range;
        range.start = m_firstPes != UINT64_MAX ? m_firstPes : pes;
        range.pesStart = pes;
        m_firstPes = UINT64_MAX;
        return range;
    };
    // The callback returns how many bytes to step over; an unknown code returns 1, so the search
    // goes on right behind its first byte.
    WalkPackUnits(pack, length, [&](uint32_t code, uint32_t found) -> uint32_t {
        const uint8_t* unit = pack + found;
        const uint32_t rest = length - found;
        const uint64_t position = packStart + found;
        if (code == kStreamMapCode) {
            m_frames.MapRead();
            return m_map.ParsePSMapTable(unit, rest);
        }
        if (m_map.IsAudioStream(code))
            return AudioPes(unit, rest, code, rangeAt(position));
        if (m_map.IsVideoStream(code)) {
            uint32_t consumed = 4;
            VideoPes(unit, rest, rangeAt(position), &consumed);
            return consumed;
        }
        // Private stream 1 and the other streams are stepped over whole.
        return code == kSystemHeaderCode || IsPESStartCode(code) ? GetPESLength(unit, rest) : 1;
    });
}

void CPSFile::VideoPes(const uint8_t* pes, uint32_t rest, QZ_POSRANGE range, uint32_t* consumed)
{
    PESPayloadInfo payload{};
    *consumed = CPESParser::GetPayloadWithParse(pes, rest, &payload, nullptr);
    // The mark stays set until the next video frame is delivered, which may be several PES later.
    if (payload.damaged)
        m_damaged = true;
    int64_t packetPts = -1;
    if (!payload.payload || payload.length == 0 || !m_frames.TakeVideoPes(pes, rest, payload, &packetPts))
        return;
    range.end = range.pesStart + *consumed - 1;
    // m_joined numbers the payload bytes as one continuous stream. It may grow only by payloads
    // that also go to the channel, or the frame positions counted back in PlaceHanded would no
    // longer match the pieces.
    m_pieces.push_back({range, m_joined, payload.length});
    m_joined += payload.length;
    m_channel.InputData(&payload, packetPts);
    PlaceHanded();
}

int32_t CPSFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t mode)
{
    if (!frame)
        return 0;
    if (mode != kModeIndex) {
        CFileParseBase::OnFrame(frame, ext, mode);
        return 0;
    }
    // Frames are only collected here, each with the time the channel reports at this moment.
    // Placing them needs the channel's pending byte count, which PlaceHanded reads after InputData
    // or Flush has returned.
    if (frame->streamType == kStreamFromPsChannel)
        m_handed.push_back({*frame, m_channel.HandedPts()});
    return 0;
}

void CPSFile::PlaceHanded()
{
    if (!m_handed.empty()) {
        // The frames handed over lie back to back, and the last one ends where the frame in assembly begins.
        const uint64_t pending = std::min<uint64_t>(m_channel.Pending(), m_joined);
        std::vector<uint64_t> starts(m_handed.size());
        uint64_t end = m_joined - pending;
        // Positions are counted from the back. With 10000 bytes joined, 1000 pending and two
        // frames of 3000 and 4000 bytes, the second starts at 5000 and the first at 2000.
        for (size_t k = m_handed.size(); k-- > 0;) {
            const uint32_t length = m_handed[k].frame.bodyLength;
            starts[k] = end >= length ? end - length : 0;
            end = starts[k];
        }
        for (size_t k = 0; k < m_handed.size(); ++k) {
            const uint64_t begin = starts[k];
            const uint64_t stop = begin + m_handed[k].frame.bodyLength;
            FrameRanges ranges;
            for (const VideoPiece& piece : m_pieces) {
                const uint64_t pieceEnd = piece.joined + piece.length;
                // A piece belongs to each frame it overlaps, so one PES can serve two frames. A
                // frame of no length takes the piece that contains its position.
                const bool inside =
                    begin < stop ? piece.joined < stop && pieceEnd > begin : piece.joined <= begin && begin < pieceEnd;
                if (!inside)
                    continue;
                // With pieces at 0 and 2000 of 2000 bytes each, a frame from 1500 to 2500 gets
                // both ranges and a skip of 1500.
                if (ranges.ranges.empty())
                    ranges.skip = uint32_t(begin > piece.joined ? begin - piece.joined : 0);
                ranges.ranges.push_back(piece.range);
            }
            DeliverVideo(&m_handed[k].frame, m_handed[k].pts, std::move(ranges));
        }
        m_handed.clear();
        m_copies.Recycle();
    }
    // Only the pieces that hold bytes of the frame in assembly stay.
    const uint64_t keepFrom = m_joined - std::min<uint64_t>(m_channel.Pending(), m_joined);
    // With 10000 bytes joined and 1000 pending, pieces that end at or before 9000 are dropped,
    // which keeps the list from growing with the file.
    if (m_channel.Pending() == 0)
        m_pieces.clear();
    else
        std::erase_if(m_pieces,
                      [keepFrom](const VideoPiece& piece) { return piece.joined + piece.length <= keepFrom; });
}

void CPSFile::DeliverVideo(FrameInfo* frame, int64_t pts, FrameRanges ranges)
{
    m_frames.DateVideoFrame(frame, pts, m_damaged);
    // The damage is charged to a single frame, the first one delivered after it was seen.
    m_damaged = false;
    // The whole frame is read from the ranges once the frame enters the index.
    frame->frameData = nullptr;
    frame->frameDataLength = 0;
    // The frame may be handed back later than this call, so the ranges wait under a key that
    // travels with it to IndexFinished.
    const uint64_t key = m_waiting.Keep(std::move(ranges));
    m_frames.DeliverVideoFrame(*frame, nullptr, key, [this](FrameInfo& out, uint64_t at) { IndexFinished(out, at); });
    m_frames.VideoFrameDone(*frame);
}

void CPSFile::IndexFinished(FrameInfo& frame, uint64_t key)
{
    std::optional<CWaitingRanges::Waiting> waiting = m_waiting.Take(key);
    if (!waiting)
        return;
    // GetFrameByIndex takes the same lock, as both use m_whole and the stored ranges. It stays
    // held while the sink is called from IndexFrame.
    CQZAutoMutexLock lock(m_mutex);
    if (frame.frameType == kFrameVideo && !waiting->ranges.ranges.empty()) {
        ReadOwnRanges(waiting->ranges.ranges, m_whole);
        // The data lies in the shared m_whole, which the next read overwrites, so the pointer is
        // good only for the indexing that follows.
        frame.frameData = m_whole.data.get();
        frame.frameDataLength = m_whole.fill;
    }
    IndexFrame(&frame, std::move(waiting->ranges));
}

uint32_t CPSFile::AudioPes(const uint8_t* pes, uint32_t rest, uint32_t code, QZ_POSRANGE range)
{
    PESPayloadInfo payload{};
    const uint32_t consumed = CPESParser::GetPayloadWithParse(pes, rest, &payload, nullptr);
    // Without a payload no frame is made, but the length is still returned so that the walk moves
    // on.
    if (!payload.payload)
        return consumed;
    m_frames.CountAudioTrack(code);
    FrameInfo frame{};
    m_frames.BuildAudioFrame(&frame, pes, rest, payload);
    // The whole frame: from the range start (the pack start for a pack's first PES) to the PES end.
    range.end = range.pesStart + consumed - 1;
    // With the pack at 1000, the PES at 1014 and 500 bytes consumed, the data begins 14 bytes
    // before `pes` and is 514 bytes long. Those earlier bytes are in the same pack, so they are
    // still in the window.
    frame.frameData = pes - (range.pesStart - range.start);
    frame.frameDataLength = uint32_t(range.end - range.start + 1);
    FrameRanges ranges;
    ranges.ranges.push_back(range);
    const uint64_t key = m_waiting.Keep(std::move(ranges));
    m_frames.DeliverAudioFrame(frame, nullptr, key, [this](FrameInfo& out, uint64_t at) { IndexFinished(out, at); });
    return consumed;
}

void CPSFile::IndexFrame(FrameInfo* frame, FrameRanges ranges)
{
    IndexInfo entry{};
    ExtKVAVIFrameInfo ext{};
    if (!ranges.ranges.empty()) {
        entry.framePosition = ranges.ranges.front().start;
        entry.payloadPosition = ranges.ranges.front().pesStart;
    }
    // A frame the index refuses leaves no trace: it is not counted, its ranges are not stored and
    // the sink is not told.
    if (Index().AddIndex(&entry, frame, &ext) != QZ_OK)
        return;
    m_summary.AddPayload(frame->bodyLength);
    if (frame->frameType == kFrameVideo)
        m_summary.AddVideo(frame->frameRate, frame->subType == kSubKey);
    else
        m_summary.AddAudio();
    // Stored before the sink is called, under the number by which the frame's ranges are looked up
    // later.
    m_rangeMap[int32_t(entry.index)] = std::move(ranges);
    if (IIndexCallBack* sink = Sink())
        sink->OnIndex(&entry, frame, &ext);
}

void CPSFile::EndParse()
{
    // The order matters: the flush makes the channel hand over its last frame through OnFrame,
    // PlaceHanded delivers it, and only then is the remaining sound released among the held
    // frames.
    m_frames.EndOfInput();
    if (m_map.videoEncodeType < kFirstPrivateEncodeType) {
        m_channel.Flush();
        PlaceHanded();
    }
    // Sound that never met a timed PES enters the index as it is, in its place among the frames held with it.
    m_frames.EndOfSound(nullptr, [this](FrameInfo& frame, uint64_t key) { IndexFinished(frame, key); });
}

uint32_t CPSFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    CQZAutoMutexLock lock(m_mutex);
    const FrameRanges* found = nullptr;
    if (const uint32_t result = FindFrame(index, frame, ext, &found); result != QZ_OK)
        return result;
    // An entry without stored ranges still succeeds, with null pointers and zero lengths.
    if (!found) {
        frame->frameData = frame->body = nullptr;
        frame->frameDataLength = frame->bodyLength = 0;
        return QZ_OK;
    }
    const FrameRanges& ranges = *found;
    std::vector<uint32_t> at;
    // `at` receives the place of each range within m_whole; UINT32_MAX stands for a range that has
    // none.
    ReadOwnRanges(ranges.ranges, m_whole, &at);
    // The payload again: the PES at each range's PES start, as the parse took it; a video frame's own bytes begin
    // `skip` bytes into the first one and run for its announced length.
    const bool video = frame->frameType == kFrameVideo;
    uint64_t skip = video ? ranges.skip : 0;
    const uint32_t wanted = video ? frame->bodyLength : kMaxRangeFrameBytes;
    m_payload.fill = 0;
    for (size_t k = 0; k < ranges.ranges.size() && m_payload.fill < wanted; ++k) {
        const QZ_POSRANGE& range = ranges.ranges[k];
        // Such a range ends the gathering, and the payload collected so far is still handed out.
        if (at[k] == UINT32_MAX || range.pesStart < range.start || range.end < range.pesStart)
            break;
        ByteReader whole(ByteView(m_whole.data.get(), m_whole.fill));
        whole.Seek(at[k] + (range.pesStart - range.start));
        const ByteView pes = whole.Take(range.end - range.pesStart + 1);
        if (!whole.Ok())
            break;
        PESPayloadInfo payload{};
        CPESParser::GetPayloadWithParse(pes.data(), uint32_t(pes.size()), &payload, nullptr);
        if (!payload.payload)
            continue;
        // For a frame of 1000 bytes with skip 1500 over two payloads of 2000, the first gives its
        // last 500 bytes and the second its first 500; the rest belongs to the next frame. A skip
        // longer than a payload carries over to the following one.
        const uint32_t dropped = uint32_t(std::min<uint64_t>(skip, payload.length));
        skip -= dropped;
        const uint32_t take = std::min(payload.length - dropped, wanted - m_payload.fill);
        std::memcpy(m_payload.data.get() + m_payload.fill, payload.payload + dropped, take);
        m_payload.fill += take;
        // An audio frame is a single PES, so the first payload found completes it.
        if (!video)
            break;
    }
    HandOut(frame);
    return QZ_OK;
}

} // namespace Korvel::Sievra
