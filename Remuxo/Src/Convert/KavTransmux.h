// The native container and its two branded variants, to files, to callbacks and as packets. The header goes out
// with the first frame, with the caller's options; frames carry their time in seconds, from their date or from an
// external clock.
#pragma once

#include "Converter.h"
#include "common/DebugDump.h"

#include <string>

namespace Korvel::Remuxo {

// One class serves three kinds of target, told apart by the number given at construction. Each
// Open overload acts only for its own kind and answers 0 for the others, so a wrong pairing leaves
// the sink unset without an error.
class CKAVTransmux final : public CConverter {
public:
    explicit CKAVTransmux(uint32_t targetType);

    int32_t PacketConv(Wrapton::IWrapton* package, uint64_t pieces, const ComponentFrame& frame) override;
    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    int32_t Open(const PacketTarget& target, uint32_t mode) override;
    int32_t SetParam(const char* key, int64_t value) override;
    int32_t CreateTailer() override;
    // The view points into m_jsonCustomData, so the next SetJsonCustomData can leave it dangling.
    std::string_view GetJsonCustomData() override { return m_jsonCustomData; }
    int32_t SetJsonCustomData(const void* data, uint32_t length) override;
    int32_t SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, int32_t limit) override;

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    void FlushAudio() override { WriteFlushed(m_audio); }
    void WriteHeaderOnce();
    uint32_t FrameTime(const Sievra::QZ_FRAME_INFO& frame);
    int32_t ConvertVideo(Wrapton::WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& frame);

    // The three tests exclude one another; a new target number needs a place here and in
    // PackageOf.
    bool IsFileTarget() const { return m_targetType == 11 || m_targetType == 31 || m_targetType == 33; }
    bool IsStreamTarget() const { return m_targetType == 12 || m_targetType == 32 || m_targetType == 34; }
    bool IsPacketTarget() const { return m_targetType == RX_TYPE_KAV_PACKET; }

    PacketTarget m_packets;
    uint32_t m_useSystemTime = 0;
    uint32_t m_timeScale = 0;
    // Once set it stays set, and later header options have no effect.
    bool m_headerWritten = false;
    uint8_t m_osdFlag = 0;
    uint32_t m_osdLength = 0;
    uint32_t m_checkType = 0;
    uint32_t m_noCheck = 0;
    bool m_useExternalTime = false;
    uint32_t m_externalBase = 0;
    // Counts frames of every type that have neither stamp nor zero frame rate, while the external
    // clock is on.
    uint32_t m_frameCounter = 1;
    // The two first stamps mean something only while their taken flags are set.
    uint32_t m_firstAudioStamp = 0;
    uint32_t m_firstVideoStamp = 0;
    bool m_firstAudioTaken = false;
    bool m_firstVideoTaken = false;
    uint16_t m_fisheyeRadius = 0;
    uint16_t m_fisheyeCircleX = 0;
    uint16_t m_fisheyeCircleY = 0;
    uint8_t m_fisheyeCorrectMode = 0;
    uint8_t m_fisheyeInstallStyle = 0;
    bool m_fisheyeSet = false;
    std::string m_jsonCustomData;
    CAudioTrans m_audio;
    // 0 leaves the sound in its own codec.
    uint32_t m_setAudioEncode = 0;
    CDbgStreamSave m_outputDump;
};

} // namespace Korvel::Remuxo
