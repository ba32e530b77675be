/*
 * Cuts FLV tags out of a buffer and hands their video and audio to the sink as frames that
 * decoders can read without the container. ParseData finds a tag, BuildFrame fills a frame from it
 * by type, CheckFrame compares the size behind it, and only a frame with a body is delivered.
 * H.264 units get start codes in place of lengths, and AAC data gets an ADTS header. Sequence
 * headers and script tags yield no frame, but leave parameter sets, AAC settings and a default
 * frame rate that later tags use, so tags must be read in stream order.
 */
#include "FlvStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Log.h"
#include "common/Adts.h"
#include "common/ByteReader.h"

#include <bit>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kTagHeader = 11;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

/// The 11 bytes in front of a tag's data.
struct TagHeader {
    uint8_t type = 0;
    uint32_t dataSize = 0;
    uint32_t timestamp = 0;
    uint32_t streamId = 0;
};

TagHeader ReadTagHeader(const uint8_t* bytes)
{
    ByteReader in(ByteView(bytes, kTagHeader));
    TagHeader header;
    header.type = in.U8();
    header.dataSize = in.U24BE();
    header.timestamp = in.U24BE();
    header.timestamp |= uint32_t(in.U8()) << 24; // the extended byte: bits 24 to 31
    header.streamId = in.U24BE();
    return header;
}

// There is no sync code, so these three tests are all that tells a tag from other bytes. The size
// test matters at the start of a file: the last byte of the usual FLV header is 09, which looks
// like a video tag, but the zeros after it give a size of 0.
bool IsTagHeader(const TagHeader& header)
{
    return (header.type == 8 || header.type == 9 || header.type == 18) && header.dataSize != 0 && header.streamId == 0;
}

void Put(std::vector<uint8_t>& out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

uint32_t CFlvStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    // Makes the copies of the previous call free for reuse, so frames from that call must no
    // longer be read.
    m_kept = 0;
    const uint32_t size = buffer->GetSize();
    uint32_t position = 0;
    while (uint64_t(position) + kTagHeader <= size) {
        const uint8_t* bytes = buffer->GetData(position, kTagHeader);
        const TagHeader header = bytes ? ReadTagHeader(bytes) : TagHeader{};
        if (!IsTagHeader(header)) {
            ++position;
            continue;
        }
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        frame.streamType = QZ_STREAM_FLV;
        // The tag is not complete yet. The position stays on its first byte, so ClearFront keeps
        // the tag and the next call reads it again from its header.
        if (!BuildFrame(buffer, position, &frame, &ext))
            break;
        CheckFrame(buffer, position, &frame, &ext);
        buffer->SetFramePos(position, position);
        if ((frame.frameType == kFrameVideo || frame.frameType == kFrameAudio) && frame.body && frame.bodyLength)
            Deliver(&frame, &ext);
        // Header, data and the four-byte size behind them: a tag with 100 data bytes moves the
        // position by 115.
        position += kTagHeader + header.dataSize + 4;
    }
    EndParse();
    return uint32_t(buffer->ClearFront(std::min(position, size)));
}

// Returns false only when the tag is not wholly in the buffer. A tag that is complete but gives
// nothing to deliver still returns true with a null body, so that ParseData steps over it.
bool CFlvStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    m_frame.clear();
    const uint8_t* bytes = buffer->GetData(position, kTagHeader);
    if (!bytes)
        return false;
    const TagHeader header = ReadTagHeader(bytes);
    const uint32_t dataSize = header.dataSize;
    const uint32_t timestamp = header.timestamp;
    const uint8_t type = header.type;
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
    const uint32_t dataSize = ReadTagHeader(buffer->GetData(position, kTagHeader)).dataSize;
    // Each tag is followed by its whole size, header and data.
    const uint8_t* previous = buffer->GetData(position + kTagHeader + dataSize, 4);
    // With 100 data bytes the field reads 111, and 111 - 11 matches. A value below 11 wraps to a
    // huge number and so counts as a mismatch. The frame is only marked here; it is still
    // delivered.
    if (previous && dataSize != ByteReader(ByteView(previous, 4)).U32BE() - kTagHeader)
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
    ByteReader in(ByteView(body, size));
    const uint8_t flags = in.U8();
    const uint32_t codec = flags & 0x0F;
    const uint32_t frameKind = flags >> 4;
    // The parser is chosen by the first tag with a known codec and kept for later tags, along with
    // any state it holds. A failed allocation leaves it null, which is why its uses are guarded.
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
        const ByteView picture = in.Rest();
        frame->body = frame->frameData = picture.data();
        frame->bodyLength = frame->frameDataLength = uint32_t(picture.size());
        if (picture.empty()) {
            frame->body = nullptr;
            return;
        }
        if (m_parser)
            m_parser->Parse(frame->body, frame->bodyLength, frame);
        if (frame->frameRate == 0)
            frame->frameRate = m_defaultFrameRate;
        m_helper.FillFrameInfo(frame);
        // Codec, number and time are set after the parser has run, so the values from the tag
        // stand whatever the parser wrote.
        frame->encodeType = codec == 2 ? kEncodeFlv1 : kEncodeMpeg4;
        frame->frameSeq = m_helper.GetNextVideoSeq();
        frame->timestamp = timestamp;
        return;
    }
    if (codec != 7)
        return;
    const uint8_t packetType = in.U8();
    // Shifting up and back down copies bit 23 into the upper byte: FF FF FE becomes FFFFFE00 and
    // then -2.
    int32_t offset = int32_t(in.U24BE() << 8) >> 8; // the composition time, signed
    const ByteView data = in.Rest();
    if (!in.Ok() || data.empty())
        return; // no payload
    const uint32_t subType = frameKind == 2 ? kSubPredicted : kSubKey;
    frame->subType = subType;
    m_avcPacketType = packetType;
    if (offset < 0)
        QZ_LOG(Platform::kLogWarn, "Negative cts, previous timestamps might be wrong.\n");
    if (offset > 900000) {
        QZ_LOG(Platform::kLogWarn, "Invalid timestamp\n");
        offset = 0;
    }
    // Added in 64 bits so that a negative offset moves the time back: 1000 with -40 gives 960.
    frame->timestamp = uint32_t(int64_t(timestamp) + offset);
    if (m_avcPacketType == 0) {
        AvcConfiguration(data);
        frame->frameType = 0;
        return;
    }
    if (m_avcPacketType != 1)
        return; // end of sequence
    frame->encodeType = kEncodeH264B;
    // Five bytes have been read by now, so owned moves on by the same five and addresses the same
    // bytes as data.
    if (!AccessUnit(data, owned ? owned + in.Position() : nullptr, subType == kSubKey) || m_unit.empty())
        return;
    // A unit built in m_frame must be moved to a kept copy, because the next tag clears m_frame. A
    // unit that stayed in the input buffer is pointed to directly.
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

