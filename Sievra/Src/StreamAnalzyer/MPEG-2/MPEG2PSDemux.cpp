/*
 * Splits a program stream into packs, stream maps and PES packets and hands the frames collected
 * from them to the owner. InputData appends to m_input and lets ParseUnit consume whole units.
 * What the units say of the stream gathers in m_info, and their payload gathers in m_frame. Marks
 * in the PES header tell where a frame begins and ends, but H.264 and H.265 frames wait in
 * m_pending until a later packet shows that they are complete. Deliver turns the collected state
 * into a FrameInfo and empties m_frame. Init has to run first, since input is not parsed without
 * its buffers.
 */
#include "MPEG2PSDemux.h"

#include "EsParserFactory.h"
#include "PsStreamMap.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kInputSize = 0xA00000;
constexpr uint32_t kFrameSize = 0x200000;
constexpr uint32_t kMaxMapLength = 1030;
/// 16 seconds in 90 kHz ticks.
constexpr uint32_t kMaxFrameInterval = 1440000;

// ParseMap stores only the types that ClassOf recognises, so a new stream type needs a case in
// both functions. The 0 for an unknown video type makes TakeFrameRate probe the codec.
uint32_t EncodeTypeOf(uint32_t streamType)
{
    switch (streamType) {
    case 0x02: return kEncodeMpeg2;
    case 0x03:
    case 0x04: return kEncodeMpegAudio;
    case 0x0F: return kEncodeAac;
    case 0x10: return kEncodeMpeg4;
    case 0x1B: return kEncodeH264B;
    case 0x24: return kEncodeH265;
    case 0x81: return 49;
    case 0x90: return kEncodeG711A;
    case 0x91: return kEncodeG711U;
    case 0x92: return 34;
    case 0x93: return 25;
    case 0x99: return 8;
    case 0xB0: return 129;
    default: return 0;
    }
}

// The values are separate bits because ParseMap combines them in streamMask: video with audio
// gives 3.
enum StreamClass : uint32_t { kClassNone = 0, kClassVideo = 1, kClassAudio = 2, kClassPrivate = 4 };

StreamClass ClassOf(uint8_t streamType)
{
    switch (streamType) {
    case 0x02:
    case 0x10:
    case 0x1B:
    case 0x24:
    case 0xB0: return kClassVideo;
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x99: return kClassAudio;
    case 0xBD:
    case 0xBF: return kClassPrivate;
    default: return kClassNone;
    }
}

} // namespace

CMPEG2PSDemux::CMPEG2PSDemux() = default;
CMPEG2PSDemux::~CMPEG2PSDemux() = default;

uint32_t CMPEG2PSDemux::Init()
{
    m_input.reset(new (std::nothrow) uint8_t[kInputSize]);
    m_frame.reset(new (std::nothrow) uint8_t[kFrameSize]);
    // Either both buffers exist or neither does. The result is kPsDemuxOk even then, and InputData
    // accepts data without parsing it.
    if (!m_input || !m_frame) {
        m_input.reset();
        m_frame.reset();
    }
    m_inputFill = m_parsePos = m_frameFill = 0;
    return kPsDemuxOk;
}

// The caller's header must be at least as long as m_mediaHeader. Once its first four bytes are not
// all zero, TakeAudio prefers it to the audio descriptor.
uint32_t CMPEG2PSDemux::SetMediaHeader(const uint8_t* header)
{
    if (!header)
        return kPsDemuxBadArgument;
    std::memcpy(m_mediaHeader, header, sizeof m_mediaHeader);
    return kPsDemuxOk;
}

