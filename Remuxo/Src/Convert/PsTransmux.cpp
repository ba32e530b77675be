#include "PsTransmux.h"

#include "../ServiceLog.h"

#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {

enum PsTarget : uint32_t { kPs = 1, kQxPs = 4, kVindoPs = 5, kKvPs = 21, kKvPs2 = 22, kTamorPs = 23 };

uint32_t PackageOf(uint32_t targetType)
{
    switch (targetType) {
    case kPs: return Wrapton::kPackagePs;
    case kQxPs: return Wrapton::kPackageQxPs;
    case kVindoPs: return Wrapton::kPackageVindoPs;
    case kKvPs:
    case kKvPs2: return Wrapton::kPackageKvPs;
    case kTamorPs: return Wrapton::kPackageTamorPs;
    default: return UINT32_MAX;
    }
}

bool IsGap(int64_t last, uint32_t sequence)
{
    return last != 0 && int64_t(sequence) - last > 1;
}

} // namespace

CPSTransmux::CPSTransmux(uint32_t targetType) : CConverter(targetType), m_outputDump(&ServiceLogChannel(), "Remuxo")
{
    if (const uint32_t package = PackageOf(targetType); package != UINT32_MAX)
        MakeWriter(package, {.allocate = true, .extended = true});
    else
        RX_LOG(Platform::kLogWarn, "this %p, PS type(%d) not support.\n", static_cast<void*>(this), int(targetType));
}

int32_t CPSTransmux::WriteHeader()
{
    return Wrapton::WT_CreateHeader(m_writer, nullptr) == Wrapton::WT_OK ? 0 : -1;
}

int32_t CPSTransmux::Open(CTransmuxContext& context, uint32_t mode)
{
    if (!m_writer)
        return -1;
    if (mode == kOpenContextCallbacks)
        TakeDataCallbacks(context);
    else if (mode == kOpenContextPositioned)
        TakePositionedCallbacks(context);
    return WriteHeader();
}

int32_t CPSTransmux::Open(const char* path, uint32_t mode)
{
    // Without a path the output goes to the positioned callback, which must be there.
    if (!m_writer || (!path && !m_positioned))
        return -1;
    if (path && mode == kOpenPath && !OpenTarget(path))
        return -1;
    return WriteHeader();
}

int32_t CPSTransmux::SetCallback(RX_PosCallback callback, void* user)
{
    if (!callback)
        return -1;
    return CConverter::SetCallback(callback, user);
}

int32_t CPSTransmux::SetParam(const char* key, int64_t value)
{
    if (!key)
        return kTransCodecFailed;
    const std::string_view name(key);
    if (name == "target_bitrate") {
        m_targetBitrate = uint32_t(value);
        return 0;
    }
    if (name == "write_enable") {
        m_dump = value == 1;
        return 0;
    }
    if (name == "back_play") {
        // Whatever the value: the writer takes the key alone, within its length.
        static constexpr char kKey[] = "back_play";
        Wrapton::WT_SetParam(m_writer, 11, kKey, sizeof kKey);
        return 0;
    }
    if (name == "Set_Audio_Encode") {
        const bool allowed = m_targetType == kPs
                                 ? value == kEncodeAac || value == kEncodeMpegAudio || value == kEncodeG711A
                             : m_targetType == kVindoPs ? value == kEncodeG711A
                                                        : true;
        if (!allowed)
            return kParamRefused;
        m_setAudioEncode = uint32_t(value);
        return 0;
    }
    return m_audio[0].SetParam(key, value);
}

int32_t CPSTransmux::CreateTailer()
{
    return FinishTarget();
}

int32_t CPSTransmux::SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, int32_t limit)
{
    if (kind != 1 && kind != 2)
        return 0;
    m_outputDump.Open(handle, directory ? directory : ".", 1, limit);
    return 1;
}

void CPSTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo* description)
{
    m_outputDump.writeData(chunk.data, chunk.length);
    if (m_frame)
        SendToFrameCallback(chunk, description);
    else if (m_data)
        m_data(chunk.data, chunk.length, m_user);
    else if (m_positioned)
        SendToPositioned(chunk);
    else if (m_file.IsOpen())
        WriteTarget(chunk);
    if (m_dump)
        AppendToDump("Convertps.ps", chunk);
}

