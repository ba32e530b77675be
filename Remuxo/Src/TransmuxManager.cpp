/*
 * Opens and closes conversion handles and carries converter output to the caller or into a target
 * file. The public open methods check their arguments and fill an OpenRequest; Open then builds
 * parser, converter and output connection in a fresh context and puts it into a slot last, so an
 * early return frees what was built. Output of some converters is held in the context until it is
 * released or dropped. Close empties the slot under its mutex and destroys the context after
 * unlocking. A per-thread chain of CallbackScope objects tells it whether it runs inside a
 * callback of the same handle.
 */
#include "TransmuxManager.h"

#include "Connection.h"
#include "Sievra/Sievra.h"
#include "Transmux.h"
#include "Wrapton/Wrapton.h"
#include "platform/File.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

namespace Korvel::Remuxo {
namespace {

constexpr uint32_t kParserBufferSize = 1048576;
// Allocated only for handles on a buffer connection and for raw handles, which have no converter.
constexpr size_t kOutputBufferSize = 1048576;

/// Writes converter output into the handle's own target file, where passed-through frames also go.
void WriteToContextFile(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    // Origin 1 with offset 0 counts as already in place, so a run of appended pieces needs no
    // seek. Any other pair, such as origin 0 with offset 4, seeks first, and nothing is written
    // when that fails.
    auto* context = static_cast<CTransmuxContext*>(user);
    const bool placed = origin == 1 && offset == 0 ? true : context->targetFile.Seek(int64_t(offset), origin);
    // The callback returns nothing, so a failed seek or a short write is remembered in the
    // context; this function sets the flag but never clears it.
    if (!placed || context->targetFile.Write(data, length) != length)
        context->writeFailed = true;
}

// Head of this thread's chain of scopes, linked through m_outer. A callback running on another
// thread does not show up in it.
thread_local CallbackScope* t_innermostScope = nullptr;

/// More than a head held back means the writer gives output before its first frame counts: it goes out as it comes.
constexpr size_t kHeldOutputLimit = 1048576;

} // namespace

// Output callback that Open installs for Connect::Callback. Pieces queue up while holding is on;
// the first one that cannot be queued sends the queue out ahead of itself, so the caller gets the
// output in the order it was made.
void HoldOrDeliver(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    auto& context = *static_cast<CTransmuxContext*>(user);
    HeldOutput& held = context.held;
    // With 1,000,000 bytes held, a piece of 48,576 just fits the limit of 1,048,576, while one of
    // 48,577 ends the holding.
    if (held.holding && held.size + length <= kHeldOutputLimit) {
        try {
            // The bytes are copied because they are delivered after this call has returned, when
            // `data` may no longer be valid.
            held.pieces.push_back({std::vector<uint8_t>(data, data + length), offset, origin});
            // Counted only once the push has succeeded. When memory runs out, queue and size stay
            // as they were and the piece goes out directly below.
            held.size += length;
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    // This also turns holding off, so later pieces come straight here; with nothing queued it
    // delivers nothing.
    ReleaseHeldOutput(context, true);
    context.positionedCallback(data, length, offset, origin, context.user);
}

// Ends the holding: with `keep` the queued pieces go to the caller in order, without it they are
// dropped.
void ReleaseHeldOutput(CTransmuxContext& context, bool keep)
{
    HeldOutput& held = context.held;
    held.holding = false;
    // The queue is taken out and the state reset before the first callback runs, so a callback
    // that reaches this handle again finds nothing held and no piece is delivered twice.
    std::vector<HeldOutput::Piece> pieces = std::move(held.pieces);
    held.pieces.clear();
    held.size = 0;
    if (keep)
        for (const HeldOutput::Piece& piece : pieces)
            context.positionedCallback(piece.bytes.data(), uint32_t(piece.bytes.size()), piece.offset, piece.origin,
                                       context.user);
}

// Scopes of one thread must end in the reverse order of their making, because each destructor puts
// back the head that its constructor found.
CallbackScope::CallbackScope(const CTransmuxContext& context) : m_context(&context), m_outer(t_innermostScope)
{
    t_innermostScope = this;
}

CallbackScope::~CallbackScope()
{
    t_innermostScope = m_outer;
}

// Looks through the whole chain, not just its head: a callback of one handle may work on a second
// handle, whose callback then acts on the first.
bool InCallbackOf(const CTransmuxContext& context)
{
    for (const CallbackScope* scope = t_innermostScope; scope; scope = scope->m_outer)
        if (scope->m_context == &context)
            return true;
    return false;
}

// Takes ownership of `handle` and destroys the one held before; 0 just empties the object. Passing
// the handle already held would destroy it and keep its dead number.
void ParserHandle::Reset(uint64_t handle)
{
    if (m_handle)
        Sievra::QZ_Destroy(m_handle);
    m_handle = handle;
}

CTransmuxContext::CTransmuxContext() : inputDump(&ServiceLogChannel()), outputDump(&ServiceLogChannel()) {}

CTransmuxContext::~CTransmuxContext()
{
    // A file parser's thread feeds the converter: end it first.
    parser.Reset();
    // The explicit resets fix the order, which would otherwise follow from how the members are
    // declared.
    nestedParser.Reset();
    converter.reset();
}

CTransmuxManager::CTransmuxManager()
{
    RX_LOG(Platform::kLogInfo, "this %p, Tessaly Version:%s \n", static_cast<void*>(this),
           Sievra::GetSievraComponentLibraryVersion());
    RX_LOG(Platform::kLogInfo, "this %p, Wrapton Version:%s \n", static_cast<void*>(this), Wrapton::WT_GetVersion());
}

CTransmuxManager::~CTransmuxManager()
{
    // Contexts still in their slots go with their blocks, so no call may be running on a handle by
    // now. Blocks never made are null, which delete accepts.
    for (std::atomic<SlotBlock*>& block : m_blocks)
        delete block.load(std::memory_order_acquire);
}

// Handle 130 lies in block 2, slot 2, as 130 / 64 and 130 % 64 are both 2. The caller must have
// checked the range: 4096 would index past the 64 blocks.
CTransmuxManager::Slot* CTransmuxManager::FindSlot(int64_t handle) const
{
    // Pairs with the exchange in MakeSlot, so a block seen here is seen fully constructed.
    SlotBlock* block = m_blocks[size_t(handle) / kSlotsPerBlock].load(std::memory_order_acquire);
    return block ? &block->slots[size_t(handle) % kSlotsPerBlock] : nullptr;
}

CTransmuxManager::Slot* CTransmuxManager::MakeSlot(int64_t handle)
{
    std::atomic<SlotBlock*>& place = m_blocks[size_t(handle) / kSlotsPerBlock];
    SlotBlock* block = place.load(std::memory_order_acquire);
    if (!block) {
        // When the exchange below fails, this pointer frees the spare block, and the exchange has
        // already put the winner's address into `block`.
        std::unique_ptr<SlotBlock> made(new (std::nothrow) SlotBlock());
        if (!made)
            return nullptr;
        // Of two opens that make the block at once, the one that comes second uses the first one's.
        if (place.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel))
            block = made.release();
    }
    return &block->slots[size_t(handle) % kSlotsPerBlock];
}

// Takes no mutex, so the answer may be out of date at once; AllocHandle must still cope with a
// full table. A slot whose block was never made counts as free.
bool CTransmuxManager::Full() const
{
    for (int64_t handle = 1; handle < kMaxHandles; ++handle) {
        const Slot* slot = FindSlot(handle);
        if (!slot || !slot->taken.load(std::memory_order_acquire))
            return false;
    }
    return true;
}

// Puts the context into the lowest free slot it can get and returns that handle. On -1 the context
// has not been moved and still belongs to the caller.
int32_t CTransmuxManager::AllocHandle(std::unique_ptr<CTransmuxContext>& context)
{
    if (!context)
        return -1;
    for (int32_t handle = 1; handle < kMaxHandles; ++handle) {
        Slot* made = MakeSlot(handle);
        if (!made)
            return -1;
        Slot& slot = *made;
        if (slot.taken.load(std::memory_order_acquire))
            continue;
        CRXAutoMutexLock lock(slot.mutex);
        // Tested again under the mutex, since another open may have filled the slot after the flag
        // was read.
        if (!slot.context) {
            slot.context = std::move(context);
            slot.taken.store(true, std::memory_order_release);
            return handle;
        }
    }
    return -1;
}

CTransmuxContext* CTransmuxManager::GetContext(int64_t handle)
{
    if (handle < 1 || handle >= kMaxHandles)
        return nullptr;
    // No null test for the slot: the caller has it locked, so its block exists.
    return FindSlot(handle)->context.get();
}

int32_t CTransmuxManager::Open(const OpenRequest& request, int64_t* handle)
{
    // A full table is told before anything is built: the parsing library's table, as large, is full as well, and
    // would answer first.
    if (Full())
        return RX_NO_HANDLE;
    std::unique_ptr<CTransmuxContext> context(new (std::nothrow) CTransmuxContext());
    if (!context)
        return RX_OUT_OF_MEMORY;
    const bool fileSource = request.kind == OpenKind::FileEx || request.kind == OpenKind::FileToFile;
    if (fileSource) {
        // Never empty the source by writing over it.
        if (request.targetFile && Platform::CLfsFile::SameFile(request.sourceFile, request.targetFile))
            return RX_FILE_NOT_OPENED;
        // Start value, returned if detection fails without writing a cause.
        int32_t cause = RX_NOT_SUPPORTED;
        context->parseType = int32_t(DetectParseType(request.sourceFile, &cause));
        if (context->parseType == 0)
            return cause;
    }
    uint64_t parser = 0;
    // Parse type 2 can only be read as a whole file, so that parser gets the name and reads by
    // itself. Otherwise the parser is fed bytes, and source type 0 makes it detect the type from
    // them.
    if (context->parseType == 2)
        parser = Sievra::QZ_CreateFileHandle(request.sourceType, request.sourceFile);
    else if (request.sourceType != 0)
        parser = Sievra::QZ_CreateSievraEx(request.sourceType, kParserBufferSize);
    else
        parser = Sievra::QZ_CreateSievra(kParserBufferSize);
    if (!parser)
        return RX_PARSER_FAILED;
    // From here on the context owns the parser, and every early return destroys it.
    context->parser.Reset(parser);
    // Only a pass-through into the native format reads the frames' whole-frame bytes.
    const uint32_t wholeFrames = IsKavTarget(request.targetType) ? 1 : 0;
    // This parameter addresses stream parsers; a file parser answers with an error, which is not
    // tested.
    Sievra::QZ_SetParam(parser, Sievra::QZ_PARAM_WHOLE_FRAMES, &wholeFrames, sizeof wholeFrames);

    context->dataCallback = request.dataCallback;
    context->positionedCallback = request.positionedCallback;
    context->frameCallback = request.frameCallback;
    context->user = request.user;
    context->targetType = request.targetType;

    if (request.targetType != RX_TYPE_RAW) {
        context->converter = CreateTransmux(request.targetType);
        if (!context->converter)
            return RX_NOT_SUPPORTED;
    }
    const Connection connection = ConnectionFor(request.kind, request.targetType);
    // Raw frames reach the caller through a frame callback or the target file alone.
    const bool rawUnseen =
        request.targetType == RX_TYPE_RAW && !request.frameCallback && !OpensTargetFile(request.kind);
    if (connection.how == Connect::Nowhere || rawUnseen) {
        // Refused before the target file is made: the handle would take every input and deliver nothing.
        RX_LOG(Platform::kLogWarn, "eRXType %d has no output through this open.\n", request.targetType);
        return RX_NOT_SUPPORTED;
    }
    // Noted before anything can create the file, and only if nothing bears the name, so that a
    // file that was there before is not later removed as one made here. The link itself is
    // examined, so even a dangling link counts as present.
    if (request.targetFile && (OpensTargetFile(request.kind) || connection.how == Connect::Path)) {
        std::error_code unknown;
        if (!std::filesystem::exists(std::filesystem::symlink_status(request.targetFile, unknown)))
            context->madeTarget = request.targetFile;
    }
    // Opening empties an existing file, so the refusals above must come first to leave it
    // untouched.
    if (OpensTargetFile(request.kind) && !context->targetFile.Open(request.targetFile, CRXFile::kCreate))
        return RX_FILE_NOT_OPENED;

    ITransmux* converter = context->converter.get();
    const uint32_t mode = connection.mp4Mode ? request.mp4OpenMode : connection.mode;
    // A raw handle has no converter and goes to the buffer case whatever the connection says, so
    // the other cases may use `converter` without a null test.
    switch (converter ? connection.how : Connect::Buffer) {
    case Connect::ContextCallbacks:
    case Connect::ContextPositioned:
        // Set before the converter opens, as in the cases below, so that output given during Open
        // already has a receiver.
        if (connection.how == Connect::ContextPositioned)
            converter->SetCallback(request.positionedCallback, request.user);
        // Uses the connection's own mode; the caller's mp4OpenMode plays no part in these two
        // cases.
        converter->Open(*context, connection.mode);
        break;
    case Connect::Path: converter->Open(request.targetFile, mode); break;
    case Connect::Callback:
        // Native frames passed through go to the caller as they come, so the converter's output beside them does.
        if (request.positionedCallback) {
            context->held.holding = !IsKavTarget(request.targetType);
            // The address stays good after AllocHandle, which moves the owning pointer and not the
            // context itself.
            converter->SetCallback(HoldOrDeliver, context.get());
        }
        converter->Open(static_cast<const char*>(nullptr), mode);
        break;
    case Connect::SharedFile:
        converter->SetCallback(WriteToContextFile, context.get());
        converter->Open(static_cast<const char*>(nullptr), mode);
        break;
    case Connect::RtpData: converter->SetDataCallback(request.dataCallback, request.user); break;
    // Already refused above; the case keeps the switch complete.
    case Connect::Nowhere: return RX_NOT_SUPPORTED;
    case Connect::Buffer:
    // A failed resize throws, and the catch turns that into a return code like the other failures.
    case Connect::BufferNewFile: try { context->outputBuffer.resize(kOutputBufferSize);
        } catch (const std::bad_alloc&) {
            return RX_OUT_OF_MEMORY;
        }
        if (connection.how == Connect::BufferNewFile && OpensTargetFile(request.kind)) {
            // Emptied by opening it again, never removed: the name may lead to a device or another file's link.
            context->targetFile.Close();
            if (!context->targetFile.Open(request.targetFile, CRXFile::kCreate))
                return RX_FILE_NOT_OPENED;
        }
        break;
    }
    context->outputMode = connection.outputMode;
    context->nativeOnly = connection.nativeOnly;

    // Comes last, so other calls only ever see a finished context. The table may have filled up
    // since the first test, so this can still fail. On success `context` is empty afterwards, and
    // `*handle` is written only then.
    const int32_t slot = AllocHandle(context);
    if (slot < 0)
        return RX_NO_HANDLE;
    *handle = slot;
    return RX_OK;
}

int32_t CTransmuxManager::OpenStream(uint32_t sourceType, int32_t targetType, RX_DataCallback data,
                                     RX_FrameCallback frame, void* user, int64_t* handle)
{
    // Only the out-pointer is tested here; whether a raw target has a receiver is decided in Open.
    if (!handle)
        return RX_NULL_ARGUMENT;
    return Open({.kind = OpenKind::Stream,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .dataCallback = data,
                 .frameCallback = frame,
                 .user = user},
                handle);
}

int32_t CTransmuxManager::OpenProc(uint32_t sourceType, int32_t targetType, RX_PosCallback positioned,
                                   RX_FrameCallback frame, void* user, int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle)
        return RX_NULL_ARGUMENT;
    // These targets are refused without a positioned callback, even when a frame callback is
    // given.
    static constexpr int32_t kNeedPositioned[] = {3, 6, 7, 8, 9, 13, 14, 17, 18, 19, 20};
    if (!positioned && std::ranges::find(kNeedPositioned, targetType) != std::end(kNeedPositioned))
        return RX_NOT_SUPPORTED;
    if (targetType == RX_TYPE_RAW && !frame)
        return RX_NOT_SUPPORTED;
    // The order of the tests decides the code: with neither callback, type 3 has already returned
    // RX_NOT_SUPPORTED, while type 5 gets RX_NULL_ARGUMENT here. With a frame callback alone, type
    // 5 goes on to Open.
    if (!positioned && !frame)
        return RX_NULL_ARGUMENT;
    return Open({.kind = OpenKind::Proc,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .positionedCallback = positioned,
                 .frameCallback = frame,
                 .user = user,
                 .mp4OpenMode = mp4OpenMode},
                handle);
}

int32_t CTransmuxManager::OpenFile(int32_t targetType, const char* targetFile, int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle || !targetFile)
        return RX_NULL_ARGUMENT;
    // No source type is given, so it stays 0 and the parser detects the type from the data.
    return Open(
        {.kind = OpenKind::File, .targetType = targetType, .targetFile = targetFile, .mp4OpenMode = mp4OpenMode},
        handle);
}

