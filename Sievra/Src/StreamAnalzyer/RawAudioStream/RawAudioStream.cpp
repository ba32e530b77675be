#include "RawAudioStream.h"

#include "Log.h"
#include "common/Adts.h"
#include "common/ByteReader.h"

#include <cstring>
#include <vector>

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kAdtsSync[] = {{0xFFF00000, 0xFFF00000}};
constexpr uint8_t kNothing[1] = {};

enum : uint16_t { kTagPcm = 1, kTagImaAdpcm = 17, kTagExtensible = 0xFFFE };
/// The extensible format (for more than two channels, more than 16 bits or more than 48 kHz) names the real format
/// in a GUID after the basic fields: its first two bytes are the format tag, the rest this fixed tail.
constexpr size_t kExtensibleFormatSize = 40;
constexpr size_t kSubFormatOffset = 24;
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

uint32_t DeepSampleBytes(uint16_t tag, uint16_t bitsPerSample)
{
    // PCM of 17 to 32 bits lies in 3 or 4 bytes a sample.
    return tag == kTagPcm && bitsPerSample > 16 && bitsPerSample <= 32 ? (bitsPerSample + 7u) / 8u : 0u;
}

uint32_t CutTo16Bits(const uint8_t* samples, uint32_t length, uint32_t sampleBytes, std::vector<uint8_t>* out)
{
    const uint32_t count = sampleBytes ? length / sampleBytes : 0;
    out->resize(size_t(count) * 2);
    // Little-endian and signed: the two most significant bytes of each sample are a 16-bit sample.
    const uint8_t* top = samples + sampleBytes - 2;
    uint8_t* to = out->data();
    for (uint32_t i = 0; i < count; ++i, top += sampleBytes, to += 2) {
        to[0] = top[0];
        to[1] = top[1];
    }
    return count * 2;
}

namespace {

uint32_t EncodeTypeOfTag(uint16_t tag, uint16_t bitsPerSample)
{
    switch (tag) {
    case kTagPcm:
        // 8-bit samples are unsigned. Deeper samples are cut to 16 bits on their way out.
        if (bitsPerSample == 8)
            return kEncodePcm8;
        return bitsPerSample == 16 || DeepSampleBytes(kTagPcm, bitsPerSample) ? uint32_t(kEncodePcm16) : 0u;
    case 6: return kEncodeG711A;
    case 7: return kEncodeG711U;
    case kTagImaAdpcm: return kEncodeImaAdpcm;
    case 255: return kEncodeAac;
    default: return 0;
    }
}

} // namespace

uint32_t CAACStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    const uint32_t total = buffer->GetSize();
    uint32_t at = 0;
    for (;;) {
        const uint32_t sync = buffer->FindCode(kAdtsSync, at);
        if (sync == kNoPosition) {
            at = std::max(at, total >= 3 ? total - 3 : 0u);
            break;
        }
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        if (!BuildFrame(buffer, sync, &frame, &ext)) {
            if (frame.valid == kInvalidParse) {
                at = sync + 1; // A false sync: search on from the next byte.
                continue;
            }
            at = sync; // The frame has not all arrived.
            break;
        }
        buffer->SetFramePos(sync, sync);
        Deliver(&frame, &ext);
        at = sync + frame.frameDataLength;
    }
    EndParse();
    // Delivered bytes are never scanned again.
    buffer->ClearFront(at);
    return QZ_OK;
}

bool CAACStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* header = buffer->GetData(position, kAdtsHeaderSize);
    if (!header)
        return false;
    const std::optional<AdtsHeader> adts = ReadAdtsHeader(ByteView(header, kAdtsHeaderSize));
    if (!adts || adts->SampleRate() == 0 || adts->frameSize < kAdtsHeaderSize) {
        frame->valid = kInvalidParse;
        return false;
    }
    const uint8_t* data = buffer->GetData(position, adts->frameSize);
    if (!data)
        return false;
    const uint32_t rate = adts->SampleRate();
    frame->frameType = kFrameAudio;
    frame->encodeType = kEncodeAac;
    frame->streamType = QZ_STREAM_AAC;
    frame->samplesPerSec = rate;
    frame->channels = adts->channelConfiguration;
    frame->bitsPerSample = 16;
    frame->body = frame->frameData = data;
    frame->bodyLength = frame->frameDataLength = adts->frameSize;
    // Whole milliseconds, with the rest carried to the next frame.
    const uint64_t elapsed = uint64_t(kAacSamplesPerFrame) * 1000 + m_timeFraction;
    m_lastTimestamp += uint32_t(elapsed / rate);
    m_timeFraction = elapsed % rate;
    frame->timestamp = m_lastTimestamp;
    frame->frameSeq = m_nextSeq++;
    return true;
}

