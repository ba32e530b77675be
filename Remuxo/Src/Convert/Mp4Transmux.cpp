#include "Mp4Transmux.h"

#include "../ServiceLog.h"

#include <string_view>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {

/// The degrees of a source's rotation code: 1, 2 and 3 for a quarter, a half and three quarters of a turn.
uint32_t RotationDegrees(uint8_t code)
{
    return code >= 1 && code <= 3 ? 90u * code : 0u;
}

uint32_t PackageOf(uint32_t targetType)
{
    switch (targetType) {
    case 10: return Wrapton::kPackageMp4NoSeek;
    case 17: return Wrapton::kPackageMov;
    case 18: return Wrapton::kPackageMp464;
    case 19: return Wrapton::kPackageMov64;
    default: return Wrapton::kPackageMp4;
    }
}

/// The video codecs that the writer takes.
bool IsMp4Video(uint32_t encodeType)
{
    switch (encodeType) {
    case kEncodeMpeg4:
    case kEncodeH264:
    case kEncodeMjpeg:
    case kEncodeH264B:
    case kEncodeMpeg2:
    case kEncodeH265: return true;
    default: return false;
    }
}

void SetFrameRateStamps(Wrapton::WTHandle writer)
{
    static const char kKey[] = "wt_mp4_timestamp_framerate";
    Wrapton::WT_SetParam(writer, 0, kKey, 1);
}

} // namespace

CMP4Transmux::CMP4Transmux(uint32_t targetType) : CConverter(targetType), m_packageType(PackageOf(targetType))
{
    m_beginsWithKeyFrame = true;
}

int32_t CMP4Transmux::Open(const char* path, uint32_t mode)
{
    MakeWriter(m_packageType, {.allocate = true, .extended = false});
    if (m_stampsByFrameRate)
        SetFrameRateStamps(m_writer);
    if (path) {
        if (m_stem.empty()) {
            // The extension is looked for in the file name only: "a.b/rec" has none.
            const std::string_view whole(path);
            const size_t slash = whole.find_last_of('/');
            const size_t dot = whole.find_last_of('.');
            const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
            m_stem = hasExtension ? whole.substr(0, dot) : whole;
            m_extension = hasExtension ? whole.substr(dot) : std::string_view();
        }
        if (!OpenTarget(path))
            return -1;
    }
    Wrapton::WTHeaderInfo header{};
    header.size = sizeof header;
    header.mp4PreHeaderLength = mode;
    Wrapton::WT_CreateHeader(m_writer, &header);
    m_preHeaderLength = mode;
    ++m_fileCount;
    return 0;
}

int32_t CMP4Transmux::SetMultiMode(int32_t value)
{
    m_multiMode = uint64_t(int64_t(value));
    return 0;
}

int32_t CMP4Transmux::SetConvertRateReset(int32_t value)
{
    if (value == 0 || value == 1)
        m_rateReset = value == 1;
    return 0;
}

int32_t CMP4Transmux::SetParam(const char* key, int64_t value)
{
    if (!key)
        return kTransCodecFailed;
    const std::string_view name(key);
    if (name == "mp4_base_time") {
        m_baseTime = uint32_t(value);
        return 0;
    }
    if (name == "mp4_display_angle") {
        m_displayAngle = uint32_t(value);
        return 0;
    }
    if (name == "rx_mp4_timestamp_framerate") {
        // Kept, so that every later file of multi mode gets it too.
        m_stampsByFrameRate = true;
        if (m_writer)
            SetFrameRateStamps(m_writer);
        return 0;
    }
    if (name == "Set_Audio_Encode") {
        if (value != kEncodeAac && value != kEncodeMpegAudio && value != kEncodeG711A)
            return kParamRefused;
        m_setAudioEncode = uint32_t(value);
        return 0;
    }
    m_audio[1].SetParam(key, value);
    return m_audio[0].SetParam(key, value);
}

int32_t CMP4Transmux::CreateTailer()
{
    const int32_t result = FinishTarget();
    DestroyWriter();
    return result;
}

void CMP4Transmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_positioned) {
        SendToPositioned(chunk);
    } else if (!m_file.IsOpen()) {
        FailWrite();
    } else if (!WriteTarget(chunk)) {
        Raise(kTransmuxStop);
    }
}

bool CMP4Transmux::OutputPieces(std::span<const Wrapton::WTOutputPiece> pieces, uint64_t offset)
{
    // The positioned callback gets each sample as one chunk; only the target file takes pieces.
    if (m_positioned || !m_file.IsOpen())
        return false;
    if (!WriteTarget(pieces, offset))
        Raise(kTransmuxStop);
    return true;
}

bool CMP4Transmux::MatchesLastKeyFrame(const Sievra::QZ_FRAME_INFO& frame) const
{
    const Sievra::QZ_FRAME_INFO& last = m_lastKeyFrame;
    if (last.frameRate != 0 && !m_rateReset && last.frameRate != frame.frameRate)
        return false;
    if (last.encodeType != 0 && last.encodeType != frame.encodeType)
        return false;
    if ((last.width != 0 || last.height != 0) && (last.width != frame.width || last.height != frame.height))
        return false;
    return true;
}

int32_t CMP4Transmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType == kFrameVideo)
        return ConvertVideo(frame);
    if (frame.frameType == kFrameAudio)
        return ConvertAudio(frame);
    return 0;
}

int32_t CMP4Transmux::ConvertVideo(Sievra::QZ_FRAME_INFO& frame)
{
    const bool key = IsKeySubType(frame.subType);
    if (m_multiMode == 1 && key && !MatchesLastKeyFrame(frame)) {
        CreateTailer();
        // Without a first path the next container goes to the callback, like the first.
        const std::string next = m_stem + "_" + std::to_string(m_fileCount) + m_extension;
        Open(m_stem.empty() ? nullptr : next.c_str(), m_preHeaderLength);
    }
    WTFrameInfo record = VideoRecord(frame);
    if (key) {
        if (!m_firstKeyFrameDone) {
            record.time = m_baseTime != 0 ? m_baseTime : LocalSeconds(frame.time);
            m_firstKeyFrameDone = true;
        }
        m_lastKeyFrame = frame;
        if (!IsMp4Video(frame.encodeType)) {
            Raise(2);
            RX_LOG(Platform::kLogWarn, "this %p, VideoEncodeType NoSupport, frameEncodeType: %d\n",
                   static_cast<void*>(this), int(frame.encodeType));
            return kTransRefused;
        }
    }
    record.timestamp = frame.timestamp;
    // The caller's display angle, or else the source's own rotation, reaches the track header.
    record.rotation = m_displayAngle != 0 ? m_displayAngle : RotationDegrees(frame.rotationAngle);
    return int32_t(InputFrame(record));
}

int32_t CMP4Transmux::ConvertAudio(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.samplesPerSec == 0 || frame.channels < 1)
        return kTransNotPrepared;
    CAudioTrans& trans = m_audio[frame.currentChannel != 0 ? 1 : 0];
    if (m_setAudioEncode != 0)
        return SetAudio(trans, m_setAudioEncode, frame, 0);
    if (frame.encodeType == kEncodeAac || frame.encodeType == kEncodeMpegAudio) {
        WTFrameInfo record = AudioRecord(frame);
        record.audioTracks = frame.totalChannels;
        record.audioTrackIndex = frame.currentChannel;
        record.timestamp = frame.timestamp;
        return int32_t(InputFrame(record));
    }
    WTFrameInfo base{};
    return WriteReencoded(trans, &m_timer, base, frame, nullptr);
}

} // namespace Korvel::Remuxo
