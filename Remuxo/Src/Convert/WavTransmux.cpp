#include "WavTransmux.h"

#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

CWAVTransmux::CWAVTransmux(uint32_t targetType) : CConverter(targetType)
{
    MakeWriter(Wrapton::kPackageWav, {});
}

int32_t CWAVTransmux::Open(const char* path, uint32_t)
{
    if (path && !OpenTarget(path))
        return -1;
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

int32_t CWAVTransmux::SetParam(const char* key, int64_t value)
{
    if (!key || std::string_view(key) != "Set_Audio_Encode")
        return 0;
    // 14, 22 and 26 are taken but change nothing: only PCM is acted on.
    if (value != kEncodeG711A && value != kEncodeG711U && value != kEncodeAac && value != kEncodePcm16)
        return kTransRefused;
    m_setAudioEncode = uint32_t(value);
    return 0;
}

void CWAVTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_positioned)
        SendToPositioned(chunk);
    else if (m_file.IsOpen())
        WriteTarget(chunk);
}

int32_t CWAVTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType != kFrameAudio)
        return 0;
    // The lock comes first, so that a frame of another channel is never decoded.
    if (!PassesChannelLock(frame))
        return 0;
    if (m_setAudioEncode == kEncodePcm16 && frame.encodeType == kEncodePcm8) {
        if (m_audio.WidenPcm8(frame) != kTransOk)
            return kTransNoMemory;
    } else if ((m_setAudioEncode == kEncodePcm16 && frame.encodeType != kEncodePcm16) ||
               IsMpegAudio(frame.encodeType)) {
        // The writer carries no MPEG audio: it is written as PCM. Audio that cannot be decoded is refused; a
        // decoder that has no output yet writes nothing.
        AudioOut out{};
        if (m_audio.Decode(frame, out) != kTransOk)
            return kTransRefused;
        if (frame.encodeType != kEncodePcm16)
            return 0;
    }
    switch (frame.encodeType) {
    case kEncodePcm16:
    case kEncodePcm8:
    case kEncodeG711A:
    case kEncodeG711U:
    case kEncodeAac:
    case 10: break;
    default: return kTransRefused;
    }
    const WTFrameInfo record = AudioRecord(frame);
    return int32_t(InputFrame(record));
}

} // namespace Korvel::Remuxo
