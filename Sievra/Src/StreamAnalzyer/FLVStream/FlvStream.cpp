#include "FlvStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Log.h"
#include "common/Adts.h"
#include "common/Bytes.h"

#include <bit>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kTagHeader = 11;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool IsTagHeader(const uint8_t* p)
{
    return (p[0] == 8 || p[0] == 9 || p[0] == 18) && LoadU24BE(p + 1) != 0 && LoadU24BE(p + 8) == 0;
}

void Put(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size)
{
    out.insert(out.end(), data, data + size);
}

} // namespace

uint32_t CFlvStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    m_kept = 0;
    const uint32_t size = buffer->GetSize();
    uint32_t position = 0;
    while (uint64_t(position) + kTagHeader <= size) {
        const uint8_t* header = buffer->GetData(position, kTagHeader);
        if (!header || !IsTagHeader(header)) {
            ++position;
            continue;
        }
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        frame.streamType = QZ_STREAM_FLV;
        if (!BuildFrame(buffer, position, &frame, &ext))
            break;
        CheckFrame(buffer, position, &frame, &ext);
        buffer->SetFramePos(position, position);
        if ((frame.frameType == kFrameVideo || frame.frameType == kFrameAudio) && frame.body && frame.bodyLength)
            Deliver(&frame, &ext);
        position += kTagHeader + LoadU24BE(header + 1) + 4;
    }
    EndParse();
    return uint32_t(buffer->ClearFront(std::min(position, size)));
}

bool CFlvStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    m_frame.clear();
    const uint8_t* header = buffer->GetData(position, kTagHeader);
    if (!header)
        return false;
    const uint32_t dataSize = LoadU24BE(header + 1);
    const uint32_t timestamp = LoadU24BE(header + 4) | (uint32_t(header[7]) << 24);
    const uint8_t type = header[0];
    const uint8_t* tag = buffer->GetData(position, kTagHeader + dataSize + 4);
    if (!tag)
        return false;
    const uint8_t* body = tag + kTagHeader;
    frame->timestamp = timestamp;
    if (type == 9) {
        frame->frameType = kFrameVideo;
        frame->deinterlace = 2;
        // A tag gathered from several blocks lies in the buffer's own storage, where its units can take their start
        // codes without another copy.
        uint8_t* owned = buffer->OwnedData(position + kTagHeader, dataSize);
        VideoTag(body, owned == body ? owned : nullptr, dataSize, timestamp, frame);
    } else if (type == 8) {
        frame->frameType = kFrameAudio;
        AudioTag(body, dataSize, frame);
    } else {
        frame->frameType = kFrameData;
        frame->body = frame->frameData = body;
        frame->bodyLength = frame->frameDataLength = dataSize;
        ScriptTag(body, dataSize);
    }
    return true;
}

void CFlvStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* header = buffer->GetData(position, kTagHeader);
    const uint32_t dataSize = LoadU24BE(header + 1);
    const uint8_t* previous = buffer->GetData(position + kTagHeader + dataSize, 4);
    if (previous && dataSize != LoadU32BE(previous) - kTagHeader)
        frame->valid = kParseSearch;
}

uint32_t CFlvStream::Keep(FrameInfo* frame)
{
    // The frames of one parse call point into their copies until the next call. The copies are swapped with the
    // frame being built, not copied, and their buffers serve again in later calls.
    if (m_kept == m_copies.size())
        m_copies.emplace_back();
    std::vector<uint8_t>& copy = m_copies[m_kept++];
    copy.swap(m_frame);
    frame->body = frame->frameData = copy.data();
    return uint32_t(copy.size());
}