uint32_t CMPEG2PSDemux::InputData(uint32_t mode, const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return kPsDemuxBadArgument;
    // Input is refused as a whole, before anything is copied. The 64-bit sum cannot wrap.
    if (uint64_t(m_inputFill) + length > kInputSize)
        return kPsDemuxFull;
    if (!m_input || !m_frame)
        return kPsDemuxOk;
    std::memcpy(m_input.get() + m_inputFill, data, length);
    m_inputFill += length;
    m_mode = mode;
    // Four bytes are the start code prefix and the ID that ParseUnit chooses by.
    while (m_inputFill - m_parsePos >= 4) {
        if (LoadU24BE(m_input.get() + m_parsePos) != 1) {
            // Moving one byte on keeps Resync from finding the same place again. It looks for a
            // pack, so other units before the next pack are passed over.
            ++m_parsePos;
            Resync();
            continue;
        }
        const int64_t result = ParseUnit(ByteView(m_input.get() + m_parsePos, m_inputFill - m_parsePos));
        // Zero means that the unit is still incomplete; it stays in the buffer until more input
        // arrives.
        if (result == 0)
            break;
        if (result < 0) {
            // A broken unit costs the frame being collected.
            m_hasPending = false;
            m_frameFill = 0;
            ++m_parsePos;
            Resync();
            continue;
        }
        m_parsePos += uint32_t(result);
    }
    // In this mode the end of the input is the end of the frame, so what was collected goes out
    // without waiting for another packet.
    if (m_mode == kWholeFrames) {
        Deliver(m_info);
        m_hasPending = false;
    }
    // The unparsed tail moves to the front: with 5000 bytes filled and 4200 parsed, 800 remain for
    // the next call.
    std::memmove(m_input.get(), m_input.get() + m_parsePos, m_inputFill - m_parsePos);
    m_inputFill -= m_parsePos;
    m_parsePos = 0;
    return kPsDemuxOk;
}

void CMPEG2PSDemux::Resync()
{
    static constexpr uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
    const ByteView rest(m_input.get() + m_parsePos, m_inputFill - m_parsePos);
    const size_t found = FindBytes(rest, ByteView(kPack, sizeof kPack));
    if (found != kNotFound)
        m_parsePos += uint32_t(found);
    else if (rest.size() > 3)
        m_parsePos = m_inputFill - 3;
}

// Returns the bytes consumed, 0 when the unit needs more input, or a negative number when it is
// broken. Until a map has been seen, PES packets are stepped over by their length, since their
// codecs are unknown.
int64_t CMPEG2PSDemux::ParseUnit(ByteView unit)
{
    ByteReader in(unit);
    in.Skip(3); // the start code prefix
    const uint8_t id = in.U8();
    if (id == 0xBA)
        return ParsePack(unit);
    if (id == 0xBC)
        return ParseMap(unit);
    if ((id == 0xBD || id == 0xBF || id == 0xC0 || id == 0xE0) && m_info.mapSeen)
        return ParsePes(unit);
    const uint32_t length = 6u + in.U16BE();
    return in.Ok() && length <= unit.size() ? length : 0;
}

int64_t CMPEG2PSDemux::ParsePack(ByteView unit)
{
    // The fixed part is 14 bytes: 4 of start code, 6 of clock, 3 of mux rate and 1 with the
    // stuffing length.
    if (unit.size() < 14)
        return 0;
    ByteReader in(unit);
    in.Skip(4);       // the start code
    uint8_t clock[6]; // the clock reference and its extension, between marker bits
    in.CopyTo(clock);
    in.Skip(3); // the mux rate
    const uint32_t stuffing = in.U8() & 7u;
    if ((clock[0] >> 6) != 1)
        return -1; // MPEG-1 packs are refused
    const ByteView stuffed = in.Take(stuffing);
    if (!in.Ok())
        return 0;
    // The 33 bits of the clock base are joined around the marker bits. Halving the result makes it
    // fit 32 bits and puts it in the same 45 kHz units as the PTS.
    const uint64_t scr = (uint64_t(clock[0] & 0x38) << 27) | (uint64_t(clock[0] & 0x03) << 28) |
                         (uint64_t(clock[1]) << 20) | (uint64_t(clock[2] & 0xF8) << 12) |
                         (uint64_t(clock[2] & 0x03) << 13) | (uint64_t(clock[3]) << 5) | (uint64_t(clock[4]) >> 3);
    m_info.scr = uint32_t(scr >> 1);
    // Six stuffing bytes carry the recorder's pack sequence number in their last four.
    if (stuffing == 6) {
        ByteReader sequence(stuffed);
        sequence.Skip(2);
        m_info.sequence = sequence.U32BE();
    }
    // Each pack starts out as a predicted picture. A map that follows raises it to a key frame,
    // and ParsePes may change it to a bidirectional, audio or private unit.
    m_info.kind = kUnitPredicted;
    return int64_t(in.Position());
}

