#include "FileToFileImpl.h"

#include "TransmuxManager.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace Korvel::Remuxo {
namespace {

constexpr uint32_t kBlockSize = 10240;
/// The source is read this much at a time, straight into one half of the job's buffer, and handed on in blocks of
/// kBlockSize that point into it.
constexpr uint32_t kReadSize = 25 * kBlockSize;
/// The kernel copies a read slowly (three times the time on some processors) where the destination lies 1 to 31
/// bytes ahead of the file position within a page: each read lands at its file position's own place in a line of
/// this many bytes.
constexpr uint32_t kLineSize = 64;
/// Reads follow one another in this much memory, each behind the last, so that a frame two reads split joins up
/// where it lies; the read that would not fit goes to the front again once the parser has taken over what it kept.
/// The room beyond two reads takes the shift of the first within a line.
constexpr uint32_t kReadSpan = 2 * kReadSize + 2 * kLineSize;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

/// The results of the manager that reach the exception callback when a block or the end of input meets them.
bool IsMp4Family(int32_t target)
{
    return target == RX_TYPE_MP4 || target == RX_TYPE_MP4_NOSEEK || target == RX_TYPE_MOV || target == RX_TYPE_MP4_64 ||
           target == RX_TYPE_MOV_64;
}

bool IsReported(int32_t code)
{
    return code == RX_NOT_SUPPORTED || code == RX_STOPPED || code == RX_KEY_FAILED;
}

} // namespace

CFileToFile::CFactory::CFactory()
{
    Component::registerFactory("FileToFile", this);
}

CFileToFile::CFactory::~CFactory()
{
    Component::unregisterFactory("FileToFile", this);
}

IFileToFile* CFileToFile::CFactory::create(const std::string& srcType, const std::string& dstType)
{
    return new (std::nothrow) CFileToFile(srcType, dstType);
}

CFileToFile::CFileToFile(const std::string& srcType, const std::string& dstType) : CThread("FileToFileThread")
{
    RX_LOG(Platform::kLogTrace, "this %p, m_srcType %d, m_dstType %d m_rxHandle %p\n", static_cast<void*>(this),
           m_srcType, m_dstType, reinterpret_cast<void*>(m_rxHandle));
    m_dstType = TargetTypeByName(JobKind::FileToFile, dstType);
    m_srcType = SourceTypeByName(JobKind::FileToFile, srcType);
    CTransmuxManager::instance().Init();
}

CFileToFile::~CFileToFile()
{
    if (m_rxHandle != 0) {
        // No tail: a job destroyed without close leaves its target unfinished.
        destroyThread();
        CTransmuxManager::instance().Close(m_rxHandle);
        m_rxHandle = 0;
    }
    destroyThread();
}

bool CFileToFile::OpenSource(const char* srcFileName)
{
    if (m_source.IsOpen())
        m_source.Close();
    // A storage file is opened and read by the parsing library alone, which also gives the progress.
    m_fileSize = 0;
    if (CTransmuxManager::IsStorageName(srcFileName))
        return true;
    if (!m_source.Open(srcFileName, Platform::CLfsFile::kRead))
        return false;
    const int64_t length = m_source.Length();
    m_fileSize = length > 0 ? uint64_t(length) : 0;
    return true;
}

int32_t CFileToFile::ResetAfterOpen(int32_t result)
{
    if (result == RX_OK) {
        m_stop.store(false);
        m_progress.store(0);
        m_exceptionCode.store(0);
    }
    return result;
}

bool CFileToFile::open(const char* srcFileName, const char* dstFileName)
{
    RX_LOG(Platform::kLogTrace, "srcFileName %p, dstFileName %p\n", static_cast<const void*>(srcFileName),
           static_cast<const void*>(dstFileName));
    if (!srcFileName || !dstFileName)
        return false;
    if (m_rxHandle != 0) {
        Component::setLastError(RX_NOT_SUPPORTED);
        return false;
    }
    if (!OpenSource(srcFileName)) {
        Component::setLastError(RX_SOURCE_NOT_OPENED);
        return false;
    }
    const int32_t result = ResetAfterOpen(CTransmuxManager::instance().OpenFileToFile(
        m_srcType, m_dstType, dstFileName, srcFileName, &m_rxHandle, m_preHeaderLen));
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    return true;
}

