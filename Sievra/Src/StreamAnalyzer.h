// The interfaces between the coordinators and the analyzers, and the parse loop that almost every stream analyzer
// shares. A format supplies only the hooks of CStreamParseBase.
#pragma once

#include "FrameInfo.h"
#include "LogicData.h"
#include "common/Scan.h"

#include <cstdint>
#include <deque>
#include <span>

namespace Korvel::Sievra {

class IFileManipulate;

/// The stream information that analyzers report to the caller: (info type, data, length, user).
using InfoCallback = int (*)(int32_t type, const uint8_t* data, uint32_t length, void* user);

/// Receives every frame that an analyzer cuts. `ext` may be null.
class IFrameCallBack {
public:
    virtual ~IFrameCallBack() = default;
    virtual int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) = 0;
};

/// Receives the index of a parsed file.
class IIndexCallBack {
public:
    virtual ~IIndexCallBack() = default;
    virtual int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    virtual int OnFileInfo(FileInfo* info) = 0;
};

/// A stream analyzer: cuts one format's bytes into frames.
class IStreamAnalzyer {
public:
    virtual ~IStreamAnalzyer() = default;
    virtual uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) = 0;
    virtual uint32_t GetStreamType() = 0;
    virtual bool GetParam(const char* name, int32_t* value)
    {
        (void)name, (void)value;
        return true;
    }
    virtual bool SetParam(const char* name, int32_t value)
    {
        (void)name, (void)value;
        return true;
    }
    /// Called once after construction; non-zero makes the coordinator discard the analyzer.
    virtual uint32_t Init() { return 0; }
    /// False when no one reads the whole-frame bytes beyond the payload: input kept only for them can go.
    virtual void KeepWholeFrames(bool keep) { (void)keep; }
    /// False for an analyzer whose verdicts read the buffer's capacity (CLogicData::GetCapacity()): lent input
    /// leaves the buffer's own storage small, and the verdicts would change with it.
    virtual bool TakesLentInput() const { return true; }
    /// End of input: deliver what is left.
    virtual uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink)
    {
        (void)buffer, (void)sink;
        return 0;
    }
    virtual uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
    {
        (void)keyType, (void)key, (void)length;
        return 0;
    }
    virtual void SetInfoCallback(InfoCallback callback, void* user) { (void)callback, (void)user; }
    virtual void SetCallbackParam(uint64_t value) { (void)value; }
    virtual bool GetFrameTime(CLogicData* buffer, uint64_t* milliseconds)
    {
        (void)buffer, (void)milliseconds;
        return false;
    }
    virtual bool ScanKeyFrame(CLogicData* buffer, bool stopAtFirst)
    {
        (void)buffer, (void)stopAtFirst;
        return false;
    }
    /// The oldest queued key frame: its buffer position in the low 32 bits, its sub type in the high 32 bits.
    virtual bool GetKeyFrameInfo(uint64_t* entry)
    {
        (void)entry;
        return false;
    }
    virtual void ClearKeyFrameInfo() {}
    virtual uint32_t GetNeedDataLen() { return 0; }
    virtual void Reset() {}
    virtual void SetFrameSeq(uint32_t next) { (void)next; }
};

/// A file analyzer: parses a whole file, builds its index and seeks in it.
class IFileAnalzyer {
public:
    virtual ~IFileAnalzyer() = default;
    virtual uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) = 0;
    virtual uint32_t ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t offset, int64_t length) = 0;
    virtual uint32_t GetProcess(uint32_t* percent) = 0;
    virtual uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    virtual uint32_t GetIndexCount(uint32_t flags, uint32_t* count) = 0;
    virtual uint32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                                 uint32_t* count) = 0;
    virtual uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
    {
        (void)keyType, (void)key, (void)length;
        return 0;
    }
    virtual uint32_t SetParam(uint32_t type, const void* data, uint32_t length)
    {
        (void)type, (void)data, (void)length;
        return 0;
    }
    virtual uint32_t ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t flag, uint32_t value)
    {
        (void)file, (void)sink, (void)flag, (void)value;
        return 0;
    }
    virtual uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
    {
        (void)position, (void)frame, (void)ext;
        return 0;
    }
    virtual uint32_t SeekByTime(uint32_t milliseconds)
    {
        (void)milliseconds;
        return 0;
    }
    virtual uint32_t SeekByOffset(int64_t offset, uint32_t mode)
    {
        (void)offset, (void)mode;
        return 0;
    }
};

/// The callback value that makes the parse loop deliver every frame at its sync code, without skipping it: the pass
/// of file analysis that reads a file's tail.
constexpr uint32_t kTailScanPass = 2;

/// What the parse loop does with a frame once BuildFrame has accepted it, read from the frame's `valid` field.
enum FrameParseState : uint32_t {
    kParseCheck = 0,  ///< The header gave the length: check the frame, then deliver it.
    kParseSearch = 2, ///< The length is unknown: search the next boundary code.
};