int64_t CMPEG2PSDemux::ParseMap(ByteView unit)
{
    ByteReader in(unit);
    in.Skip(4); // the start code
    const uint32_t length = 6u + in.U16BE();
    // The map is parsed once all of it has arrived, so m_info is not touched by a partial one.
    if (!in.Ok() || length > unit.size())
        return 0;
    // The minimum of 16 is made up of 8 fixed bytes, two 2-byte length fields and a 4-byte CRC.
    if (length > kMaxMapLength || length < 16)
        return -1;
    ByteReader map(unit.first(length));
    map.Skip(8); // the start code, the length, the version and marker bytes
    const ByteView info = map.Take(map.U16BE());
    const uint16_t mapLength = map.U16BE();
    if (!map.Ok() || !ParseDescriptors(info))
        return -1;
    ByteReader entries(map.Take(mapLength));
    if (!map.Ok())
        return -1;
    // Each entry is a stream type, a stream ID and the length of the descriptors that follow; bytes too few for
    // an entry end the map.
    while (entries.Remaining() >= 4) {
        const uint8_t streamType = entries.U8();
        entries.Skip(1); // the stream ID
        // One type is kept for each class, so a later entry of the same class replaces the earlier
        // one.
        switch (ClassOf(streamType)) {
        case kClassVideo: m_info.videoType = streamType; break;
        case kClassAudio: m_info.audioType = streamType; break;
        case kClassPrivate: m_info.privateType = streamType; break;
        default: break;
        }
        m_info.streamMask |= ClassOf(streamType);
        const ByteView descriptors = entries.Take(entries.U16BE());
        if (!entries.Ok() || !ParseDescriptors(descriptors))
            return -1;
    }
    // Set only after every entry has parsed; from here on ParseUnit lets PES packets through.
    m_info.mapSeen = 1;
    m_info.kind = kUnitKey;
    return length;
}

