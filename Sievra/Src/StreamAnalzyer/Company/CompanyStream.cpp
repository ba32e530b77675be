/*
 * Cuts a buffered byte stream into frames at sync codes and hands each one to the sink, with
 * virtual hooks supplying the format's own rules. Cut() is the loop: StepOverDamage() tries the
 * next few positions in place, otherwise NextSync() finds a start and TakeFrame() reads its
 * header; both paths meet in TakeHeader(), which leads to TakeDeclared() or HandOnIncomplete(). A
 * step either moves the search position forward or reports a wait, and then the buffer is kept
 * from that frame's start and parsed again on the next call. The search memory in m_search spares
 * such repeats the bytes already looked at, and m_flushing turns waits into ends.
 */
#include "CompanyStream.h"

#include <algorithm>

namespace Korvel::Sievra {

// Drops what lies before `position` and returns the buffer's own result, which becomes the result
// of ParseData(). A negative position counts as 0.
uint32_t KeepFrom(CLogicData* buffer, int64_t position)
{
    return uint32_t(buffer->ClearFront(std::max<int64_t>(position, 0)));
}

namespace {

/// The first position at or after `from` where one of `codes` stands, as CLogicData::FindCode() finds it. Damage can
/// put a sync code every few bytes, and the loop then looks at each one: the next few positions are looked at in
/// place first, and only beyond them is the shared scanner set up.
uint32_t FindSync(const CLogicData* buffer, std::span<const SyncCode> codes, uint32_t from)
{
    constexpr uint32_t kNear = 4;
    const ByteView retained = buffer->Retained();
    // Buffer positions count the retained bytes first and the input after them: with 10 retained
    // bytes, position 12 is input index 2. A code lying across the seam is in neither part whole,
    // so it is left to FindCode().
    const bool inInput = from >= retained.size();
    const ByteView part = inInput ? buffer->Input() : retained;
    const uint32_t offset = inInput ? uint32_t(retained.size()) : 0;
    // Positions whose four bytes all lie in the part.
    const uint64_t partEnd = uint64_t(offset) + part.size();
    // An exclusive limit. With the part ending at 100 and `from` at 95 it is 97: positions 95 and
    // 96 are read, the latter using bytes 96 to 99. A part under three bytes gives 0, so nothing
    // is read in place.
    const uint32_t near = uint32_t(std::min<uint64_t>(uint64_t(from) + kNear, partEnd >= 3 ? partEnd - 3 : 0));
    auto codeAt = [&](uint32_t at) { return LoadU32BE(part.data() + (at - offset)); };
    if (codes.size() == 1) {
        const SyncCode sync = codes[0];
        for (uint32_t at = from; at < near; ++at)
            if (sync.Matches(codeAt(at)))
                return at;
    } else {
        for (uint32_t at = from; at < near; ++at) {
            const uint32_t code = codeAt(at);
            if (std::any_of(codes.begin(), codes.end(), [code](SyncCode sync) { return sync.Matches(code); }))
                return at;
        }
    }
    // `near` can lie before `from` when the part ends close by; the maximum keeps the search from
    // going backwards.
    return buffer->FindCode(codes, std::max(from, near));
}

/// How far past a position where `sync` matches the next match can stand: 1 to 3 when the code can overlap itself
/// by that many bytes, else 4.
uint32_t NextMatchDistance(SyncCode sync)
{
    // Byte 0 is the most significant one, the first in the stream, matching the big-endian loads.
    auto byteOf = [](uint32_t word, uint32_t k) { return uint8_t(word >> (24 - 8 * k)); };
    for (uint32_t shift = 1; shift < 4; ++shift) {
        bool overlaps = true;
        // Bits that either mask leaves open cannot contradict. For the value 00 00 01 00 with the
        // mask FF FF FF 00, shifts 1 and 2 fail on 00 against 01, but at shift 3 the free last
        // byte may be the first 00 of the next code, so the distance is 3.
        for (uint32_t k = 0; k + shift < 4 && overlaps; ++k) {
            // Byte k of a match at the later position is byte k + shift of the one found.
            const uint8_t both = byteOf(sync.mask, k) & byteOf(sync.mask, k + shift);
            overlaps = (byteOf(sync.value, k) & both) == (byteOf(sync.value, k + shift) & both);
        }
        if (overlaps)
            return shift;
    }
    return 4;
}

} // namespace

// Returns the next position that IsFrameStart() accepts. With `*unknown` set, the returned
// position is one it could not decide yet, and the caller has to wait there instead of taking it
// as a start.
uint32_t CCompanyStream::NextSync(CLogicData* buffer, uint32_t from, bool* unknown)
{
    *unknown = false;
    const std::span<const SyncCode> codes = SyncCodes();
    for (uint32_t at = FindSync(buffer, codes, from); at != kNoPosition; at = FindSync(buffer, codes, at + 1)) {
        const Start start = IsFrameStart(buffer, at, buffer->PeekU32BE(at));
        if (start == Start::kYes)
            return at;
        // While flushing no more bytes will come to settle the question, so an undecided position
        // is passed over like a refused one.
        if (start == Start::kUnknown && !m_flushing) {
            *unknown = true;
            return at;
        }
    }
    return kNoPosition;
}

uint32_t CCompanyStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    // Paired with EndParse(), which Cut() calls on both of its ways out.
    BeginParse();
    return Cut(buffer);
}

