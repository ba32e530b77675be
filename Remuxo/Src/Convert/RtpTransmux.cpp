#include "RtpTransmux.h"

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

CRtpTransmux::CRtpTransmux(uint32_t targetType) : CConverter(targetType)
{
    MakeWriter(Wrapton::kPackageRtp, {});
}

int32_t CRtpTransmux::SetDataCallback(RX_DataCallback callback, void* user)
{
    m_data = callback;
    m_user = user;
    return 0;
}

bool CRtpTransmux::GetRtpParam(Wrapton::WTRtpParam& param)
{
    uint32_t length = sizeof param;
    return Wrapton::WT_GetParam(m_writer, 0, &param, &length) == Wrapton::WT_OK;
}

bool CRtpTransmux::SetRtpParam(const Wrapton::WTRtpParam& param)
{
    return Wrapton::WT_SetParam(m_writer, 0, &param, sizeof param) == Wrapton::WT_OK;
}

void CRtpTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_data)
        m_data(chunk.data, chunk.length, m_user);
}

int32_t CRtpTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    WTFrameInfo record{};
    if (frame.frameType == kFrameVideo)
        record = VideoRecord(frame);
    else if (frame.frameType == kFrameAudio)
        record = AudioRecord(frame);
    else
        return 0;
    record.timestamp = frame.timestamp;
    InputFrame(record);
    return 0;
}

} // namespace Korvel::Remuxo
