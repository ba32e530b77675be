// The engine behind both faces of the service: a table of 4095 conversion handles, each with its own recursive
// mutex, held for the whole of every operation on the handle, callbacks included. The slots are made 64 at a time,
// when an open first reaches them, so that a process with a few handles touches a page of them and not 256 KiB.
#pragma once

#include "ServiceLog.h"
#include "TransmuxContext.h"
#include "platform/SingleTon.h"

#include <array>
#include <atomic>
#include <memory>

namespace Korvel::Sievra {
struct QZ_FRAME_INFO;
struct IndexInfo;
} // namespace Korvel::Sievra

namespace Korvel::Remuxo {

constexpr int64_t kMaxHandles = 4096; ///< Slot 0 is never used.

/// The ways of opening a handle; they differ only in how the converter is connected (see Connection.cpp).
enum class OpenKind { Stream, Proc, File, StreamToFile, StreamEx, FileEx, FileToFile };

/// What an open is given.
struct OpenRequest {
    OpenKind kind = OpenKind::Stream;
    uint32_t sourceType = 0;
    int32_t targetType = 0;
    RX_DataCallback dataCallback = nullptr;
    RX_PosCallback positionedCallback = nullptr;
    RX_FrameCallback frameCallback = nullptr;
    void* user = nullptr;
    const char* targetFile = nullptr;
    const char* sourceFile = nullptr;
    uint32_t mp4OpenMode = 0;
};

class CTransmuxManager : public Platform::CSingleTon<CTransmuxManager> {
public:
    bool Init() { return true; }

    int32_t OpenStream(uint32_t sourceType, int32_t targetType, RX_DataCallback data, RX_FrameCallback frame,
                       void* user, int64_t* handle);
    int32_t OpenProc(uint32_t sourceType, int32_t targetType, RX_PosCallback positioned, RX_FrameCallback frame,
                     void* user, int64_t* handle, uint32_t mp4OpenMode);
    int32_t OpenFile(int32_t targetType, const char* targetFile, int64_t* handle, uint32_t mp4OpenMode);
    int32_t OpenStreamToFile(uint32_t sourceType, int32_t targetType, const char* targetFile, int64_t* handle,
                             uint32_t mp4OpenMode);
    int32_t OpenStreamEx(uint32_t sourceType, int32_t targetType, RX_PosCallback positioned, void* user,
                         int64_t* handle, uint32_t mp4OpenMode);
    int32_t OpenFileEx(uint32_t sourceType, int32_t targetType, const char* sourceFile, RX_PosCallback positioned,
                       void* user, int64_t* handle, uint32_t mp4OpenMode);
    int32_t OpenFileToFile(uint32_t sourceType, int32_t targetType, const char* targetFile, const char* sourceFile,
                           int64_t* handle, uint32_t mp4OpenMode);
    int32_t Close(int64_t handle);

    // The stream road.
    int32_t InputData(int64_t handle, const uint8_t* data, int32_t length);
    /// The caller of InputData lends its blocks to the parser for longer than one call (QZ_PARAM_LENT_INPUT); with
    /// `lent` false the parser takes over what it keeps of them, and they may go.
    int32_t LendInputBlocks(int64_t handle, bool lent = true);
    int32_t EndInput(int64_t handle);
    int32_t CheckFrameKey(int64_t handle, const Sievra::QZ_FRAME_INFO* frame);

    // Parameters, keys and callbacks.
    int32_t SetParam(int64_t handle, const char* key, int64_t value);
    int32_t GetParam(int64_t handle, const char* key, int64_t* value);
    int32_t SetExtInfo(int64_t handle, const char* key, const void* data, uint32_t length);
    int32_t GetExtInfo(int64_t handle, const char* key, void* buffer, uint32_t* length);
    int32_t SetDecryptKey(int64_t handle, uint32_t keyType, const uint8_t* key, uint32_t length);
    int32_t SetExceptionProc(ExceptionCallback callback, void* user, int64_t handle);
    int32_t SetInfoProcCallback(InfoCallback callback, void* user, int64_t handle);
    int32_t SetMultiMode(int64_t handle, int32_t value);
    int32_t SetConvertRateReset(int64_t handle, int32_t value);
    /// Fills the 32-byte backup record of the packaging library.
    int32_t GetBackup(int64_t handle, void* record);