bool CMPEG2PSDemux::ParseDescriptors(ByteView data)
{
    ByteReader in(data);
    while (in.Remaining() != 0) {
        // A descriptor is its tag, the length of what follows, and that many bytes.
        const ByteView rest = in.Rest();
        const uint8_t tag = in.U8();
        const uint32_t size = 2u + in.U8();
        in.Skip(size - 2);
        // A descriptor that runs past its area fails the whole map, though the fields of the
        // descriptors before it have already been stored.
        if (!in.Ok())
            return false;
        const ByteView descriptor = rest.first(size);
        ByteReader b(descriptor);
        b.Skip(2);
        switch (tag) {
        case 0x40:
            // Each case checks the size before it reads; a shorter descriptor is skipped and the
            // values known so far stay.
            if (size >= 12) {
                m_info.time = ReadHikStreamTime(descriptor);
                b.Skip(9);
                m_info.streamField = b.U8() & 7;
            }
            break;
        case 0x41:
            if (size >= 20) {
                b.Skip(2);
                b.CopyTo(m_info.device);
            }
            break;
        case 0x42:
            if (size >= 16) {
                VideoDescriptor& v = m_info.video;
                v.field2 = b.U16BE();
                const uint32_t date = b.U16BE();
                // Seven bits of year, four of month and five of day: 0x306F is 15 March 2024.
                v.year = (date >> 9) + 2000u;
                v.month = (date >> 5) & 15u;
                v.day = date & 31u;
                v.width = b.U16BE();
                v.height = b.U16BE();
                const uint8_t picture = b.U8();
                v.interlace = picture >> 7;
                v.mode = (picture >> 5) & 3;
                v.flag3 = (picture >> 3) & 1;
                v.field10 = picture & 7;
                v.field11 = b.U8() >> 5;
                b.Skip(1);
                const uint32_t interval = b.U24BE();
                // The upper 23 bits are the interval in 90 kHz ticks and the lowest is a flag:
                // 7201 gives 3600, which is 25 frames a second, with lastBit set.
                v.frameInterval = interval >> 1;
                v.lastBit = interval & 1;
                // A clip belongs to the video descriptor before it. The clip case also limits its
                // size by the video's, so the order of the two matters.
                m_info.clip = {};
            }
            break;
        case 0x43:
            if (size >= 11) {
                const uint16_t field2 = b.U16BE();
                const uint8_t flag = b.U8() & 1;
                // The value is the upper 22 of 24 bits: a stored 32000 means 8000.
                const uint32_t first = b.U24BE() >> 2;
                const uint32_t second = b.U24BE() >> 2;
                m_info.audio = {field2, flag, first, second};
            }
            break;
        case 0x44:
            if (size >= 10) {
                ClipDescriptor& c = m_info.clip;
                c.present = true;
                c.field2 = b.U16BE();
                c.field4 = uint16_t((b.U16BE() & 0x7FFF) >> 1);
                c.width = b.U16BE();
                c.height = b.U16BE();
                // A missing or oversized clip falls back to the picture, each side on its own:
                // 1920x1088 in a 1920x1080 video becomes 1920x1080.
                if (c.width == 0 || c.width > m_info.video.width)
                    c.width = m_info.video.width;
                if (c.height == 0 || c.height > m_info.video.height)
                    c.height = m_info.video.height;
            }
            break;
        default: break;
        }
    }
    return true;
}

int64_t CMPEG2PSDemux::ParsePes(ByteView unit)
{
    ByteReader in(unit);
    in.Skip(3); // the start code prefix
    const uint8_t id = in.U8();
    const uint32_t length = 6u + in.U16BE();
    if (!in.Ok() || length > unit.size())
        return 0;
    const ByteView packet = unit.first(length);
    ByteReader pes(packet);
    pes.Skip(6);
    const uint8_t flags = pes.U8();
    const uint8_t timeFlags = pes.U8();
    const uint8_t headerData = pes.U8();
    if (!pes.Ok() || !(flags & 0x80))
        return -1;
    // A video packet without the data alignment bit is taken as part of a bidirectional picture.
    // With the bit set, the kind remains what the pack or map made it.
    if (id == 0xE0 && !(flags & 0x08))
        m_info.kind = kUnitBidirectional;
    else if (id == 0xC0)
        m_info.kind = kUnitAudio;
    else if ((id == 0xBD || id == 0xBF) && m_mode == kContinuous)
        m_info.kind = kUnitPrivate;
    m_info.scrambling = (flags >> 4) & 3;
    const uint32_t header = 9u + headerData;
    if (header > length)
        return -1;
    // The time is read where a PTS would stand, in the packet's bytes, whatever the header data length says.
    if ((timeFlags >> 6) != 0 && length >= 14) {
        ByteReader time(packet.subspan(9));
        const uint32_t b0 = time.U8(), b1 = time.U8(), b2 = time.U8(), b3 = time.U8(), b4 = time.U8();
        // As in ParsePack the lowest bit is dropped, so the PTS counts at 45 kHz.
        m_info.pts = ((b0 & 0x0E) << 28) + (b1 << 21) + ((b2 & 0xFE) << 13) + (b3 << 6) + (b4 >> 2);
    }
    // The last byte of the header data holds the first and last marks; without header data, its length does.
    ByteReader markAt(packet);
    markAt.Seek(8 + headerData);
    const uint8_t marks = markAt.U8();
    // A clear bit means yes. Low bits 01 open a frame, 11 continue it, 10 close it and 00 do both.
    // Without header data the byte read is the zero length itself, so the packet is a frame of its
    // own.
    const bool first = !(marks & 2);
    const bool last = !(marks & 1);
    // A packet with the same kind and PTS continues the pending picture, so its payload is added
    // to the bytes already there. Otherwise the picture goes out now, before the new payload is
    // copied, because Deliver empties m_frame. It goes out with m_pending, since m_info already
    // describes the new packet.
    if (first && m_hasPending) {
        m_hasPending = false;
        if (m_mode == kContinuous && (m_pending.kind != m_info.kind || m_pending.pts != m_info.pts))
            Deliver(m_pending);
    }
    const ByteView payload = packet.subspan(header);
    if (uint64_t(m_frameFill) + payload.size() <= kFrameSize) {
        CopyBytes(m_frame.get() + m_frameFill, payload);
        m_frameFill += uint32_t(payload.size());
    }
    if (last) {
        // Runs before the copy to m_pending so that the waiting frame carries its own time. A
        // picture continued under the same PTS steps by zero the second time.
        StepTime();
        const bool parsedVideo =
            (m_info.kind == kUnitBidirectional || m_info.kind == kUnitPredicted || m_info.kind == kUnitKey) &&
            (m_info.videoType == 0x1B || m_info.videoType == 0x24);
        if (parsedVideo || m_mode == kWholeFrames) {
            m_pending = m_info;
            m_hasPending = true;
        } else {
            Deliver(m_info);
        }
    }
    return length;
}

