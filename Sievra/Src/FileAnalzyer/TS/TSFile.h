// Whole transport-stream files. The file is cut into its 188-byte packets here; the tables are followed as the
// stream analyzer follows them, every program included, and each elementary PID's packets go with their file ranges
// to its channel. Every finished frame goes into the index together with the ranges of its packets (and of the
// tables met since the frame before), so that a frame fetched by its index number is read again from the file: the
// index holds no frame data. Sound before its stream's first timed PES is timed back from that PES, as the stream
// analyzer times it, and enters the index once that PES has come, with the frames that came meanwhile after it.
// Dating, sequential reading and seeking run over transport-stream analyzers, as for any stream-parsed file.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/FileRanges.h"
#include "StreamAnalzyer/MPEG-2/SoundClock.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/MPEG-2/TsPrograms.h"

#include <map>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CTSFile : public CRangedFile {
public:
    CTSFile();
    ~CTSFile() override;

    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    /// Indexes the packets that end within `length` bytes from `start`; no file summary.
    uint32_t ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t start, int64_t length) override;
    /// The frame's whole frame (its packets) and payload (their PES payloads) point into buffers of this object,
    /// valid until the next fetch or the next indexed frame.
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    IStreamAnalzyer* CreateStreamAnalyzer() override { return new (std::nothrow) CTSStream(); }
    /// Frames of the own channels arrive with mode 0; those of the analyzers made by CreateStreamAnalyzer() with
    /// the base's modes, and go to it.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t mode) override;

private:
    uint32_t Parse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, uint64_t length, bool slice);
    /// Makes sure that the window holds `count` bytes from `at`, as far as the file goes.
    void Need(uint64_t at, uint32_t count);
    uint64_t WindowEnd() const { return m_windowStart + m_window.size(); }
    const uint8_t* At(uint64_t offset) const { return m_window.data() + (offset - m_windowStart); }
    /// The scan position after a packet that is taken or stepped over at `at`.
    uint64_t Step(uint64_t at, uint64_t limit);
    void DispatchPacket(const uint8_t* packet, uint64_t start);
    void AddTableRange(uint64_t start);
    void FlushChannels();
    void ForgetParse() override;
    /// Indexes the finished frame `frame`, whose ranges are kept under `key`.
    void IndexFinished(FrameInfo& frame, uint64_t key);

    CTsPrograms m_tables;
    CCalculateTime m_rates;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    bool m_atEnd = false;
    /// The channel that is taking a packet or flushing: a frame it delivers is re-read from its ranges.
    CTsChnStream* m_feeding = nullptr;
    uint64_t m_videoFrames = 0;
    uint64_t m_audioFrames = 0;

    /// The PAT and PMT packets met since the last finished frame; under the lock, as the range map.
    std::vector<QZ_POSRANGE> m_pendingTables;
    /// Sound before its stream's first timed PES, and the frames that come with it, until that PES has timed it.
    CSoundLead m_lead;
    /// The ranges of the frames it holds.
    CWaitingRanges m_waiting;
};

} // namespace Korvel::Sievra
