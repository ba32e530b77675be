/*
 * Splits MPEG program stream data into PES packets and reads from them the payload, the PTS, the
 * priority and boundary marks, and the audio format. The packet functions share one field reader
 * that yields zeros past the end of its input, and each applies its own length checks on top.
 * Payload pointers and views handed out point into the caller's buffer, so they last only as long
 * as that buffer does. The audio half looks for MPEG audio or ADTS headers in a payload and trusts
 * one mainly when the next header agrees with it. CAudioHeaders remembers the last header found,
 * so a payload without one still gets a format.
 */
#include "PESParser.h"

#include "Log.h"
#include "common/Adts.h"
#include "common/ByteReader.h"
#include "common/MpegAudio.h"

#include <cstring>

namespace Korvel::Sievra {

namespace {

// Six bytes of start code and length field, two flag bytes, and the count of the optional header
// bytes that follow.
constexpr uint32_t kMinPesHeader = 9;

/// The fields of a PES header's first nine bytes; those that `packet` is too short for are zero.
struct PesFields {
    uint32_t prefix = 0;
    uint8_t streamId = 0;
    /// The bytes after the length field.
    uint16_t packetLength = 0;
    /// The marker bits, the scrambling control, priority, alignment, copyright and original flags.
    uint8_t flags = 0;
    /// PTS_DTS_flags in the top two bits, then the other optional fields' flags.
    uint8_t timeFlags = 0;
    // Counts the optional bytes after the ninth, stuffing included, so the payload begins at 9 +
    // headerData.
    uint8_t headerData = 0;

