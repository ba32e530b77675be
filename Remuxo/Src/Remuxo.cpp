// The exported flat interface and the library's start-up.
#include "Remuxo/Remuxo.h"

#include "ServiceLog.h"
#include "Sievra/Sievra.h"
#include "TransmuxManager.h"
#include "Wrapton/Wrapton.h"
#include "Wrapton/WraptonTypes.h"
#include "platform/IniFile.h"
#include "platform/Module.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

using namespace Korvel;
using namespace Korvel::Remuxo;

namespace {

constexpr const char* kServiceVersion = "1.3.31.54927";

/// The key types of the decryption-key names, tried in order against the given key's own length.
struct KeyName {
    const char* name;
    uint32_t keyType;
};
constexpr KeyName kKeyNames[] = {
    {"Decryptkey_aes", 1},         {"Decryptkey_aes256", 8},      {"Decryptkey_aes256_gdpr2", 13},
    {"Decryptkey_gm_sm1_ofb", 13}, {"Decryptkey_gm_sm1_ecb", 13}, {"Decryptkey_gm_sm4_ecb", 13},
    {"Decryptkey_gm_sm4_ofb", 13},
};

const char* Safe(const char* text)
{
    return text ? text : "(null)";
}

/// Replaces the loader's entry point: reads "MediaConfig.ini" beside the library and sets up the log.
__attribute__((constructor)) void StartUp()
{
    try {
        std::string directory = Platform::ModuleDirectory();
        const std::string config = directory + "MediaConfig.ini";
        const bool console = std::atoi(Platform::ReadIniString(config, "DEBUG", "printf").c_str()) == 1;
        const std::string level = Platform::ReadIniString(config, "DEBUG", "loglevel");
        const uint32_t logLevel = level.empty() ? 1 : uint32_t(std::atoi(level.c_str()));
        if (console)
            directory.clear();
        // An unknown module directory also ends in console mode; an unwritable one only drops the lines.
        CreatePrintLog(directory.c_str(), 1024, nullptr, logLevel);
        RX_LOG(Platform::kLogInfo, "RX_GetVersion handle %s.\n", kServiceVersion);
    } catch (...) {
        // Nothing here may make the load fail.
    }
}

} // namespace

