/*
 * Takes a stream in blocks, finds out its type, and turns the bytes into queued frames by way of
 * an analyzer made for that type. Until the type is known, ParseData feeds two buffers: one that
 * detection reads and one that keeps the same bytes for the analyzer. Once Detect succeeds, each
 * block goes through the parse buffer to the analyzer, which passes frames back through OnFrame
 * for GetOneFrame to fetch. Keys may be set at any point: they wait under m_keyMutex until an
 * analyzer exists. Fetch the frames of one ParseData call before the next call, which empties the
 * queue.
 */
#include "StreamParser.h"

#include "Log.h"

namespace Korvel::Sievra {

CStreamAnalyzer::CStreamAnalyzer(uint32_t bufferSize, StreamAnalyzerFactory factory)
    : m_factory(factory), m_bufferSize(bufferSize), m_inputDump(&TessalyLogChannel(), "TESSALY"),
      m_outputDump(&TessalyLogChannel(), "TESSALY")
{
}

CStreamAnalyzer::~CStreamAnalyzer()
{
    // Queued frames can point into storage of the analyzer, so the queue goes first and the
    // analyzer last.
    m_queue.Clear();
    m_parseBuffer.Clear();
    m_analyzer.reset();
}

uint32_t CStreamAnalyzer::Init()
{
    m_parseBuffer.Init();
    m_detectBuffer.Init();
    return m_keyItems.Reserve(1024) == kBufferOk ? QZ_OK : QZ_OUT_OF_MEMORY;
}

// A type other than 0 makes Detect skip the probing; the analyzer itself is still made by the
// first Detect. With 0 this equals Init.
uint32_t CStreamAnalyzer::InitWithType(uint32_t streamType)
{
    m_streamType = streamType;
    return Init();
}

uint32_t CStreamAnalyzer::Record(uint32_t code)
{
    // Success leaves the stored code alone, so an earlier failure stays readable after later calls
    // that went well.
    if (code != QZ_OK)
        m_lastError.store(code);
    return code;
}

uint32_t CStreamAnalyzer::ParseData(const uint8_t* data, uint32_t length)
{
    m_inputDump.writeData(data, length);
    m_queue.Clear();

    int32_t status = m_parseBuffer.InputData(data, length);
    if (status == kBufferOk && !m_ready)
        status = m_detectBuffer.InputData(data, length);
    if (status != kBufferOk)
        return Record(uint32_t(status));

    if (!m_ready) {
        const uint32_t detected = Detect();
        if (detected != QZ_OK) {
            const uint32_t size = m_parseBuffer.GetSize();
            // Up to the limit everything stays, because the analyzer must later start from the
            // first byte. Beyond it the front is given up except for the last 4 bytes: of 5000
            // held, 4996 go.
            if (size <= kMaxUndetected) {
                m_parseBuffer.ClearFront(0);
            } else {
                m_parseBuffer.ClearFront(int64_t(size) - 4);
                m_detectBuffer.Clear();
            }
            return Record(detected);
        }
    }
    if (!m_analyzer)
        return QZ_OK;
    // Clear also drops the block just put in, so it is entered again. The analyzer is reset
    // because its progress refers to bytes that are gone.
    if (const uint32_t held = m_parseBuffer.CarriedSize(); held > kMaxHeldFrame) {
        QZ_LOG(Platform::kLogError, "No frame ends within %u bytes: %u bytes dropped.\n", kMaxHeldFrame, held);
        m_parseBuffer.Clear();
        m_parseBuffer.InputData(data, length);
        m_analyzer->Reset();
    }

    HandOverKeys();
    return Record(m_analyzer->ParseData(&m_parseBuffer, this));
}

uint32_t CStreamAnalyzer::Detect(bool final)
{
    // A type found earlier is kept, so after a failed EnsureAnalyzer the next call tries again to
    // make the analyzer without probing.
    if (m_streamType == 0)
        m_streamType = final ? m_creator.FinishAnalyType(&m_detectBuffer) : m_creator.GetAnalyType(&m_detectBuffer);
    if (m_streamType == 0)
        return Record(m_creator.Refused() ? QZ_NO_ANALYZER : QZ_TYPE_UNKNOWN);
    const uint32_t created = EnsureAnalyzer();
    if (created != QZ_OK)
        return created;
    // Set after EnsureAnalyzer has succeeded, so m_ready implies that m_analyzer is there;
    // SetParam and GetParam use the pointer on that ground.
    m_ready = true;
    // Until the type is known the parse buffer keeps what it holds as it would without lent input, so that the
    // analyzer finds its storage as it would.
    if (m_lendInput && m_analyzer->TakesLentInput())
        m_parseBuffer.LendInput(true);
    // Once the type is known nothing reads the detection bytes again.
    m_detectBuffer.Clear();
    if (m_infoCallback)
        m_analyzer->SetInfoCallback(m_infoCallback, m_infoUser);
    return QZ_OK;
}

uint32_t CStreamAnalyzer::EnsureAnalyzer()
{
    std::unique_ptr<IStreamAnalzyer> analyzer(m_factory(m_streamType));
    if (!analyzer)
        return Record(QZ_NO_ANALYZER);
    if (analyzer->Init() != 0)
        return Record(QZ_OUT_OF_MEMORY);
    analyzer->KeepWholeFrames(m_keepWholeFrames);
    // SetKeyParam tests m_analyzer under the same mutex. The analyzer is published here fully
    // initialised, and a failed Init leaves m_analyzer as it was.
    CQZAutoMutexLock lock(m_keyMutex);
    m_analyzer = std::move(analyzer);
    return QZ_OK;
}

void CStreamAnalyzer::HandOverKeys()
{
    // Tested without the lock first, so that a block with no new key costs no locking, and again
    // under the lock before the key stores are read.
    if (!m_keyPending.load())
        return;
    CQZAutoMutexLock lock(m_keyMutex);
    if (!m_keyPending.load())
        return;
    auto setKey = [this](uint32_t type, const uint8_t* key, uint32_t length) { m_analyzer->SetKey(type, key, length); };
    if (m_pendingKeyType == 1) {
        setKey(1, m_keyBlock.Data(), m_keyBlock.Length());
    } else if (m_pendingKeyType == 8) {
        setKey(8, m_keyItems.Data(), m_keyItems.Size());
        // Items accumulate by Append, so without this the next handover would repeat them. The
        // type 1 block is overwritten by Replace and needs no emptying.
        m_keyItems.Clear();
    } else if (IsRecordKeyType(m_pendingKeyType)) {
        m_keySlots.HandOver(m_pendingKeyType, setKey);
    }
    m_keyPending.store(false);
}

uint32_t CStreamAnalyzer::GetOneFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    int32_t status = m_queue.PopFrameWithExt(frame, ext);
    // Runs the analyzer flush that Flush put off, then pops once more. The flag is cleared first
    // so that the flush happens once. A failed flush is recorded, yet frames it queued are still
    // returned.
    if (status != QZ_OK && m_flushPending) {
        // The frames that the end of the input typed are taken: the analyzer may reuse their storage now.
        m_flushPending = false;
        m_queue.Clear();
        if (const uint32_t flushed = m_analyzer->Flush(&m_parseBuffer, this); flushed != QZ_OK)
            Record(flushed);
        status = m_queue.PopFrameWithExt(frame, ext);
    }
    if (status == QZ_OK)
        m_outputDump.writeData(frame->body, frame->bodyLength);
    return uint32_t(status);
}