void CMPEG2PSDemux::StepTime()
{
    // Only predicted frames move the time: from a reference at 45000 to a PTS of 46800 is 1800
    // ticks, or 40 ms. A key frame keeps the time as the descriptors left it and becomes the new
    // reference. Bidirectional frames touch neither.
    if (m_info.kind == kUnitPredicted) {
        const uint32_t pts = m_info.pts;
        const uint32_t step = pts >= m_lastReference ? pts - m_lastReference : 0xFFFFFFFFu - m_lastReference + pts + 2;
        AdvanceTime(&m_info.time, step / 45);
    }
    if (m_info.kind == kUnitPredicted || m_info.kind == kUnitKey)
        m_lastReference = m_info.pts;
}

FrameInfo CMPEG2PSDemux::CommonFrame(const PsDemuxInfo& info) const
{
    FrameInfo frame{};
    // The frame points into m_frame, which the next collected payload overwrites, so the owner has
    // to use or copy the bytes during the callback.
    frame.body = frame.frameData = m_frame.get();
    frame.bodyLength = frame.frameDataLength = m_frameFill;
    frame.frameSeq = info.sequence;
    // Ticks of 45 kHz to milliseconds: 45000 gives 1000.
    frame.timestamp = info.pts / 45;
    frame.width = info.video.width;
    frame.height = info.video.height;
    frame.time = info.time;
    frame.deinterlace = info.video.interlace ? 0 : 2;
    frame.field130 = info.video.mode; // the video info byte
    frame.streamType = QZ_STREAM_HIKPS;
    return frame;
}

uint32_t CMPEG2PSDemux::TakeVideoKind(const PsDemuxInfo& info, FrameInfo* frame)
{
    // B frames follow a P frame, as many as the descriptor's mode says; a B frame without one is not delivered.
    switch (info.kind) {
    case kUnitBidirectional:
        if (m_bCount == 0)
            return kPsDemuxNoReference;
        frame->subType = kSubBidirectional;
        frame->frameSeq = info.sequence + m_bCount;
        // With mode 2, a P frame sets the count to 1, two B frames get the sequence number plus 1
        // and plus 2, and the count returns to 0. A third B frame is then refused.
        if (++m_bCount > info.video.mode)
            m_bCount = 0;
        break;
    case kUnitPredicted:
        frame->subType = kSubPredicted;
        m_bCount = info.video.mode != 0 ? 1 : 0;
        break;
    default:
        frame->subType = kSubKey;
        m_bCount = 0;
        break;
    }
    frame->frameType = kFrameVideo;
    frame->encodeType = EncodeTypeOf(info.videoType);
    return kPsDemuxOk;
}

