#include "StreamToFileImpl.h"

#include "ServiceLog.h"
#include "TransmuxManager.h"

#include <cstring>

namespace Korvel::Remuxo {

CStreamToFile::CFactory::CFactory()
{
    Component::registerFactory("StreamToFile", this);
}

CStreamToFile::CFactory::~CFactory()
{
    Component::unregisterFactory("StreamToFile", this);
}

IStreamToFile* CStreamToFile::CFactory::create(const std::string& srcType, const std::string& dstType)
{
    return new (std::nothrow) CStreamToFile(srcType, dstType);
}

CStreamToFile::CStreamToFile(const std::string& srcType, const std::string& dstType)
{
    RX_LOG(Platform::kLogTrace, "m_srcType %d m_dstType %d m_rxHandle %p \n", m_srcType, m_dstType,
           reinterpret_cast<void*>(m_rxHandle));
    m_dstType = TargetTypeByName(JobKind::StreamToFile, dstType);
    m_srcType = SourceTypeByName(JobKind::StreamToFile, srcType);
    CTransmuxManager::instance().Init();
}

CStreamToFile::CStreamToFile(const CStreamToFile& other)
    : IStreamToFile(other), m_srcType(other.m_srcType), m_dstType(other.m_dstType),
      m_exceptionCallback(other.m_exceptionCallback), m_indexCallback(other.m_indexCallback),
      m_description(other.m_description), m_preHeaderLen(other.m_preHeaderLen)
{
}

CStreamToFile& CStreamToFile::operator=(const CStreamToFile& other)
{
    if (this != &other) {
        IStreamToFile::operator=(other);
        m_srcType = other.m_srcType;
        m_dstType = other.m_dstType;
        m_exceptionCallback = other.m_exceptionCallback;
        m_indexCallback = other.m_indexCallback;
        m_description = other.m_description;
        m_preHeaderLen = other.m_preHeaderLen;
    }
    return *this;
}

CStreamToFile::~CStreamToFile()
{
    if (m_rxHandle != 0) {
        // No tail: a job destroyed without close leaves its target unfinished.
        CTransmuxManager::instance().Close(m_rxHandle);
        m_rxHandle = 0;
    }
}

bool CStreamToFile::Opened(int32_t result)
{
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    m_exceptionCode = 0;
    return true;
}

bool CStreamToFile::open(const char* filePath)
{
    if (!filePath)
        return false;
    RX_LOG(Platform::kLogTrace, "filepath %s \n", filePath);
    if (m_rxHandle != 0) {
        Component::setLastError(RX_NOT_SUPPORTED);
        return false;
    }
    return Opened(
        CTransmuxManager::instance().OpenStreamToFile(m_srcType, m_dstType, filePath, &m_rxHandle, m_preHeaderLen));
}

bool CStreamToFile::open(IndexCallback indexCallback)
{
    RX_LOG(Platform::kLogTrace, "CStreamToFile::open proc \n");
    if (!indexCallback)
        return false;
    if (m_rxHandle != 0) {
        Component::setLastError(RX_NOT_SUPPORTED);
        return false;
    }
    m_indexCallback = std::move(indexCallback);
    return Opened(
        CTransmuxManager::instance().OpenStreamEx(m_srcType, m_dstType, OnPlaced, this, &m_rxHandle, m_preHeaderLen));
}

void CStreamToFile::OnPlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    IndexBridge(static_cast<CStreamToFile*>(user)->m_indexCallback, data, length, offset, origin);
}

void CStreamToFile::OnException(int32_t code, void* user)
{
    static_cast<CStreamToFile*>(user)->m_exceptionCode = uint32_t(code);
}

void CStreamToFile::RelayPending()
{
    if (m_exceptionCallback && m_exceptionCode != 0) {
        const auto code = int32_t(m_exceptionCode);
        m_exceptionCode = 0;
        m_exceptionCallback(code);
    }
}

bool CStreamToFile::put(const void* pData, unsigned int nLen)
{
    RX_LOG(Platform::kLogHidden, "pData %p, nLen %d \n", pData, nLen);
    if (!pData || nLen == 0 || m_rxHandle == 0)
        return false;
    if (!FitsInput(nLen)) {
        Component::setLastError(RX_PARSER_FAILED);
        return false;
    }
    const int32_t result =
        CTransmuxManager::instance().InputData(m_rxHandle, static_cast<const uint8_t*>(pData), int32_t(nLen));
    RelayPending();
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    return true;
}

bool CStreamToFile::setExceptionProc(ExceptionProc exceptionCallback)
{
    if (!exceptionCallback)
        return false;
    m_exceptionCallback = std::move(exceptionCallback);
    CTransmuxManager::instance().SetExceptionProc(OnException, this, m_rxHandle);
    return true;
}

bool CStreamToFile::close()
{
    RX_LOG(Platform::kLogTrace, "CStreamToFile::close \n");
    if (m_rxHandle == 0)
        return true;
    CTransmuxManager& manager = CTransmuxManager::instance();
    const int32_t ended = manager.EndInput(m_rxHandle);
    RelayPending();
    m_description["filecount"] = manager.GetExtValue(m_rxHandle, "filecount");
    manager.Close(m_rxHandle);
    m_rxHandle = 0;
    if (ended != RX_OK) {
        Component::setLastError(uint32_t(ended));
        return false;
    }
    return true;
}

bool CStreamToFile::setParam(const char* type, int64_t nValue)
{
    if (!type) {
        RX_LOG(Platform::kLogError, "type is null \n");
        return false;
    }
    RX_LOG(Platform::kLogTrace, "type %p , nValue %lld \n", static_cast<const void*>(type),
           static_cast<long long>(nValue));
    CTransmuxManager& manager = CTransmuxManager::instance();
    int32_t result = RX_OK;
    if (std::strcmp(type, "convertmode") == 0) {
        if (nValue != 0 && nValue != 1)
            return false;
        result = manager.SetMultiMode(m_rxHandle, int32_t(nValue));
    } else if (std::strcmp(type, "convertratereset") == 0) {
        if (nValue != 0 && nValue != 1)
            return false;
        result = manager.SetConvertRateReset(m_rxHandle, int32_t(nValue));
    } else if (std::strcmp(type, "preheaderlen") == 0) {
        m_preHeaderLen = uint32_t(nValue);
    } else {
        result = SetFacadeParam(m_rxHandle, type, nValue);
    }
    if (result != RX_OK) {
        RX_LOG(Platform::kLogError, "setParam failed, nRet %d \n", result);
        return false;
    }
    return true;
}

bool CStreamToFile::getParam(const char* type, int64_t& value)
{
    if (!type)
        return false;
    value = m_description[type];
    RX_LOG(Platform::kLogTrace, "nValue %lld \n", static_cast<long long>(value));
    return true;
}

bool CStreamToFile::getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description)
{
    if (m_rxHandle == 0)
        return false;
    return GetJobBackup(m_rxHandle, m_data, data, description);
}

bool CStreamToFile::setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength)
{
    RX_LOG(Platform::kLogTrace, "type %p, pExtInfo %p, nLength %d \n", static_cast<const void*>(type), pExtInfo,
           nLength);
    if (!type || !pExtInfo || nLength == 0)
        return false;
    HandOverExtInfo(m_rxHandle, type, pExtInfo, nLength, KeyLength::Any);
    return true;
}

} // namespace Korvel::Remuxo