// Takes what earlier calls kept as the end of the stream: a frame open to the next sync code then
// ends with the data, and whatever is still incomplete is dropped by the Clear() at the end.
uint32_t CCompanyStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    static constexpr uint8_t kNothing = 0;
    buffer->InputData(&kNothing, 0);
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    buffer->Clear();
    return result;
}

// `from` is where the search goes on, `start` the frame in hand. Waiting keeps the buffer from
// `start`, whatever a step has done to `from`, so the next call meets the same frame whole.
uint32_t CCompanyStream::Cut(CLogicData* buffer)
{
    const uint32_t size = buffer->GetSize();
    uint32_t from = 0;
    for (;;) {
        uint32_t start = kNoPosition;
        bool unknown = false;
        Step step = Step::kNext;
        if (!StepOverDamage(buffer, &from, &start, &step)) {
            start = NextSync(buffer, from, &unknown);
            if (start == kNoPosition)
                break;
            if (!unknown)
                step = TakeFrame(buffer, start, &from);
        }
        if (unknown || step == Step::kWait) {
            // A frame whose end has not come within any frame's length never ends: it is damage.
            if (!m_flushing && size - start > kMaxCompanyWait) {
                // One byte on, not past the bytes waited for: real frames may lie inside the
                // length that the damaged header claimed.
                from = start + 1;
                continue;
            }
            EndParse();
            return m_flushing ? 0 : KeepFrom(buffer, start);
        }
    }
    EndParse();
    if (m_flushing)
        return 0;
    // Nothing from `from` on starts a frame, except perhaps a sync code that the next input completes.
    return KeepFrom(buffer, std::max<int64_t>(from, int64_t(size) - 3));
}

