#include "AviTransmux.h"

#include <algorithm>

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {
constexpr uint32_t kAviFile = 13;
constexpr uint32_t kAviStream = 14;
/// The sound that the AVI writer carries: G.711, AAC, 16-bit PCM and µ-law under its other number.
constexpr uint32_t kAviSound[] = {kEncodeG711A, kEncodeG711U, kEncodeAac, kEncodePcm16, 10};

bool WriterCarries(uint32_t encodeType)
{
    return std::ranges::find(kAviSound, encodeType) != std::end(kAviSound);
}
} // namespace

CAVITransmux::CAVITransmux(uint32_t targetType) : CConverter(targetType)
{
    m_beginsWithKeyFrame = true;
    MakeWriter(Wrapton::kPackageAvi, {});
}

int32_t CAVITransmux::Open(CTransmuxContext& context, uint32_t)
{
    if (m_targetType == kAviStream) {
        m_data = context.dataCallback;
        m_user = context.user;
    }
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

int32_t CAVITransmux::Open(const char* path, uint32_t)
{
    if (path && m_targetType == kAviFile && !OpenTarget(path))
        return -1;
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

void CAVITransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_targetType == kAviStream && m_data)
        m_data(chunk.data, chunk.length, m_user);
    else if (m_targetType == kAviFile && m_positioned)
        SendToPositioned(chunk);
    else if (m_targetType == kAviFile && m_file.IsOpen())
        WriteTarget(chunk);
    else
        FailWrite();
}

int32_t CAVITransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    // Once output was lost the file is broken: every later frame answers 7 as well.
    const int32_t kept = WriteFailed() ? int32_t(kTransmuxStop) : 0;
    // The writer places the first picture against the first sound by their time stamps.
    if (frame.frameType == kFrameVideo) {
        WTFrameInfo record = VideoRecord(frame);
        record.timestamp = frame.timestamp;
        InputFrame(record);
    } else if (frame.frameType == kFrameAudio && PassesChannelLock(frame)) {
        // The writer carries PCM of 16 bits only.
        if (frame.encodeType == kEncodePcm8 && m_audio.WidenPcm8(frame) != kTransOk)
            return WriteFailed() ? int32_t(kTransmuxStop) : int32_t(kTransNoMemory);
        if (!WriterCarries(frame.encodeType)) {
            if (!m_reencodedStart)
                m_reencodedStart = frame.timestamp;
            AudioOut out{};
            if (const int32_t result = m_audio.Transcode(frame, out); result != kTransOk)
                return WriteFailed() ? int32_t(kTransmuxStop) : result;
            // The re-encoded sound runs on without gaps from where the first sound given to the re-encoder began; the
            // writer puts the encoder's priming in front of it, where the file has no edit to skip it.
            const uint32_t start = *m_reencodedStart;
            const int32_t written = WriteEncoded(PrimedRecord(m_audio), frame, out, 0,
                                                 [start](WTFrameInfo& record, int32_t) { record.timestamp = start; });
            return WriteFailed() ? int32_t(kTransmuxStop) : written;
        }
        WTFrameInfo record = AudioRecord(frame);
        record.timestamp = frame.timestamp;
        InputFrame(record);
    }
    return WriteFailed() ? int32_t(kTransmuxStop) : kept;
}

} // namespace Korvel::Remuxo