/// The parse loop of the stream analyzers. It scans the buffer for the format's sync codes, has the format build a
/// frame at each, finds the frame's end where the header cannot tell it, delivers the frame and keeps the
/// unconsumed tail of the buffer for the next call.
///
/// Speed: a format that lists its codes in SyncCodes() and BoundaryCodes() is scanned with the shared scanner, many
/// bytes at a time; IsSyncCode() and IsFrameBoundary() then only confirm its candidates. A format that lists none
/// is scanned one code at a time.
class CStreamParseBase : public IStreamAnalzyer {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override;
    void SetInfoCallback(InfoCallback callback, void* user) override
    {
        m_infoCallback = callback;
        m_infoUser = user;
    }
    void SetCallbackParam(uint64_t value) override { m_callbackValue = value; }
    bool GetFrameTime(CLogicData* buffer, uint64_t* milliseconds) override;
    bool ScanKeyFrame(CLogicData* buffer, bool stopAtFirst) override;
    bool GetKeyFrameInfo(uint64_t* entry) override;
    void ClearKeyFrameInfo() override { m_keyFrames.clear(); }
    uint32_t GetNeedDataLen() override { return m_bytesNeeded; }

protected:
    /// `code` holds the last four bytes, the first most significant: does a frame start with them?
    virtual bool IsSyncCode(uint32_t code) = 0;
    /// Fills the zeroed records for the frame whose sync code starts at `position`. False: more data is needed.
    /// On true the whole-frame length is at least 4, unless the state is kParseSearch.
    virtual bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    virtual void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) = 0;
    /// Does a following frame start with these four bytes?
    virtual bool IsFrameBoundary(uint32_t code) = 0;

    /// Candidates for IsSyncCode() and IsFrameBoundary(), for the fast scan; empty means every position.
    virtual std::span<const SyncCode> SyncCodes() const { return {}; }
    virtual std::span<const SyncCode> BoundaryCodes() const { return {}; }

    virtual void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    virtual void BeginParse() {}
    /// The whole-frame length when the boundary code ends at `end`: the frame ends before the code.
    virtual uint32_t CalcFrameLen(uint32_t start, uint32_t boundaryCode, uint32_t end, FrameInfo* frame);
    virtual void EndParse() {}
    virtual bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    virtual bool PostProcessFrame(FrameInfo* frame, uint64_t value)
    {
        (void)frame, (void)value;
        return true;
    }
    virtual bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds)
    {
        (void)buffer, (void)position, (void)milliseconds;
        return false;
    }
    virtual bool IsFrameHeader(uint32_t code)
    {
        (void)code;
        return false;
    }
    virtual bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte)
    {
        (void)buffer, (void)position, (void)lastByte;
        return false;
    }
    virtual bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType)
    {
        (void)buffer, (void)position, (void)frameType, (void)subType;
        return false;
    }

    /// For BuildFrame(), when the frame at `position` is whole only once `length` bytes from it are there: until
    /// they are, the parse loop keeps the bytes without looking at the frame again, and counts `extra` more in the
    /// bytes-needed count. Only a frame that the last pass cut its buffer at is awaited so.
    void AwaitFrame(const CLogicData* buffer, uint32_t position, uint32_t length, uint32_t extra);

    IFrameCallBack* m_sink = nullptr;
    uint32_t m_scratchCode = 0;
    InfoCallback m_infoCallback = nullptr;
    void* m_infoUser = nullptr;
    uint64_t m_callbackValue = 0;
    uint32_t m_bytesNeeded = 0;

private:
    struct KeyFrameEntry {
        uint32_t position;
        uint32_t subType;
    };
    /// How far the search for the end of a frame got when the input ran out, in stream offsets, so that the next
    /// call goes on from there instead of searching the frame again.
    struct SearchResume {
        bool valid = false;
        uint32_t clearCount = 0;
        uint64_t frameStart = 0;
        uint64_t searchedTo = 0;
    };

    /// The frame that AwaitFrame() named, in stream offsets.
    struct AwaitedFrame {
        const CLogicData* buffer = nullptr;
        uint32_t clearCount = 0;
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t extra = 0;
    };

    /// Whether the buffer still begins with the awaited frame and does not hold all of it yet.
    bool StillAwaited(CLogicData* buffer, uint32_t size);
    /// The next position at or after `from` where a frame starts, or kNoPosition.
    uint32_t NextSyncCode(CLogicData* buffer, uint32_t from, uint32_t size);
    uint32_t NextBoundaryCode(CLogicData* buffer, uint32_t from, uint32_t size);

    std::deque<KeyFrameEntry> m_keyFrames;
    SearchResume m_resume;
    AwaitedFrame m_awaited;
};

/// Fills in the video fields that an analyzer's frames lack from the last key frame, and counts sequence numbers.
class CFrameHelper {
public:
    virtual ~CFrameHelper() = default;

    /// For a key frame: a rate below 1 becomes 25, and the frame is remembered. For any other frame: the
    /// picture fields are taken from the remembered key frame (all zero before one).
    void FillFrameInfo(FrameInfo* frame);
    uint32_t GetNextVideoSeq() { return ++m_videoSeq; }
    uint32_t GetNextAudioSeq() { return ++m_audioSeq; }
    void Reset();

protected:
    uint32_t m_videoSeq = 0;
    uint32_t m_audioSeq = 0;
    FrameInfo m_lastKeyFrame{};
};

/// Destroys an owned object and clears its pointer; a null pointer is left alone.
template <typename T>
void SafeDelete(T*& object)
{
    delete object;
    object = nullptr;
}

/// Holds the last status of a coordinator.
class IGetError {
public:
    virtual ~IGetError() = default;
    virtual uint32_t GetLastError() = 0;
};

class CError : public IGetError {
public:
    uint32_t GetLastError() override { return m_code; }
    void SetLastError(uint32_t code) { m_code = code; }

private:
    uint32_t m_code = 0;
};

} // namespace Korvel::Sievra