bool CFileToFile::open(const char* srcFileName, IndexCallback indexCallback)
{
    RX_LOG(Platform::kLogTrace, "srcFileName %p \n", static_cast<const void*>(srcFileName));
    if (!srcFileName || !indexCallback)
        return false;
    if (m_rxHandle != 0) {
        Component::setLastError(RX_NOT_SUPPORTED);
        return false;
    }
    if (!OpenSource(srcFileName)) {
        Component::setLastError(RX_SOURCE_NOT_OPENED);
        return false;
    }
    m_indexCallback = std::move(indexCallback);
    const int32_t result = ResetAfterOpen(CTransmuxManager::instance().OpenFileEx(
        m_srcType, m_dstType, srcFileName, OnPlaced, this, &m_rxHandle, m_preHeaderLen));
    if (result != RX_OK) {
        Component::setLastError(uint32_t(result));
        return false;
    }
    return true;
}

void CFileToFile::OnPlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    IndexBridge(static_cast<CFileToFile*>(user)->m_indexCallback, data, length, offset, origin);
}

void CFileToFile::OnException(int32_t code, void* user)
{
    static_cast<CFileToFile*>(user)->m_exceptionCode.store(uint32_t(code));
}

bool CFileToFile::startTransform(ExceptionProc exceptionCallback)
{
    RX_LOG(Platform::kLogTrace, "startTransform \n");
    CRXAutoMutexLock lock(m_lock);
    if (m_rxHandle == 0)
        return false;
    // The running worker calls the exception callback: replacing it under the worker would free what it calls.
    if (!isThreadOver()) {
        Component::setLastError(RX_NOT_SUPPORTED);
        return false;
    }
    if (exceptionCallback) {
        m_exceptionCallback = std::move(exceptionCallback);
        CTransmuxManager::instance().SetExceptionProc(OnException, this, m_rxHandle);
    }
    int32_t parseType = -1;
    CTransmuxManager::instance().GetParseType(m_rxHandle, &parseType);
    m_fileThreadFeeds.store(parseType == 2 && m_progress.load() != 100);
    createThread();
    return true;
}

bool CFileToFile::getProcess(unsigned int& percent)
{
    percent = m_progress.load();
    return true;
}

bool CFileToFile::close()
{
    RX_LOG(Platform::kLogTrace, "CFileToFile::close \n");
    CRXAutoMutexLock lock(m_lock);
    if (m_rxHandle == 0)
        return false;
    m_stop.store(true);
    destroyThread();
    CTransmuxManager& manager = CTransmuxManager::instance();
    if (m_progress.load() != 100) {
        // For a whole-file source the manager stops and joins the parser's file thread before the tail.
        manager.EndInput(m_rxHandle);
        m_progress.store(100);
    }
    m_fileThreadFeeds.store(false);
    m_description.Store("filecount", manager.GetExtValue(m_rxHandle, "filecount"));
    manager.Close(m_rxHandle);
    m_rxHandle = 0;
    m_source.Close();
    return true;
}

bool CFileToFile::setParam(const char* type, int64_t nValue)
{
    if (!type) {
        RX_LOG(Platform::kLogError, "this %p, type is null \n", static_cast<void*>(this));
        return false;
    }
    RX_LOG(Platform::kLogTrace, "type %s nValue %lld \n", type, static_cast<long long>(nValue));
    CTransmuxManager& manager = CTransmuxManager::instance();
    int32_t result = RX_OK;
    if (std::strcmp(type, "convertor_start_process") == 0) {
        if (nValue > 0 && nValue < 100)
            result = manager.SetStartProcess(m_rxHandle, uint32_t(nValue));
    } else if (std::strcmp(type, "convertmode") == 0) {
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
        RX_LOG(Platform::kLogError, "this %p, setParam failed, nRet %d \n", static_cast<void*>(this), result);
        return false;
    }
    return true;
}

bool CFileToFile::getParam(const char* type, int64_t& value)
{
    if (!type)
        return false;
    value = m_description.Read(type);
    return true;
}

bool CFileToFile::getbackup(TSharedPtr<IRemuxoData>& data, DescriptionMap& description)
{
    // Only the MP4 family's writers lock their state against the file thread; the others have no backup to give
    // until that thread has ended.
    if (m_fileThreadFeeds.load() && !IsMp4Family(m_dstType))
        return false;
    return GetJobBackup(m_rxHandle, m_data, data, description);
}

bool CFileToFile::setExtInfo(const char* type, const void* pExtInfo, unsigned int nLength)
{
    RX_LOG(Platform::kLogTrace, "type %p pExtInfo %p nLength %d \n", static_cast<const void*>(type), pExtInfo, nLength);
    if (!type || !pExtInfo)
        return false;
    HandOverExtInfo(m_rxHandle, type, pExtInfo, nLength, KeyLength::AesNeedsBytes);
    return true;
}

void CFileToFile::Report(int32_t code)
{
    if (m_exceptionCallback)
        m_exceptionCallback(code);
}

