// The stream-to-file job: each put converts and writes on the caller's thread.
#pragma once

#include "JobShared.h"

namespace Korvel::Remuxo {

class KORVEL_EXPORT CStreamToFile : public IStreamToFile {
public:
    class CFactory : public IStreamToFile::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IStreamToFile* create(const std::string& srcType, const std::string& dstType) override;
    };

    CStreamToFile(const std::string& srcType, const std::string& dstType);
    /// A copy takes the settings and callbacks, not the conversion: each handle has one owner.
    CStreamToFile(const CStreamToFile& other);
    CStreamToFile& operator=(const CStreamToFile& other);
    ~CStreamToFile() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override { return RemuxoComponentVersion(); }

    bool open(IndexCallback indexCallback) override;
    bool open(const char* filePath) override;
    bool put(const void* pData, unsigned int nLen) override;
    bool close() override;
    bool setParam(const char* type, int64_t nValue) override;
    bool getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description) override;
    bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength) override;
    bool getParam(const char* type, int64_t& value) override;
    bool setExceptionProc(ExceptionProc exceptionCallback) override;

    uint32_t sourceType() const { return m_srcType; }
    int32_t targetType() const { return m_dstType; }

private:
    bool Opened(int32_t result);
    void RelayPending();
    static void OnPlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user);
    static void OnException(int32_t code, void* user);

    int64_t m_rxHandle = 0;
    uint32_t m_srcType = 0;
    int32_t m_dstType = -1;
    ExceptionProc m_exceptionCallback;
    IndexCallback m_indexCallback;
    CRemuxoDataImpl m_data;
    DescriptionMap m_description;
    uint32_t m_preHeaderLen = 0;
    uint32_t m_exceptionCode = 0;
};

} // namespace Korvel::Remuxo