uint32_t CStreamAnalyzer::Flush()
{
    if (!m_ready && m_parseBuffer.GetSize() > 0) {
        // The end of the input decides what the bytes held so far are, and they are parsed before the flush. The
        // caller's last block may be gone: both buffers go on from what they kept of it.
        static constexpr uint8_t kNothing = 0;
        m_parseBuffer.InputData(&kNothing, 0);
        m_detectBuffer.InputData(&kNothing, 0);
        // The caller gets this one code whatever went wrong; the code Detect recorded, such as
        // QZ_NO_ANALYZER, is in m_lastError.
        if (Detect(true) != QZ_OK)
            return QZ_TYPE_UNKNOWN;
        HandOverKeys();
        if (const uint32_t parsed = m_analyzer->ParseData(&m_parseBuffer, this); parsed != QZ_OK)
            Record(parsed);
        // The analyzer's own flush may parse again and reuse the storage of the frames just queued: it waits
        // until they are taken.
        if (m_queue.Size() > 0) {
            // With two frames queued here, GetOneFrame returns both, and its third call runs the
            // analyzer's flush.
            m_flushPending = true;
            return QZ_OK;
        }
    }
    if (!m_analyzer)
        return QZ_TYPE_UNKNOWN;
    return m_analyzer->Flush(&m_parseBuffer, this);
}

uint32_t CStreamAnalyzer::Clear()
{
    // Left set, it would make GetOneFrame flush the analyzer over the emptied buffer. The type,
    // the analyzer and waiting keys survive Clear.
    m_flushPending = false;
    m_queue.Clear();
    m_parseBuffer.Clear();
    // The detection goes on from what it kept, and the caller's blocks may go.
    m_detectBuffer.TakeOverLent();
    return QZ_OK;
}

// Stores the key without touching the analyzer; ParseData or Flush delivers it through
// HandOverKeys. Type 1 replaces the previous key, type 8 adds to the items waiting.
uint32_t CStreamAnalyzer::SetEncryptKey(uint32_t keyType, const uint8_t* key, int32_t length)
{
    CQZAutoMutexLock lock(m_keyMutex);
    if (!key || length < 1)
        return QZ_BAD_PARAMETER;
    int32_t status = QZ_OK;
    if (keyType == 1)
        status = m_keyBlock.Replace(key, uint32_t(length));
    else if (keyType == 8)
        status = m_keyItems.Append(key, uint32_t(length)) == kBufferOk ? QZ_OK : QZ_OUT_OF_MEMORY;
    else
        return QZ_BAD_PARAMETER;
    if (status != QZ_OK)
        return uint32_t(status);
    m_pendingKeyType = keyType;
    m_keyPending.store(true);
    return QZ_OK;
}