void CFileToFile::RelayPending()
{
    const uint32_t code = m_exceptionCode.exchange(0);
    if (code != 0)
        Report(int32_t(code));
}

void CFileToFile::Finish(int32_t reported)
{
    CTransmuxManager& manager = CTransmuxManager::instance();
    const int32_t ended = manager.EndInput(m_rxHandle);
    // At the end, 4 says that nothing was converted: no frame came, or the target took none.
    const bool endFailed = IsReported(ended) || ended == RX_PARSER_FAILED;
    // A code that the conversion raised since the last poll is told first, unless it stands for the same failure as
    // the end's (a tail that could not be written).
    const auto pending = int32_t(m_exceptionCode.exchange(0));
    if (pending != 0 && !(endFailed && pending == ended))
        Report(pending);
    if (endFailed && ended != reported)
        Report(ended);
    m_description.Store("filecount", manager.GetExtValue(m_rxHandle, "filecount"));
    m_progress.store(100);
    // The input is ended, so the file thread has ended too.
    m_fileThreadFeeds.store(false);
}

void CFileToFile::threadProc()
{
    if (m_rxHandle == 0)
        return;
    int32_t parseType = -1;
    CTransmuxManager::instance().GetParseType(m_rxHandle, &parseType);
    if (parseType == 2)
        ConvertWholeFile();
    else
        ConvertBlocks();
}

void CFileToFile::ConvertWholeFile()
{
    CTransmuxManager& manager = CTransmuxManager::instance();
    if (manager.StartFileParse(m_rxHandle) != RX_OK) {
        m_fileThreadFeeds.store(false);
        Report(RX_PARSER_FAILED);
        m_progress.store(100);
        return;
    }
    while (looping() && !m_stop.load()) {
        uint32_t percent = 0;
        manager.GetProcess(m_rxHandle, &percent);
        RelayPending();
        if (percent >= 100) {
            Finish();
            return;
        }
        m_progress.store(percent);
        std::this_thread::sleep_for(kPollInterval);
    }
}

void CFileToFile::ConvertBlocks()
{
    CTransmuxManager& manager = CTransmuxManager::instance();
    // Only what each read brought in is fed on, so the memory is not filled first.
    if (!m_chunks)
        m_chunks = std::make_unique_for_overwrite<uint8_t[]>(kReadSpan + kLineSize);
    uint8_t* const front = m_chunks.get() + (kLineSize - reinterpret_cast<uintptr_t>(m_chunks.get()) % kLineSize);
    uint8_t* const end = front + kReadSpan;
    // Each read stays as it is until the parser has taken over what it kept of it: the frames that span blocks
    // are not copied then.
    manager.LendInputBlocks(m_rxHandle);
    for (uint8_t* chunk = nullptr; looping() && m_source.IsOpen() && !m_stop.load();) {
        if (!chunk || chunk + kReadSize > end) {
            if (chunk) {
                manager.LendInputBlocks(m_rxHandle, false);
                manager.LendInputBlocks(m_rxHandle);
            }
            chunk = front + m_source.Position() % kLineSize;
        }
        const int64_t count = m_source.Read(chunk, kReadSize);
        if (count < 0) {
            m_exceptionCode.store(0);
            Report(RX_FILE_NOT_OPENED);
        }
        if (count <= 0) {
            if (m_progress.load() != 100)
                Finish();
            return;
        }
        const uint64_t chunkStart = m_source.Position() - uint64_t(count);
        for (int64_t at = 0; at < count; at += kBlockSize) {
            if (at > 0 && (!looping() || m_stop.load()))
                return;
            const auto length = int32_t(std::min<int64_t>(kBlockSize, count - at));
            if (!FeedBlock(manager, chunk + at, length, chunkStart + uint64_t(at + length)))
                return;
        }
        chunk += count;
    }
}

bool CFileToFile::FeedBlock(CTransmuxManager& manager, const uint8_t* block, int32_t length, uint64_t consumed)
{
    const int32_t result = manager.InputData(m_rxHandle, block, length);
    if (m_fileSize > 0) {
        const auto percent = uint32_t(double(consumed) / double(m_fileSize) * 100.0);
        m_progress.store(percent >= 100 ? 99 : percent);
    }
    if (!IsReported(result)) {
        RelayPending();
        return true;
    }
    m_exceptionCode.store(0);
    Report(result);
    // Output that cannot be written stays unwritable: end here instead of failing every block again.
    if (result == RX_STOPPED) {
        Finish(RX_STOPPED);
        return false;
    }
    return true;
}

} // namespace Korvel::Remuxo
