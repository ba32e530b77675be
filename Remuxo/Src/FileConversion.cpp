// Conversions whose source is a file: either fed through the stream road by the caller, or parsed whole on the
// parsing library's own file thread.
#include "Sievra/Sievra.h"
#include "Transmux.h"
#include "TransmuxManager.h"

#include <cstring>
#include <memory>
#include <string>

namespace Korvel::Remuxo {
namespace {

constexpr uint32_t kDetectBlock = 1048576;
/// A source is typed from as much of its start as that takes, up to this much: the first pictures of a raw stream
/// may be large.
constexpr uint64_t kMostDetectBytes = 16 * uint64_t(kDetectBlock);
/// The start is read this much at a time: most sources are typed from their first piece, and the detecting parser
/// then has cut no more of it into frames than the conversion will cut again.
constexpr uint32_t kDetectPiece = 65536;
constexpr const char* kStoragePrefix = "nimbo://";

// The parsing library opens a storage file through the adapter, types it from its own reads, and parses it whole on
// its file thread: the conversion service never reads one itself.
uint32_t DetectStorageParseType(const char* name)
{
    const std::string logged = Platform::MaskPasswords(name);
    const ParserHandle parser(Sievra::QZ_CreateFileHandle(0, name));
    uint32_t streamType = 0;
    if (parser)
        Sievra::QZ_GetFileStreamType(parser.Get(), &streamType);
    if (streamType == 0) {
        if (parser && Sievra::QZ_GetLastError(parser.Get()) == Sievra::QZ_FILE_OPEN_ERROR)
            RX_LOG(Platform::kLogError, "storage file %s does not open: is the storage adapter there, and the file?\n",
                   logged.c_str());
        else
            RX_LOG(Platform::kLogError, "storage file %s is of no known type\n", logged.c_str());
        return 0;
    }
    uint32_t parseType = 0;
    Sievra::QZ_GetParseType(streamType, &parseType);
    if (parseType == 1) {
        RX_LOG(Platform::kLogError, "storage file %s is of stream type %u, which is read only as a stream\n",
               logged.c_str(), streamType);
        return 0;
    }
    return parseType == 3 ? 2 : parseType;
}

} // namespace

bool CTransmuxManager::IsStorageName(const char* name)
{
    return name && std::strncmp(name, kStoragePrefix, std::strlen(kStoragePrefix)) == 0;
}

uint32_t CTransmuxManager::DetectParseType(const char* sourceFile, int32_t* cause)
{
    // A source that cannot be opened has no type either.
    *cause = RX_NOT_SUPPORTED;
    if (IsStorageName(sourceFile))
        return DetectStorageParseType(sourceFile);
    CRXFile file;
    if (!sourceFile || !file.Open(sourceFile, CRXFile::kRead))
        return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDetectPiece]);
    const ParserHandle parser(Sievra::QZ_CreateSievra(kDetectBlock));
    if (!buffer || !parser) {
        *cause = RX_OUT_OF_MEMORY;
        return 0;
    }
    uint32_t streamType = 0;
    for (uint64_t read = 0; streamType == 0 && read < kMostDetectBytes;) {
        const uint64_t length = file.Read(buffer.get(), kDetectPiece);
        if (length == 0)
            break;
        read += length;
        Sievra::QZ_ParseData(parser.Get(), buffer.get(), uint32_t(length));
        Sievra::QZ_GetStreamType(parser.Get(), &streamType);
    }
    if (streamType == 0) {
        // What the bytes read so far show once no more come.
        Sievra::QZ_FlushBuffer(parser.Get());
        Sievra::QZ_GetStreamType(parser.Get(), &streamType);
    }
    uint32_t parseType = 0;
    if (streamType == 0 || Sievra::QZ_GetParseType(streamType, &parseType) != 0)
        return 0;
    return parseType;
}

