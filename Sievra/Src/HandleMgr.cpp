#include "HandleMgr.h"

namespace Korvel::Sievra {

static_assert(std::is_trivially_destructible_v<CHandleMgr>, "the table would be walked at exit");

QZHandle CHandleMgr::AllocHandle(IGetError* parser, Kind kind)
{
    for (QZHandle handle = 1; handle < kSlots; ++handle) {
        Slot& slot = m_slots[handle];
        if (slot.count.load(std::memory_order_acquire) != kFree)
            continue;
        std::lock_guard lock(slot.mutex);
        if (slot.count.load(std::memory_order_acquire) != kFree)
            continue;
        slot.parser.store(parser, std::memory_order_relaxed);
        slot.kind.store(kind, std::memory_order_relaxed);
        slot.destroyed.store(false, std::memory_order_relaxed);
        slot.count.store(1, std::memory_order_release);
        return handle;
    }
    return 0;
}

bool CHandleMgr::Ref(Slot& slot)
{
    int32_t count = slot.count.load(std::memory_order_acquire);
    while (count >= 1) {
        if (slot.count.compare_exchange_weak(count, count + 1, std::memory_order_acquire))
            return true;
    }
    return false;
}

bool CHandleMgr::Unref(Slot& slot)
{
    int32_t count = slot.count.load(std::memory_order_relaxed);
    do {
        if (count < 1)
            return false;
    } while (!slot.count.compare_exchange_weak(count, count > 1 ? count - 1 : kEmptying, std::memory_order_acq_rel));
    if (count > 1)
        return true;
    // The last reference: nobody can take another one now, and nobody else empties the slot.
    IGetError* parser = nullptr;
    uint32_t kind = kNoParser;
    {
        std::lock_guard lock(slot.mutex);
        parser = slot.parser.exchange(nullptr, std::memory_order_relaxed);
        kind = slot.kind.exchange(kNoParser, std::memory_order_relaxed);
        slot.destroyed.store(false, std::memory_order_relaxed);
        slot.count.store(kFree, std::memory_order_release);
    }
    Delete(parser, kind);
    return true;
}

IGetError* CHandleMgr::Get(QZHandle handle, Kind kind)
{
    if (!InRange(handle))
        return nullptr;
    Slot& slot = m_slots[handle];
    if (!Ref(slot))
        return nullptr;
    if (slot.destroyed.load(std::memory_order_acquire) || slot.kind.load(std::memory_order_relaxed) != kind) {
        Unref(slot);
        return nullptr;
    }
    return slot.parser.load(std::memory_order_relaxed);
}

void CHandleMgr::Delete(IGetError* parser, uint32_t kind)
{
    if (!parser)
        return;
    // A file parser released from its own thread (an index callback that used its handle) cannot wait for that
    // thread; it goes once its thread has finished.
    if (kind == kFileParser && static_cast<CFileAnalyzer*>(parser)->OnOwnThread()) {
        static_cast<CFileAnalyzer*>(parser)->Abandon();
        return;
    }
    delete parser;
}

bool CHandleMgr::ReleaseHandle(QZHandle handle)
{
    return InRange(handle) && Unref(m_slots[handle]);
}

int32_t CHandleMgr::Destroy(QZHandle handle)
{
    if (!InRange(handle))
        return QZ_INVALID_HANDLE;
    Slot& slot = m_slots[handle];
    // A reference of this call's own keeps the slot filled while it looks.
    if (!Ref(slot))
        return QZ_INVALID_HANDLE;
    if (slot.destroyed.exchange(true, std::memory_order_acq_rel)) {
        Unref(slot);
        return QZ_INVALID_HANDLE;
    }
    // The creation reference still holds the parser. A file parser's callbacks end here, even when a call on
    // another thread keeps the parser itself a while longer: the caller may free what its callbacks use.
    if (slot.kind.load(std::memory_order_relaxed) == kFileParser)
        static_cast<CFileAnalyzer*>(slot.parser.load(std::memory_order_relaxed))->Detach();
    Unref(slot);
    Unref(slot);
    return QZ_OK;
}

int32_t CHandleMgr::GetLastError(QZHandle handle)
{
    if (!InRange(handle))
        return QZ_INVALID_HANDLE;
    Slot& slot = m_slots[handle];
    if (!Ref(slot))
        return QZ_INVALID_HANDLE;
    const auto error = int32_t(slot.parser.load(std::memory_order_relaxed)->GetLastError());
    Unref(slot);
    return error;
}

} // namespace Korvel::Sievra
