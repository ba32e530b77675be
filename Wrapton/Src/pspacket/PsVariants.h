// The program-stream packager variants, one per package type. Each takes its own codecs and stream types; the KV
// and Vindo variants add date-time records to the stream map, and QX has fixed clocks and its own layout.
#pragma once

#include "PSPackaging.h"

#include <memory>

namespace Korvel::Wrapton {

struct PsVariantCodecs {
    std::span<const PsStreamTypeRow> streamTypes;
    std::span<const uint32_t> video, audio;
    std::span<const WTCapacityInfo> videoC, audioC, videoCpp, audioCpp;
};

class CPsVariantPackage : public CPSPackaging {
public:
    explicit CPsVariantPackage(const PsVariantCodecs& codecs);

    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    const PsVariantCodecs& m_codecs;
};

class CStdsPsPacket : public CPsVariantPackage {
public:
    CStdsPsPacket();
};

class CTamorPsPacket : public CPsVariantPackage {
public:
    CTamorPsPacket();
};

/// Describes each stream in the map with a 20-byte "KVES" record: codec, picture or sound, and the date-time.
class CKvPsPacket : public CPsVariantPackage {
public:
    CKvPsPacket();

    /// What the readers subtract from each size field of the records.
    static constexpr uint16_t kFieldOffset = 0x1234;

protected:
    int32_t Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer) override;
    int32_t Packet_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo) override;
    int32_t Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo) override;
    void EsInfo(bool video, FieldWriter& out) override;

private:
    uint32_t DateTimeOf(const WTFrameInfo& frame) const;

    uint8_t m_videoRecord[20] = {};
    uint8_t m_audioRecord[20] = {};
    int64_t m_creationTime;
    int64_t m_runningTime;
    uint32_t m_lastRecordTime = 0;
};

/// Takes 8 kHz audio only; in back-play mode its map carries the frame's date-time.
class CVindoPsPacket : public CPsVariantPackage {
public:
    CVindoPsPacket();

    bool IsFrameSupported(const WTFrameInfo* frame) override;

protected:
    int32_t Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer) override;
    int32_t Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo) override;
    void ProgramInfo(const WTFrameInfo* frame, FieldWriter& out) override;

private:
    uint32_t m_lastCalendarTime = 0;
};

/// Fixed clocks, long pack headers, no system header, a 36-byte map and PES packets padded to four bytes.
class CQXPsPacket : public CPsVariantPackage {
public:
    CQXPsPacket();

protected:
    int32_t Packet_PS_Header(const WTFrameInfo* frame, CDynamicBuffer& buffer, bool longForm) override;
    int32_t Packet_PS_MAP(const WTFrameInfo* frame, CDynamicBuffer& buffer) override;
    int32_t Packet_System_Header(const WTFrameInfo*, CDynamicBuffer&) override { return 0; }
    int32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer,
                             bool withTimestamps) override;
    int32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, uint32_t track,
                             bool timed) override;
    int32_t Generate_PES_From_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer) override;
    void Calc_Video_Timestamp(const WTFrameInfo* frame) override;
    void Calc_Audio_Timestamp(const WTFrameInfo* frame) override;

private:
    int32_t PaddedPes(uint8_t streamId, bool withPts, uint64_t pts, const uint8_t* data, uint32_t length,
                      CDynamicBuffer& buffer);
};

/// The packager of a program-stream package type; null for any other type.
std::unique_ptr<CPSPackaging> CreatePsPackager(uint32_t packageType);

} // namespace Korvel::Wrapton
