#include "TsTransmux.h"

#include "../ServiceLog.h"

#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {

constexpr uint32_t kOstraTs = 26;

uint32_t PackageOf(uint32_t targetType)
{
    switch (targetType) {
    case 0: return Wrapton::kPackageTs;
    case 24: return Wrapton::kPackageTamorTs;
    case 26: return Wrapton::kPackageOstraTs;
    case 28: return Wrapton::kPackageKvTs;
    default: return UINT32_MAX;
    }
}

} // namespace

CTSTransmux::CTSTransmux(uint32_t targetType) : CConverter(targetType)
{
    if (const uint32_t package = PackageOf(targetType); package != UINT32_MAX)
        // The writer's own allocation (plain heap, as ours would be) lets it pack into its thread's shared buffer.
        MakeWriter(package, {.allocate = false, .extended = true});
    else
        RX_LOG(Platform::kLogWarn, "this %p, ts type(%d) not support.\n", static_cast<void*>(this), int(targetType));
}

int32_t CTSTransmux::Open(CTransmuxContext& context, uint32_t mode)
{
    if (!m_writer)
        return -1;
    if (mode == kOpenContextCallbacks)
        TakeDataCallbacks(context);
    else if (mode == kOpenContextPositioned)
        TakePositionedCallbacks(context);
    return 0;
}

int32_t CTSTransmux::Open(const char* path, uint32_t mode)
{
    // Without a path the output goes to the positioned callback, which must be there.
    if (!m_writer || (!path && !m_positioned))
        return -1;
    if (path && mode == kOpenPath && !OpenTarget(path))
        return -1;
    return 0;
}

int32_t CTSTransmux::SetCallback(RX_PosCallback callback, void* user)
{
    if (!callback)
        return -1;
    return CConverter::SetCallback(callback, user);
}

int32_t CTSTransmux::SetParam(const char* key, int64_t value)
{
    if (!key)
        return kTransCodecFailed;
    const std::string_view name(key);
    if (name == "package_ts_timestamp_base") {
        m_timestampBase = uint32_t(value);
        m_basePending = true;
        return 0;
    }
    if (name == "write_enable") {
        m_dump = value == 1;
        return 0;
    }
    if (name == "Set_Audio_Encode") {
        if (value != kEncodeAac && value != kEncodeMpegAudio)
            return kParamRefused;
        m_setAudioEncode = uint32_t(value);
        return 0;
    }
    return m_audio.SetParam(key, value);
}

int32_t CTSTransmux::GetParam(const char* key, int64_t* value)
{
    if (!key || !value || std::string_view(key) != "timestamp_base")
        return -1;
    *value = m_basePending ? int64_t(m_timestampBase) : -1;
    return 0;
}

int32_t CTSTransmux::CreateTailer()
{
    if (!m_writer)
        return -1;
    return FinishTarget();
}

void CTSTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description)
{
    if (m_frame)
        SendToFrameCallback(chunk, description);
    else if (m_data)
        m_data(chunk.data, chunk.length, m_user);
    else if (m_file.IsOpen())
        WriteTarget(chunk);
    else if (m_positioned)
        SendToPositioned(chunk);
    if (m_dump)
        AppendToDump("ConvertTs.ts", chunk);
}

int32_t CTSTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    uint32_t header = 0;
    if (m_basePending) {
        Wrapton::WTHeaderInfo info{};
        info.size = sizeof info;
        info.baseTimestamp = m_timestampBase;
        header = Wrapton::WT_CreateHeader(m_writer, &info);
        m_basePending = false;
    } else {
        header = Wrapton::WT_CreateHeader(m_writer, nullptr);
    }
    if (header != Wrapton::WT_OK)
        return int32_t(header);
    if (frame.frameType == kFrameVideo) {
        WTFrameInfo record = VideoRecord(frame);
        record.timestamp = frame.timestamp;
        record.sequence = frame.frameSeq;
        return InputFrame(record) == Wrapton::WT_OK ? 0 : -1;
    }
    if (frame.frameType == kFrameAudio)
        return ConvertAudio(frame);
    return 0;
}

int32_t CTSTransmux::ConvertAudio(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.samplesPerSec == 0 || frame.channels < 1)
        return kTransNotPrepared;
    if (!PassesChannelLock(frame))
        return 0;
    WTFrameInfo base{};
    base.size = sizeof base;
    base.frameType = kFrameAudio;
    if (m_lastAudioSequence != 0 && frame.frameSeq - m_lastAudioSequence > 1)
        base.discontinuity = 1;
    m_lastAudioSequence = frame.frameSeq;

    if (m_targetType == 0 || m_targetType == kOstraTs) {
        if (m_targetType == 0 && m_setAudioEncode != 0)
            return SetAudio(m_audio, m_setAudioEncode, frame, 0);
        // The Ostra writer carries AAC alone.
        const bool ostra = m_targetType == kOstraTs;
        if (frame.encodeType == kEncodeAac || (frame.encodeType == kEncodeMpegAudio && !ostra)) {
            WTFrameInfo record = base;
            record.data = frame.body;
            record.length = frame.bodyLength;
            record.encodeType = frame.encodeType;
            record.samplesPerSec = frame.samplesPerSec;
            record.timestamp = frame.timestamp;
            record.sequence = frame.frameSeq;
            return int32_t(InputFrame(record));
        }
        return WriteReencoded(m_audio, &m_timer, base, frame, ostra ? "audio_encode_aac" : "audio_encode_mp2");
    }

    // The variants carry G.711 at 8000 Hz, AAC or MPEG audio. Each piece keeps the time of its sound: timed from
    // the clock instead, sound that a source sends in bundles would start where the pictures stand when it arrives.
    // A frame that stays one piece of the same sound keeps its own stamp; a decoded and encoded one is stamped as
    // the encoder's output, which lags its input.
    AudioOut out = WholeFrame(frame);
    const uint32_t type = frame.encodeType;
    if (type == kEncodeG711A || type == kEncodeG711U || type == kEncodePcm16 || type == kEncodePcm8) {
        if (m_audio.PrepareG711(frame, out) != kTransOk)
            return kTransNotPrepared;
    } else if (type != kEncodeAac && type != kEncodeMpegAudio) {
        const Sievra::QZ_FRAME_INFO input = frame;
        m_audio.SetG711Target(false);
        if (const int32_t result = m_audio.Transcode(frame, out); result != kTransOk)
            return result;
        return WriteStamped(m_timer, base, input, frame, out, m_audio.EncoderDelayMs());
    }
    base.timestamp = frame.timestamp;
    return WriteEncoded(base, frame, out, 0);
}

} // namespace Korvel::Remuxo
