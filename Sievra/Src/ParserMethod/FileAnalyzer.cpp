#include "FileAnalyzer.h"

#include "FrameQueue.h"
#include "Log.h"

#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kFinished = 100;

} // namespace

CFileAnalyzer::CFileAnalyzer(FileAnalyzerFactory factory) : m_factory(factory) {}

CFileAnalyzer::~CFileAnalyzer()
{
    Close();
}

uint32_t CFileAnalyzer::Record(uint32_t code)
{
    m_lastError.store(code);
    return code;
}

uint32_t CFileAnalyzer::SetTypeAndName(uint32_t streamType, const char* name)
{
    if (IsThreadRunning())
        return QZ_BAD_PARAMETER;
    m_streamType = streamType;
    m_name = name ? name : "";
    m_detectionTried = false;
    return QZ_OK;
}

uint32_t CFileAnalyzer::SetSlice(int64_t offset, int64_t length)
{
    if (offset >= 0 && length >= 0) {
        m_sliceOffset = offset;
        m_sliceLength = length;
    }
    return QZ_OK;
}

uint32_t CFileAnalyzer::OpenFile(uint32_t streamType, const char* name, QZIndexCallback indexCallback,
                                 QZFileInfoCallback infoCallback, void* user)
{
    if (!Restartable())
        return QZ_BAD_PARAMETER;
    m_streamType = streamType;
    m_name = name ? name : "";
    m_indexCallback = indexCallback;
    m_infoCallback = infoCallback;
    m_user = user;
    m_file = CreateFileManipulate(name, 0, m_fileAccessOption);
    return Start();
}

uint32_t CFileAnalyzer::StartParse(QZIndexCallback indexCallback, QZFileInfoCallback infoCallback, void* user)
{
    // A second start while the thread runs would pull the file and the analyzer from under it.
    if (!Restartable())
        return QZ_BAD_PARAMETER;
    m_indexCallback = indexCallback;
    m_infoCallback = infoCallback;
    m_user = user;
    m_file = CreateFileManipulate(m_name.c_str(), 0, m_fileAccessOption);
    return Start();
}

bool CFileAnalyzer::Restartable()
{
    if (!m_started)
        return true;
    if (IsThreadRunning())
        return false;
    // The last parse has ended: its thread is waited for, and the next starts afresh on the same file.
    StopThread();
    m_analyzer.reset();
    m_parseEnded.store(false);
    m_lastError.store(QZ_OK);
    m_started = false;
    return true;
}

uint32_t CFileAnalyzer::Start()
{
    m_started = true;
    if (!m_file)
        return Record(QZ_OUT_OF_MEMORY);
    if (!m_file->IsOpen())
        return Record(QZ_FILE_OPEN_ERROR);
    if (!CreateAnalyzer() || !m_analyzer)
        return Record(QZ_TYPE_NOT_SUPPORTED);
    if (!StartThread())
        return Record(QZ_THREAD_FAILED);
    return QZ_OK;
}

uint32_t CFileAnalyzer::GetStreamType()
{
    if (m_streamType == 0)
        Detect();
    return m_streamType;
}

uint32_t CFileAnalyzer::Detect()
{
    if (!m_file)
        m_file = CreateFileManipulate(m_name.c_str(), 0, m_fileAccessOption);
    if (!m_file || !m_file->IsOpen())
        return Record(QZ_FILE_OPEN_ERROR);
    // Only the bytes a read returned are looked at: the piece needs no filling first.
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kDetectPiece]);
    if (!piece)
        return QZ_TYPE_UNKNOWN;
    m_detectionTried = true;

    CParserCreator creator;
    CLogicData buffer;
    uint32_t result = QZ_OK;
    while (m_streamType == 0) {
        const int32_t got = m_file->Read(piece.get(), kDetectPiece);
        if (got <= 0) {
            result = Record(QZ_TYPE_UNKNOWN);
            break;
        }
        buffer.InputData(piece.get(), uint32_t(got));
        m_streamType = creator.GetAnalyType(&buffer);
    }
    m_file->Seek(0, 0);
    return result;
}