// Leaves the picture in m_unit with start codes, either in the input itself or built in m_frame.
// Returns false with m_unit empty when a length is zero or runs past the data. m_frame must be
// empty on entry, which BuildFrame sees to.
bool CFlvStream::AccessUnit(ByteView data, uint8_t* owned, bool key)
{
    m_unit = {};
    const uint32_t size = uint32_t(data.size());
    // Once a frame is found to begin with a start code instead of a length, the setting holds for
    // later frames too.
    if (!m_annexB && ByteReader(data).U32BE() == 1)
        m_annexB = true;
    if (key && !m_annexB) {
        bool parameterSets = false;
        const uint32_t limit = std::min(size, 256u);
        // The units in the first bytes, each behind its 32-bit length, tell whether the frame has its own sets.
        ByteReader units(data);
        while (units.Position() + 4 < limit) {
            const uint32_t unit = units.U32BE();
            if (unit == 1) {
                m_annexB = true;
                break;
            }
            const uint32_t nal = ByteReader(units.Rest()).U8() & 0x1F;
            if (nal == 7 || nal == 8) {
                parameterSets = true;
                break;
            }
            units.Skip(unit);
            if (unit == 0 || !units.Ok())
                break;
        }
        // Only a key frame without sets of its own gets the stored ones, so that decoding can
        // begin there. They already carry start codes, and the units are appended behind them.
        if (!m_annexB && !parameterSets)
            m_frame = m_parameterSets;
    }
    if (m_frame.empty() && (m_annexB || owned)) {
        // Nothing goes in front: the units stay where they lie, rewritten there when they carry lengths.
        if (!m_annexB) {
            // Every length is checked before the first one is overwritten. A bad length found
            // halfway would otherwise leave the buffer with start codes in front and lengths
            // behind.
            for (ByteReader units(data); units.Remaining() != 0;) {
                const uint32_t unit = units.U32BE();
                units.Skip(unit);
                if (unit == 0 || !units.Ok())
                    return false;
            }
            for (ByteReader units(data); units.Remaining() != 0;) {
                const size_t at = units.Position();
                const uint32_t unit = units.U32BE();
                // Length and start code are both four bytes, so nothing moves: 00 00 00 05 and its
                // five bytes become 00 00 00 01 and the same five. The length has to be read
                // before it is overwritten.
                std::memcpy(owned + at, kStartCode, 4);
                units.Skip(unit);
            }
        }
        m_unit = data;
        return true;
    }
    if (m_annexB) {
        Put(m_frame, data);
        m_unit = {m_frame.data(), m_frame.size()};
        return true;
    }
    for (ByteReader units(data); units.Remaining() != 0;) {
        const uint32_t length = units.U32BE();
        const ByteView unit = units.Take(length);
        if (length == 0 || !units.Ok())
            return false;
        Put(m_frame, ByteView(kStartCode));
        Put(m_frame, unit);
    }
    m_unit = {m_frame.data(), m_frame.size()};
    return true;
}