void CFlvStream::VideoTag(const uint8_t* body, uint8_t* owned, uint32_t size, uint32_t timestamp, FrameInfo* frame)
{
    const uint32_t codec = body[0] & 0x0F;
    const uint32_t frameKind = body[0] >> 4;
    if (!m_parser) {
        if (codec == 2)
            m_parser.reset(new (std::nothrow) CFLV1ESParser());
        else if (codec == 7)
            m_parser.reset(new (std::nothrow) CH264ESParser());
        else if (codec == 9)
            m_parser.reset(new (std::nothrow) CMPEG4ESParser());
    }
    if (codec == 2 || codec == 9) {
        frame->frameType = kFrameVideo;
        frame->body = frame->frameData = body + 1;
        frame->bodyLength = frame->frameDataLength = size - 1;
        if (size <= 1) {
            frame->body = nullptr;
            return;
        }
        if (m_parser)
            m_parser->Parse(frame->body, frame->bodyLength, frame);
        if (frame->frameRate == 0)
            frame->frameRate = m_defaultFrameRate;
        m_helper.FillFrameInfo(frame);
        frame->encodeType = codec == 2 ? kEncodeFlv1 : kEncodeMpeg4;
        frame->frameSeq = m_helper.GetNextVideoSeq();
        frame->timestamp = timestamp;
        return;
    }
    if (codec != 7 || size <= 5)
        return; // no payload
    const uint32_t subType = frameKind == 2 ? kSubPredicted : kSubKey;
    frame->subType = subType;
    m_avcPacketType = body[1];
    int32_t offset = int32_t(LoadU24BE(body + 2) << 8) >> 8;
    if (offset < 0)
        QZ_LOG(Platform::kLogWarn, "Negative cts, previous timestamps might be wrong.\n");
    if (offset > 900000) {
        QZ_LOG(Platform::kLogWarn, "Invalid timestamp\n");
        offset = 0;
    }
    frame->timestamp = uint32_t(int64_t(timestamp) + offset);
    const uint8_t* data = body + 5;
    const uint32_t length = size - 5;
    if (m_avcPacketType == 0) {
        AvcConfiguration(data, length);
        frame->frameType = 0;
        return;
    }
    if (m_avcPacketType != 1)
        return; // end of sequence
    frame->encodeType = kEncodeH264B;
    if (!AccessUnit(data, owned ? owned + 5 : nullptr, length, subType == kSubKey) || m_unit.empty())
        return;
    if (m_unit.data() == m_frame.data()) {
        frame->bodyLength = frame->frameDataLength = Keep(frame);
    } else {
        frame->body = frame->frameData = m_unit.data();
        frame->bodyLength = frame->frameDataLength = uint32_t(m_unit.size());
    }
    if (m_parser)
        m_parser->Parse(frame->body, frame->bodyLength, frame);
    // The tag tells key frames only; B pictures come from the slice type, as on the other roads, so that writers
    // know these stamps (tag time plus composition offset) run in presentation order.
    frame->subType = subType == kSubPredicted && frame->subType == kSubBidirectional ? kSubBidirectional : subType;
    frame->encodeType = kEncodeH264B;
    if (frame->frameRate == 0)
        frame->frameRate = m_defaultFrameRate;
    m_helper.FillFrameInfo(frame);
    frame->frameSeq = m_helper.GetNextVideoSeq();
}

bool CFlvStream::AccessUnit(const uint8_t* data, uint8_t* owned, uint32_t size, bool key)
{
    m_unit = {};
    if (!m_annexB && size >= 4 && LoadU32BE(data) == 1)
        m_annexB = true;
    if (key && !m_annexB) {
        bool parameterSets = false;
        const uint32_t limit = std::min(size, 256u);
        for (uint32_t at = 0; at + 4 < limit;) {
            const uint32_t unit = LoadU32BE(data + at);
            if (unit == 1) {
                m_annexB = true;
                break;
            }
            const uint32_t nal = data[at + 4] & 0x1F;
            if (nal == 7 || nal == 8) {
                parameterSets = true;
                break;
            }
            if (unit == 0 || unit > size - at - 4)
                break;
            at += 4 + unit;
        }
        if (!m_annexB && !parameterSets)
            m_frame = m_parameterSets;
    }
    if (m_frame.empty() && (m_annexB || owned)) {
        // Nothing goes in front: the units stay where they lie, rewritten there when they carry lengths.
        if (!m_annexB) {
            for (uint32_t at = 0; at < size;) {
                if (size - at < 4)
                    return false;
                const uint32_t unit = LoadU32BE(data + at);
                if (unit == 0 || unit > size - at - 4)
                    return false;
                at += 4 + unit;
            }
            for (uint32_t at = 0; at < size;) {
                const uint32_t unit = LoadU32BE(owned + at);
                std::memcpy(owned + at, kStartCode, 4);
                at += 4 + unit;
            }
        }
        m_unit = {data, size};
        return true;
    }
    if (m_annexB) {
        Put(m_frame, data, size);
        m_unit = {m_frame.data(), m_frame.size()};
        return true;
    }
    for (uint32_t at = 0; at < size;) {
        if (size - at < 4)
            return false;
        const uint32_t unit = LoadU32BE(data + at);
        at += 4;
        if (unit == 0 || unit > size - at)
            return false;
        Put(m_frame, kStartCode, 4);
        Put(m_frame, data + at, unit);
        at += unit;
    }
    m_unit = {m_frame.data(), m_frame.size()};
    return true;
}