void CMPEG2PSDemux::TakeAudio(const PsDemuxInfo& info, FrameInfo* frame) const
{
    frame->frameType = kFrameAudio;
    frame->encodeType = EncodeTypeOf(info.audioType);
    // Sound has no place in the video numbering, and neither does private data; both carry all
    // ones.
    frame->frameSeq = UINT32_MAX;
    frame->bitsPerSec = info.audio.bitRate;
    // The media header, when there is one, says more of the sound than the descriptor does.
    ByteReader header{ByteView(m_mediaHeader)};
    const uint32_t magic = header.U32LE();
    header.Skip(10); // the fields before the sound's
    const uint8_t channels = header.U8();
    const uint8_t bitsPerSample = header.U8();
    const uint32_t sampleRate = header.U32LE();
    // The first four bytes decide whether a header was given; when they are zero, the values read
    // above are ignored.
    if (magic != 0) {
        frame->samplesPerSec = sampleRate;
        frame->bitsPerSample = bitsPerSample;
        frame->channels = channels;
    } else {
        frame->samplesPerSec = info.audio.sampleRate;
        // One channel is assumed, so 64000 bits a second at 8000 samples gives 8 bits a sample. A
        // rate of zero is kept out of the division.
        frame->bitsPerSample = info.audio.sampleRate ? info.audio.bitRate / info.audio.sampleRate : 0;
        frame->channels = 1;
    }
}

void CMPEG2PSDemux::TakeFrameRate(const PsDemuxInfo& info, FrameInfo* frame)
{
    m_encodeType = frame->encodeType;
    if (frame->encodeType == kEncodeH264B)
        frame->deinterlace = 2;
    const uint32_t interval = info.video.frameInterval;
    if (interval != 0 && interval <= kMaxFrameInterval) {
        // Whole frames a second: an interval of 3600 gives 25, and 3003 gives 29.
        frame->frameRate = 90000 / interval;
        return;
    }
    // Without an interval the parser estimates the rate from the frame, once the codec is known or probed.
    if (!m_parser) {
        if (m_encodeType == 0 && CESParser::ProbeVideoCodec(m_frame.get(), m_frameFill) == kProbedH264)
            m_encodeType = kEncodeH264;
        // A parser is made for H.264 alone. While there is none, frameRate stays 0 for the other
        // codecs.
        if (IsH264(m_encodeType))
            m_parser = CreateVideoParser(kEncodeH264B);
    }
    if (m_parser && m_frameFill > 0) {
        FrameInfo probe{};
        m_parser->Parse(m_frame.get(), m_frameFill, &probe);
        frame->frameRate = probe.frameRate ? probe.frameRate : 25;
    }
}

uint32_t CMPEG2PSDemux::Deliver(const PsDemuxInfo& info)
{
    FrameInfo frame = CommonFrame(info);
    uint32_t result = kPsDemuxOk;
    switch (info.kind) {
    case kUnitBidirectional:
    case kUnitPredicted:
    case kUnitKey:
        result = TakeVideoKind(info, &frame);
        if (result == kPsDemuxOk)
            TakeFrameRate(info, &frame);
        break;
    case kUnitAudio:
        // Sound or private data ends a run of bidirectional frames; the next one needs a new P
        // frame before it.
        m_bCount = 0;
        TakeAudio(info, &frame);
        break;
    case kUnitPrivate:
        m_bCount = 0;
        frame.frameType = kFrameData;
        frame.encodeType = 0;
        frame.frameSeq = UINT32_MAX;
        break;
    default: result = kPsDemuxOtherKind; break;
    }
    if (result == kPsDemuxOk && m_owner)
        m_owner->OnDemuxFrame(&frame);
    // Emptied whether or not the frame was accepted, so the bytes of a refused B frame do not end
    // up in the next frame.
    m_frameFill = 0;
    return result;
}

} // namespace Korvel::Sievra