extern "C" {

RX_API bool RX_Init(void)
{
    RX_LOG(Platform::kLogTrace, "RX_Init.\n");
    return CTransmuxManager::instance().Init();
}

RX_API bool RX_Cleanup(void)
{
    return true;
}

RX_API const char* RX_GetVersion(void)
{
    static const std::string version = std::string("rx_") + kServiceVersion + ".qz_" +
                                       Sievra::GetSievraComponentLibraryVersion() + ".wt_" + Wrapton::WT_GetVersion();
    RX_LOG(Platform::kLogTrace, "RX_GetVersion handle %s.\n", kServiceVersion);
    return version.c_str();
}

RX_API int32_t RX_CreatePrintLog(const char* directory, uint32_t size, void* module, uint32_t level,
                                 const RX_DUMP_PARAM* dump)
{
    if (dump)
        CTransmuxManager::instance().SetDumpParam(dump->handle, dump->directory, dump->kind, dump->limit);
    return CreatePrintLog(directory, size, module, level);
}

RX_API int32_t RX_Open(int32_t targetType, RX_DataCallback callback, void* user, int64_t* handle)
{
    RX_LOG(Platform::kLogTrace, "RX_Open eRXType %d.\n", targetType);
    switch (targetType) {
    case 3:
    case 7:
    case 13:
    case 17:
    case 18:
    case 19:
    case 20:
        // Files that are finished by seeking back: a data callback cannot take them.
        RX_LOG(Platform::kLogWarn, "eRXType %d has no output through this open.\n", targetType);
        return RX_NOT_SUPPORTED;
    default: break;
    }
    return CTransmuxManager::instance().OpenStream(0, targetType, callback, nullptr, user, handle);
}

RX_API int32_t RX_OpenFile(int32_t targetType, const char* fileName, uint32_t nameLength, int64_t* handle)
{
    RX_LOG(Platform::kLogTrace, "RX_OpenFile eRXType %d, szFileName %s, nlen %d.\n", targetType,
           Platform::MaskPasswords(Safe(fileName)).c_str(), int32_t(nameLength));
    if (!fileName || int32_t(nameLength) != int32_t(std::strlen(fileName)) || !handle)
        return RX_NULL_ARGUMENT;
    return CTransmuxManager::instance().OpenFile(targetType, fileName, handle, 0);
}

RX_API int32_t RX_OpenFileEx(int32_t targetType, const char* sourceFile, RX_PosCallback callback, void* user,
                             int64_t* handle)
{
    RX_LOG(Platform::kLogTrace, "RX_OpenFileEx eRXType:%d, szFileName:%s\n", targetType,
           Platform::MaskPasswords(Safe(sourceFile)).c_str());
    return CTransmuxManager::instance().OpenFileEx(0, targetType, sourceFile, callback, user, handle, 0);
}

RX_API int32_t RX_OpenProc(int32_t sourceType, int32_t targetType, RX_PosCallback posCallback,
                           RX_FrameCallback frameCallback, void* user, int64_t* handle)
{
    RX_LOG(Platform::kLogTrace, "RX_OpenProc eSrcType %d, eDstType %d.\n", sourceType, targetType);
    return CTransmuxManager::instance().OpenProc(uint32_t(sourceType), targetType, posCallback, frameCallback, user,
                                                 handle, 0);
}

RX_API int32_t RX_InputData(int64_t handle, const uint8_t* data, int32_t length)
{
    RX_LOG(Platform::kLogHidden, "RX_InputData hRXHandle %ld, pData %p, iLen %d.\n", long(handle),
           static_cast<const void*>(data), length);
    return CTransmuxManager::instance().InputData(handle, data, length);
}

RX_API int32_t RX_EndInput(int64_t handle)
{
    RX_LOG(Platform::kLogTrace, "RX_EndInput handle %ld.\n", long(handle));
    return CTransmuxManager::instance().EndInput(handle);
}

RX_API int32_t RX_StartTransform(int64_t handle)
{
    RX_LOG(Platform::kLogTrace, "RX_StartTransform hRXHandle:%ld\n", long(handle));
    return CTransmuxManager::instance().StartTransform(handle);
}

RX_API int32_t RX_GetProcess(int64_t handle, uint32_t* percent)
{
    return CTransmuxManager::instance().GetProcess(handle, percent);
}

RX_API int32_t RX_GetBackup(int64_t handle, RX_BACKUP_INFO* backup)
{
    RX_LOG(Platform::kLogTrace, "RX_GetBackup handle %ld, backData %p\n", long(handle), static_cast<void*>(backup));
    if (handle == 0 || !backup)
        return RX_PARSER_FAILED;
    struct {
        Wrapton::WTBackupInfo info;
        uint64_t last;
    } record{};
    static_assert(sizeof record == 32);
    const int32_t result = CTransmuxManager::instance().GetBackup(handle, &record);
    if (result != RX_OK)
        return result;
    backup->size = record.info.size;
    backup->data = record.info.data;
    backup->length = record.info.length;
    backup->origin = record.info.offsetType;
    backup->position = record.info.position;
    backup->reserved = record.last;
    return RX_OK;
}

RX_API int32_t RX_SetParam(int64_t handle, const char* key, int32_t value)
{
    RX_LOG(Platform::kLogTrace, "RX_SetParam handle %ld, type %s, nValue %d.\n", long(handle), Safe(key), value);
    if (!key)
        return RX_NULL_ARGUMENT;
    CTransmuxManager& manager = CTransmuxManager::instance();
    if (std::strncmp(key, "mutiMode", 8) == 0)
        return manager.SetMultiMode(handle, 1);
    if (std::strncmp(key, "convertratereset", 16) == 0)
        return manager.SetConvertRateReset(handle, value);
    return manager.SetParam(handle, key, value);
}

RX_API int32_t RX_SetExtInfo(int64_t handle, const char* key, const void* data, int32_t length)
{
    // The data may be a key: its bytes are never logged.
    RX_LOG(Platform::kLogTrace, "RX_SetExtInfo handle %ld, key %s, length %d.\n", long(handle), Safe(key), length);
    if (!key || !data || length < 1)
        return RX_PARSER_FAILED;
    CTransmuxManager& manager = CTransmuxManager::instance();
    const size_t keyLength = std::strlen(key);
    for (const KeyName& name : kKeyNames)
        if (std::strncmp(key, name.name, keyLength) == 0)
            return manager.SetDecryptKey(handle, name.keyType, static_cast<const uint8_t*>(data), uint32_t(length));
    return manager.SetExtInfo(handle, key, data, uint32_t(length));
}

RX_API int32_t RX_Close(int64_t handle)
{
    RX_LOG(Platform::kLogTrace, "RX_Close hRXHandle %ld.\n", long(handle));
    return CTransmuxManager::instance().Close(handle);
}

} // extern "C"
