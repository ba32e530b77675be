// RTP packets to a data callback; the writer's parameter block is set and read through the manager's keys.
#pragma once

#include "Converter.h"

namespace Korvel::Remuxo {

class CRtpTransmux final : public CConverter {
public:
    explicit CRtpTransmux(uint32_t targetType);

    int32_t SetDataCallback(RX_DataCallback callback, void* user) override;
    bool GetRtpParam(Wrapton::WTRtpParam& param) override;
    bool SetRtpParam(const Wrapton::WTRtpParam& param) override;

private:
    int32_t Convert(Sievra::QZ_FRAME_INFO& frame) override;
    void Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description) override;
};

} // namespace Korvel::Remuxo
