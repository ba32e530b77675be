// Whole program-stream files. The file is read one pack at a time; the packets of each pack are classified by the
// file's own stream map, video payloads are gathered into frames by the elementary-stream channel, and each audio
// PES is one frame. Every frame goes into the index together with the file ranges of the packets that carried it,
// so that a frame fetched by its index number is read again from the file: the index holds no frame data. Sound
// before its stream's first timed PES is timed back from that PES, as the stream analyzer times it, and enters the
// index once that PES has come, with the frames that came meanwhile after it.
// Dating, sequential reading and seeking run over a program-stream analyzer, as for any stream-parsed file.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/FileRanges.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/PsFrames.h"

#include <map>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CPSFile : public CRangedFile {
public:
    CPSFile();
    ~CPSFile() override;

    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    /// Indexes the packs that end within `length` bytes from `start`; no file summary.
    uint32_t ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t start, int64_t length) override;
    /// The frame's whole frame and payload point into buffers of this object, valid until the next fetch or the
    /// next indexed frame.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override { return new (std::nothrow) CPSStream(); }
    /// Frames of the channel arrive with mode 0; those of the analyzer made by CreateStreamAnalyzer() with the
    /// base's modes, and go to it.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t mode) override;

private:
    /// One video PES given to the channel: its file range and where its payload lies among all video payloads.
    struct VideoPiece {
        QZ_POSRANGE range;
        uint64_t joined; ///< The video payload bytes before it.
        uint32_t length;
    };
    /// A frame the channel handed over while it took a PES; indexed once the PES is taken, when its place is known.
    struct Handed {
        FrameInfo frame;
        int64_t pts;
    };

    uint32_t Parse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, uint64_t length, bool slice);
    /// The next pack at or after the reader's position: its first byte and its last; false without one.
    bool NextPack(uint64_t* start, uint64_t* end);
    bool Fill(uint64_t from);
    void WalkPack(const uint8_t* pack, uint32_t length, uint64_t packStart);
    void VideoPes(const uint8_t* pes, uint32_t rest, QZ_POSRANGE range, uint32_t* consumed);
    uint32_t AudioPes(const uint8_t* pes, uint32_t rest, uint32_t code, QZ_POSRANGE range);
    /// Indexes the frames that the channel handed over, now that the payload bytes after them are known.
    void PlaceHanded();
    void DeliverVideo(FrameInfo* frame, int64_t pts, FrameRanges ranges);
    /// Indexes the finished frame `frame`, whose ranges are kept under `key`.
    void IndexFinished(FrameInfo& frame, uint64_t key);
    void IndexFrame(FrameInfo* frame, FrameRanges ranges);
    void EndParse();

    CPsStreamMap m_map;
    CPsChnStream m_channel;
    CPayloadCopies m_copies;
    CCalculateTime m_rates;
    IFileManipulate* m_file = nullptr;
    /// The file bytes from m_windowStart on, read ahead of the pack search.
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    /// Where the search for the next pack goes on.
    uint64_t m_scanFrom = 0;
    uint32_t m_packLimit = 0;

    CPsFrameBuilder m_frames{m_map, m_channel, m_rates, UINT32_MAX};
    bool m_damaged = false;
    /// The pack start until the first audio or video PES of the pack claims it.
    uint64_t m_firstPes = UINT64_MAX;

    std::vector<VideoPiece> m_pieces;
    uint64_t m_joined = 0;
    std::vector<Handed> m_handed;
    /// The ranges of the frames that wait with sound before its stream's first timed PES.
    CWaitingRanges m_waiting;
};

} // namespace Korvel::Sievra
