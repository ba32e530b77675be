/*
 * Puts flat functions over the packaging writers: a handle is a plain CPackage pointer, made by
 * the creator that FindWriterCreator returns and deleted by WT_DestroyHandle. A package goes
 * through WT_CreateHandle, WT_CreateHeader, WT_InputFrame for each frame, WT_CreateTailer and
 * WT_DestroyHandle. Calls on a handle answer WT_NO_HANDLE for null and otherwise hand over to the
 * writer, some after checks of their own. Apart from the log set-up, nothing is kept here between
 * calls.
 */
#include "Wrapton/Wrapton.h"
#include "Wrapton/WraptonComponent.h"

#include "Log.h"
#include "Package.h"
#include "RtpParameters.h"
#include "WriterTable.h"
#include "platform/Module.h"

#include <cstring>
#include <string>

namespace Korvel::Wrapton {
namespace {

// The log line in initWraptonComponentLibrary spells out the same number by itself, so the two
// have to change together.
constexpr const char* kVersion = "1.3.33.54924";

// Package types whose writer gets the data of WT_SetParam through SetExtInfo. Apart from RTP, a
// type missing here has its data dropped while the call still answers WT_OK.
bool TakesExtInfo(uint32_t packageType)
{
    switch (packageType) {
    case kPackagePs:
    case kPackageKvPs:
    case kPackageVindoPs:
    case kPackageQxPs:
    case kPackageTamorPs:
    case kPackageMp4:
    case kPackageMov:
    case kPackageMp4NoSeek:
    case kPackageMp464:
    case kPackageMov64: return true;
    default: return false;
    }
}

} // namespace

const char* WT_GetVersion()
{
    return kVersion;
}

void initWraptonComponentLibrary()
{
    // The packaging components register their factories here; the version line repeats each call.
    RegisterPackagingComponents();
    WT_LOG(Platform::kLogInfo, "Wrapton 1.3.33 build 54924, Feb 15 2022\n");
}

void WT_CreatePrintLog(const char* path, uint32_t, const void* module, uint32_t level)
{
    std::string directory;
    // A module wins over the path, which is then not read. The directory stays empty, and the log
    // goes to the console, only with neither of the two or with an empty path.
    if (module) {
        directory = Platform::ModuleDirectory();
        if (directory.empty())
            directory = "./";
    } else if (path) {
        directory = path;
    }
    Platform::LogChannel& channel = WraptonLogChannel();
    if (directory.empty()) {
        channel.SetConsole();
        channel.SetLevel(int(level));
        return;
    }
    // A path that already holds this file name is taken as the whole file path; otherwise it is a
    // directory, so "/tmp" becomes "/tmp//Wrapton.log".
    if (directory.find("Remuxo.log") == std::string::npos)
        directory += "//Wrapton.log";
    const char* const pathOptions[] = {"-logpath", directory.c_str()};
    Platform::LogFilter::setLogFilter(2, pathOptions);
    const char* const sizeOptions[] = {"-logsize", "51200"};
    Platform::LogFilter::setLogFilter(2, sizeOptions);
    Platform::LogFilter::setPrintLogLevel(int(level));
    channel.SetConsole(false); // a set-up that chose the console before is replaced
    channel.SetLevel(int(level));
}

WTHandle WT_CreateHandle(uint32_t packageType, const WTCreateParam* create)
{
    WT_LOG(Platform::kLogTrace, "WT_CreateHandle handle %d.\n", packageType);
    if (!create)
        return nullptr;
    // outputEx is read only when the caller's size covers the whole block, since a shorter block
    // ends before that field. The callbacks are a local, gone when this function returns, so a
    // writer cannot hold on to the pointer itself.
    const PackageCallbacks callbacks = {
        .user = create->user,
        .allocate = create->allocate,
        .release = create->release,
        .output = create->output,
        .outputEx = create->size >= sizeof(WTCreateParam) ? create->outputEx : nullptr,
    };
    const WriterCreator creator = FindWriterCreator(packageType);
    if (!creator)
        return nullptr;
    try {
        // Ownership passes to the caller, who gives it back through WT_DestroyHandle. A
        // constructor that throws ends as a null handle, so the exception does not cross the flat
        // interface.
        return creator(packageType, &callbacks).release();
    } catch (...) {
        return nullptr;
    }
}

uint32_t WT_DestroyHandle(WTHandle writer)
{
    WT_LOG(Platform::kLogTrace, "WT_DestroyHandle handle %ld.\n", long(reinterpret_cast<intptr_t>(writer)));
    if (!writer)
        return WT_NO_HANDLE;
    delete writer;
    return WT_OK;
}

uint32_t WT_CreateHeader(WTHandle writer, const WTHeaderInfo* header)
{
    WT_LOG(Platform::kLogTrace, "WT_CreateHeader handle %ld, pHeader %p.\n", long(reinterpret_cast<intptr_t>(writer)),
           static_cast<const void*>(header));
    if (!writer)
        return WT_NO_HANDLE;
    // InputHeader is skipped when Init fails. Either failure becomes WT_BAD_ARGUMENT; the writer's
    // own code does not reach the caller.
    if (writer->Init() != 0 || writer->InputHeader(header, 0) != 0)
        return WT_BAD_ARGUMENT;
    return WT_OK;
}

uint32_t WT_InputFrame(WTHandle writer, const WTFrameInfo* frame)
{
    WT_LOG(Platform::kLogHidden, "WT_InputFrame handle %ld, pFrame %p.\n", long(reinterpret_cast<intptr_t>(writer)),
           static_cast<const void*>(frame));
    if (!writer)
        return WT_NO_HANDLE;
    if (!frame)
        return WT_BAD_ARGUMENT;
    // The size has to match exactly, not just be large enough as in WT_CreateHandle, because a
    // frame block of another layout would be misread.
    if (frame->size != sizeof(WTFrameInfo)) {
        WT_LOG(Platform::kLogError, "<WraptonAPI.h> not match! May cause unknown exception, Please update!\n");
        return WT_BAD_ARGUMENT;
    }
    return writer->InputData(frame, nullptr);
}

uint32_t WT_CreateTailer(WTHandle writer, const void* tail)
{
    WT_LOG(Platform::kLogTrace, "WT_CreateTailer handle %ld, pTailer %p.\n", long(reinterpret_cast<intptr_t>(writer)),
           tail);
    if (!writer)
        return WT_NO_HANDLE;
    // The tail pointer is only logged. Deinit has to come second, since it drops what the tailer
    // still needs, such as the ASF index; after a failed tailer it does not run.
    if (writer->CreateTailer(nullptr, 0) != 0 || writer->Deinit() != 0)
        return WT_BAD_ARGUMENT;
    return WT_OK;
}

uint32_t WT_GetBackup(WTHandle writer, WTBackupInfo* backup)
{
    WT_LOG(Platform::kLogTrace, "WT_GetBackup handle %ld, backup %p.\n", long(reinterpret_cast<intptr_t>(writer)),
           static_cast<void*>(backup));
    if (!writer)
        return WT_NO_HANDLE;
    return writer->GetBackup(backup);
}

uint32_t WT_SetOutputPieces(WTHandle writer, WTOutputPieces output)
{
    if (!writer)
        return WT_NO_HANDLE;
    writer->SetOutputPieces(output);
    return WT_OK;
}

uint32_t WT_SetParam(WTHandle writer, uint32_t paramType, const void* data, uint32_t length)
{
    WT_LOG(Platform::kLogTrace, "WT_SetParam handle %ld, nParamType %d.\n", long(reinterpret_cast<intptr_t>(writer)),
           paramType);
    if (!writer)
        return WT_NO_HANDLE;
    if (!data)
        return WT_BAD_ARGUMENT;
    const uint32_t packageType = writer->GetPackageType();
    if (packageType == kPackageRtp) {
        auto* rtp = dynamic_cast<IRtpParameters*>(writer);
        if (paramType != 0 || !rtp)
            return WT_OK;
        if (length < sizeof(WTRtpParam))
            return WT_BAD_ARGUMENT;
        WTRtpParam param;
        // Copied out because the caller's bytes need not be aligned for the struct. Bytes beyond
        // the struct are ignored.
        std::memcpy(&param, data, sizeof param);
        return rtp->ApplyRtpParam(param) ? WT_OK : WT_BAD_ARGUMENT;
    }
    if (TakesExtInfo(packageType))
        writer->SetExtInfo(data, length);
    return WT_OK;
}

uint32_t WT_GetParam(WTHandle writer, uint32_t paramType, void* data, uint32_t* length)
{
    WT_LOG(Platform::kLogTrace, "WT_GetParam handle %ld, nParamType %d.\n", long(reinterpret_cast<intptr_t>(writer)),
           paramType);
    if (!writer)
        return WT_NO_HANDLE;
    if (!data || !length)
        return WT_BAD_ARGUMENT;
    // Only an RTP writer asked for parameter type 0 has something to read back; otherwise the
    // caller gets length 0 and WT_OK, with the data untouched.
    auto* rtp = writer->GetPackageType() == kPackageRtp ? dynamic_cast<IRtpParameters*>(writer) : nullptr;
    if (!rtp || paramType != 0) {
        *length = 0;
        return WT_OK;
    }
    if (*length < sizeof(WTRtpParam))
        return WT_BAD_ARGUMENT;
    WTRtpParam param;
    // The caller's block is copied in first because FillRtpParam looks at its customData to decide
    // whether to fill the custom data.
    std::memcpy(&param, data, sizeof param);
    rtp->FillRtpParam(param);
    param.size = sizeof(WTRtpParam);
    std::memcpy(data, &param, sizeof param);
    *length = sizeof(WTRtpParam);
    return WT_OK;
}

uint32_t WT_SetEncryptType(WTHandle writer, uint32_t type, const uint8_t* key, uint32_t keyLength)
{
    // The key itself is never logged.
    WT_LOG(Platform::kLogTrace, "WT_SetEncryptType handle %ld, type %d, keylen %d.\n",
           long(reinterpret_cast<intptr_t>(writer)), type, keyLength);
    if (!writer)
        return WT_NO_HANDLE;
    return writer->SetEncryptType(type, key, keyLength);
}

uint32_t WT_GetPacketCapacity(WTHandle writer, uint32_t kind, const void** entries, uint32_t* count)
{
    WT_LOG(Platform::kLogTrace, "WT_GetPacketCapacity handle %ld, type %d.\n", long(reinterpret_cast<intptr_t>(writer)),
           kind);
    if (!writer)
        return WT_NO_HANDLE;
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    const WTCapacityInfo* table = nullptr;
    // The table pointer is passed on even when the writer refuses, so the caller then sees null
    // unless the writer set it.
    const uint32_t result = writer->GetPacketCapacityC(kind, &table, count);
    *entries = table;
    return result;
}

} // namespace Korvel::Wrapton
