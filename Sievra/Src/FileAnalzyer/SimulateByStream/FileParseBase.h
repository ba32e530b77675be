// The file analyzer of every format that parses as a stream: the file's bytes go through the format's own stream
// analyzer, whose frames come back here to be counted into the file summary, indexed and handed to the caller.
// Besides the indexing pass it dates a file from its head and tail without reading it whole, reads frames one after
// another from any position, and seeks by time and by offset to a key frame.
#pragma once

#include "FileAnalzyer/IndexList.h"
#include "FrameQueue.h"
#include "LogicData.h"
#include "StreamAnalyzer.h"
#include "Tools/FileManipulate.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace Korvel::Sievra {

/// What the stream analyzer's callback value tells the frame sink to do with a frame.
enum FileCallbackMode : uint32_t {
    kModeIndex = 0,
    kModeHeadProbe = 1,
    kModeTailProbe = 2,
    kModeSecondPass = 3,
    kModeSequential = 4,
    kModePreScan = 5,
};

/// Moves a backward search's start `chunk` bytes further back, or to the file's start when fewer are left (the chunk
/// then becomes what was left), and widens its `window` by as much.
inline void StepBack(uint64_t& position, uint64_t& chunk, uint64_t& window)
{
    if (position <= chunk)
        chunk = position;
    window += chunk;
    position -= chunk;
}

class CFileParseBase : public IFileAnalzyer, public IFrameCallBack {
public:
    static constexpr uint32_t kReadBlock = 65536;
    static constexpr uint32_t kSliceBlock = 1048576;
    static constexpr uint32_t kSeekWindow = 1048576;
    static constexpr uint64_t kUnknown = UINT64_MAX;

    ~CFileParseBase() override;

    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    uint32_t ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t offset, int64_t length) override;
    uint32_t GetProcess(uint32_t* percent) override;
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t Stop() override
    {
        m_stop = true;
        return QZ_OK;
    }
    uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t GetIndexCount(uint32_t flags, uint32_t* count) override;
    uint32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                         uint32_t* count) override;
    uint32_t SetParam(uint32_t type, const void* data, uint32_t length) override;
    uint32_t ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t fullPass, uint32_t value) override;
    uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t SeekByTime(uint32_t milliseconds) override;
    uint32_t SeekByOffset(int64_t offset, uint32_t mode) override;

    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;

    /// Seconds between the start and end times of `info`.
    virtual uint32_t CalcDuration(FileInfo* info);
    /// A frame time in ms, moved on by one wrap of a 33-bit 90 kHz clock when it lies well before the start time.
    virtual uint64_t CorrectFrameTime(FrameInfo* frame);
    /// A new analyzer of the inner analyzer's kind, owned by the caller; null where the format has none.
    virtual IStreamAnalzyer* CreateStreamAnalyzer() { return nullptr; }

    const FileInfo& GetFileInfo() const { return m_fileInfo; }
    uint64_t FirstFrameOffset() const { return m_firstFrameOffset; }

protected:
    /// Takes ownership of the inner analyzer, which may be null.
    explicit CFileParseBase(IStreamAnalzyer* analyzer);

    IStreamAnalzyer* Analyzer() { return m_analyzer.get(); }
    CIndexList& Index() { return m_index; }
    /// Reads `length` bytes at `offset` of the second handle into the frame copy; null when they cannot all be read.
    const uint8_t* ReadFrameCopy(uint64_t offset, uint32_t length);

    // For the file classes that cut the file themselves instead of feeding the inner analyzer.
    /// Opens the second handle, by which frames are read again, on the file of `file`; false when it is not open.
    bool OpenOwnHandle(IFileManipulate* file) { return OpenSecondHandle(file); }
    /// Reads `length` bytes at `offset` of the second handle into `into`; false when they cannot all be read.
    bool ReadOwn(uint64_t offset, uint8_t* into, uint32_t length);
    /// The length of the file of the second handle, 0 when it is not open.
    uint64_t OwnLength();
    IIndexCallBack* Sink() const { return m_sink; }
    void SetSink(IIndexCallBack* sink) { m_sink = sink; }
    void SetProgress(uint32_t percent) { m_progress = percent; }
    bool Stopped() const { return m_stop; }
    void SetStopped() { m_stop = true; }
    FileInfo& Summary() { return m_fileInfo; }
    uint8_t FileOpenOption() const { return m_fileOpenOption; }
    /// A whole-file pass has run: sequential reading may begin, from the file's first frame.
    void MarkParsed()
    {
        m_parsed = true;
        m_readingPrepared = false;
    }
    /// The indexing sink: the frame enters the index, counted into the file summary unless `counted` is false, and
    /// goes to the caller's index sink, whose answer is returned.
    int32_t IndexFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, bool counted = true);
    /// The bytes the last frame read again by index got when they fell short of the frame; -1 when they did not.
    int32_t LastShortRead() const { return m_lastShortRead; }

