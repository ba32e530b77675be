/*
 * Writes a WAV file as a fixed-size header at offset 0 followed by the frames' bytes, appended
 * unchanged. InputHeader must come first: it reserves the header's place, and both InputData and
 * CreateTailer refuse to run without it. The first frame fixes the format and has the header
 * written again; CreateTailer writes it once more with the final sizes and rates. m_written counts
 * the header too and serves as the offset of the next frame.
 */
#include "WavPacket.h"

#include "../Log.h"
#include "../tool/WriterTools.h"

#include "common/ByteWriter.h"
#include "common/FrameCodes.h"

#include <algorithm>
#include <array>

namespace Korvel::Wrapton {
namespace {

/// The data chunk's size field bounds the file.
constexpr uint64_t kLargestFile = uint64_t(UINT32_MAX);

constexpr uint32_t kAudioEncodeTypes[] = {14, 16, 26, 22, 7, 10};

constexpr uint32_t kCapacityCodecs[] = {14, 16};
constexpr uint32_t kComponentCodecs[] = {28, 30};
constexpr auto kAudioCapacityC = CapacityList(kCapacityCodecs);
constexpr auto kAudioCapacityCPP = CapacityList(kComponentCodecs);

// Kind 0 reports a count of 0 and leaves *entries as it was; an unknown kind changes neither
// output. The entries point into static tables, so the caller must not free them.
uint32_t AnswerAudioOnly(uint32_t kind, const std::array<WTCapacityInfo, 2>& audio, const WTCapacityInfo** entries,
                         uint32_t* count)
{
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    if (kind == 0) {
        *count = 0;
    } else if (kind == 1) {
        *entries = audio.data();
        *count = uint32_t(audio.size());
    } else {
        WT_LOG(Platform::kLogWarn, "Unknow capacity type.\n");
        return WT_BAD_ARGUMENT;
    }
    return WT_OK;
}

} // namespace

bool CWavPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    return frame && frame->frameType == kFrameAudio &&
           std::find(std::begin(kAudioEncodeTypes), std::end(kAudioEncodeTypes), frame->encodeType) !=
               std::end(kAudioEncodeTypes);
}

void CWavPacket::WriteHeader(bool final)
{
    const uint32_t channels = m_channels;
    uint32_t blockAlign = 0;
    uint32_t bits = 16;
    uint32_t byteRate = channels * m_sampleRate * 2;
    if (m_formatKnown) {
        switch (m_encodeType) {
        case kEncodePcm16:
            // At least one channel is assumed, so the block is never 0: mono at 8000 Hz gives 2
            // bytes and 16000 bytes a second.
            blockAlign = std::max(channels, 1u) * 2;
            byteRate = blockAlign * m_sampleRate;
            break;
        case kEncodeAac:
            blockAlign = channels * 768;
            bits = m_bitsPerSample;
            break;
        default: // 8-bit PCM and G.711: one byte a sample
            blockAlign = std::max(channels, 1u);
            bits = 8;
            byteRate = blockAlign * m_sampleRate;
            break;
        }
        // AAC: the data over its playing time, which need not be whole seconds.
        const double seconds = m_sampleRate == 0 ? 0 : double(m_frames) * 1024 / m_sampleRate;
        // An AAC frame is 1024 samples: 441 frames at 44100 Hz last 10.24 s, so 163840 bytes give
        // 16000 a second. Without frames or a sample rate the estimate above stands, which also
        // avoids dividing by zero.
        if (final && m_encodeType == kEncodeAac && seconds != 0)
            byteRate = uint32_t(double(m_written - kHeaderSize) / seconds);
    }
    // Sizes wrap until the final header: readers take them as "to the end of the file".
    ByteWriter out;
    out.FourCC("RIFF");
    out.U32LE(uint32_t(m_written - 8));
    out.FourCC("WAVE");
    out.FourCC("fmt ");
    out.U32LE(16);
    out.U16LE(m_formatTag);
    out.U16LE(uint16_t(channels));
    out.U32LE(m_sampleRate);
    out.U32LE(byteRate);
    out.U16LE(uint16_t(blockAlign));
    out.U16LE(uint16_t(bits));
    out.FourCC("data");
    out.U32LE(uint32_t(m_written - kHeaderSize));
    Deliver(out.Data(), uint32_t(out.Size()), kOffsetAbsolute, 0);
}

uint32_t CWavPacket::InputHeader(const WTHeaderInfo*, uint32_t)
{
    WriteHeader(false);
    // A repeated call rewrites the header but must not count its size again, or the next frame
    // would leave a gap.
    if (!m_headerWritten)
        m_written += kHeaderSize;
    m_headerWritten = true;
    return WT_OK;
}

uint32_t CWavPacket::InputData(const WTFrameInfo* frame, void*)
{
    if (!frame || !frame->data || frame->length == 0 || !m_headerWritten)
        return WT_BAD_ARGUMENT;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    // One header describes the whole file, so a frame that differs from the first in codec, rate,
    // channels or sample width is refused.
    if (m_formatKnown && (frame->encodeType != m_encodeType || frame->samplesPerSec != m_sampleRate ||
                          frame->channels != m_channels || frame->bitsPerSample != m_bitsPerSample))
        return WT_FRAME_REFUSED;
    // Tested before any state changes, so after a refusal the file can still be finished with
    // sizes that fit their 32-bit fields.
    if (m_written + frame->length > kLargestFile)
        return WT_OUT_OF_MEMORY;
    if (!m_formatKnown) {
        m_encodeType = frame->encodeType;
        m_sampleRate = frame->samplesPerSec;
        m_bitsPerSample = frame->bitsPerSample;
        m_channels = frame->channels;
        m_formatTag = GetWaveFormatTag(m_encodeType);
        // m_formatKnown is set only afterwards, so this header has the frame's tag, channels and
        // rate but still block align 0 and 16 bits; the one from CreateTailer takes the values per
        // codec.
        WriteHeader(false);
        m_formatKnown = true;
    }
    if (m_encodeType == kEncodeAac)
        m_frames += std::max(CountAdtsFrames(frame->data, frame->length), 1u);
    else
        ++m_frames;
    Deliver(frame->data, frame->length, kOffsetAbsolute, m_written);
    m_written += frame->length;
    return WT_OK;
}

uint32_t CWavPacket::CreateTailer(const uint8_t*, uint32_t)
{
    if (!m_headerWritten)
        return WT_BAD_ARGUMENT;
    // Goes over the header at offset 0 and appends nothing, so m_written stays the file's length.
    WriteHeader(true);
    return WT_OK;
}

uint32_t CWavPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerAudioOnly(kind, kAudioCapacityC, entries, count);
}

uint32_t CWavPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerAudioOnly(kind, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
