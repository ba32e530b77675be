// IFV files: a video elementary stream with the recorder's own frame index. The media data is not scanned: the
// four header objects are read, then the index blocks, each of whose entries becomes one video frame. The audio
// encoding is read but no audio frames are given.
#pragma once

#include "ESParse/ESParser.h"
#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalyzer.h"
#include "common/ByteReader.h"
#include "platform/Mutex.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CIfvFile : public IFileAnalzyer {
public:
    ~CIfvFile() override;

    /// 0; 13 without a sink or memory, 11 when the file cannot be opened again, 9 for a missing or short header
    /// object or an index block without its GUID, 10 when an index block cannot be read whole.
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    uint32_t GetProcess(uint32_t* percent) override;
    /// The frame as indexed, its bytes read again; 13 with null data pointers when they cannot all be read.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t Stop() override
    {
        m_stop = true;
        return 0;
    }
    uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t GetIndexCount(uint32_t flags, uint32_t* count) override;
    uint32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                         uint32_t* count) override;
    /// Type 12: the first byte is the option with which the file is opened again.
    uint32_t SetParam(uint32_t type, const void* data, uint32_t length) override;

private:
    uint32_t ReadHeaders();
    uint32_t WalkIndex();
    /// Reads the header object at m_position into `bytes`, which it fills whole, and moves m_position past it; the
    /// reader stands behind the object's GUID and size, and has failed when the object is short or not `guid`.
    ByteReader ReadObject(const uint8_t (&guid)[16], MutableByteView bytes);
    void IndexEntry(ByteView entry);
    /// Reads the frame at the entry's position into a copy that `data` then points to; without `deliver`
    /// nothing is read.
    int32_t ReadFrameData(const IndexInfo& entry, FrameInfo* frame, bool deliver, std::vector<uint8_t>& copy);

    CFileReader* m_reader = nullptr;
    IIndexCallBack* m_sink = nullptr;
    CQZSmartPtr m_file;
    CQZMutex m_fileMutex;
    uint64_t m_fileLength = 0;
    uint64_t m_position = 0;
    uint64_t m_indexLimit = 0;
    uint32_t m_timeDivisor = 0;
    volatile uint32_t m_progress = 0;
    uint32_t m_frameRate = 0;
    uint32_t m_videoEncode = 0;
    uint32_t m_audioEncode = 0;
    uint32_t m_videoSeq = 1;
    uint32_t m_audioSeq = 1;
    FileInfo m_info{};
    std::unique_ptr<CESParser> m_parser;
    bool m_deliver = true;
    volatile bool m_stop = false;
    std::vector<uint8_t> m_parseCopy;
    std::vector<uint8_t> m_indexCopy;
    CIndexList m_index;
    uint32_t m_openFlag = 0;
};

} // namespace Korvel::Sievra
