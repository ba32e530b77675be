/*
 * Brings audio frames to a raw AAC or an MP3 target and passes over frames of other types. Convert
 * has Reencode turn the sound into the target's codec; the pieces then reach Output, for AAC with
 * offsets counted here, for MP3 by way of the container writer. Output prefers the positioned
 * callback to the open file when both are there.
 */
#include "AudioFileTransmux.h"

namespace Korvel::Remuxo {

using Wrapton::WTFrameInfo;

namespace {

/// Re-encodes unless the frame already has the target's encode type; the pieces are then the frame itself.
int32_t Reencode(CAudioTrans& trans, Sievra::QZ_FRAME_INFO& frame, uint32_t target, const char* key, AudioOut& out)
{
    out = {};
    // One piece over the whole body is set up first, so that the early returns below can leave it
    // as it is: a body of 417 bytes gives one piece of 417.
    out.framenum = 1;
    out.framelen[0] = frame.bodyLength;
    if (frame.encodeType == target)
        return kTransOk;
    // Transport and program streams mark every layer 31: MP3 among it is the target's own.
    if (target == kEncodeMp3 && frame.encodeType == kEncodeMpegAudio && trans.MpegLayer(frame) == 3) {
        // The frame is the caller's own, so the new label also holds when the caller writes it.
        frame.encodeType = kEncodeMp3;
        return kTransOk;
    }
    trans.SetParam(key, 1);
    const bool pcm = frame.encodeType == kEncodePcm16 || frame.encodeType == kEncodePcm8;
    // The re-encoder leaves no pieces after a failure, so nothing undecoded reaches the target.
    return pcm ? trans.EncodePcm(frame, out) : trans.Transcode(frame, out);
}

} // namespace

int32_t CAACTransmux::Open(const char* path, uint32_t)
{
    // A null path is no error: no file is opened, and the output can go to the positioned
    // callback.
    if (path && !OpenTarget(path))
        return -1;
    return 0;
}

int32_t CAACTransmux::SetCallback(RX_PosCallback callback, void* user)
{
    if (callback)
        m_positioned = callback;
    if (user)
        m_user = user;
    return 0;
}

void CAACTransmux::FlushAudio()
{
    // No writer: the frames that the encoder still holds are the whole tail.
    Sievra::QZ_FRAME_INFO frame{};
    AudioOut out{};
    if (m_audio.Flush(frame, out) == kTransOk)
        WriteFrames(frame, out);
}

void CAACTransmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_positioned)
        SendToPositioned(chunk);
    else if (m_file.IsOpen())
        WriteTarget(chunk);
}

int32_t CAACTransmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType != kFrameAudio)
        return 0;
    AudioOut out{};
    const int32_t result = Reencode(m_audio, frame, kEncodeAac, "audio_encode_aac", out);
    WriteFrames(frame, out);
    return result;
}

// With no writer to keep the position, m_offset alone places the pieces, across frames and the
// flushed tail. Pieces of 300 and 200 bytes at the start get offsets 0 and 300, and the next frame
// begins at 500.
void CAACTransmux::WriteFrames(const Sievra::QZ_FRAME_INFO& frame, const AudioOut& out)
{
    ForEachEncodedFrame(frame.body, frame.bodyLength, out, 0, [&](const uint8_t* data, uint32_t size, int32_t) {
        Wrapton::WTOutputInfo chunk{};
        chunk.size = sizeof chunk;
        chunk.data = data;
        chunk.length = size;
        chunk.offsetType = Wrapton::kOffsetAbsolute;
        chunk.offset32 = uint32_t(m_offset);
        // WriteTarget seeks by this 64-bit offset, not by the 32-bit one.
        chunk.offset = m_offset;
        Output(chunk, nullptr);
        CountWritten(kFrameAudio, 0);
        m_offset += size;
        return 0;
    });
}

CMP3Transmux::CMP3Transmux(uint32_t targetType) : CConverter(targetType)
{
    MakeWriter(Wrapton::kPackageMp3, {});
}

int32_t CMP3Transmux::Open(const char* path, uint32_t)
{
    if (path && !OpenTarget(path))
        return -1;
    // The target is opened before this, as header bytes that the writer gives out need somewhere
    // to go.
    Wrapton::WT_CreateHeader(m_writer, nullptr);
    return 0;
}

void CMP3Transmux::Output(const Wrapton::WTOutputInfo& chunk, const Wrapton::WTOutFrameInfo*)
{
    if (m_positioned)
        SendToPositioned(chunk);
    else if (m_file.IsOpen())
        WriteTarget(chunk);
}

int32_t CMP3Transmux::Convert(Sievra::QZ_FRAME_INFO& frame)
{
    if (frame.frameType != kFrameAudio)
        return 0;
    AudioOut out{};
    const int32_t result = Reencode(m_audio, frame, kEncodeMp3, "audio_encode_mp3", out);
    WriteEncoded(WTFrameInfo{}, frame, out, 0);
    return result;
}

} // namespace Korvel::Remuxo