bool CFileAnalyzer::CreateAnalyzer()
{
    m_analyzer.reset();
    if (!m_file || !m_file->IsOpen()) {
        Record(QZ_FILE_OPEN_ERROR);
        return false;
    }
    if (m_streamType == 0) {
        if (m_detectionTried || Detect() != QZ_OK || m_streamType == 0) {
            Record(QZ_TYPE_NOT_SUPPORTED);
            return false;
        }
    }
    m_analyzer.reset(m_factory(m_streamType));
    if (!m_analyzer) {
        Record(QZ_TYPE_NOT_SUPPORTED);
        return false;
    }
    HandOverKeysAndParameters();
    return true;
}

// Whether the type was given or detected, the analyzer gets every key and parameter that came before it.
void CFileAnalyzer::HandOverKeysAndParameters()
{
    auto setKey = [this](uint32_t type, const uint8_t* key, uint32_t length) { m_analyzer->SetKey(type, key, length); };
    if (IsRecordKeyType(m_pendingKeyType))
        m_keySlots.HandOver(m_pendingKeyType, setKey);
    else
        setKey(m_pendingKeyType, m_keyBlock.Data(), m_keyBlock.Length());
    m_analyzer->SetParam(m_param10, nullptr, 0);
    if (m_fileAccessOption != 0)
        m_analyzer->SetParam(QZ_PARAM_FILE_ACCESS, &m_fileAccessOption, 0);
}

uint32_t CFileAnalyzer::InsideThreadProc()
{
    if (!m_analyzer)
        return Record(QZ_TYPE_NOT_SUPPORTED);
    if (!m_baseAnalysis) {
        uint32_t result = QZ_OK;
        if (m_sliceOffset < 0)
            result = m_analyzer->ParseFile(m_file.Get(), this);
        else if (m_sliceLength > 0)
            result = m_analyzer->ParseSlice(m_file.Get(), this, m_sliceOffset, m_sliceLength);
        m_parseEnded.store(true);
        CallIndex(nullptr, nullptr, kFinished);
        if (m_file->IsOpen())
            m_file->Close();
        return Record(result);
    }
    if (m_streamType == 0) {
        QZ_LOG(Platform::kLogError, "stream type %d is not support base analyze.\n", int(m_streamType));
        return QZ_TYPE_NOT_SUPPORTED;
    }
    const uint32_t result = m_analyzer->ParseFileTime(m_file.Get(), this, m_indexCallback ? 1 : 0, 0);
    if (m_file->IsOpen())
        m_file->Close();
    Record(result);
    if (result != QZ_OK) {
        m_parseEnded.store(true);
        return result;
    }
    uint32_t percent = 0;
    GetProcess(&percent);
    if (percent == kFinished)
        CallIndex(nullptr, nullptr, kFinished);
    m_parseEnded.store(true);
    return QZ_OK;
}

int CFileAnalyzer::OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    uint32_t percent = 0;
    GetProcess(&percent);
    QZ_FRAME_INFO out;
    ConvertIndexFrame(frame, ext, &out);
    return CallIndex(&out, index, percent);
}

template <typename Callback, typename Call>
int CFileAnalyzer::WithCallback(Callback CFileAnalyzer::*member, int none, Call call)
{
    Callback callback = nullptr;
    {
        const std::lock_guard lock(m_callbackMutex);
        callback = this->*member;
        if (!callback)
            return none;
        ++m_callbacksRunning;
    }
    const int result = call(callback);
    const std::lock_guard lock(m_callbackMutex);
    if (--m_callbacksRunning == 0)
        m_callbackDone.notify_all();
    return result;
}

int CFileAnalyzer::CallIndex(QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t percent)
{
    return WithCallback(&CFileAnalyzer::m_indexCallback, 0,
                        [&](QZIndexCallback callback) { return callback(this, frame, index, percent, m_user); });
}

