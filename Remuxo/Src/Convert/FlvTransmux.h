// FLV files and streams. G.711 is always re-encoded, so that its frames have the sizes the container expects.
#pragma once

#include "Converter.h"

#include <optional>

namespace Korvel::Remuxo {

class CFLVTransmux final : public CConverter {
public:
    explicit CFLVTransmux(uint32_t targetType);

    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    int32_t SetParam(const char* key, int64_t value) override;
    int32_t CreateTailer() override { return FinishTarget(); }

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    void FlushAudio() override { WriteFlushed(m_audio); }
    int32_t ConvertVideo(const Sievra::QZ_FRAME_INFO& frame);
    int32_t ConvertAudio(Sievra::QZ_FRAME_INFO& frame);

    CAudioTrans m_audio;
    uint32_t m_setAudioEncode = 0;
    /// A picture of a codec that FLV does not carry came, and was reported.
    bool m_videoRefused = false;
    /// When the first sound given to the re-encoder began.
    std::optional<uint32_t> m_reencodedStart;
};

} // namespace Korvel::Remuxo
