// What the analyzers of other recorders' stream formats share: length arithmetic that cannot wrap, the kept tail
// that cannot go negative, the copies that delivered frames point to, and the one cut loop of the formats whose
// frames start at a sync code. A format then supplies only its header and its rules.
#pragma once

#include "StreamAnalyzer.h"
#include "StreamAnalzyer/KVSTD/KvavRecords.h"
#include "common/ByteReader.h"

#include <cstdint>

namespace Korvel::Sievra {

/// No recorder writes a frame this long: a header that declares more is damage, not a frame to wait for.
constexpr uint32_t kMaxCompanyFrame = 0x1000000;

/// A frame and the bytes behind it that confirm it: an analyzer that would still wait with more than this from a
/// frame's start is waiting for damage.
constexpr uint32_t kMaxCompanyWait = kMaxCompanyFrame + 1024;

/// `header` + `payload` bytes, or 0 when the sum passes kMaxCompanyFrame (or would wrap).
constexpr uint32_t FrameLength(uint64_t header, uint64_t payload)
{
    return header > kMaxCompanyFrame || payload > kMaxCompanyFrame - header ? 0 : uint32_t(header + payload);
}

/// Whether `length` bytes from `position` are all in a buffer of `size` bytes.
constexpr bool Fits(uint64_t position, uint64_t length, uint64_t size)
{
    return position <= size && length <= size - position;
}

/// Keeps the buffer from `position` on for the next call; a negative position keeps everything.
uint32_t KeepFrom(CLogicData* buffer, int64_t position);

/// Where a frame's parts lie, from its start, as its header declares them.
struct FrameLayout {
    /// The frame ends at the next sync code, or at the end of the input when it is flushed.
    static constexpr uint32_t kUntilNextSync = 0;

    uint32_t headerLength = 0; ///< The payload starts here.
    uint32_t payloadLength = 0;
    uint32_t frameLength = kUntilNextSync; ///< The whole frame, at least headerLength; see kUntilNextSync.
};

/// The base of the formats whose frames start at a sync code and carry a header that tells where the frame ends.
/// The cut loop finds candidates with the shared scanner, reads each header once enough bytes are there, steps
/// over damage to the next sync code, waits for a frame's declared bytes, and keeps no more than an unfinished
/// frame (or the few bytes a split sync code needs) between calls. Frames short of their declared length are never
/// handed on; at the end of the input (Flush) a frame that runs to the next sync code ends with the data.
///
/// A block that the format does not take as a frame of its own kind can be handed on incomplete instead: with
/// state kParseSearch, its whole bytes running to the next boundary code (BoundaryCodes(), by default the sync
/// codes) or to a length the format gives.
class CCompanyStream : public CStreamParseBase, public CFrameHelper {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    enum class Header {
        kFrame,    ///< The layout is filled.
        kDamage,   ///< Not a frame: the search goes on one byte further.
        kSkip,     ///< Not a frame, nor handed on: the search goes on layout.frameLength bytes further.
        kNeedMore, ///< The bytes that tell have not all arrived; wait for more.
        kRecut,    ///< Handed on incomplete, layout.frameLength long or, when that is kUntilNextSync, to the next
                   ///< boundary code.
    };

    enum class Start { kYes, kNo, kUnknown };
    /// Does a frame start at this sync code, whose four bytes are `code`? kUnknown: the bytes that tell have not
    /// arrived. The default asks IsSyncCode() alone.
    virtual Start IsFrameStart(CLogicData* buffer, uint32_t position, uint32_t code)
    {
        (void)buffer;
        (void)position;
        return IsSyncCode(code) ? Start::kYes : Start::kNo;
    }
    /// Bytes from the sync code on that ReadHeader() needs; m_buffer and m_frameStart already name the frame.
    virtual uint32_t HeaderSize() const = 0;
    /// Reads the header, whose HeaderSize() bytes (at least four) are `header`; `available` bytes are there in all,
    /// from its first on. Its fields are read through a ByteReader over `header`, which cannot read past them.
    virtual Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) = 0;
    /// Describes the frame whose `layout.frameLength` bytes are `whole`; payload and whole-frame pointers are
    /// already set. False: nothing is handed on for it. A frame whose state it sets to kParseSearch (MarkRecut) is
    /// handed on incomplete, up to the next boundary code, with the fields it was given.
    virtual bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    /// Whether the bytes behind a frame of declared length must begin the next one (IsFrameBoundary()); when they
    /// are there and do not, the frame is handed on incomplete instead.
    virtual bool ChecksNextSync() const { return false; }
    /// The payload length of a block handed on incomplete: none, unless the format says otherwise.
    virtual uint32_t RecutPayloadLength(uint32_t wholeLength) const
    {
        (void)wholeLength;
        return 0;
    }
    /// Whether each sync code is handed on as it is found, frames overlapping (the tail scan of file analysis).
    virtual bool EverySyncCounts() const { return false; }