void CFlvStream::AvcConfiguration(ByteView data)
{
    // A new sequence header replaces the parameter sets of the last one. Only the first set of each kind is kept.
    ByteReader in(data);
    in.Skip(5); // version, profile, compatibility, level, length size
    in.U8();    // the number of sequence parameter sets
    const ByteView sps = in.Take(in.U16BE());
    in.U8(); // the number of picture parameter sets
    const ByteView pps = in.Take(in.U16BE());
    // Tested before the old sets are cleared, so a truncated sequence header leaves the last good
    // ones in use.
    if (!in.Ok())
        return;
    m_parameterSets.clear();
    Put(m_parameterSets, ByteView(kStartCode));
    Put(m_parameterSets, sps);
    Put(m_parameterSets, ByteView(kStartCode));
    Put(m_parameterSets, pps);
}

void CFlvStream::AudioTag(const uint8_t* body, uint32_t size, FrameInfo* frame)
{
    static constexpr uint32_t kRates[4] = {5500, 11000, 22000, 44000};
    ByteReader in(ByteView(body, size));
    const uint8_t flags = in.U8();
    const uint32_t format = flags >> 4;
    // Flags of AF give format 10, 44000 Hz, 16 bits and two channels. For AAC the rate and
    // channels are replaced further down by those of the stored configuration.
    frame->samplesPerSec = kRates[(flags >> 2) & 3];
    frame->bitsPerSample = (flags & 2) ? 16 : 8;
    frame->channels = (flags & 1) + 1;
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
        const ByteView sound = in.Rest();
        if (sound.empty())
            return;
        frame->body = frame->frameData = sound.data();
        frame->bodyLength = frame->frameDataLength = uint32_t(sound.size());
        frame->frameSeq = m_helper.GetNextAudioSeq();
        return;
    }
    const uint8_t packetType = in.U8();
    const ByteView data = in.Rest();
    if (!in.Ok() || data.empty())
        return;
    if (packetType == 0) {
        // The AudioSpecificConfig: object type (5 bits), sampling frequency index (4), channel configuration (4).
        ByteReader config(data);
        // For the bytes 12 10 this gives object type 2, rate index 4 and two channels. The values
        // stay in the members, as the data tags that follow do not repeat them.
        const uint32_t bits = config.U16BE();
        if (config.Ok()) {
            m_aacObjectType = uint8_t(bits >> 11);
            m_aacRateIndex = uint8_t((bits >> 7) & 15);
            m_aacChannels = uint8_t((bits >> 3) & 15);
        }
        return;
    }
    const uint32_t length = uint32_t(data.size());
    const uint32_t frameLength = length + 7;
    // The length field has 13 bits and counts the seven header bytes, so at most 8184 data bytes
    // fit. A longer packet is dropped and takes no sequence number.
    if (frameLength > 0x1FFF)
        return; // beyond what an ADTS header can describe
    const uint32_t profile = (m_aacObjectType - 1u) & 3;
    // With object type 2, rate index 4, two channels and 200 data bytes, frameLength is 207 and
    // the header is FF F1 50 80 19 FF FC.
    const uint8_t adts[7] = {0xFF,
                             0xF1,
                             uint8_t((profile << 6) | ((m_aacRateIndex & 15) << 2) | ((m_aacChannels >> 2) & 1)),
                             uint8_t(((m_aacChannels & 3) << 6) | (frameLength >> 11)),
                             uint8_t(frameLength >> 3),
                             uint8_t(((frameLength & 7) << 5) | 0x1F),
                             0xFC};
    Put(m_frame, ByteView(adts));
    Put(m_frame, data);
    frame->samplesPerSec = m_aacRateIndex < kAacSampleRates.size() ? kAacSampleRates[m_aacRateIndex] : 0;
    frame->channels = m_aacChannels;
    frame->bodyLength = frame->frameDataLength = Keep(frame);
    frame->frameSeq = m_helper.GetNextAudioSeq();
}

// Searches the script data for the property name as raw bytes, without parsing the structure
// around it. The leading 0 and 9 are the name's length, so a longer name that merely ends in
// "framerate" does not match.
void CFlvStream::ScriptTag(const uint8_t* body, uint32_t size)
{
    static constexpr uint8_t kName[] = {0, 9, 'f', 'r', 'a', 'm', 'e', 'r', 'a', 't', 'e'};
    if (size < 19)
        return;
    // A match needs 20 bytes: 11 for the name, one for the marker and eight for the number. The
    // bound keeps them all inside the tag.
    for (uint32_t at = 0; at + 19 < size; ++at) {
        if (std::memcmp(body + at, kName, sizeof kName) != 0)
            continue;
        // The name is followed by the number's type marker and its eight bytes, big-endian.
        ByteReader value(ByteView(body, size).subspan(at + sizeof kName + 1));
        const double rate = std::bit_cast<double>(value.U64BE());
        // The fraction is cut off, so 29.97 becomes 29. Zero, negative, NaN and values from 1000
        // up leave the earlier default, which video frames use only when their parser found no
        // rate.
        if (rate > 0 && rate < 1000)
            m_defaultFrameRate = uint32_t(rate);
        return;
    }
}

} // namespace Korvel::Sievra
