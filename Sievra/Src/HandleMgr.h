// The table behind the parsing library's handles: 4096 slots, of which 1..4095 are handed out. A slot holds its
// parser with a reference count: creation gives one reference, every call on the handle holds one for its
// duration, and the parser is deleted by whichever release comes last, outside the slot's lock. A call takes and
// gives back its reference with one atomic operation each; the slot's lock is taken only to fill and to empty it.
// A free slot is all zero bits and the table has no destructor, so the table lies in zero-filled memory: a process
// touches only the pages of the slots it uses, neither at start-up nor at exit the 256 KiB of the whole.
#pragma once

#include "Log.h"
#include "ParserMethod/FileAnalyzer.h"
#include "ParserMethod/StreamParser.h"
#include "Sievra/Sievra.h"

#include <array>
#include <atomic>
#include <mutex>

namespace Korvel::Sievra {

class CHandleMgr {
public:
    static constexpr uint32_t kSlots = 4096;
    enum Kind : uint32_t { kNoParser = 0, kStreamParser = 1, kFileParser = 2 };

    constexpr CHandleMgr() = default;
    CHandleMgr(const CHandleMgr&) = delete;
    CHandleMgr& operator=(const CHandleMgr&) = delete;
    /// Parsers still registered are not deleted.
    ~CHandleMgr() = default;

    static CHandleMgr& Instance()
    {
        // Constant-initialised: no guard, no copy of initial data, no destructor at exit.
        static constinit CHandleMgr table;
        return table;
    }

    /// The first free slot, with one reference for the creator; 0 when the table is full.
    QZHandle AllocHandle(IGetError* parser, Kind kind);
    /// The parser with one more reference, or null for a handle that is out of range, free, being destroyed or of
    /// the other kind.
    CStreamAnalyzer* GetStream(QZHandle handle) { return static_cast<CStreamAnalyzer*>(Get(handle, kStreamParser)); }
    CFileAnalyzer* GetFile(QZHandle handle) { return static_cast<CFileAnalyzer*>(Get(handle, kFileParser)); }
    /// Gives back a reference; the last one deletes the parser. False for a free slot.
    bool ReleaseHandle(QZHandle handle);
    /// Gives up the creator's reference: QZ_OK once, QZ_INVALID_HANDLE after that.
    int32_t Destroy(QZHandle handle);
    int32_t GetLastError(QZHandle handle);

private:
    /// The count of references, kFree while the slot is free and kEmptying while it is being emptied; the parser
    /// and its kind are set before the count first becomes 1 and stay until the last reference goes, so whoever
    /// holds a reference may read them.
    static constexpr int32_t kFree = 0;
    static constexpr int32_t kEmptying = -1;
    struct Slot {
        /// Serialises filling and emptying, never taken twice by one thread; unlike the recursive mutex, its
        /// initial state is zero bits.
        std::mutex mutex;
        std::atomic<IGetError*> parser{nullptr};
        std::atomic<uint32_t> kind{kNoParser};
        std::atomic<int32_t> count{kFree};
        std::atomic<bool> destroyed{false};
    };

    IGetError* Get(QZHandle handle, Kind kind);
    /// One more reference, unless the slot is free or being emptied.
    static bool Ref(Slot& slot);
    /// One reference fewer; false when there was none. The last one empties the slot and deletes its parser.
    static bool Unref(Slot& slot);
    static void Delete(IGetError* parser, uint32_t kind);
    static bool InRange(QZHandle handle) { return handle >= 1 && handle < kSlots; }

    std::array<Slot, kSlots> m_slots;
};

/// One call's reference to a parser, given back at the end of the scope.
template <typename Parser>
class CHandleRef {
public:
    explicit CHandleRef(QZHandle handle) : m_handle(handle)
    {
        if constexpr (std::is_same_v<Parser, CStreamAnalyzer>)
            m_parser = CHandleMgr::Instance().GetStream(handle);
        else
            m_parser = CHandleMgr::Instance().GetFile(handle);
    }
    ~CHandleRef()
    {
        if (m_parser)
            CHandleMgr::Instance().ReleaseHandle(m_handle);
    }
    CHandleRef(const CHandleRef&) = delete;
    CHandleRef& operator=(const CHandleRef&) = delete;

    explicit operator bool() const { return m_parser != nullptr; }
    Parser* operator->() const { return m_parser; }
    Parser* get() const { return m_parser; }

private:
    QZHandle m_handle;
    Parser* m_parser = nullptr;
};

using StreamRef = CHandleRef<CStreamAnalyzer>;
using FileRef = CHandleRef<CFileAnalyzer>;

} // namespace Korvel::Sievra
