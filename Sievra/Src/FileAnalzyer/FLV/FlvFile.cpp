#include "FlvFile.h"

#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "common/Adts.h"
#include "common/ByteReader.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kTagHeader = 11;
constexpr uint32_t kAvcData = 16;   // tag header, codec byte, packet type, composition time
constexpr uint32_t kAudioData = 12; // tag header, sound format byte
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

} // namespace

CFLVFile::CFLVFile() : CFileParseBase(new (std::nothrow) CFlvStream()) {}

IStreamAnalzyer* CFLVFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CFlvStream();
}

bool CFLVFile::ConvertAvc(const uint8_t* tag, uint32_t dataSize, bool key)
{
    const uint64_t end = uint64_t(kTagHeader) + dataSize;
    if (end < kAvcData + 4)
        return false;
    const ByteView units = ByteView(tag, end).subspan(kAvcData);
    const uint32_t first = ByteReader(units).U32BE();
    if (first >= dataSize)
        return false;
    if (first == 1)
        m_annexB = true;
    if (m_annexB) {
        // Start codes already: the data goes out as it is.
        m_output.assign(units.begin(), units.end());
        return true;
    }
    bool ownParameterSets = false;
    if (key) {
        // The units that begin in the tag's first bytes tell whether the frame has its own parameter sets.
        const uint64_t limit = kTagHeader + 1 + std::min<uint64_t>(dataSize - 5, 256) - kAvcData;
        for (ByteReader scan(units); scan.Remaining() >= 5 && scan.Position() < limit;) {
            const uint32_t n = scan.U32BE();
            if (n >= dataSize)
                return false;
            const uint32_t type = ByteReader(scan.Rest()).U8() & 0x1F;
            if (type == 7 || type == 8) {
                ownParameterSets = true;
                break;
            }
            scan.Skip(n);
        }
        if (!ownParameterSets) {
            const auto& sets = static_cast<CFlvStream*>(Analyzer())->ParameterSets();
            m_output.insert(m_output.end(), sets.begin(), sets.end());
        }
    }
    // Each unit behind its 32-bit length; fewer than four bytes at the end are no unit.
    for (ByteReader in(units); in.Remaining() >= 4;) {
        const uint32_t n = in.U32BE();
        const ByteView unit = in.Take(n);
        if (!in.Ok())
            return false;
        m_output.insert(m_output.end(), kStartCode, kStartCode + 4);
        m_output.insert(m_output.end(), unit.begin(), unit.end());
    }
    return true;
}

void CFLVFile::HandOut(FrameInfo* frame)
{
    frame->body = frame->frameData = m_output.data();
    frame->bodyLength = frame->frameDataLength = uint32_t(m_output.size());
}

uint32_t CFLVFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    m_output.clear();
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    if (const int32_t result = Index().GetIndex(int64_t(index->index), index, frame, ext))
        return uint32_t(result);
    if (!Analyzer())
        return QZ_OUT_OF_MEMORY;
    // The tag header tells how much to read; nothing past the tag is read or handed out.
    const uint8_t* header = ReadFrameCopy(index->framePosition, kTagHeader);
    if (!header)
        return QZ_OUT_OF_MEMORY;
    ByteReader fields(ByteView(header, kTagHeader));
    fields.Skip(1); // the tag type
    const uint32_t dataSize = fields.U24BE();
    const uint8_t* tag = ReadFrameCopy(index->framePosition, kTagHeader + dataSize);
    if (!tag)
        return QZ_OUT_OF_MEMORY;
    m_read.assign(tag, tag + kTagHeader + dataSize);
    tag = m_read.data();
    const uint64_t end = uint64_t(kTagHeader) + dataSize;
    // The data behind the tag's first byte (the codec or sound format).
    const ByteView data = ByteView(m_read).subspan(std::min<uint64_t>(kAudioData, end));

    if (frame->frameType == kFrameVideo) {
        if (IsH264(frame->encodeType)) {
            const bool converted =
                frame->subType == kSubKey ? ConvertAvcKeyFrame(tag, dataSize) : ConvertAvcFrame(tag, dataSize);
            if (!converted)
                return QZ_BAD_PARAMETER;
        } else {
            if (end < kAudioData)
                return QZ_BAD_PARAMETER;
            m_output.assign(data.begin(), data.end());
        }
        HandOut(frame);
        return QZ_OK;
    }
    if (frame->frameType != kFrameAudio || end < kAudioData)
        return QZ_OK;
    if (frame->encodeType == kEncodeAac) {
        if (m_configurationPending) {
            m_aacConfiguration = static_cast<CFlvStream*>(Analyzer())->AacConfiguration();
            m_configurationPending = false;
        }
        ByteReader aac(data);
        const uint8_t packetType = aac.U8();
        const ByteView raw = aac.Rest();
        if (!aac.Ok() || raw.empty() || packetType != 1)
            return QZ_OK; // a configuration, or no data

        AdtsHeader adts;
        adts.profile = (m_aacConfiguration[0] - 1u) & 3;
        adts.sampleRateIndex = m_aacConfiguration[1];
        adts.channelConfiguration = m_aacConfiguration[2] & 7;
        adts.frameSize = uint32_t(raw.size() + kAdtsHeaderSize);
        adts.rawBlocks = 1;
        const auto packed = PackAdtsHeader(adts);
        m_output.assign(packed.begin(), packed.end());
        m_output.insert(m_output.end(), raw.begin(), raw.end());
    } else {
        m_output.assign(data.begin(), data.end());
    }
    HandOut(frame);
    return QZ_OK;
}

} // namespace Korvel::Sievra
