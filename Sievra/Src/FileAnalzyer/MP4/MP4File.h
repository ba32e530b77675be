// The file analyzer of MP4, MOV and 3GP files. It finds the top-level `moov`, reads it whole, and hands out every
// sample of the video track and of up to two audio tracks in decode-time order, read from the file and made into
// frames the rest of the library understands: H.264 and H.265 samples in byte-stream form with the parameter sets in
// front of key frames, AAC samples behind an ADTS header. The sample tables, not stored copies, serve the frames by
// index afterwards. A recording written in fragments is read through tables built for the fragments' samples.
#pragma once

#include "ESParse/ESParser.h"
#include "FileAnalzyer/IndexList.h"
#include "MoovBox.h"
#include "StreamAnalyzer.h"
#include "Tools/FileManipulate.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

/// Result codes of the MP4 reader beyond the common ones.
enum Mp4Result : int32_t {
    kMp4NoMoov = 9,
    kMp4GetOneIndexFailed = 14,
};

class CMP4File : public IFileAnalzyer {
public:
    /// Frames are limited to this size (prefix excluded).
    static constexpr uint32_t kMaxFrameSize = 0x5FFFFF;

    CMP4File();
    ~CMP4File() override;
    CMP4File(const CMP4File&) = delete;
    CMP4File& operator=(const CMP4File&) = delete;

    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return QZ_OK; }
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
    uint32_t ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t flag, uint32_t value) override;
    uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t SeekByTime(uint32_t milliseconds) override;
    uint32_t SeekByOffset(int64_t offset, uint32_t mode) override;

    /// Do these 4-byte length-prefixed NAL units hold a sequence parameter set?
    static bool HasH264CodecInfo(const uint8_t* data, uint32_t length);
    /// ... a video, sequence or picture parameter set?
    static bool HasH265CodecInfo(const uint8_t* data, uint32_t length);
    static bool HasMPEG4CodecInfo(const uint8_t* data, uint32_t length, const uint8_t* config, uint32_t configLength);

private:
    /// A frame read into memory: its bytes, prefix included, lead `bytes`. It keeps the size of the largest frame and
    /// grows without filling, since every frame's bytes are written over before they are handed out.
    struct FrameBuffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        /// Makes room for `size` bytes; what the buffer held is not kept. False when they cannot be had.
        bool Reserve(size_t size);
    };

    int32_t FindMoov();
    int32_t ParseMoov();
    int32_t CallBackFrameList();
    /// Reads the frame's data behind its prefix into `target` (or only sizes it, when `readData` is false and it is
    /// not a video frame) and points the frame at it.
    int32_t GetFramePointer(FileIndexInfo* record, bool readData, FrameBuffer* target);
    /// The bytes in front of a frame: the video configuration for a key frame, an ADTS header for AAC.
    uint32_t GetFramePrefix(const FrameInfo& frame, uint8_t* adts, const uint8_t** prefix);
    /// A key frame's prefix: the video track's configuration.
    uint32_t ProcessVideoHeader(const FrameInfo& frame, const uint8_t** prefix);
    /// An AAC frame's prefix: an ADTS header built into `adts` from its own track's configuration.
    uint32_t BuildAudioPrefix(const FrameInfo& frame, uint8_t* adts, const uint8_t** prefix);
    /// Whether a key frame's sample already carries the parameter sets that its prefix would give.
    static bool HasCodecInfoInSample(const FrameInfo& frame, const uint8_t* sample, uint32_t length,
                                     const uint8_t* prefix, uint32_t prefixLength);
    /// Enables the key-frame probe for the encode types that it can read.
    void EnsureESParser(uint32_t encodeType);
    bool ReadDirect(uint64_t offset, uint8_t* to, uint32_t length);
    /// Reads a frame through the read-ahead window, which starts again at the frame when it jumps.
    bool ReadFrameBuffered(uint64_t offset, uint8_t* to, uint32_t length, bool video);
    /// Serves a frame from the window, reading on behind what it holds, and drops what both tracks have passed.
    bool ReadAhead(uint64_t offset, uint8_t* to, uint32_t length, bool video);
    /// Makes the window hold `size` bytes; false when they cannot be had.
    bool EnsureReadAheadBuffer(uint64_t size);
    void ProbeVideoFrame(FrameInfo* frame, const uint8_t* data, uint32_t length);
    bool Selected(uint32_t flags, uint32_t index, FileIndexInfo* record);

    // The caller's file, read at a position of our own for the box scan.
    IFileManipulate* m_file = nullptr;
    uint64_t m_position = 0;
    int64_t m_fileLength = 0;
    IIndexCallBack* m_sink = nullptr;
    CMoovBox m_moov;
    /// Held for the whole of every frame-data read: the second handle, the frame buffers, the read-ahead window and
    /// the remembered picture fields.
    CQZMutex m_mutex;
    CQZSmartPtr m_frReadFrameData;
    FrameBuffer m_parseFrame;
    FrameBuffer m_indexFrame;
    std::atomic<bool> m_deliverData{true};
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_nProcess{0};
    uint32_t m_frameCount = 0;
    uint32_t m_largestFrame = 0;
    bool m_probeVideo = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bitDepth = 8;
    uint32_t m_codedWidth = 0;
    uint32_t m_codedHeight = 0;
    bool m_readAhead = false;
    bool m_storagePath = false;
    uint8_t m_fileOpenFlag = 0;
    // The read-ahead window: file bytes from m_windowStart on, and how far the last video and audio frames reached.
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    uint64_t m_videoEnd = 0;
    uint64_t m_audioEnd = 0;
    uint64_t m_handlePosition = UINT64_MAX;
};

} // namespace Korvel::Sievra
