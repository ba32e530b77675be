// What the readers of bare audio files (MP3, ADTS AAC) share: a walk that indexes every frame where it lies in the
// file, and frames read back from the file by index or in order.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalyzer.h"

#include <vector>

namespace Korvel::Sievra {

class CIndexedAudioFile : public IFileAnalzyer {
public:
    ~CIndexedAudioFile() override;

    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    uint32_t GetProcess(uint32_t* percent) override;
    /// The frame's bytes, read again from the file; 10 when they cannot all be read.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t Stop() override
    {
        m_stop = true;
        return 0;
    }
    uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t GetIndexCount(uint32_t, uint32_t*) override { return 0; }
    uint32_t GetAllIndex(uint32_t, IndexInfo*, FrameInfo*, int32_t, uint32_t*) override { return 0; }
    /// Type 12: the first byte is the option with which the file is opened again.
    uint32_t SetParam(uint32_t type, const void* data, uint32_t length) override;
    uint32_t ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t flag, uint32_t value) override;
    uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// Only time 0, the first frame, is supported.
    uint32_t SeekByTime(uint32_t milliseconds) override;
    uint32_t SeekByOffset(int64_t offset, uint32_t mode) override;

protected:
    /// Opens the file again for reading frames back and makes the reader of the walk: 0; 6 for no file, 11 when
    /// it cannot be opened again, 13 when memory runs out.
    uint32_t Open(IFileManipulate* file, IIndexCallBack* sink);
    /// The walk is over, whatever its result.
    void Finish();
    /// Tells the sink the file's length, its frames and their `duration` in seconds.
    void ReportFileInfo(uint32_t duration);

    CFileReader* m_reader = nullptr;
    IIndexCallBack* m_sink = nullptr;
    uint64_t m_fileLength = 1;
    uint32_t m_nextSeq = 1;
    CIndexList m_index;
    volatile bool m_stop = false;
    volatile uint32_t m_progress = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;

private:
    CQZSmartPtr m_file;
    std::vector<uint8_t> m_frameCopy;
    uint32_t m_openFlag = 0;
};

} // namespace Korvel::Sievra
