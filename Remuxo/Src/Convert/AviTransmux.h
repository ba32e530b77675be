// AVI files and streams. Sound of a codec that the writer does not carry is re-encoded; a lost write stops this and
// every later frame.
#pragma once

#include "Converter.h"

#include <optional>

namespace Korvel::Remuxo {

class CAVITransmux final : public CConverter {
public:
    explicit CAVITransmux(uint32_t targetType);

    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    int32_t CreateTailer() override { return FinishTarget(); }

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    void FlushAudio() override { WriteFlushed(m_audio); }

    CAudioTrans m_audio;
    /// When the first sound given to the re-encoder began.
    std::optional<uint32_t> m_reencodedStart;
};

} // namespace Korvel::Remuxo
