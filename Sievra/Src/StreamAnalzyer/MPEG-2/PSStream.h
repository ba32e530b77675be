// MPEG-2 program streams: packs from one pack header to the next, the stream map that names the codecs, audio
// frames from single PES packets and video frames gathered by the elementary-stream channel. A video frame's whole
// frame is the span of packs that carried it, other streams' packets included. A frame's position in the stream is
// the start of the pack that holds its first byte.
#pragma once

#include "PayloadCopies.h"
#include "PsChnStream.h"
#include "PsFrames.h"
#include "PsStreamMap.h"
#include "StreamAnalyzer.h"
#include "Tools/CalculateTime.h"

#include <vector>

namespace Korvel::Sievra {

class CPSStream : public CStreamParseBase, public IFrameCallBack {
public:
    CPSStream();
    ~CPSStream() override;

    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return m_map.streamType; }
    /// "drop_frames_before_i" and "auto_detect_video_encode_type"; false for any other key.
    bool SetParam(const char* name, int32_t value) override;
    /// Ends the last pack and hands over the buffered video frame.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    void SetInfoCallback(InfoCallback callback, void* user) override;
    void Reset() override;
    void SetFrameSeq(uint32_t next) override { m_frames.SetFrameSeq(next); }

    /// The audio fields of another maker's 40-byte media header.
    void SetMediaHeader(const uint8_t* header) { m_map.SetMediaHeader(header); }

    /// The payloads of the system's usual streams appended to `out`, for file readers; -1 for no data.
    static int32_t ExtractESFromPS(const uint8_t* data, uint32_t length, CLinearBuffer* out);

    /// A video frame from the channel.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t value) override;

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return code == kPackStartCode; }
    void BeginParse() override { m_copies.Recycle(); }
    bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds) override;
    bool IsFrameHeader(uint32_t code) override { return IsSyncCode(code); }
    bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte) override;
    bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType) override;

private:
    struct PackRange {
        uint32_t start;
        uint32_t end; ///< Of the last byte.
    };
    enum class PackState { Complete, NeedMore };

    /// The length of the pack header at `start` with its stuffing; 0 while its bytes are not all there.
    uint32_t TrySkipPSHeader(uint32_t start);
    /// The bytes to step over for the system header, map or PES packet at `at`, whose start code is `code`: its
    /// length by its length field, or 6 for a PES packet that no valid start code follows; 0 while its bytes and
    /// the four after them are not all there.
    uint32_t TrySkipPESOrSystemHeader(uint32_t at, uint32_t code);
    /// Finds where the pack at `start` ends, stepping over its packets by their lengths.
    PackState MeasurePack(uint32_t start, uint32_t* end);
    void ParsePack(const uint8_t* pack, uint32_t length);
    uint32_t BuildAndCallBackAudioFrame(const uint8_t* pes, uint32_t rest, uint32_t code);
    uint32_t BuildAndCallBackVideoFrame(const uint8_t* pes, uint32_t rest);
    /// Delivers a video frame from the channel that begins in the pack at stream offset `at`.
    void DeliverFrame(FrameInfo* frame, uint64_t at);
    /// Hands `frame` to the sink, its frame and payload positions those of the pack at stream offset `at`.
    void SendFrame(FrameInfo& frame, uint64_t at);
    uint32_t Release(uint32_t scannedTo);
    bool ValidFollower(uint32_t position) const;

    CPsStreamMap m_map;
    CPsChnStream m_channel;
    CPayloadCopies m_copies;
    CCalculateTime m_rates;
    CLogicData* m_data = nullptr;
    CPsFrameBuilder m_frames{m_map, m_channel, m_rates, 1};
    bool m_dropBeforeI = false;
    bool m_keySeen = false;
    bool m_invalidId = false;
    bool m_videoSeen = false;
    /// The packs of the video frame being gathered, in buffer positions.
    std::vector<PackRange> m_packs;
    /// The stream offset of the pack being walked.
    uint64_t m_packOffset = 0;
    uint32_t m_resume = 0;
    /// The bytes that the last pass released, which the buffer keeps showing until its next block: the pack
    /// positions, already counted from after them, lie that much further on in it till then.
    uint32_t m_released = 0;
    bool m_flushing = false;
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
};

} // namespace Korvel::Sievra
