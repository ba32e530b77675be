// The transport-stream packager variants, one per package type. Three differ from the core only in the codecs
// they take and list; the Ostra variant has its own PIDs, a PCR PID fed by packet count and more program tables.
#pragma once

#include "TSPackageBase.h"

#include <memory>

namespace Korvel::Wrapton {

/// The codecs a variant accepts and the capacity lists it answers with.
struct TsVariantCodecs {
    std::span<const uint32_t> video;
    std::span<const uint32_t> audio;
    std::span<const WTCapacityInfo> videoC, audioC, videoCpp, audioCpp;
};

class CTsVariantPackage : public CTSPackageBase {
public:
    explicit CTsVariantPackage(const TsVariantCodecs& codecs) : m_codecs(codecs) {}

    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    const TsVariantCodecs& m_codecs;
};

class CStdTSPackage : public CTsVariantPackage {
public:
    CStdTSPackage();
};

class CTamorTSPackage : public CTsVariantPackage {
public:
    CTamorTSPackage();
};

/// Sends audio as private stream 1.
class CKvTSPackage : public CTsVariantPackage {
public:
    CKvTSPackage();

protected:
    int32_t Packet_Audio_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame) override;
};

/// Its PCR runs on a PID of its own, one packet after every hundred, 30.08 ms apart on average.
class COstraTSPacket : public CTsVariantPackage {
public:
    COstraTSPacket();

    int32_t Packet_One_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame,
                             WTOutFrameInfo* outInfo) override;

protected:
    int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame) override;
    int32_t Packet_P_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame) override;
    void Calc_Video_Timestamp(const WTFrameInfo* frame) override;
    void Calc_Audio_Timestamp(const WTFrameInfo* frame) override;
    int32_t AfterPacket(uint8_t* dest, int32_t destLen, PacketKind kind) override;
    bool HooksPesPackets() const override { return true; }
    uint16_t PmtPcrPid() const override;
    void AfterPmtVersion() override;

private:
    /// Sets the PCR clock at the first frame timed at `start`, with the PES of the other stream that will lie
    /// before it in view.
    void StartPcr(uint64_t start);
    /// A PCR packet of the clock as it stands; bytes or -1.
    int32_t PcrPacket(uint8_t* dest, int32_t destLen, PacketKind after);

    uint32_t m_psiInterval = 1;
    uint32_t m_pcrExtension = 0;
    uint64_t m_pcrBase = 0;
    uint64_t m_pcr27 = 0;
    uint16_t m_pcrPid = 0x0023;
    uint8_t m_ccPcr = 0;
    bool m_pcrUnset = true;
    bool m_firstPcrDue = false; ///< The clock is set, and its first packet follows the next PMT.
    uint32_t m_packets = 0;
    float m_pcrFraction = 0;
};

/// The packager of a transport-stream package type; null for any other type.
std::unique_ptr<CTSPackageBase> CreateTsPackager(uint32_t packageType);

} // namespace Korvel::Wrapton