uint32_t CStreamAnalyzer::SetKeyParam(uint32_t paramType, const QZ_KEY_INFO* record, int32_t length)
{
    CQZAutoMutexLock lock(m_keyMutex);
    if (!record || length < 1)
        return QZ_BAD_PARAMETER;
    if (paramType == 2) {
        if (!record->key)
            return QZ_BAD_PARAMETER;
        if (m_keyBlock.Replace(record->key, record->keyLength) != QZ_OK)
            return QZ_OUT_OF_MEMORY;
        m_pendingKeyType = 1;
    } else if (paramType == 3) {
        if (!record->key || !record->id || record->idLength < 1 || record->keyLength < 1)
            return QZ_BAD_PARAMETER;
        const auto item = MakeKeyItem(*record);
        if (m_keyItems.Append(item.data(), kKeyItemSize) != kBufferOk)
            return QZ_OUT_OF_MEMORY;
        m_pendingKeyType = 8;
    } else if (paramType >= 4 && paramType <= 8) {
        if (!record->key || record->keyLength == 0)
            return QZ_BAD_PARAMETER;
        // Parameter types 4 to 8 become key types 9 to 13. Types 2 and 3 share the stores of key
        // types 1 and 8 in SetEncryptKey.
        const uint32_t keyType = paramType + 5;
        if (m_analyzer) {
            // Delivered at once; a key still waiting, of another type, keeps waiting, and no empty records follow.
            m_analyzer->SetKey(keyType, reinterpret_cast<const uint8_t*>(record), sizeof(QZ_KEY_INFO));
            return QZ_OK;
        }
        if (const int32_t status = m_keySlots.Store(*record); status != QZ_OK)
            return uint32_t(status);
        m_pendingKeyType = keyType;
    } else {
        return QZ_BAD_PARAMETER;
    }
    m_keyPending.store(true);
    return QZ_OK;
}

bool CStreamAnalyzer::SetParam(const char* name, int32_t value)
{
    // May itself create the analyzer: after InitWithType with a type that has one, this works
    // before any data has arrived. Otherwise it fails until the bytes held reveal the type.
    if (!m_ready && Detect() != QZ_OK)
        return false;
    return m_analyzer->SetParam(name, value);
}

void CStreamAnalyzer::LendInput(bool lent)
{
    m_lendInput = lent;
    m_detectBuffer.LendInput(lent);
    // Without an analyzer that takes lent input the parse buffer stays unlent; Detect turns
    // lending on later from m_lendInput.
    m_parseBuffer.LendInput(lent && m_analyzer && m_analyzer->TakesLentInput());
}

void CStreamAnalyzer::KeepWholeFrames(bool keep)
{
    // Remembered for EnsureAnalyzer, which applies it to an analyzer made later.
    m_keepWholeFrames = keep;
    if (m_analyzer)
        m_analyzer->KeepWholeFrames(keep);
}

bool CStreamAnalyzer::GetParam(const char* name, int32_t* value)
{
    if (!m_ready && Detect() != QZ_OK)
        return false;
    return m_analyzer->GetParam(name, value);
}

uint32_t CStreamAnalyzer::SetInfoCallback(InfoCallback callback, void* user)
{
    m_infoCallback = callback;
    m_infoUser = user;
    if (m_analyzer)
        m_analyzer->SetInfoCallback(callback, user);
    return QZ_OK;
}

int32_t CStreamAnalyzer::GetRemainData(const uint8_t** data, uint32_t* length)
{
    const int32_t status = m_parseBuffer.GetRetained(data, length);
    if (status != kBufferOk)
        m_lastError.store(uint32_t(status));
    return status;
}

bool CStreamAnalyzer::SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, uint32_t limit)
{
    const std::string path = directory ? directory : "";
    // Kind 0 opens the input dump, 1 the output dump, and any other value both.
    if (kind != 1)
        m_inputDump.Open(handle, path, 0, int32_t(limit));
    if (kind != 0)
        m_outputDump.Open(handle, path, 1, int32_t(limit));
    return true;
}

// Called by the analyzer during ParseData and Flush, which pass `this` as the receiver. A failed
// push is recorded here as well as returned, so it shows in m_lastError whatever the analyzer does
// with the result.
int32_t CStreamAnalyzer::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t)
{
    const int32_t pushed = m_queue.PushFrame(frame, ext);
    Record(uint32_t(pushed));
    return pushed;
}

} // namespace Korvel::Sievra