uint32_t CAACStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kNothing, 0);
    ParseData(buffer, sink);
    buffer->ClearFront(buffer->GetSize());
    return QZ_OK;
}

bool CRawAudioStream::SetParam(const char* name, int32_t value)
{
    if (!name)
        return true;
    if (std::strcmp(name, kRawAudioEncodeType) == 0)
        m_encodeType = uint32_t(value);
    else if (std::strcmp(name, kRawAudioChannels) == 0)
        m_channels = uint16_t(value);
    else if (std::strcmp(name, kRawAudioSampleRate) == 0)
        m_sampleRate = uint32_t(value);
    else if (std::strcmp(name, kRawAudioBitsPerSample) == 0)
        m_bitsPerSample = uint16_t(value);
    return true;
}

uint32_t CRawAudioStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    if (m_frameLength == 0) {
        const int64_t length = int64_t(40) * m_sampleRate * m_bitsPerSample * m_channels / 8000;
        if (length <= 0 || length > INT32_MAX) {
            QZ_LOG(Platform::kLogWarn, "Raw PCM Stream Error.Not Set Audio Param.");
            buffer->ClearFront(buffer->GetSize());
            return QZ_BAD_PARAMETER;
        }
        m_frameLength = uint32_t(length);
    }
    const uint32_t total = buffer->GetSize();
    uint32_t at = 0;
    for (; uint64_t(at) + m_frameLength <= total; at += m_frameLength) {
        const uint8_t* data = buffer->GetData(at, m_frameLength);
        if (!data)
            break;
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.encodeType = m_encodeType;
        frame.streamType = kStreamRawAudio;
        frame.channels = m_channels;
        frame.samplesPerSec = m_sampleRate;
        frame.bitsPerSample = m_bitsPerSample;
        frame.body = frame.frameData = data;
        frame.bodyLength = frame.frameDataLength = m_frameLength;
        frame.frameSeq = ++m_frameCount;
        buffer->SetFramePos(at, at);
        sink->OnFrame(&frame, nullptr, 0);
    }
    buffer->ClearFront(at);
    return QZ_OK;
}

bool CWavStream::ReadHeader(CLogicData* buffer, uint32_t* status, uint32_t* dataStart)
{
    // RIFF, its size and WAVE, then chunks of a tag, a size and a body padded to an even length.
    const uint32_t total = buffer->GetSize();
    if (total < 12)
        return false;
    // The walk goes on from the chunk it waited at: the bytes before it are kept, and were walked.
    const uint64_t base = buffer->GetBasePos();
    uint32_t at = 12;
    if (m_walk.clearCount == buffer->GetClearCount() && m_walk.next >= base + 12 && m_walk.next - base <= total)
        at = uint32_t(m_walk.next - base);
    auto wait = [&] {
        m_walk = {buffer->GetClearCount(), base + at};
        return false;
    };
    // The chunks come in as the input does, and the data chunk runs on past what has come, so each header is read
    // where it lies rather than walking a body that is all there.
    for (;;) {
        const uint8_t* header = buffer->GetData(at, 8);
        if (!header) {
            const uint8_t* tag = buffer->GetData(at, 4);
            if (tag && ByteReader(ByteView(tag, 4)).FourCC() == FourCC("data"))
                *status = 7;
            return wait();
        }
        ByteReader chunk(ByteView(header, 8));
        const uint32_t tag = chunk.FourCC();
        const uint32_t size = chunk.U32LE();
        if (tag == FourCC("data")) {
            if (!m_formatFound)
                QZ_LOG(Platform::kLogWarn, "WAV data chunk before its format chunk\n");
            m_dataFound = true;
            if (EncodeTypeOfTag(m_formatTag, m_bitsPerSample) == 0)
                QZ_LOG(Platform::kLogWarn, "WAV format 0x%04X of %u-bit samples is not carried: no frame is usable\n",
                       unsigned(m_formatTag), unsigned(m_bitsPerSample));
            // A size of 0 was never patched, as in a recording cut short: the samples run to the end.
            m_dataSize = size == 0 ? UINT32_MAX : size;
            *dataStart = at + 8;
            return true;
        }
        if (tag == FourCC("fmt ")) {
            const uint8_t* format = buffer->GetData(at + 8, 16);
            if (!format)
                return wait();
            ByteReader in(ByteView(format, 16));
            m_formatTag = in.U16LE();
            m_channels = in.U16LE();
            m_sampleRate = in.U32LE();
            in.Skip(4); // the bytes per second
            m_blockAlign = in.U16LE();
            m_bitsPerSample = in.U16LE();
            if (m_formatTag == kTagExtensible && size >= kExtensibleFormatSize) {
                const uint8_t* extensible = buffer->GetData(at + 8, kExtensibleFormatSize);
                if (!extensible)
                    return wait();
                ByteReader sub(ByteView(extensible, kExtensibleFormatSize));
                sub.Seek(kSubFormatOffset);
                const uint16_t subTag = sub.U16LE();
                if (std::memcmp(sub.Take(sizeof kSubFormatTail).data(), kSubFormatTail, sizeof kSubFormatTail) == 0)
                    m_formatTag = subTag;
            }
            if (m_formatTag == kTagImaAdpcm && m_blockAlign != 0)
                m_frameSize = m_blockAlign;
            else if (m_blockAlign != 0 && m_blockAlign <= m_frameSize)
                // A frame holds whole sample blocks: with six channels, 4096 bytes would end inside one.
                m_frameSize = m_frameSize / m_blockAlign * m_blockAlign;
            m_formatFound = true;
        }
        const uint64_t next = uint64_t(at) + 8 + size + (size & 1);
        if (next > UINT32_MAX)
            return false;
        if (next > total)
            return wait();
        at = uint32_t(next);
    }
}

