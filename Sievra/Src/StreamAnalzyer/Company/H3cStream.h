// H3c recorder streams: packets of a 24-byte header (57 13 00 00, the last-packet flag in bit 7 of byte 12, the
// kind at 17: 0 audio, 6 H.264 video; a u16 payload length at 18) and the payload. A picture spreads over packets up
// to the one that carries the flag; a sound packet is a frame of its own.
#pragma once

#include "CompanyStream.h"
#include "ESParse/H264ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CH3cStream : public CStreamParseBase {
public:
    CH3cStream();
    uint32_t GetStreamType() override { return QZ_STREAM_H3C; }

protected:
    static constexpr SyncCode kSync[] = {{0x57130000}};
    static constexpr SyncCode kBoundary[] = {{0x58130000}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kBoundary[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kBoundary; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    /// Gathers video packets into pictures; hands on pictures and sound.
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void BeginParse() override { m_copies.Clear(); }

private:
    std::unique_ptr<CH264ESParser> m_parser;
    CLinearBuffer m_picture;
    CDataCopyList m_copies;
    bool m_lastPacket = false;
    uint32_t m_videoSeq = 1;
    uint32_t m_audioSeq = 1;
};

} // namespace Korvel::Sievra
