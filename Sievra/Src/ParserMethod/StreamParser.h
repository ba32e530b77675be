// The stream parser behind a stream handle: it buffers the caller's blocks until their stream type is known,
// creates the analyzer of that type, hands it the keys that came first, and queues the frames it cuts until they
// are fetched.
#pragma once

#include "FrameQueue.h"
#include "KeyStore.h"
#include "LogicData.h"
#include "ParserCreator.h"
#include "StreamAnalyzer.h"
#include "common/DebugDump.h"

#include <atomic>
#include <memory>

namespace Korvel::Sievra {

/// Makes the analyzer of a stream type, or null.
using StreamAnalyzerFactory = IStreamAnalzyer* (*)(uint32_t streamType);

class CStreamAnalyzer : public IFrameCallBack, public IGetError {
public:
    /// Above this many buffered bytes without a known type, all but the last 4 are dropped.
    /// What an undetected stream keeps for its analyzer: enough for the few pictures of a large raw stream that its
    /// guess needs.
    static constexpr uint32_t kMaxUndetected = 0x1000000;
    /// An analyzer that holds more than this of unconsumed input waits for the end of a frame that is damaged: no
    /// recorder writes a frame this large.
    static constexpr uint32_t kMaxHeldFrame = 0x1000000;

    explicit CStreamAnalyzer(uint32_t bufferSize,
                             StreamAnalyzerFactory factory = &CParserCreator::CreateStreamAnalyzer);
    ~CStreamAnalyzer() override;
    CStreamAnalyzer(const CStreamAnalyzer&) = delete;
    CStreamAnalyzer& operator=(const CStreamAnalyzer&) = delete;

    uint32_t Init();
    /// Fixes the stream type (0 keeps detection on), then Init().
    uint32_t InitWithType(uint32_t streamType);

    /// Drops the frames not yet fetched, then takes the block, which must stay valid until the next call.
    uint32_t ParseData(const uint8_t* data, uint32_t length);
    uint32_t GetOneFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    uint32_t Flush();
    uint32_t Clear();
    uint32_t GetStreamType() const { return m_streamType; }

    /// Raw keys of key type 1 and 8.
    virtual uint32_t SetEncryptKey(uint32_t keyType, const uint8_t* key, int32_t length);
    /// QZ_SetParam types 2..8.
    uint32_t SetKeyParam(uint32_t paramType, const QZ_KEY_INFO* record, int32_t length);

    /// Named analyzer parameters; detects the type first. False when there is no analyzer or it refuses.
    bool SetParam(const char* name, int32_t value);
    /// Hands the choice to the analyzer, now or when it is made.
    void KeepWholeFrames(bool keep);
    /// The caller lends its blocks for longer (CLogicData::LendInput()): frames that span them are not copied.
    void LendInput(bool lent);
    bool GetParam(const char* name, int32_t* value);
    uint32_t SetInfoCallback(InfoCallback callback, void* user);
    int32_t GetRemainData(const uint8_t** data, uint32_t* length);
    bool SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, uint32_t limit);

    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;
    uint32_t GetLastError() override { return m_lastError.load(); }

private:
    /// One detection attempt, and the analyzer of the type found.
    /// One attempt at the stream type; `final` at the end of the input.
    uint32_t Detect(bool final = false);
    uint32_t EnsureAnalyzer();
    void HandOverKeys();
    uint32_t Record(uint32_t code);

    StreamAnalyzerFactory m_factory;
    /// Recorded as the caller gave it; the buffers grow as they need and set no limit.
    [[maybe_unused]] uint32_t m_bufferSize;
    bool m_ready = false;
    bool m_keepWholeFrames = true;
    /// The caller lends its blocks: the detection buffer takes them so, and the parse buffer once the analyzer is
    /// known to take them.
    bool m_lendInput = false;
    /// The end of the input typed the stream and queued frames: the analyzer's flush follows once they are taken.
    bool m_flushPending = false;
    /// Read by QZ_GetLastError from any thread.
    std::atomic<uint32_t> m_lastError{0};
    CLogicData m_parseBuffer;
    CLogicData m_detectBuffer;
    std::unique_ptr<IStreamAnalzyer> m_analyzer;
    CFrameQueue m_queue;
    uint32_t m_streamType = 0;

    CQZMutex m_keyMutex;
    uint32_t m_pendingKeyType = 0;
    CByteBlock m_keyBlock;
    CLinearBuffer m_keyItems;
    CKeySlots m_keySlots;
    std::atomic<bool> m_keyPending{false};

    CParserCreator m_creator;
    InfoCallback m_infoCallback = nullptr;
    void* m_infoUser = nullptr;
    CDbgStreamSave m_inputDump;
    CDbgStreamSave m_outputDump;
};

} // namespace Korvel::Sievra
