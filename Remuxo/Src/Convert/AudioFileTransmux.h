// The audio-only targets AAC and MP3. AAC needs no container writer: the re-encoder's frames carry their own
// headers and go straight to the target.
#pragma once

#include "Converter.h"

namespace Korvel::Remuxo {

class CAACTransmux final : public CConverter {
public:
    explicit CAACTransmux(uint32_t targetType) : CConverter(targetType) {}

    int32_t Open(const char* path, uint32_t mode) override;
    /// Each of the two that is not null is taken.
    int32_t SetCallback(RX_PosCallback callback, void* user) override;
    int32_t CreateTailer() override { return FinishTarget(); }

private:
    void FlushAudio() override;
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    /// The frames that the encoder still holds go to the target like the others.
    void WriteFrames(const Sievra::QZ_FRAME_INFO& frame, const AudioOut& out);

    CAudioTrans m_audio;
    uint64_t m_offset = 0;
};

class CMP3Transmux final : public CConverter {
public:
    explicit CMP3Transmux(uint32_t targetType);

    int32_t Open(const char* path, uint32_t mode) override;
    int32_t CreateTailer() override { return FinishTarget(); }

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    void FlushAudio() override { WriteFlushed(m_audio); }

    CAudioTrans m_audio;
};

} // namespace Korvel::Remuxo