// True when a header other than damage was found and handled, with `*start` and `*step` filled.
// False sends Cut() to NextSync() from `*from`, which by then stands behind the damaged codes
// already refused.
bool CCompanyStream::StepOverDamage(CLogicData* buffer, uint32_t* from, uint32_t* start, Step* step)
{
    constexpr uint32_t kNear = 4;
    const std::span<const SyncCode> codes = SyncCodes();
    const ByteView retained = buffer->Retained();
    const bool inInput = *from >= retained.size();
    const ByteView part = inInput ? buffer->Input() : retained;
    const uint32_t offset = inInput ? uint32_t(retained.size()) : 0;
    const uint64_t partEnd = uint64_t(offset) + part.size();
    const uint32_t size = buffer->GetSize();
    const SyncCode first = codes.empty() ? SyncCode{} : codes[0];
    const bool single = codes.size() == 1;
    // A match rules out others closer than this, so a single code allows a jump after damage.
    // Several codes may overlap one another, hence a step of 1.
    const uint32_t distance = single ? NextMatchDistance(first) : 1;
    // Indices into the part; a code at index i lies in it whole while i < last.
    const uint8_t* const data = part.data();
    const uint64_t last = part.size() >= 3 ? part.size() - 3 : 0;
    // The first index from `i` short of `stop` whose code is a sync code, or `stop`. Damage can put a sync code
    // every few bytes: the bytes between them are passed over in a loop of their own.
    auto nextMatch = [&](uint64_t i, uint64_t stop) {
        if (single) {
            while (i < stop && !first.Matches(LoadU32BE(data + i)))
                ++i;
        } else {
            while (i < stop && !std::any_of(codes.begin(), codes.end(),
                                            [code = LoadU32BE(data + i)](SyncCode sync) { return sync.Matches(code); }))
                ++i;
        }
        return i;
    };
    uint64_t i = uint64_t(*from) - offset;
    // The window is four positions and opens anew after each damaged code, so closely packed codes
    // stay in this loop while a longer gap leaves it for the shared scanner.
    for (uint64_t near = i + kNear;;) {
        const uint64_t stop = std::min(near, last);
        i = nextMatch(i, stop);
        if (i >= stop)
            return false;
        const uint32_t at = uint32_t(offset + i);
        const uint8_t* bytes = data + i;
        // A code whose start or header the part does not hold whole goes the ordinary way.
        if (IsFrameStart(buffer, at, LoadU32BE(bytes)) != Start::kYes)
            return false;
        m_buffer = buffer;
        m_frameStart = at;
        // At least the four bytes of the sync code itself, even if the format declares a shorter
        // header.
        const uint32_t headerSize = std::max(HeaderSize(), 4u);
        if (uint64_t(at) + headerSize > partEnd)
            return false;
        FrameLayout layout;
        const Header header = ReadHeader(ByteView(bytes, headerSize), size - at, &layout);
        if (header != Header::kDamage) {
            *start = at;
            *step = TakeHeader(buffer, at, header, layout, from);
            return true;
        }
        *from = at + 1;
        near = i + 1 + kNear;
        i += distance;
    }
}

// The ordinary way to a header, also for one that lies across the seam between retained bytes and
// input, where GetData() has to provide it in one piece.
CCompanyStream::Step CCompanyStream::TakeFrame(CLogicData* buffer, uint32_t start, uint32_t* from)
{
    const uint32_t size = buffer->GetSize();
    m_buffer = buffer;
    m_frameStart = start;
    const uint32_t headerSize = std::max(HeaderSize(), 4u);
    if (!Fits(start, headerSize, size))
        return Step::kWait;
    // The bytes are there: no pointer means that their copy across the seam found no memory.
    const uint8_t* bytes = buffer->GetData(start, headerSize);
    if (!bytes) {
        *from = start + 1;
        return Step::kNext;
    }
    FrameLayout layout;
    const Header header = ReadHeader(ByteView(bytes, headerSize), size - start, &layout);
    return TakeHeader(buffer, start, header, layout, from);
}