int CFileAnalyzer::OnFileInfo(FileInfo* info)
{
    return WithCallback(&CFileAnalyzer::m_infoCallback, 1,
                        [&](QZFileInfoCallback callback) { return callback(this, info, m_user); });
}

uint32_t CFileAnalyzer::GetProcess(uint32_t* percent)
{
    // An analyzer that gives up on a damaged file may leave its own progress below 100; callers poll for 100.
    if (m_parseEnded.load()) {
        *percent = kFinished;
        return QZ_OK;
    }
    if (m_lastError.load() != QZ_TYPE_NOT_SUPPORTED && m_analyzer)
        return m_analyzer->GetProcess(percent);
    *percent = kFinished;
    return QZ_OK;
}

uint32_t CFileAnalyzer::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    if (!key)
        return QZ_BAD_PARAMETER;
    if (IsRecordKeyType(keyType)) {
        // The key is a whole record; a shorter one would be read past its end.
        if (length < sizeof(QZ_KEY_INFO))
            return QZ_BAD_PARAMETER;
        if (const int32_t status = m_keySlots.Store(*reinterpret_cast<const QZ_KEY_INFO*>(key)); status != QZ_OK)
            return uint32_t(status);
    } else if (keyType == 1 || keyType == 8) {
        if (m_keyBlock.Replace(key, length) != QZ_OK)
            return QZ_OUT_OF_MEMORY;
    } else {
        return QZ_BAD_PARAMETER;
    }
    m_pendingKeyType = keyType;
    return QZ_OK;
}

uint32_t CFileAnalyzer::SetParam(uint32_t type, const void* data, uint32_t)
{
    if (type == QZ_PARAM_FILE_ACCESS)
        m_fileAccessOption = data ? *static_cast<const uint8_t*>(data) : 0;
    else
        m_param10 = type;
    return QZ_OK;
}

uint32_t CFileAnalyzer::Close()
{
    if (m_analyzer)
        m_analyzer->Stop();
    StopThread();
    if (m_file)
        m_file->Close();
    m_keySlots.Clear();
    m_user = nullptr;
    m_indexCallback = nullptr;
    m_analyzer.reset();
    // Opened and started again, the parser begins anew.
    m_parseEnded.store(false);
    m_started = false;
    return QZ_OK;
}

void CFileAnalyzer::Detach()
{
    if (m_analyzer)
        m_analyzer->Stop();
    std::unique_lock lock(m_callbackMutex);
    m_indexCallback = nullptr;
    m_infoCallback = nullptr;
    // On the parser's own thread the running callback is this caller, which cannot wait for itself.
    if (!OnOwnThread())
        m_callbackDone.wait(lock, [this] { return m_callbacksRunning == 0; });
}

void CFileAnalyzer::Abandon()
{
    if (m_analyzer)
        m_analyzer->Stop();
    DeleteWhenDone();
}

// Queries, answered by the file analyzer.

uint32_t CFileAnalyzer::GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    return m_analyzer ? m_analyzer->GetOneIndex(index, entry, frame, ext) : Record(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::GetIndexCount(uint32_t flags, uint32_t* count)
{
    return m_analyzer ? m_analyzer->GetIndexCount(flags, count) : Record(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                                    uint32_t* count)
{
    return m_analyzer ? m_analyzer->GetAllIndex(flags, entries, frames, capacity, count) : Record(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    return m_analyzer ? m_analyzer->GetFrameByIndex(index, frame, ext) : uint32_t(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    return m_analyzer ? m_analyzer->GetNextFrame(position, frame, ext) : uint32_t(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::SeekByTime(uint32_t milliseconds)
{
    return m_analyzer ? m_analyzer->SeekByTime(milliseconds) : uint32_t(QZ_BAD_PARAMETER);
}

uint32_t CFileAnalyzer::SeekByOffset(int64_t offset, uint32_t mode)
{
    return m_analyzer ? m_analyzer->SeekByOffset(offset, mode) : uint32_t(QZ_BAD_PARAMETER);
}

} // namespace Korvel::Sievra