    // File sources.
    int32_t StartTransform(int64_t handle);
    int32_t StartFileParse(int64_t handle);
    int32_t GetProcess(int64_t handle, uint32_t* percent);
    int32_t GetParseType(int64_t handle, int32_t* parseType);
    int32_t SetStartProcess(int64_t handle, uint32_t percent);
    int32_t GetExtValue(int64_t handle, const char* key);
    int32_t SetDumpParam(int64_t handle, const char* directory, uint32_t kind, uint32_t limit);
    /// The parse type of a source file's format, 0 when it cannot be told; then `cause` says why (out of memory, or
    /// the format is not determined). A file of the storage adapter is read only whole, by the parsing library: 2,
    /// or 0 when it cannot be.
    static uint32_t DetectParseType(const char* sourceFile, int32_t* cause);
    /// Whether `name` names a file of the storage adapter ("nimbo://"), which only the parsing library can open.
    static bool IsStorageName(const char* name);

private:
    /// After a conversion that converted nothing: removes the target file that it made.
    static void DiscardMadeTarget(CTransmuxContext& context);
    struct Slot {
        CRXMutex mutex;
        std::unique_ptr<CTransmuxContext> context;
        /// Whether the slot holds a context, read without the mutex: an open passes over a taken slot without
        /// waiting for an operation that holds it.
        std::atomic<bool> taken{false};
    };

    static constexpr size_t kSlotsPerBlock = 64;
    struct SlotBlock {
        std::array<Slot, kSlotsPerBlock> slots;
    };

    friend class Platform::CSingleTon<CTransmuxManager>;
    CTransmuxManager();
    ~CTransmuxManager();

    /// The slot of a handle in the table; null when no open has reached its block, so that it was never taken.
    Slot* FindSlot(int64_t handle) const;
    /// The slot of a handle in the table, its block made if need be; null when there is no memory for it.
    Slot* MakeSlot(int64_t handle);
    /// Whether every slot of the table is taken.
    bool Full() const;

    int32_t Open(const OpenRequest& request, int64_t* handle);
    int32_t AllocHandle(std::unique_ptr<CTransmuxContext>& context);
    /// The context of a handle whose slot the caller holds locked; null when it is free.
    CTransmuxContext* GetContext(int64_t handle);
    /// Empties the slot of a handle in the table, which the caller holds locked, and gives its context (null when
    /// the slot was free) to the caller, which destroys it once the slot's mutex is released.
    std::unique_ptr<CTransmuxContext> FreeHandle(int64_t handle);
    /// Locks the handle's slot for the operation: 15 for 0, 1 outside the table or for a free slot.
    template <typename Operation>
    int32_t WithContext(int64_t handle, Operation operation);

    int32_t RunFrameLoop(int64_t handle, CTransmuxContext& context, uint64_t parser, bool nested);
    /// A frame that carries another maker's stream: its body goes to the nested parser, made on the first such
    /// frame. RX_NO_HANDLE when it cannot be made; otherwise the nested loop's code that ends the outer one early.
    int32_t FeedNestedParser(int64_t handle, CTransmuxContext& context, const Sievra::QZ_FRAME_INFO& frame);
    /// A native frame to a native target: its bytes go out unchanged.
    int32_t PassNativeFrame(CTransmuxContext& context, const Sievra::QZ_FRAME_INFO& frame, bool nested);
    /// A frame for the converter, once its validity and key check hold.
    int32_t ConvertFrame(int64_t handle, CTransmuxContext& context, Sievra::QZ_FRAME_INFO& frame);
    int32_t InputNestedData(int64_t handle, CTransmuxContext& context, const uint8_t* data, uint32_t length);
    int32_t Deliver(CTransmuxContext& context, const uint8_t* data, uint32_t length);
    static int OnFileFrame(void* parser, Sievra::QZ_FRAME_INFO* frame, Sievra::IndexInfo* index, uint32_t percent,
                           void* context);

    /// Made once and kept until the manager goes.
    std::array<std::atomic<SlotBlock*>, kMaxHandles / kSlotsPerBlock> m_blocks{};
};

} // namespace Korvel::Remuxo

namespace Korvel::Remuxo {

template <typename Operation>
inline int32_t CTransmuxManager::WithContext(int64_t handle, Operation operation)
{
    if (handle == 0)
        return RX_NULL_ARGUMENT;
    if (handle < 1 || handle >= kMaxHandles)
        return RX_NO_HANDLE;
    Slot* slot = FindSlot(handle);
    if (!slot)
        return RX_NO_HANDLE;
    CRXAutoMutexLock lock(slot->mutex);
    CTransmuxContext* context = GetContext(handle);
    if (!context)
        return RX_NO_HANDLE;
    return operation(*context);
}

/// Enables the handle's input dump (kind 0), output dump (kind 1) or both (any other kind).
void SetContextDumps(CTransmuxContext& context, uint64_t handle, const char* directory, uint32_t kind, uint32_t limit);

} // namespace Korvel::Remuxo