void CFlvStream::AvcConfiguration(const uint8_t* data, uint32_t size)
{
    // A new sequence header replaces the parameter sets of the last one.
    if (size < 8)
        return;
    const uint32_t spsLength = LoadU16BE(data + 6);
    if (8 + spsLength + 3 > size)
        return;
    const uint8_t* pps = data + 8 + spsLength + 1;
    const uint32_t ppsLength = LoadU16BE(pps);
    if (8 + spsLength + 3 + ppsLength > size)
        return;
    m_parameterSets.clear();
    Put(m_parameterSets, kStartCode, 4);
    Put(m_parameterSets, data + 8, spsLength);
    Put(m_parameterSets, kStartCode, 4);
    Put(m_parameterSets, pps + 2, ppsLength);
}

void CFlvStream::AudioTag(const uint8_t* body, uint32_t size, FrameInfo* frame)
{
    static constexpr uint32_t kRates[4] = {5500, 11000, 22000, 44000};
    const uint32_t format = body[0] >> 4;
    frame->samplesPerSec = kRates[(body[0] >> 2) & 3];
    frame->bitsPerSample = (body[0] & 2) ? 16 : 8;
    frame->channels = (body[0] & 1) + 1;
    switch (format) {
    case 0: frame->encodeType = kEncodePcm16; break;
    case 1: frame->encodeType = 13; break;
    case 3: frame->encodeType = frame->bitsPerSample == 8 ? uint32_t(kEncodePcm8) : uint32_t(kEncodePcm16); break;
    case 7:
    case 8:
        frame->encodeType = format == 7 ? kEncodeG711A : kEncodeG711U;
        frame->samplesPerSec = 8000;
        frame->bitsPerSample = 16;
        frame->channels = 1;
        break;
    case 10: frame->encodeType = kEncodeAac; break;
    default: frame->encodeType = 0; break;
    }
    if (format != 10) {
        if (size <= 1)
            return;
        frame->body = frame->frameData = body + 1;
        frame->bodyLength = frame->frameDataLength = size - 1;
        frame->frameSeq = m_helper.GetNextAudioSeq();
        return;
    }
    if (size <= 2)
        return;
    const uint8_t* data = body + 2;
    const uint32_t length = size - 2;
    if (body[1] == 0) {
        if (length >= 2) {
            m_aacObjectType = data[0] >> 3;
            m_aacRateIndex = uint8_t(((data[0] & 7) << 1) | (data[1] >> 7));
            m_aacChannels = (data[1] >> 3) & 15;
        }
        return;
    }
    const uint32_t frameLength = length + 7;
    if (frameLength > 0x1FFF)
        return; // beyond what an ADTS header can describe
    const uint32_t profile = (m_aacObjectType - 1u) & 3;
    const uint8_t adts[7] = {0xFF,
                             0xF1,
                             uint8_t((profile << 6) | ((m_aacRateIndex & 15) << 2) | ((m_aacChannels >> 2) & 1)),
                             uint8_t(((m_aacChannels & 3) << 6) | (frameLength >> 11)),
                             uint8_t(frameLength >> 3),
                             uint8_t(((frameLength & 7) << 5) | 0x1F),
                             0xFC};
    Put(m_frame, adts, 7);
    Put(m_frame, data, length);
    frame->samplesPerSec = m_aacRateIndex < kAacSampleRates.size() ? kAacSampleRates[m_aacRateIndex] : 0;
    frame->channels = m_aacChannels;
    frame->bodyLength = frame->frameDataLength = Keep(frame);
    frame->frameSeq = m_helper.GetNextAudioSeq();
}

void CFlvStream::ScriptTag(const uint8_t* body, uint32_t size)
{
    static constexpr uint8_t kName[] = {0, 9, 'f', 'r', 'a', 'm', 'e', 'r', 'a', 't', 'e'};
    if (size < 19)
        return;
    for (uint32_t at = 0; at + 19 < size; ++at) {
        if (std::memcmp(body + at, kName, sizeof kName) != 0)
            continue;
        const uint8_t* value = body + at + 12;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | value[i];
        const double rate = std::bit_cast<double>(bits);
        if (rate > 0 && rate < 1000)
            m_defaultFrameRate = uint32_t(rate);
        return;
    }
}

} // namespace Korvel::Sievra