CCompanyStream::Step CCompanyStream::TakeHeader(CLogicData* buffer, uint32_t start, Header header,
                                                const FrameLayout& layout, uint32_t* from)
{
    switch (header) {
    case Header::kNeedMore: return Step::kWait;
    // At least one byte, since a skip of length 0 would find the same code forever.
    case Header::kSkip: *from = start + std::max(layout.frameLength, 1u); return Step::kNext;
    case Header::kRecut:
        // The tail scan hands on frames only.
        if (EverySyncCounts())
            break;
        return HandOnIncomplete(buffer, start, layout.frameLength, nullptr, from);
    case Header::kFrame:
        // Lengths from the stream are checked before use, and in this order: the frame must cover
        // its header before the subtraction, which would wrap otherwise. A 100-byte frame with a
        // 12-byte header may declare 88 payload bytes; 89 make it damage.
        if (layout.headerLength > kMaxCompanyFrame ||
            (layout.frameLength != FrameLayout::kUntilNextSync &&
             (layout.frameLength < layout.headerLength || layout.frameLength > kMaxCompanyFrame ||
              layout.payloadLength > layout.frameLength - layout.headerLength)))
            break;
        return TakeDeclared(buffer, start, layout, from);
    case Header::kDamage: break;
    }
    *from = start + 1;
    return Step::kNext;
}

// Settles an open length by the next frame start, waits for a declared one to arrive, then fills,
// checks and delivers the frame.
CCompanyStream::Step CCompanyStream::TakeDeclared(CLogicData* buffer, uint32_t start, FrameLayout layout,
                                                  uint32_t* from)
{
    const uint32_t size = buffer->GetSize();
    if (layout.frameLength == FrameLayout::kUntilNextSync) {
        const void* codes = SyncCodes().data();
        // Begins behind the header, and at least one byte on, so that the frame's own sync code is
        // not taken for its end.
        const uint32_t searchFrom = ResumeFrom(buffer, start, start + std::max(layout.headerLength, 1u), codes);
        bool undecided = false;
        const uint32_t next = NextSync(buffer, searchFrom, &undecided);
        if ((next == kNoPosition || undecided) && !m_flushing) {
            // An undecided position is remembered itself, to be asked about again. Otherwise the
            // last three bytes stay open for a code that the next input completes: at size 1000
            // the search goes on from 997.
            Remember(buffer, start, codes,
                     buffer->GetBasePos() +
                         uint64_t(undecided ? next : std::max<int64_t>(searchFrom, int64_t(size) - 3)));
            return Step::kWait;
        }
        const uint32_t end = next == kNoPosition ? size : next;
        // Happens only when flushing, where the data can end inside the header.
        if (end - start < layout.headerLength) {
            *from = start + 1;
            return Step::kNext;
        }
        layout.frameLength = end - start;
        layout.payloadLength = layout.frameLength - layout.headerLength;
    } else if (!Fits(start, layout.frameLength, size)) {
        return Step::kWait;
    }
    *from = start + std::max(layout.frameLength, 1u);
    // `*from` already stands behind the frame, so one that finds no memory or that FillFrame()
    // refuses is passed over whole.
    const uint8_t* whole = buffer->GetData(start, layout.frameLength);
    if (!whole)
        return Step::kNext;
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    frame.frameData = whole;
    frame.frameDataLength = layout.frameLength;
    frame.body = whole + layout.headerLength;
    frame.bodyLength = layout.payloadLength;
    if (!FillFrame(ByteView(whole, layout.frameLength), layout, &frame, &ext) || !frame.frameData)
        return Step::kNext;
    if (EverySyncCounts()) {
        // Every sync position counts, also inside frames.
        *from = start + 1;
    } else {
        // The check is made only if the four bytes after the frame are already here; it never
        // delays a frame. A frame of 500 bytes at position 0 goes unchecked at size 503.
        if (frame.valid != kParseSearch && ChecksNextSync()) {
            const uint64_t next = uint64_t(start) + layout.frameLength;
            if (next + 4 <= size && !IsFrameBoundary(buffer->PeekU32BE(uint32_t(next))))
                MarkRecut(&frame);
        }
        if (frame.valid == kParseSearch)
            return HandOnIncomplete(buffer, start, FrameLayout::kUntilNextSync, &frame, from);
    }
    buffer->SetFramePos(start + layout.headerLength, start);
    Deliver(&frame, &ext);
    return Step::kNext;
}