int CTransmuxManager::OnFileFrame(void*, Sievra::QZ_FRAME_INFO* frame, Sievra::IndexInfo* index, uint32_t percent,
                                  void* user)
{
    auto* context = static_cast<CTransmuxContext*>(user);
    if (!context)
        return RX_NO_HANDLE;
    if (!frame || percent < context->startThreshold)
        return RX_OK;
    // A file read through the storage adapter reports its frames described but unread, to be read by index.
    Sievra::QZ_FRAME_INFO fetched;
    if (!frame->body && frame->bodyLength != 0 && index) {
        Sievra::IndexInfo entry = *index;
        fetched = *frame;
        if (Sievra::QZ_GetFrameByIndex(context->parser.Get(), &entry, &fetched) != 0 || !fetched.body)
            return RX_OK;
        frame = &fetched;
    }
    ++context->framesTaken;
    // The caller's callbacks run on this thread, without the slot's lock: one of them may not close the handle.
    const CallbackScope scope(*context);
    if (!context->converter) {
        // Raw frames of a whole-file source go to the target file, as on the stream road.
        if (context->targetType == RX_TYPE_RAW && frame->body && context->targetFile.IsOpen() &&
            context->targetFile.Write(frame->body, frame->bodyLength) != frame->bodyLength)
            context->writeFailed = true;
        return RX_OK;
    }
    int32_t length = 1048576;
    const int32_t converted = context->converter->Transmux(
        context->outputBuffer.empty() ? nullptr : context->outputBuffer.data(), &length, frame);
    if (context->held.holding && context->converter->WroteFrame())
        ReleaseHeldOutput(*context, true);
    return converted;
}

int32_t CTransmuxManager::StartTransform(int64_t handle)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (context.parseType != 2 && context.parseType != 3)
            return RX_NOT_SUPPORTED;
        return Sievra::QZ_FileParser(context.parser.Get(), OnFileFrame, nullptr, &context);
    });
}

int32_t CTransmuxManager::StartFileParse(int64_t handle)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (context.outputMode == kOutputNone)
            return RX_WRONG_MODE;
        return Sievra::QZ_FileParser(context.parser.Get(), OnFileFrame, nullptr, &context);
    });
}

int32_t CTransmuxManager::GetProcess(int64_t handle, uint32_t* percent)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (context.parseType != 2)
            return RX_NOT_SUPPORTED;
        if (!percent)
            return RX_NULL_ARGUMENT;
        // Once the file parser is gone (after EndInput), its work is done.
        if (!context.parser)
            *percent = 100;
        else
            Sievra::QZ_GetProcess(context.parser.Get(), percent);
        return RX_OK;
    });
}

int32_t CTransmuxManager::GetParseType(int64_t handle, int32_t* parseType)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!parseType)
            return RX_NULL_ARGUMENT;
        *parseType = context.parseType;
        return RX_OK;
    });
}

int32_t CTransmuxManager::SetStartProcess(int64_t handle, uint32_t percent)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        context.startThreshold = percent;
        return RX_OK;
    });
}

int32_t CTransmuxManager::GetExtValue(int64_t handle, const char* key)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!context.converter)
            return RX_NO_HANDLE;
        if (context.converter->GetType() == 3 && key && std::string_view(key) == "filecount")
            return context.converter->GetFileCount();
        return 0;
    });
}

int32_t CTransmuxManager::SetDumpParam(int64_t handle, const char* directory, uint32_t kind, uint32_t limit)
{
    return WithContext(handle, [&](CTransmuxContext& context) -> int32_t {
        if (!directory)
            return RX_NULL_ARGUMENT;
        SetContextDumps(context, uint64_t(handle), directory, kind, limit);
        static constexpr int32_t kDumping[] = {1, 4, 5, 21, 22, 23, 11, 12, 27, 31, 32, 33, 34};
        if (context.converter && std::ranges::find(kDumping, context.targetType) != std::end(kDumping))
            context.converter->SetDebugDump(uint64_t(handle), directory, kind, int32_t(limit));
        return RX_OK;
    });
}

void SetContextDumps(CTransmuxContext& context, uint64_t handle, const char* directory, uint32_t kind, uint32_t limit)
{
    if (!directory)
        return;
    if (kind != 1)
        context.inputDump.Open(handle, directory, 0, int32_t(limit));
    if (kind != 0)
        context.outputDump.Open(handle, directory, 1, int32_t(limit));
}

} // namespace Korvel::Remuxo