uint32_t CWavStream::DeliverFrames(CLogicData* buffer, IFrameCallBack* sink, bool last, uint32_t from)
{
    const uint32_t total = buffer->GetSize();
    uint32_t at = from;
    for (;;) {
        uint32_t length = std::min(m_frameSize, m_dataSize - m_delivered);
        if (length == 0)
            break;
        if (uint64_t(at) + length > total) {
            if (!last)
                break;
            // The input ended before the data size: the whole sample blocks that are left.
            const uint32_t block = m_blockAlign ? m_blockAlign : 1;
            length = (total - at) / block * block;
            if (length == 0)
                break;
        }
        const uint8_t* data = buffer->GetData(at, length);
        if (!data)
            break;
        FrameInfo frame{};
        frame.frameType = kFrameAudio;
        frame.streamType = QZ_STREAM_WAV;
        frame.encodeType = EncodeTypeOfTag(m_formatTag, m_bitsPerSample);
        frame.channels = m_channels;
        frame.samplesPerSec = m_sampleRate;
        frame.bitsPerSample = m_bitsPerSample == 8 || m_bitsPerSample == 16 ? m_bitsPerSample : 16;
        frame.body = frame.frameData = data;
        frame.bodyLength = frame.frameDataLength = length;
        if (const uint32_t bytes = DeepSampleBytes()) {
            // Each frame of the pass keeps its own samples until the frames are fetched.
            std::vector<uint8_t>& cut = m_cuts.emplace_back();
            frame.bodyLength = frame.frameDataLength = CutTo16Bits(data, length, bytes, &cut);
            frame.body = frame.frameData = cut.data();
        }
        frame.frameSeq = ++m_frameCount;
        m_delivered += length;
        buffer->SetFramePos(at, at);
        sink->OnFrame(&frame, nullptr, m_callbackValue);
        at += length;
    }
    // Once the data size is reached, nothing more is taken.
    buffer->ClearFront(m_delivered >= m_dataSize ? total : at);
    return 0;
}

uint32_t CWavStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_cuts.clear();
    uint32_t dataStart = 0;
    if (!m_dataFound) {
        uint32_t status = 0;
        if (!ReadHeader(buffer, &status, &dataStart)) {
            buffer->ClearFront(0);
            return status;
        }
    }
    return DeliverFrames(buffer, sink, false, dataStart);
}

uint32_t CWavStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_cuts.clear();
    buffer->InputData(kNothing, 0);
    if (m_dataFound)
        DeliverFrames(buffer, sink, true, 0);
    buffer->ClearFront(buffer->GetSize());
    return QZ_OK;
}

} // namespace Korvel::Sievra
