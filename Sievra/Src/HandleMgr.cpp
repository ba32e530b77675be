#include "HandleMgr.h"

namespace Korvel::Sievra {

CHandleMgr& CHandleMgr::Instance()
{
    static CHandleMgr table;
    return table;
}

QZHandle CHandleMgr::AllocHandle(IGetError* parser, Kind kind)
{
    for (QZHandle handle = 1; handle < kSlots; ++handle) {
        Slot& slot = m_slots[handle];
        CQZAutoMutexLock lock(slot.mutex);
        if (slot.parser)
            continue;
        slot.parser = parser;
        slot.kind = kind;
        slot.count = 1;
        slot.destroyed = false;
        return handle;
    }
    return 0;
}

IGetError* CHandleMgr::Get(QZHandle handle, Kind kind)
{
    if (!InRange(handle))
        return nullptr;
    Slot& slot = m_slots[handle];
    CQZAutoMutexLock lock(slot.mutex);
    if (!slot.parser || slot.destroyed || slot.kind != kind)
        return nullptr;
    ++slot.count;
    return slot.parser;
}

IGetError* CHandleMgr::Unref(Slot& slot, uint32_t* kind)
{
    if (--slot.count >= 1)
        return nullptr;
    IGetError* parser = slot.parser;
    *kind = slot.kind;
    slot.parser = nullptr;
    slot.kind = kNoParser;
    slot.count = -1;
    slot.destroyed = false;
    return parser;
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
    if (!InRange(handle))
        return false;
    Slot& slot = m_slots[handle];
    IGetError* parser = nullptr;
    uint32_t kind = kNoParser;
    {
        CQZAutoMutexLock lock(slot.mutex);
        if (!slot.parser)
            return false;
        parser = Unref(slot, &kind);
    }
    Delete(parser, kind);
    return true;
}

int32_t CHandleMgr::Destroy(QZHandle handle)
{
    if (!InRange(handle))
        return QZ_INVALID_HANDLE;
    Slot& slot = m_slots[handle];
    IGetError* parser = nullptr;
    uint32_t kind = kNoParser;
    {
        CQZAutoMutexLock lock(slot.mutex);
        if (!slot.parser || slot.destroyed)
            return QZ_INVALID_HANDLE;
        slot.destroyed = true;
        parser = slot.parser;
        kind = slot.kind;
    }
    // The creation reference still holds the parser. A file parser's callbacks end here, even when a call on
    // another thread keeps the parser itself a while longer: the caller may free what its callbacks use.
    if (kind == kFileParser)
        static_cast<CFileAnalyzer*>(parser)->Detach();
    {
        CQZAutoMutexLock lock(slot.mutex);
        parser = Unref(slot, &kind);
    }
    Delete(parser, kind);
    return QZ_OK;
}

int32_t CHandleMgr::GetLastError(QZHandle handle)
{
    if (!InRange(handle))
        return QZ_INVALID_HANDLE;
    Slot& slot = m_slots[handle];
    CQZAutoMutexLock lock(slot.mutex);
    if (!slot.parser)
        return QZ_INVALID_HANDLE;
    return int32_t(slot.parser->GetLastError());
}

} // namespace Korvel::Sievra
