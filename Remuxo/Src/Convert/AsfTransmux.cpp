/*
 * Packs video and audio frames as ASF through one writer, whose output goes to a data callback, a
 * positioned callback or a file. An open comes first, as it creates the header. Video, 16-bit PCM
 * and AAC are packed as they come; other audio is re-encoded, except G.711 at 8000 Hz. Those last
 * two kinds share one start timestamp, which the encoder's final flush uses too.
 */
#include "AsfTransmux.h"

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {
constexpr uint32_t kAsfFile = 7;
constexpr uint32_t kAsfStream = 8;
} // namespace

CASFTransmux::CASFTransmux(uint32_t targetType) : CConverter(targetType)
{
    m_beginsWithKeyFrame = true;
    if (targetType == kAsfFile || targetType == kAsfStream)
        MakeWriter(targetType == kAsfFile ? Wrapton::kPackageAsfFile : Wrapton::kPackageAsfStream,
                   {.allocate = true, .extended = false});
}

int32_t CASFTransmux::Open(CTransmuxContext& context, uint32_t)
{
    if (m_targetType == kAsfStream) {
        m_data = context.dataCallback;
        m_user = context.user;
    }
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

int32_t CASFTransmux::Open(const char* path, uint32_t)
{
    // A null path is no error: an open with a positioned callback passes none and needs only the
    // header. A target that fails to open returns before the header is created.
    if (path && m_targetType == kAsfFile && !OpenTarget(path))
        return -1;
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

void CASFTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_targetType == kAsfStream) {
        if (m_data)
            m_data(chunk.data, chunk.length, m_user);
    } else if (m_positioned) {
        SendToPositioned(chunk);
    } else if (m_file.IsOpen()) {
        WriteTarget(chunk);
    }
}

int32_t CASFTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType == kFrameVideo) {
        WTFrameInfo record = VideoRecord(frame);
        record.timestamp = frame.timestamp;
        return int32_t(InputFrame(record));
    }
    if (frame.frameType == kFrameAudio)
        return PassesChannelLock(frame) ? ConvertAudio(frame) : 0;
    return 0;
}

int32_t CASFTransmux::ConvertAudio(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.encodeType == kEncodePcm8 && m_audio.WidenPcm8(frame) != kTransOk)
        return kTransNoMemory;
    // Read after the widening, which works on the frame itself, so that widened sound takes the
    // PCM path below.
    const uint32_t type = frame.encodeType;
    if (type == kEncodePcm16 || type == kEncodeAac) {
        WTFrameInfo record = AudioRecord(frame);
        record.bitRate = frame.bitsPerSec;
        record.timestamp = frame.timestamp;
        return int32_t(InputFrame(record));
    }
    AudioOut out = WholeFrame(frame);
    // Tested by presence, not value, so a first timestamp of 0 counts as set. With frames at 1000
    // and 1040, the pieces of both carry 1000.
    if (!m_reencodedStart)
        m_reencodedStart = frame.timestamp;
    if (type == kEncodeG711A || type == kEncodeG711U) {
        if (frame.samplesPerSec != 8000) {
            // µ-law stays µ-law.
            m_audio.SetG711Target(type == kEncodeG711U);
            // Any failure here becomes 4, while the other codecs below return the re-encoder's own
            // result.
            if (m_audio.Transcode(frame, out) != kTransOk)
                return kTransNotPrepared;
        }
    } else if (const int32_t result = m_audio.Transcode(frame, out); result != kTransOk) {
        return result;
    }
    return WritePieces(frame, out);
}

int32_t CASFTransmux::WritePieces(Sievra::QZ_FRAME_INFO& frame, const AudioOut& out)
{
    // The writer times sound from its first frame's timestamp on, which is where the re-encoded sound began; the
    // encoder's priming, which the file has no edit to skip, goes in front of it.
    const uint32_t start = m_reencodedStart.value_or(0);
    return WriteEncoded(PrimedRecord(m_audio), frame, out, 0, [start](WTFrameInfo& record, int32_t) {
        record.audioTracks = 0;
        record.audioTrackIndex = 0;
        record.timestamp = start;
    });
}

void CASFTransmux::FlushAudio()
{
    // Starts empty, as Flush fills it in. If nothing was held there is no piece to write; if the
    // codec failed, WritePieces is skipped and the caller is not told.
    Sievra::QZ_FRAME_INFO frame{};
    AudioOut out{};
    if (m_audio.Flush(frame, out) == kTransOk)
        WritePieces(frame, out);
}

} // namespace Korvel::Remuxo