    // 2 means a PTS alone and 3 a PTS with a DTS: a timeFlags of 0x80 gives 2, 0xC0 gives 3. The
    // value 1 is forbidden by the standard.
    uint32_t PtsDtsFlags() const { return timeFlags >> 6; }
};

// The reads advance through the packet, so their order must match the byte layout. Because short
// input gives zeros, callers may read first and check the length afterwards, as ParsePESHeader
// does.
PesFields ReadFields(ByteView packet)
{
    ByteReader in(packet);
    PesFields fields;
    fields.prefix = in.U24BE();
    fields.streamId = in.U8();
    fields.packetLength = in.U16BE();
    fields.flags = in.U8();
    fields.timeFlags = in.U8();
    fields.headerData = in.U8();
    return fields;
}

/// The byte at `at` of `packet`; zero when it lies beyond it.
uint8_t ByteAt(ByteView packet, size_t at)
{
    ByteReader in(packet);
    in.Seek(at);
    return in.U8();
}

} // namespace

// Gives the packet's whole length, so a length field of 100 returns 106, but only if all of it is
// in the buffer. Otherwise the result is 4, which cannot be mistaken for a length since the
// smallest is 6.
uint32_t GetPESLength(const uint8_t* packet, uint32_t length)
{
    if (!packet || length < 6)
        return 4;
    const uint32_t total = 6u + ReadFields(ByteView(packet, length)).packetLength;
    return total <= length ? total : 4;
}

// Returns the offset of the next start code at or after `from`, or `end` when there is none, so
// the caller can use the result directly as a packet's end.
uint32_t FindNextPESStart(const uint8_t* data, uint32_t end, uint32_t from)
{
    if (!data)
        return end;
    // A start code needs its three prefix bytes: look for the 01 that ends a 00 00 01 and check the id after it.
    for (uint32_t at = from; at + 4 <= end;) {
        // The search covers at + 2 up to end - 2, which leaves room for the id byte after any 01
        // it finds.
        const void* one = std::memchr(data + at + 2, 0x01, end - at - 3);
        if (!one)
            break;
        const uint32_t prefix = uint32_t(static_cast<const uint8_t*>(one) - data) - 2;
        if (data[prefix] == 0 && data[prefix + 1] == 0 && IsPESStartCode(0x100u | data[prefix + 3]))
            return prefix;
        // Moving one byte past the rejected prefix keeps overlapping candidates in play and
        // guarantees progress.
        at = prefix + 1;
    }
    return end;
}

bool CPESParser::GetPTS(const uint8_t* packet, uint32_t length, uint64_t* pts)
{
    if (!packet || length < kMinPesHeader) {
        QZ_LOG(Platform::kLogWarn, "PES header must more than %d bytes, actual:%d.\n", kMinPesHeader, length);
        return false;
    }
    const ByteView bytes(packet, length);
    const PesFields fields = ReadFields(bytes);
    const uint32_t flags = fields.PtsDtsFlags();
    if (flags != 2 && flags != 3)
        return false;
    const uint32_t header = fields.headerData;
    // One time stamp takes five bytes, so a shorter header data field cannot hold the PTS, and the
    // whole header must be in the buffer before it is read.
    if (header + 9 > length || header < 5) {
        QZ_LOG(Platform::kLogWarn, "PES header is not enough to get PTS, need:%d, actual:%d,headerLen:%d, PTS-DTS.\n",
               header + 9, length, header);
        return false;
    }
    if (pts)
        *pts = ReadTimeStamp(bytes.subspan(kMinPesHeader).data());
    return true;
}

// Takes the input as exactly one packet. The payload runs to the end of the buffer whatever the
// length field says; a mismatch is only logged. With length 200 and headerData 5 the header is 14
// bytes and the payload 186. A packet with no payload byte fails.
bool CPESParser::GetPayloadForOnePES(const uint8_t* packet, uint32_t length, PESPayloadInfo* out)
{
    if (!packet || length < kMinPesHeader || !out) {
        QZ_LOG(Platform::kLogWarn, "PES header must more than %d bytes, actual:%d.\n", kMinPesHeader, length);
        return false;
    }
    const ByteView bytes(packet, length);
    const PesFields fields = ReadFields(bytes);
    const uint32_t header = kMinPesHeader + fields.headerData;
    if (length <= header) {
        QZ_LOG(Platform::kLogWarn, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n", length,
               fields.headerData);
        return false;
    }
    if (6u + fields.packetLength != length)
        QZ_LOG(Platform::kLogWarn, "PES_packet_length(%d) is not match THE input buffer len(%d).\n",
               fields.packetLength, length);
    const ByteView payload = bytes.subspan(header);
    out->payload = payload.data();
    out->length = uint32_t(payload.size());
    return true;
}

// Returns how many bytes the packet takes up, or 4 when no payload could be had. `out` is not
// cleared here: damaged and boundaryMark are only ever set, so the caller must pass them in a
// known state.
uint32_t CPESParser::GetPayloadWithParse(const uint8_t* packet, uint32_t length, PESPayloadInfo* out,
                                         uint32_t* headerLength)
{
    if (!packet || length < kMinPesHeader || !out) {
        QZ_LOG(Platform::kLogWarn, "PES header must more than %d bytes, actual:%d.\n", kMinPesHeader, length);
        return 4;
    }
    const ByteView bytes(packet, length);
    const PesFields fields = ReadFields(bytes);
    const uint32_t headerData = fields.headerData;
    const uint32_t header = kMinPesHeader + headerData;
    if (length <= header) {
        out->damaged = 1;
        QZ_LOG(Platform::kLogWarn, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n", length,
               headerData);
        return 4;
    }
    uint32_t total = 6u + fields.packetLength;
    if (total > length) {
        out->damaged = 1;
        QZ_LOG(Platform::kLogWarn, "PES_packet_length(%d) is above than THE input buffer len(%d).\n",
               fields.packetLength, length);
        // The declared end lies outside the buffer, so the packet is cut at the next start code
        // instead. The search begins at 6 to step over the packet's own start code, and yields
        // `length` if no other follows.
        total = FindNextPESStart(packet, length, 6);
    }
    out->priority = (fields.flags >> 3) & 1;
    // A PTS accounts for five header bytes and a PTS with a DTS for ten; only bytes beyond those
    // can hold marks. With flags 2 and headerData 6, the mark is byte 14. Setting 0x80 keeps a
    // mark whose two low bits are zero distinct from no mark.
    const uint32_t flags = fields.PtsDtsFlags();
    // The last byte of the header data, past the times it holds, carries the boundary marks.
    if ((flags == 0 && headerData > 0) || (flags == 2 && headerData > 5) || (flags == 3 && headerData > 10))
        out->boundaryMark = uint8_t(0x80 | (ByteAt(bytes, 8 + headerData) & 3));
    if (headerLength)
        *headerLength = header;
    out->payload = bytes.subspan(header).data();
    if (header <= total) {
        out->length = total - header;
        return total;
    }
    // A start code inside the header.
    out->damaged = 1;
    // A length field smaller than the header also leads here: a value of 0 gives a total of 6,
    // below the minimum header of 9. The payload then extends to the end of the input and all of
    // it counts as consumed.
    QZ_LOG(Platform::kLogWarn, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n", length,
           headerData);
    out->length = length - header;
    return length;
}

// Returns the declared length even when it exceeds the buffer, so the caller must compare it with
// `length` before advancing. The view is clipped to the bytes present, and stays empty if the
// header does not fit. Zero is returned only for unusable arguments.
uint32_t CPESParser::GetPESPayloadInfo(const uint8_t* data, uint32_t length, ByteView* out)
{
    if (out)
        *out = {};
    if (!data || length < kMinPesHeader || !out)
        return 0;
    const ByteView bytes(data, length);
    const PesFields fields = ReadFields(bytes);
    const uint32_t total = 6u + fields.packetLength;
    const uint32_t header = kMinPesHeader + fields.headerData;
    if (header > length || header > total)
        return total;
    const uint32_t end = std::min(total, length);
    if (end - header <= 0x10000)
        *out = bytes.subspan(header, end - header);
    return total;
}

// Returns 0 on success, 16 for a null argument and 6 for input that is too short or lacks the
// start code prefix. On failure `out` is left untouched.
int32_t ParsePESHeader(const uint8_t* data, uint32_t length, pesInfo* out)
{
    if (!data || !out)
        return 16;
    const ByteView bytes(data, length);
    const PesFields fields = ReadFields(bytes);
    if (length < 12 || fields.prefix != 1)
        return 6;
    const uint32_t packet = fields.packetLength;
    const uint32_t header = fields.headerData + 9u;
    const uint32_t flags = fields.PtsDtsFlags();
    // The PTS occupies bytes 9 to 13, so 14 bytes are needed once its flag is set.
    if ((flags & 2) && length < 14)
        return 6;
    *out = {};
    // Copies the start code in stream byte order, without converting it to the host's.
    std::memcpy(&out->startWord, data, 4);
    out->headerLength = header;
    // A zero length field means the length is not given, so both lengths keep their cleared
    // values.
    if (packet != 0) {
        out->packetLength = packet + 6;
        out->payloadLength = packet + 6 > header ? packet + 6 - header : 0;
    }
    if (flags & 2)
        out->pts = ReadTimeStamp(bytes.subspan(kMinPesHeader).data());
    return 0;
}

bool PesCarriesPts(const uint8_t* data, uint32_t length)
{
    // Input shorter than eight bytes reads as flags of zero and so gives false.
    return data && (ReadFields(ByteView(data, length)).PtsDtsFlags() & 2) != 0;
}

// Returns the bytes consumed. Unusable arguments consume everything; a valid kind other than MPEG
// audio clears `info` and consumes nothing.
uint32_t ParseAudioFrameHeader(const uint8_t* data, uint32_t size, uint32_t kind, AudioFrameInfo* info)
{
    if (!data || size < 1 || !info || kind >= PS_AUDIO_MAX)
        return size;
    *info = {};
    if (kind != PS_AUDIO_MPEG)
        return 0;
    return ParseMpegAudioFrame(data, size, info);
}

// Returns the offset just past the first frame, including any bytes skipped before it. When no
// whole frame is found the result is `size` and status is -1, though the format fields may already
// be filled from a header that was seen.
uint32_t ParseMpegAudioFrame(const uint8_t* data, uint32_t size, AudioFrameInfo* info)
{
    if (!data || !info)
        return size;
    for (uint32_t at = 0; at + 4 <= size; ++at) {
        const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(ByteView(data + at, size - at));
        // Bit rate index 15 is not allowed in MPEG audio, so such a match is a chance sync and the
        // scan moves on by one byte.
        if (!header || header->bitRateIndex == 15)
            continue;
        info->sampleRate = header->SampleRate();
        info->bitRate = header->BitRate() * 1000;
        info->channels = header->Channels();
        info->bitsPerSample = 16;
        // In milliseconds: 1152 samples at 48000 Hz give 24.
        info->duration = info->sampleRate ? header->SamplesPerFrame() * 1000.0 / info->sampleRate : 0;
        if (header->bitRateIndex == 0) {
            // Free format: the length is not in the header.
            at += 3;
            continue;
        }
        const uint32_t length = header->FrameSize();
        if (length > 0 && at + length <= size) {
            info->frame = data + at;
            info->frameLength = length;
            info->status = 0;
            return at + length;
        }
        info->status = -1;
        return size;
    }
    info->status = -1;
    return size;
}

namespace {

/// The offset of the first header that `read` takes, giving its frame's length, and that the stream bears out:
/// `follows` takes the header at the frame's end, or the frame ends with the payload. A frame that begins later and
/// runs past the end cannot be told from a sync word in coded data; one that begins the payload is taken when no
/// header is borne out, as a payload that starts on a frame may end inside it.
template <typename Read, typename Follows>
std::optional<uint32_t> FindConfirmedFrame(ByteView payload, size_t headerSize, Read read, Follows follows)
{
    const uint8_t* data = payload.data();
    const size_t size = payload.size();
    bool startsOnFrame = false;
    for (size_t at = 0; at + headerSize <= size; ++at) {
        // The search stops at the last offset where a whole header still fits, so `read` never
        // gets fewer than headerSize bytes.
        const void* sync = std::memchr(data + at, 0xFF, size - headerSize + 1 - at);
        if (!sync)
            break;
        at = size_t(static_cast<const uint8_t*>(sync) - data);
        const uint32_t length = read(payload.subspan(at));
        if (length == 0)
            continue;
        const size_t next = at + length;
        // With 4-byte headers and a 576-byte frame at 0, a 1152-byte payload needs a matching
        // header at 576, while a 576-byte payload confirms the frame by ending there.
        if (next + headerSize <= size ? follows(payload.subspan(at), payload.subspan(next)) : next == size)
            return uint32_t(at);
        // Only remembered, not returned: a confirmed frame further on takes precedence over one
        // cut off by the end.
        startsOnFrame = startsOnFrame || (at == 0 && next > size);
    }
    return startsOnFrame ? std::optional<uint32_t>(0) : std::nullopt;
}

} // namespace

// `info` may be null to ask only whether a frame exists. Status is -1 when the frame is cut off by
// the payload's end; the format fields are valid even then.
bool FindMpegAudioFrame(ByteView payload, AudioFrameInfo* info)
{
    const auto length = [](ByteView bytes) {
        const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(bytes);
        return header ? header->FrameSize() : 0u;
    };
    const auto follows = [](ByteView first, ByteView second) {
        const std::optional<MpegAudioHeader> a = ReadMpegAudioHeader(first);
        const std::optional<MpegAudioHeader> b = ReadMpegAudioHeader(second);
        // The bit rate is left out of the comparison because it may change from frame to frame.
        // `a` needs no check, as `length` has already accepted that header.
        return b && b->version == a->version && b->layer == a->layer && b->sampleRateIndex == a->sampleRateIndex;
    };
    const std::optional<uint32_t> at = FindConfirmedFrame(payload, kMpegAudioHeaderSize, length, follows);
    if (!at || !info)
        return bool(at);
    const MpegAudioHeader header = *ReadMpegAudioHeader(payload.subspan(*at));
    const uint32_t size = header.FrameSize();
    *info = {};
    info->sampleRate = header.SampleRate();
    info->bitRate = header.BitRate() * 1000;
    info->channels = header.Channels();
    info->bitsPerSample = 16;
    info->duration = header.SamplesPerFrame() * 1000.0 / info->sampleRate;
    info->status = -1;
    if (*at + size <= payload.size()) {
        info->frame = payload.data() + *at;
        info->frameLength = size;
        info->status = 0;
    }
    return true;
}

std::optional<AdtsHeader> FindAdtsFrame(ByteView payload)
{
    const auto length = [](ByteView bytes) {
        const std::optional<AdtsHeader> header = ReadAdtsHeader(bytes);
        return header && header->IsPlausible() ? header->frameSize : 0u;
    };
    const auto follows = [](ByteView first, ByteView second) {
        const std::optional<AdtsHeader> a = ReadAdtsHeader(first);
        const std::optional<AdtsHeader> b = ReadAdtsHeader(second);
        return b && b->IsPlausible() && b->mpeg2 == a->mpeg2 && b->sampleRateIndex == a->sampleRateIndex &&
               b->channelConfiguration == a->channelConfiguration;
    };
    const std::optional<uint32_t> at = FindConfirmedFrame(payload, kAdtsHeaderSize, length, follows);
    if (!at)
        return std::nullopt;
    return ReadAdtsHeader(payload.subspan(*at));
}

// Leaves the frame as it is until a first header has been found; a header with no known sample
// rate still sets the channels.
void CAudioHeaders::TakeAac(ByteView payload, FrameInfo* frame)
{
    if (std::optional<AdtsHeader> header = FindAdtsFrame(payload))
        m_lastAdts = header;
    if (!m_lastAdts)
        return;
    if (m_lastAdts->SampleRate() != 0)
        frame->samplesPerSec = m_lastAdts->SampleRate();
    frame->channels = m_lastAdts->channelConfiguration;
}

void CAudioHeaders::TakeMpegAudio(ByteView payload, FrameInfo* frame)
{
    // The frame pointer is stored too and refers to this payload, so later calls must use only the
    // format values.
    if (AudioFrameInfo info{}; FindMpegAudioFrame(payload, &info))
        m_lastMpegAudio = info;
    frame->samplesPerSec = m_lastMpegAudio.sampleRate;
    frame->bitsPerSec = m_lastMpegAudio.bitRate;
    frame->channels = m_lastMpegAudio.channels;
    frame->bitsPerSample = m_lastMpegAudio.bitsPerSample;
}

void CAudioHeaders::TakeMpegAudioOrAac(ByteView payload, FrameInfo* frame)
{
    // The choice is made once and then kept. While neither format has been found it stays open,
    // the next payload is tried again, and this one is treated as MPEG audio.
    if (!m_adtsInMpegAudio) {
        if (FindAdtsFrame(payload))
            m_adtsInMpegAudio = true;
        else if (AudioFrameInfo info{}; FindMpegAudioFrame(payload, &info))
            m_adtsInMpegAudio = false;
    }
    if (m_adtsInMpegAudio.value_or(false)) {
        // Corrects the type of a stream announced as MPEG audio before the AAC fields are filled
        // in.
        frame->encodeType = kEncodeAac;
        TakeAac(payload, frame);
    } else {
        TakeMpegAudio(payload, frame);
    }
}

// Reads the fields at fixed positions without checking for a sync word, so `header` must already
// point at an ADTS header.
int32_t GetAdtsAudioInfo(const uint8_t* header, uint32_t length, FrameInfo* frame)
{
    if (!header || !frame)
        return 16;
    if (length < kAdtsHeaderSize)
        return 6;
    const uint32_t index = (header[2] >> 2) & 15;
    if (index < kAacSampleRates.size())
        frame->samplesPerSec = kAacSampleRates[index];
    // The three-bit channel configuration straddles two bytes. With header[2] = 0x50 and header[3]
    // = 0x80 the rate index is 4 and the channels are 0 << 2 | 2 = 2.
    frame->channels = uint32_t(header[2] & 1) << 2 | header[3] >> 6;
    return 0;
}

} // namespace Korvel::Sievra