private:
    /// How far back from the end the tail probe and the backward key-frame search read at the most.
    static constexpr uint64_t kTailLimit = 209715200;

    uint32_t StreamType();
    void ModeFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint32_t mode);
    void CountFrame(const FrameInfo* frame);
    bool OpenSecondHandle(IFileManipulate* file);
    /// Feeds `length` bytes of `data` to the analyzer through the first input buffer.
    uint32_t Feed(const uint8_t* data, uint32_t length);
    void ResetParse();
    /// Moves the reading position to `position` and parses anew from there.
    void RestartAt(uint64_t position);
    /// After a whole-file pass, which leaves the analyzer at the end of the file: the analyzer ready to parse anew
    /// from the first frame. 0, or 13 when the analyzer cannot be made ready.
    uint32_t PrepareReading();
    /// Reads on from the reading position of sequential reading and seeking, and advances it. Fetches by index read
    /// the same handle elsewhere; the handle is moved back only after one did, as a seek of the storage adapter's
    /// files is a call of its own.
    int32_t ReadOn(uint8_t* into, uint32_t length);
    /// Finds a position whose frame time lies at `target` seconds, the parse restarted there; kNotYet when the
    /// search is stopped, fails to read or goes on too long.
    int32_t SearchTime(uint32_t target, uint64_t first, uint64_t* found);
    int32_t Probe(IFileManipulate* file);
    int32_t HeadProbe(IFileManipulate* file);
    bool HeadCheck();
    int32_t TailProbe(IFileManipulate* file);
    bool TailCheck();
    int32_t SecondPass(IFileManipulate* file);
    int32_t SizeRead(std::vector<uint8_t>& buffer, uint32_t* readSize, uint32_t fallback);
    bool EnsureReadBuffer();
    int32_t BackSearchIFrame(uint64_t offset);
    int32_t ForwardSearch(uint64_t offset);
    void ApplyPendingPosition();
    int32_t PopInto(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    void Report();

    std::unique_ptr<IStreamAnalzyer> m_analyzer;
    std::unique_ptr<IStreamAnalzyer> m_secondAnalyzer;
    IIndexCallBack* m_sink = nullptr;
    CLogicData m_input;
    CLogicData m_secondInput;
    /// The second handle, by which frames are read back; guarded because a pass replaces it while the callers may
    /// already ask for frames.
    CQZMutex m_secondMutex;
    CQZSmartPtr m_second;
    /// Where the last read on left the second handle; kUnknown once anything else has moved it.
    uint64_t m_handlePosition = kUnknown;
    std::vector<uint8_t> m_copy;
    int32_t m_lastShortRead = -1;
    CIndexList m_index;
    CFrameQueue m_queue;
    FileInfo m_fileInfo{};
    uint64_t m_durationMs = 0;
    uint32_t m_durationRest = 0;
    uint64_t m_dataLength = 0;
    uint64_t m_bytesRead = 0;
    std::atomic<uint32_t> m_progress{0};
    uint64_t m_baseOffset = 0;
    uint64_t m_sliceLength = 0;
    uint32_t m_frameRate = 0;
    std::atomic<bool> m_stop{false};
    bool m_parsed = false;
    uint8_t m_fileOpenOption = 0;

    // The probes, sequential reading and seeking.
    uint64_t m_startTime = kUnknown;
    uint64_t m_endTime = kUnknown;
    uint64_t m_firstAudioTime = kUnknown;
    uint64_t m_firstFrameOffset = kUnknown;
    uint64_t m_pendingPosition = kUnknown;
    bool m_audioFirst = false;
    bool m_videoKeySeen = false;
    bool m_keyExchangeSeen = false;
    bool m_secondPassKey = false;
    bool m_preScanFound = false;
    bool m_frameReady = false;
    bool m_flushed = false;
    uint32_t m_headStreamType = 0;
    uint32_t m_duration = 0;
    uint32_t m_lastVideoSeq = 1;
    std::vector<uint8_t> m_readBuffer;
    /// Where sequential reading and seeking go on reading the second handle.
    uint64_t m_readPosition = 0;
    /// The analyzer and the reading position are set for sequential reading since the last whole-file pass.
    bool m_readingPrepared = false;
};

/// The file class of a format that needs nothing beyond its stream analyzer.
template <typename Stream>
class CStreamFile : public CFileParseBase {
public:
    CStreamFile() : CFileParseBase(new (std::nothrow) Stream()) {}
    IStreamAnalzyer* CreateStreamAnalyzer() override { return new (std::nothrow) Stream(); }
};

} // namespace Korvel::Sievra