int32_t CTransmuxManager::OpenStreamToFile(uint32_t sourceType, int32_t targetType, const char* targetFile,
                                           int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle || !targetFile)
        return RX_NULL_ARGUMENT;
    return Open({.kind = OpenKind::StreamToFile,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .targetFile = targetFile,
                 .mp4OpenMode = mp4OpenMode},
                handle);
}

int32_t CTransmuxManager::OpenStreamEx(uint32_t sourceType, int32_t targetType, RX_PosCallback positioned, void* user,
                                       int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle || !positioned)
        return RX_NULL_ARGUMENT;
    // Raw frames need a frame callback or a target file, and this open offers neither.
    if (targetType == RX_TYPE_RAW)
        return RX_NOT_SUPPORTED;
    // The positioned callback is kept in the context too, so that passed-through native frames reach it.
    return Open({.kind = OpenKind::StreamEx,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .positionedCallback = positioned,
                 .user = user,
                 .mp4OpenMode = mp4OpenMode},
                handle);
}

int32_t CTransmuxManager::OpenFileEx(uint32_t sourceType, int32_t targetType, const char* sourceFile,
                                     RX_PosCallback positioned, void* user, int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle || !positioned || !sourceFile)
        return RX_NULL_ARGUMENT;
    // Refused for the same reason as in OpenStreamEx.
    if (targetType == RX_TYPE_RAW)
        return RX_NOT_SUPPORTED;
    return Open({.kind = OpenKind::FileEx,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .positionedCallback = positioned,
                 .user = user,
                 .sourceFile = sourceFile,
                 .mp4OpenMode = mp4OpenMode},
                handle);
}

