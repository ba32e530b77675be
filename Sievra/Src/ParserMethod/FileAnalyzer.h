// The file parser behind a file handle: it opens the named file, types it from its first megabytes, creates the
// file analyzer of that type, hands it the keys and parameters that came first, and runs it on a thread of its own,
// passing every frame with its index entry and the progress to the caller's index callback.
#pragma once

#include "KeyStore.h"
#include "LogicData.h"
#include "ParserCreator.h"
#include "Sievra/Sievra.h"
#include "StreamAnalyzer.h"
#include "Tools/FileManipulate.h"
#include "Tools/QZThread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Korvel::Sievra {

/// Makes the file analyzer of a stream type, or null.
using FileAnalyzerFactory = IFileAnalzyer* (*)(uint32_t streamType);

class CFileAnalyzer : public IIndexCallBack, public CQZThread, public IGetError {
public:
    /// Detection reads the file in pieces of this size, as many as it takes: most files are typed from the first,
    /// and the scan judges the bytes alike however they are cut.
    static constexpr uint32_t kDetectPiece = 0x10000;

    explicit CFileAnalyzer(FileAnalyzerFactory factory = &CParserCreator::CreateFileAnalyzer);
    ~CFileAnalyzer() override;

    uint32_t SetTypeAndName(uint32_t streamType, const char* name);
    uint32_t SetSlice(int64_t offset, int64_t length);
    uint32_t OpenFile(uint32_t streamType, const char* name, QZIndexCallback indexCallback,
                      QZFileInfoCallback infoCallback, void* user);
    uint32_t StartParse(QZIndexCallback indexCallback, QZFileInfoCallback infoCallback, void* user);
    uint32_t GetStreamType();
    uint32_t GetProcess(uint32_t* percent);
    virtual uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length);
    uint32_t SetParam(uint32_t type, const void* data, uint32_t length);
    void SetBaseAnalysis() { m_baseAnalysis = true; }
    uint32_t Close();
    /// For a release on the parser's own thread, which cannot wait for itself: stops the parse, and the parser
    /// deletes itself when its thread returns.
    void Abandon();
    /// For the caller's destruction of the handle: no callback reaches the caller once this returns. From another
    /// thread it waits for a callback that is running; on the parser's own thread (a callback destroying its own
    /// handle) it only forgets the callbacks.
    void Detach();

    uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    uint32_t GetIndexCount(uint32_t flags, uint32_t* count);
    uint32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity, uint32_t* count);
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    uint32_t SeekByTime(uint32_t milliseconds);
    uint32_t SeekByOffset(int64_t offset, uint32_t mode);

    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    int OnFileInfo(FileInfo* info) override;
    uint32_t GetLastError() override { return m_lastError.load(); }

protected:
    uint32_t InsideThreadProc() override;

private:
    uint32_t Start();
    /// Whether a start may come now: never started, or the last parse has ended (and is then forgotten).
    bool Restartable();
    uint32_t Detect();
    bool CreateAnalyzer();
    void HandOverKeysAndParameters();
    uint32_t Record(uint32_t code);
    /// Calls the index callback, if the caller is still there.
    int CallIndex(QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t percent);
    /// Runs `call` with the callback taken under the lock, counted as running while it runs; `none` when it is gone.
    template <typename Callback, typename Call>
    int WithCallback(Callback CFileAnalyzer::*member, int none, Call call);

    FileAnalyzerFactory m_factory;
    CByteBlock m_keyBlock;
    CKeySlots m_keySlots;
    void* m_user = nullptr;
    QZIndexCallback m_indexCallback = nullptr;
    QZFileInfoCallback m_infoCallback = nullptr;
    /// Guards the callbacks and the count of those running on the parser's thread, so that Detach() can wait for
    /// them; no lock is held while a callback runs, as the caller's callbacks take locks of their own.
    std::mutex m_callbackMutex;
    std::condition_variable m_callbackDone;
    int m_callbacksRunning = 0;
    CQZSmartPtr m_file;
    int64_t m_sliceOffset = -1;
    int64_t m_sliceLength = -1;
    /// Written by the parse thread, read by the callers'.
    std::atomic<uint32_t> m_lastError{0};
    /// Set by the parse thread once the analyzer's parse has returned, whatever its result.
    std::atomic<bool> m_parseEnded{false};
    std::unique_ptr<IFileAnalzyer> m_analyzer;
    uint32_t m_pendingKeyType = 0xFFFFFFFF;
    uint32_t m_streamType = 0;
    bool m_detectionTried = false;
    uint32_t m_param10 = 0xFFFFFFFF;
    uint8_t m_fileAccessOption = 0;
    bool m_baseAnalysis = false;
    bool m_started = false;
    std::string m_name;
};

} // namespace Korvel::Sievra
