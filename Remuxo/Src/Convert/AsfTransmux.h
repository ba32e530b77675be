// ASF files and streams.
#pragma once

#include "Converter.h"

#include <optional>

namespace Korvel::Remuxo {

class CASFTransmux final : public CConverter {
public:
    explicit CASFTransmux(uint32_t targetType);

    int32_t Open(CTransmuxContext& context, uint32_t mode) override;
    int32_t Open(const char* path, uint32_t mode) override;
    int32_t CreateTailer() override { return FinishTarget(); }

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
    int32_t ConvertAudio(Sievra::QZ_FRAME_INFO& frame);
    void FlushAudio() override;
    /// Re-encoded pieces go out without audio channel count and index.
    int32_t WritePieces(Sievra::QZ_FRAME_INFO& frame, const AudioOut& out);

    CAudioTrans m_audio;
    /// When the first sound given to the re-encoder began: its output runs on from there without gaps.
    std::optional<uint32_t> m_reencodedStart;
};

} // namespace Korvel::Remuxo