int32_t CTransmuxManager::OpenFileToFile(uint32_t sourceType, int32_t targetType, const char* targetFile,
                                         const char* sourceFile, int64_t* handle, uint32_t mp4OpenMode)
{
    if (!handle || !targetFile || !sourceFile)
        return RX_NULL_ARGUMENT;
    // Raw targets are not refused here, unlike in OpenFileEx, because there is a target file to
    // take them. Open checks that source and target are not the same file.
    return Open({.kind = OpenKind::FileToFile,
                 .sourceType = sourceType,
                 .targetType = targetType,
                 .targetFile = targetFile,
                 .sourceFile = sourceFile,
                 .mp4OpenMode = mp4OpenMode},
                handle);
}

// Gives 15-style argument errors for 0 alone; other numbers outside the table give RX_NO_HANDLE,
// and a free slot gives RX_OK. Later opens reuse the number, so it must not be used once closed.
int32_t CTransmuxManager::Close(int64_t handle)
{
    if (handle == 0)
        return RX_NULL_ARGUMENT;
    if (handle < 1 || handle >= kMaxHandles)
        return RX_NO_HANDLE;
    // A slot that no open has reached is free.
    Slot* slot = FindSlot(handle);
    if (!slot)
        return RX_OK;
    // Declared outside the locked block so that the context dies after the mutex is released. Its
    // destructor ends the file parser's thread, which could never finish if it were waiting for
    // this mutex.
    std::unique_ptr<CTransmuxContext> context;
    {
        // Waits for an operation running on another thread. The mutex is recursive, so a callback
        // on this thread gets through and has to be caught by the test below.
        CRXAutoMutexLock lock(slot->mutex);
        // A callback of this handle must not free the context under the call that runs it.
        if (slot->context && InCallbackOf(*slot->context))
            return RX_WRONG_MODE;
        context = FreeHandle(handle);
    }
    return RX_OK;
}

std::unique_ptr<CTransmuxContext> CTransmuxManager::FreeHandle(int64_t handle)
{
    Slot& slot = *FindSlot(handle);
    std::unique_ptr<CTransmuxContext> context = std::move(slot.context);
    // Cleared after the context has been moved out, so an open that sees the flag down and then
    // gets the mutex finds the slot empty.
    slot.taken.store(false, std::memory_order_release);
    return context;
}

} // namespace Korvel::Remuxo