// Delivers a stretch as kParseSearch, with the body starting at the sync code because no header is
// split off. Without a `frame` only the stream type is known. An open length runs to the next of
// BoundaryCodes(), which IsFrameStart() is not asked about.
CCompanyStream::Step CCompanyStream::HandOnIncomplete(CLogicData* buffer, uint32_t start, uint32_t length,
                                                      FrameInfo* frame, uint32_t* from)
{
    FrameInfo unread{};
    if (!frame) {
        unread.streamType = GetStreamType();
        frame = &unread;
    }
    if (length == FrameLayout::kUntilNextSync) {
        const uint32_t end = FindBoundary(buffer, start, start + 1, BoundaryCodes());
        if (end == kNoPosition)
            return Step::kWait;
        length = end - start;
    }
    const uint8_t* data = length <= kMaxCompanyFrame ? buffer->GetData(start, length) : nullptr;
    if (!data) {
        // Tells the reasons for having no data apart: bytes still to come are waited for, while a
        // length over the limit or a failed copy moves the search on by one byte.
        if (length <= kMaxCompanyFrame && !Fits(start, length, buffer->GetSize()))
            return Step::kWait;
        *from = start + 1;
        return Step::kNext;
    }
    *from = start + std::max(length, 1u);
    frame->frameData = data;
    frame->frameDataLength = length;
    frame->body = data;
    frame->bodyLength = RecutPayloadLength(length);
    frame->valid = kParseSearch;
    buffer->SetFramePos(start, start);
    ExtKVAVIFrameInfo ext{};
    Deliver(frame, &ext);
    return Step::kNext;
}

// The memory holds for one frame, one code table, compared by address, and one clear count.
// Positions are kept relative to the stream: a frame at 100 with base 5000, searched to 5997, is
// at 0 once the base is 5100, and the search resumes at 897.
uint32_t CCompanyStream::ResumeFrom(CLogicData* buffer, uint32_t start, uint32_t from, const void* codes) const
{
    const uint64_t base = buffer->GetBasePos();
    if (m_search.frame != base + start || m_search.codes != codes || m_search.clearCount != buffer->GetClearCount() ||
        m_search.searchedTo <= base + from)
        return from;
    return uint32_t(std::min<uint64_t>(m_search.searchedTo - base, buffer->GetSize()));
}

void CCompanyStream::Remember(CLogicData* buffer, uint32_t start, const void* codes, uint64_t searchedTo)
{
    m_search = {buffer->GetBasePos() + start, codes, buffer->GetClearCount(), searchedTo};
}

// The end of input counts as a boundary when flushing; otherwise kNoPosition means wait, with the
// searched stretch remembered.
uint32_t CCompanyStream::FindBoundary(CLogicData* buffer, uint32_t start, uint32_t from,
                                      std::span<const SyncCode> codes)
{
    const uint32_t size = buffer->GetSize();
    from = ResumeFrom(buffer, start, from, codes.data());
    const uint32_t at = buffer->FindCode(codes, from);
    if (at != kNoPosition)
        return at;
    if (m_flushing)
        return size;
    Remember(buffer, start, codes.data(), buffer->GetBasePos() + uint64_t(std::max<int64_t>(from, int64_t(size) - 3)));
    return kNoPosition;
}

// The copy belongs to m_copies and becomes the whole frame, header and body no longer apart. On
// failure the frame keeps its former pointers.
bool CCompanyStream::PointToCopy(FrameInfo* frame, ByteView bytes)
{
    const uint8_t* copy = m_copies.Copy(bytes);
    if (!copy)
        return false;
    frame->body = copy;
    frame->frameData = copy;
    frame->bodyLength = uint32_t(bytes.size());
    frame->frameDataLength = uint32_t(bytes.size());
    return true;
}

void CCompanyStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_callbackValue);
}

} // namespace Korvel::Sievra
