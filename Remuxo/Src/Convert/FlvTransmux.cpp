#include "FlvTransmux.h"

#include "../ServiceLog.h"

#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {
constexpr uint32_t kFlvFile = 6;
constexpr uint32_t kFlvStream = 9;
} // namespace

CFLVTransmux::CFLVTransmux(uint32_t targetType) : CConverter(targetType)
{
    m_beginsWithKeyFrame = true;
    if (targetType == kFlvFile || targetType == kFlvStream)
        MakeWriter(targetType == kFlvFile ? Wrapton::kPackageFlvFile : Wrapton::kPackageFlvStream,
                   {.allocate = true, .extended = false});
}

int32_t CFLVTransmux::Open(CTransmuxContext& context, uint32_t)
{
    if (m_targetType == kFlvStream) {
        m_data = context.dataCallback;
        m_positioned = context.positionedCallback;
        m_user = context.user;
    }
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

int32_t CFLVTransmux::Open(const char* path, uint32_t)
{
    if (path && m_targetType == kFlvFile && !OpenTarget(path))
        return -1;
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

int32_t CFLVTransmux::SetParam(const char* key, int64_t value)
{
    if (key && std::string_view(key) == "Set_Audio_Encode") {
        if (value != kEncodeAac && value != kEncodeG711U && value != kEncodeG711A)
            return kParamRefused;
        m_setAudioEncode = uint32_t(value);
        return 0;
    }
    return m_audio.SetParam(key, value);
}

void CFLVTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_targetType == kFlvStream && m_data)
        m_data(chunk.data, chunk.length, m_user);
    else if (m_positioned)
        SendToPositioned(chunk);
    else if (m_targetType == kFlvFile && m_file.IsOpen())
        WriteTarget(chunk);
    else
        FailWrite();
}

int32_t CFLVTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    // The writer times the frames itself; the time stamps tell it where the first sound and the first picture start
    // against each other, and how late B pictures are shown.
    if (frame.frameType == kFrameVideo)
        return ConvertVideo(frame);
    if (frame.frameType == kFrameAudio)
        return PassesChannelLock(frame) ? ConvertAudio(frame) : 0;
    return 0;
}

int32_t CFLVTransmux::ConvertVideo(const Sievra::QZ_FRAME_INFO& frame)
{
    // Of the picture codecs, the writer takes H.264 and H.265 alone. Any other picture is refused here, from the first
    // one, so that the job hears why: the writer would drop every picture, and the sound that waits for the first.
    if (!IsH264(frame.encodeType) && frame.encodeType != kEncodeH265) {
        if (!m_videoRefused) {
            m_videoRefused = true;
            Raise(RX_NOT_SUPPORTED);
            RX_LOG(Platform::kLogWarn, "this %p, VideoEncodeType NoSupport, frameEncodeType: %d\n",
                   static_cast<void*>(this), int(frame.encodeType));
        }
        return kTransmuxRefused;
    }
    WTFrameInfo record = VideoRecord(frame);
    record.timestamp = frame.timestamp;
    return int32_t(InputFrame(record));
}

int32_t CFLVTransmux::ConvertAudio(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.samplesPerSec == 0 || frame.channels < 1)
        return kTransNotPrepared;
    if (m_setAudioEncode != 0)
        return SetAudio(m_audio, m_setAudioEncode, frame, 0);
    const uint32_t type = frame.encodeType;
    if (type == kEncodeAac) {
        WTFrameInfo record = AudioRecord(frame);
        record.timestamp = frame.timestamp;
        return int32_t(InputFrame(record));
    }
    if (!m_reencodedStart)
        m_reencodedStart = frame.timestamp;
    AudioOut out{};
    int32_t result = kTransOk;
    if (type == kEncodePcm8 || type == kEncodePcm16) {
        result = m_audio.EncodePcm(frame, out);
    } else {
        if (type == kEncodeG711A || type == kEncodeG711U)
            m_audio.SetG711Target(type == kEncodeG711U);
        result = m_audio.Transcode(frame, out);
    }
    if (result != kTransOk)
        return result;
    // The re-encoded sound runs on without gaps from where the first sound given to the re-encoder began; the
    // writer puts the encoder's priming in front of it, where the file has no edit to skip it.
    const uint32_t start = *m_reencodedStart;
    return WriteEncoded(PrimedRecord(m_audio), frame, out, 0,
                        [start](WTFrameInfo& record, int32_t) { record.timestamp = start; });
}

} // namespace Korvel::Remuxo
