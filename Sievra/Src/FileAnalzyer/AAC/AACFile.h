// Raw AAC files in ADTS framing, walked header by header from the first ADTS header found, each frame recorded in
// the index with its header; frames are later read back by index or in order.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalyzer.h"

#include <vector>

namespace Korvel::Sievra {

/// The fields of an ADTS fixed and variable header and its CRC word, in stream order.
struct AdtsHeaderFields {
    uint32_t syncword, id, layer, protectionAbsent, profile, samplingFrequencyIndex, privateBit, channelConfiguration,
        originalCopy, home, copyrightIdBit, copyrightIdStart;
    uint32_t frameLength, bufferFullness, rawDataBlocks;
    uint32_t crc;
};

/// Reads the 72 bits of the first 9 bytes of `data` into `header`, checking nothing; 16 for null arguments.
int32_t ParseAdtsHeader(const uint8_t* data, AdtsHeaderFields* header);

/// Whether the four bytes of `code` (big-endian) can begin an ADTS frame: the sync word, layer 0, and the private,
/// original/copy, home and copyright bits clear.
bool IsAdtsHeader(uint32_t code);
/// The offset of the first ADTS header that lies wholly in the bytes, or -1.
int64_t FindAdtsSync(const uint8_t* data, uint64_t length);

class CAACFile : public IFileAnalzyer {
public:
    ~CAACFile() override;

    /// 0; 6 for no file or a last frame cut short (the frames before it are indexed), 9 when no ADTS frame is
    /// found, 11 when the file cannot be opened again for reading frames, 13 when memory runs out.
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    uint32_t GetProcess(uint32_t* percent) override;
    /// The frame's bytes, header included, read again from the file; 10 when they cannot all be read.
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

private:
    /// Makes the window hold at least `need` bytes from `position`, or all that is left of the file.
    void Load(uint64_t position, uint32_t need);
    /// Moves `position` to the next ADTS header at or after it; false at the end of the file.
    bool FindFirstFrame(uint64_t* position);
    uint32_t ParseFrames(uint64_t position);

    CFileReader* m_reader = nullptr;
    IIndexCallBack* m_sink = nullptr;
    uint64_t m_fileLength = 1;
    uint32_t m_nextSeq = 1;
    CQZSmartPtr m_file;
    std::vector<uint8_t> m_frameCopy;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    uint32_t m_filled = 0;
    CIndexList m_index;
    volatile bool m_stop = false;
    volatile uint32_t m_progress = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint64_t m_elapsed = 0; ///< Samples × 1000, so that the timestamps carry their fraction.
    uint32_t m_openFlag = 0;
};

} // namespace Korvel::Sievra