int32_t CPSTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType == kFrameVideo)
        return ConvertVideo(frame);
    if (frame.frameType == kFrameAudio)
        return ConvertAudio(frame);
    return 0;
}

int32_t CPSTransmux::ConvertVideo(Sievra::QZ_FRAME_INFO& frame)
{
    WTFrameInfo record = VideoRecord(frame);
    record.timestamp = frame.timestamp;
    record.sequence = frame.frameSeq;
    record.time = LocalSeconds(frame.time);
    record.discontinuity = IsGap(m_lastVideoSequence, frame.frameSeq) ? 1 : 0;
    m_lastVideoSequence = frame.frameSeq;
    return InputFrame(record) == Wrapton::WT_OK ? 0 : -1;
}

int32_t CPSTransmux::ConvertAudio(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.samplesPerSec == 0 || frame.channels < 1)
        return kTransNotPrepared;
    if (!m_firstChannelTaken) {
        m_firstChannelTaken = true;
        m_firstChannel = frame.currentChannel;
    }
    const bool firstChannel = frame.currentChannel == m_firstChannel;
    if (!firstChannel && m_targetType != kVindoPs)
        return 0;
    WTFrameInfo base{};
    base.size = sizeof base;
    base.frameType = kFrameAudio;
    base.discontinuity = IsGap(m_lastAudioSequence, frame.frameSeq) ? 1 : 0;
    m_lastAudioSequence = frame.frameSeq;

    switch (m_targetType) {
    case kPs:
    case kKvPs:
    case kKvPs2: {
        if (m_targetType == kPs && m_setAudioEncode != 0)
            return SetAudio(m_audio[0], m_setAudioEncode, frame, 0);
        if (frame.encodeType == kEncodeAac || frame.encodeType == kEncodeMpegAudio) {
            WTFrameInfo record = AudioRecord(frame);
            record.discontinuity = base.discontinuity;
            record.timestamp = frame.timestamp;
            record.sequence = frame.frameSeq;
            return int32_t(InputFrame(record));
        }
        return WriteReencoded(m_audio[0], &m_timer, base, frame, "audio_encode_mp2");
    }
    case kVindoPs: return ConvertTwoChannels(base, frame, m_audio[firstChannel ? 0 : 1]);
    case kQxPs: {
        WTFrameInfo record = AudioRecord(frame);
        record.discontinuity = base.discontinuity;
        record.timestamp = frame.timestamp;
        return int32_t(InputFrame(record));
    }
    case kTamorPs: return ConvertG711Only(base, frame);
    default: return 0;
    }
}

int32_t CPSTransmux::ConvertTwoChannels(WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame, CAudioTrans& trans)
{
    if (m_setAudioEncode != 0)
        return SetAudio(trans, m_setAudioEncode, frame, 0);
    base.timestamp = frame.timestamp;
    const uint32_t type = frame.encodeType;
    AudioOut out = WholeFrame(frame);
    if (type == kEncodeG711A || type == kEncodePcm16 || type == kEncodePcm8) {
        if (trans.PrepareG711(frame, out) != kTransOk)
            return kTransNotPrepared;
    } else if (type != 25 && type != kEncodeG729) {
        trans.SetG711Target(false);
        if (const int32_t result = trans.Transcode(frame, out); result != kTransOk)
            return result;
    }
    return WriteEncoded(base, frame, out, 0);
}

int32_t CPSTransmux::ConvertG711Only(WTFrameInfo& base, Sievra::QZ_FRAME_INFO& frame)
{
    base.timestamp = frame.timestamp;
    const uint32_t type = frame.encodeType;
    AudioOut out = WholeFrame(frame);
    if (type == kEncodeG711A || type == kEncodeG711U || type == kEncodePcm16) {
        if (m_audio[0].PrepareG711(frame, out) != kTransOk)
            return kTransNotPrepared;
    } else if (type != kEncodeAac && type != kEncodeMpegAudio) {
        return kTransRefused;
    }
    return WriteEncoded(base, frame, out, 0);
}

} // namespace Korvel::Remuxo
