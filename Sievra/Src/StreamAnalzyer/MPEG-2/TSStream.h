// MPEG-2 transport streams: 188-byte packets, the program tables, and one channel per elementary PID whose frames
// are completed here. Every program of the stream is followed.
#pragma once

#include "PayloadCopies.h"
#include "StreamAnalyzer.h"
#include "TSChnStream.h"
#include "Tools/CalculateTime.h"
#include "TsHeldPackets.h"
#include "TsPacket.h"
#include "TsPrograms.h"

#include <array>
#include <map>
#include <memory>

namespace Korvel::Sievra {

class CTSStream : public CStreamParseBase, public IFrameCallBack {
public:
    CTSStream();
    ~CTSStream() override;

    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_TS; }
    /// Takes the last packet and delivers what each channel holds.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    /// Forgets the frames in assembly; the program structure stays.
    void Reset() override;
    void SetFrameSeq(uint32_t next) override { m_videoFrames = uint64_t(int64_t(int32_t(next))); }

    /// A channel's finished frame; `position` is the stream offset of its first packet.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t position) override;

    /// (stream_type) → frame type and encode type; 0 when the stream is to be followed, else 6.
    static int32_t GetEncodeType(uint32_t streamType, uint32_t* frameType, uint32_t* encodeType);

    void KeepWholeFrames(bool keep) override { m_keepWholeFrames = keep; }

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return (code >> 24) == 0x47; }
    void BeginParse() override { m_copies.Recycle(); }
    bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds) override;
    bool IsFrameHeader(uint32_t code) override { return IsSyncCode(code); }
    bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte) override;
    bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType) override;

private:
    // The packet loop of ParseData, step by step.
    /// Where the loop goes on: the position kept from the last call, or 0 when the buffer moved since.
    uint32_t ResumePosition(uint32_t size);
    /// The packet at `at` with the byte after it, and the run of bytes in one part of the buffer from there that
    /// the loop reads in place; no run when the packet lies across the seam. Null without the bytes.
    const uint8_t* NextRun(uint32_t at, uint32_t size, const uint8_t** run, uint32_t* runStart, uint32_t* runEnd);
    /// 0 when the packet at `at` is taken; else how far the loop moves on past what is no whole packet.
    uint32_t StepPastMisfit(TsPacketHeader header, const uint8_t* packet, uint32_t at, uint32_t size);
    /// A packet whose next packet has no sync byte: cut short, or the last one before damage.
    uint32_t StepPastUnfollowed(TsPacketHeader header, const uint8_t* packet, uint32_t at, uint32_t size);
    /// A gap in the PID's continuity counter marks its frame in assembly damaged.
    void NoteLostPackets(TsPacketHeader header);
    void TakePacket(TsPacketHeader header, const uint8_t* packet, uint32_t at);
    int32_t DispatchPacket(TsPacketHeader header, const uint8_t* packet, uint32_t at);
    /// Feeds the packets held before the first PMT to the channels it made.
    void ReplayHeld();
    uint32_t SetIndexInLogicData(uint32_t parsedTo);
    /// Numbers a finished frame and hands it to the sink.
    void DeliverFrame(FrameInfo& frame, uint64_t position);
    void ResetPositions() { m_firstPos = m_latestPos = m_endPos = -1; }

    // The packet walk of the time and key-frame probes, over the whole buffer.
    static ByteView WholeData(CLogicData* buffer);
    /// The next packet at or after `from` with a sync byte after it; kNoPosition without one.
    static uint32_t NextPacket(ByteView data, uint32_t from);
    /// Calls `visit`(packet, position) for each such packet from `from` on until it answers true; the position of
    /// that packet, or kNoPosition when none did.
    template <typename Visit>
    static uint32_t WalkPackets(ByteView data, uint32_t from, Visit&& visit)
    {
        for (uint32_t at = NextPacket(data, from); at != kNoPosition; at = NextPacket(data, at + kTsPacketSize))
            if (visit(data.data() + at, at))
                return at;
        return kNoPosition;
    }
    /// Parses a PAT or PMT packet; false for a packet of any other PID.
    bool ReadTable(const uint8_t* packet, uint16_t pid);

    CCalculateTime m_rates;
    CPayloadCopies m_copies;
    CTsPrograms m_tables;
    CTsHeldPackets m_held;
    /// Sound before its stream's first timed PES, and what comes with it, until that PES has timed it.
    CSoundLead m_lead;
    /// The channel that is taking a packet or flushing: the frames it delivers are its own.
    CTsChnStream* m_feeding = nullptr;
    bool m_replaying = false; ///< Frames completed from held packets have no raw span in the input.
    CLogicData* m_data = nullptr;
    /// The raw packets of each frame are handed out as its whole frame, so they stay until the frame is complete.
    bool m_keepWholeFrames = true;
    int64_t m_firstPos = -1;
    int64_t m_latestPos = -1;
    int64_t m_endPos = -1;
    /// The bytes that the last pass released, which the buffer keeps showing until its next block: the positions
    /// above, already counted from after them, lie that much further on in it till then.
    uint32_t m_released = 0;
    uint32_t m_nextPos = 0;
    uint64_t m_audioFrames = 0;
    uint64_t m_videoFrames = 0;
    int64_t m_pendingPat = -1;
    /// Where the kept bytes begin in the stream and the buffer's clear count when the positions were kept.
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
};

} // namespace Korvel::Sievra
