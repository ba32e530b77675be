// Transport streams and their customer variants. The header call goes before every frame; audio ends as MPEG audio
// (or stays AAC), or as G.711 at 8000 Hz for the variants that carry only that.
#pragma once

#include "Converter.h"

namespace Korvel::Remuxo {

class CTSTransmux final : public CConverter {
public:
    explicit CTSTransmux(uint32_t targetType);

    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    /// A null callback is refused with -1.
    int32_t SetCallback(RX_PosCallback callback, void* user) override;
    int32_t SetParam(const char* key, int64_t value) override;
    int32_t GetParam(const char* key, int64_t* value) override;
    int32_t CreateTailer() override;

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    int32_t ConvertAudio(Sievra::QZ_FRAME_INFO& frame);
    void FlushAudio() override { WriteFlushed(m_audio, &m_timer); }

    uint32_t m_lastAudioSequence = 0;
    uint32_t m_timestampBase = 0;
    bool m_basePending = false;
    bool m_dump = false;
    CAudioTrans m_audio;
    uint32_t m_setAudioEncode = 0;
    /// The writer takes no edit: the sound's stamps skip its encoder's delay. It takes times that go back.
    CCalcuTime m_timer{true, CCalcuTime::ClockBack::Follow};
};

} // namespace Korvel::Remuxo
