// The file-to-file job: the manager converts, a worker of the job's own feeds it and tracks the progress.
#pragma once

#include "JobShared.h"
#include "ServiceLog.h"
#include "platform/File.h"
#include "platform/Thread.h"

namespace Korvel::Remuxo {

class CTransmuxManager;

class KORVEL_EXPORT CFileToFile : public IFileToFile, private Platform::CThread {
public:
    class CFactory : public IFileToFile::IFactory {
    public:
        CFactory();
        ~CFactory() override;
        const char* getServerName() override { return "Local"; }
        IFileToFile* create(const std::string& srcType, const std::string& dstType) override;
    };

    CFileToFile(const std::string& srcType, const std::string& dstType);
    ~CFileToFile() override;

    void destroy() override { delete this; }
    Component::CVersion getVersion() override { return RemuxoComponentVersion(); }

    bool open(const char* srcFileName, IndexCallback indexCallback) override;
    bool open(const char* srcFileName, const char* dstFileName) override;
    bool startTransform(ExceptionProc exceptionCallback) override;
    bool getProcess(unsigned int& percent) override;
    bool close() override;
    bool setParam(const char* type, int64_t nValue) override;
    bool getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description) override;
    bool setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength) override;
    bool getParam(const char* type, int64_t& value) override;

    uint32_t sourceType() const { return m_srcType; }
    int32_t targetType() const { return m_dstType; }

private:
    void threadProc() override;
    void ConvertWholeFile();
    void ConvertBlocks();
    /// Hands one block to the conversion; false when the conversion cannot go on. `consumed` is the source's
    /// offset behind the block.
    bool FeedBlock(CTransmuxManager& manager, const uint8_t* block, int32_t length, uint64_t consumed);
    /// Hands the code the conversion reported, if any, to the exception callback.
    void RelayPending();
    void Report(int32_t code);
    /// Ends the input, stores "filecount" and publishes 100; a failure of the ending is reported unless it is the
    /// one reported already.
    void Finish(int32_t reported = 0);
    bool OpenSource(const char* srcFileName);
    int32_t ResetAfterOpen(int32_t result);

    static void OnPlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user);
    static void OnException(int32_t code, void* user);

    int64_t m_rxHandle = 0;
    uint32_t m_srcType = 0;
    int32_t m_dstType = -1;
    Platform::CLfsFile m_source;
    uint64_t m_fileSize = 0;
    std::atomic<uint32_t> m_progress{0};
    IndexCallback m_indexCallback;
    ExceptionProc m_exceptionCallback;
    CRemuxoDataImpl m_data;
    GuardedMap m_description;
    std::atomic<uint32_t> m_exceptionCode{0};
    uint32_t m_preHeaderLen = 0;
    CRXMutex m_lock;
    std::atomic<bool> m_stop{false};
    /// The parsing library's file thread may be feeding the converter, without the handle's lock.
    std::atomic<bool> m_fileThreadFeeds{false};
    /// The two halves that the source is read into in turn. The parser keeps what it has not consumed where it
    /// lies in them, so they live as long as the job: `close` ends the input after the worker has gone.
    std::unique_ptr<uint8_t[]> m_chunks;
};

} // namespace Korvel::Remuxo