    /// The block is handed on incomplete: it is cut again at the next boundary code.
    static void MarkRecut(FrameInfo* frame) { frame->valid = kParseSearch; }

    /// The first of `codes` at or after `from`, for a frame at `start` whose end a format finds itself; the
    /// buffer's end while flushing; kNoPosition while it has not arrived. A frame searched in pieces is searched
    /// once.
    uint32_t FindBoundary(CLogicData* buffer, uint32_t start, uint32_t from, std::span<const SyncCode> codes);

    /// Makes `bytes` the frame's payload and whole frame, in a copy that stays valid until the next ParseData()
    /// call. False when there is nothing to copy.
    bool PointToCopy(FrameInfo* frame, ByteView bytes);
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void BeginParse() override { m_copies.Clear(); }

    // The cut loop replaces the base's scan; these hooks serve only formats that keep it.
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return false; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return IsSyncCode(code); }
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }

    CDataCopyList m_copies;
    bool m_flushing = false;
    /// The input and the frame start that HeaderSize() and ReadHeader() read, for formats whose header needs
    /// more than its bytes.
    CLogicData* m_buffer = nullptr;
    uint32_t m_frameStart = 0;

private:
    enum class Step { kNext, kWait };

    /// The next frame start at or after `from`, or kNoPosition; `unknown` is set when the search stopped at a
    /// candidate that more bytes will decide.
    uint32_t NextSync(CLogicData* buffer, uint32_t from, bool* unknown);
    uint32_t Cut(CLogicData* buffer);
    /// Damage can put a sync code every few bytes. While the next code lies within a few positions of `from`, and
    /// it and its header lie whole in one part of the buffer, they are read in place, and `from` steps over the
    /// ones whose header is damage. True when it read a header that is not: `start` is its code and `step` what
    /// taking it gave. False: the ordinary search goes on from `from`.
    bool StepOverDamage(CLogicData* buffer, uint32_t* from, uint32_t* start, Step* step);
    /// Reads the frame at `start`; moves `from` on unless the call must wait.
    Step TakeFrame(CLogicData* buffer, uint32_t start, uint32_t* from);
    /// Acts on the header read at `start`.
    Step TakeHeader(CLogicData* buffer, uint32_t start, Header header, const FrameLayout& layout, uint32_t* from);
    /// The frame at `start` whose header gave a sound layout.
    Step TakeDeclared(CLogicData* buffer, uint32_t start, FrameLayout layout, uint32_t* from);
    /// Hands on the block at `start` incomplete, `length` bytes long or (kUntilNextSync) up to the next boundary
    /// code, with the fields `frame` already holds (none but the stream type when it is null).
    Step HandOnIncomplete(CLogicData* buffer, uint32_t start, uint32_t length, FrameInfo* frame, uint32_t* from);

    /// How far the search for the end of an open-ended frame got, as a stream offset, so that a frame arriving in
    /// small pieces is searched once. A search is known by its frame, its codes and the buffer's clear count.
    struct Search {
        uint64_t frame = UINT64_MAX;
        const void* codes = nullptr;
        uint32_t clearCount = 0;
        uint64_t searchedTo = 0;
    };
    /// Where to go on searching from; `from` when no earlier search of this one got further.
    uint32_t ResumeFrom(CLogicData* buffer, uint32_t start, uint32_t from, const void* codes) const;
    void Remember(CLogicData* buffer, uint32_t start, const void* codes, uint64_t searchedTo);
    Search m_search;
};

} // namespace Korvel::Sievra
