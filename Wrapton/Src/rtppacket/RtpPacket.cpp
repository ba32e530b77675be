/*
 * Turns one video or audio frame at a time into a run of RTP packets. InputData hands the frame to
 * PackFrame, which works out the RTP timestamp, lets PacketVideo or PacketAudio cut the payload by
 * codec, and on success passes the result to Output. The cutting functions get their space packet
 * by packet from an RtpChunkWriter, whose layout refers to this object's settings. Video and audio
 * keep separate stream state, but the one that starts second takes its first timestamp from the
 * other. Later timestamps build on the previous frame's time, so frames must arrive in order.
 */
#include "RtpPacket.h"

#include "Log.h"
#include "RTPPacketJPEG.h"
#include "common/Scan.h"
#include "tool/WriterTools.h"
#include "tspacket/MpegShared.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

constexpr uint32_t kAudioWorkLimit = 1500; // the largest AAC or MPEG-audio payload taken

constexpr WTCapacityInfo kVideoC[] = {{4, {}}, {12, {}}, {1, {}}, {3, {}}};
constexpr WTCapacityInfo kAudioC[] = {{14, {}}, {22, {}}, {26, {}}, {31, {}}, {7, {}}};
constexpr WTCapacityInfo kVideoCpp[] = {{2, {}}, {5, {}}, {1, {}}, {3, {}}};
constexpr WTCapacityInfo kAudioCpp[] = {{28, {}}, {31, {}}, {33, {}}, {38, {}}, {21, {}}};

/// A NAL unit of an Annex-B frame: its bytes from the header on, and the start code's length.
struct NalUnit {
    uint32_t offset;
    uint32_t length;
    // 0 for a frame taken whole because it has no start code; read only for a log message.
    uint32_t startCode;
};

/// Start codes at positions up to size - 4; the scan resumes `skip4` bytes behind a four-byte code and `skip3`
/// behind a three-byte one.
std::vector<NalUnit> FindNalUnits(ByteView bytes, size_t skip4, size_t skip3)
{
    // For 00 00 00 01 67 AA 00 00 01 68 with skips 5 and 4, the first code is found at 1 and
    // widened to 0, giving offset 4. The scan resumes at 5, finds the next code at 6 and cuts the
    // first unit to 2 bytes; the second is the single byte at 9.
    std::vector<NalUnit> units;
    if (bytes.size() < 4)
        return units;
    const size_t last = bytes.size() - 4;
    size_t from = 0;
    while (from <= last) {
        const size_t found = FindStartCode(bytes, from);
        if (found == kNotFound)
            break;
        // The search reports the three-byte code; a zero right before it makes it a four-byte one.
        // That zero counts only if it lies at or behind the resume point, so a byte already passed
        // is not claimed twice.
        const bool four = found > from && bytes[found - 1] == 0;
        const size_t at = four ? found - 1 : found;
        if (at > last)
            break;
        // Each unit is first stored as reaching to the end of the frame and shortened here once
        // the next code is known. The subtraction cannot wrap as long as both skips are at least
        // the length of their start code, which holds for both callers.
        if (!units.empty())
            units.back().length = uint32_t(at - units.back().offset);
        const uint32_t code = four ? 4 : 3;
        units.push_back({uint32_t(at + code), uint32_t(bytes.size() - at - code), code});
        from = at + (four ? skip4 : skip3);
    }
    return units;
}

/// Copies 16-bit samples in network order.
void CopySwapped(uint8_t* out, const uint8_t* in, uint32_t length)
{
    // Works on whole pairs only; a last odd byte would not be written, so PackFrame refuses odd
    // lengths and PacketAudio cuts at even offsets.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
}

} // namespace

CRtpPacket::CRtpPacket(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks)
{
    // Starting values only: ApplyRtpParam and the setters replace them.
    m_video.ssrc = uint32_t(std::rand());
    m_audio.ssrc = uint32_t(std::rand());
}

CRtpPacket::~CRtpPacket()
{
    Release(m_outputBuffer, kOutputBufferSize);
}

uint32_t CRtpPacket::SetExtInfo(const void* data, uint32_t length)
{
    // A pointer to the stored bytes themselves, as GetExtInfo and FillRtpParam hand out, leaves
    // them as they are and ignores the length; assigning a vector from its own range is not
    // allowed. Non-null data of length 0 empties the extension just as null does.
    if (!data)
        m_extension.clear();
    else if (data != m_extension.data())
        m_extension.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return WT_OK;
}

uint32_t CRtpPacket::GetExtInfo(const void** data, uint32_t* length)
{
    // The pointer looks into the member, so the next SetExtInfo with other data can invalidate it.
    if (data)
        *data = m_extension.empty() ? nullptr : m_extension.data();
    if (length)
        *length = uint32_t(m_extension.size());
    return WT_OK;
}

bool CRtpPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    // Audio passes whatever its encode type: PacketAudio sends types it has no special format for
    // as plain bytes. The frame must not be null, which InputData has checked before.
    if (frame->frameType == kFrameAudio)
        return true;
    if (frame->frameType != kFrameVideo)
        return false;
    switch (frame->encodeType) {
    case kEncodeH264:
    case kEncodeH264B:
    case kEncodeMpeg4:
    case kEncodeMjpeg:
    case kEncodeH265: return true;
    default: return false;
    }
}

uint32_t CRtpPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoC, kAudioC, entries, count);
}

uint32_t CRtpPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCpp, kAudioCpp, entries, count);
}

void CRtpPacket::SetAudioSample(uint32_t rate)
{
    if (rate % 1000 != 0)
        WT_LOG(Platform::kLogWarn, "AuidoSample is not multiple of 1000! May cause out-sync!\n");
    m_audioSampleRate = rate;
    // RTP ticks per millisecond, in whole numbers: 48000 gives 48, but 44100 gives 44, so a second
    // of audio advances the timestamp by 44000 ticks, hence the warning. A rate below 1000 gives
    // 0, and PackFrame then refuses audio.
    m_audioGranularity = rate / 1000;
}

namespace {

bool StoreCustom(std::vector<uint8_t>& store, const uint8_t* data, int8_t length, uint32_t limit)
{
    // A refusal leaves the stored bytes untouched. Length 0 with non-null data is accepted and
    // empties them.
    if (!data || length < 0 || uint32_t(length) > limit)
        return false;
    if (data != store.data())
        store.assign(data, data + length);
    return true;
}

// The value of `*data` on entry is a switch: null means the caller does not want the bytes, and
// then neither output changes. The returned pointer looks into the store and lasts until that is
// reassigned.
void LoadCustom(const std::vector<uint8_t>& store, const uint8_t** data, int32_t* length)
{
    if (!data || !*data || !length)
        return;
    *data = store.empty() ? nullptr : store.data();
    *length = int32_t(store.size());
}

} // namespace

bool CRtpPacket::SetCustomData(const uint8_t* data, int8_t length)
{
    return StoreCustom(m_custom, data, length, kRtpMaxCustomLength);
}

bool CRtpPacket::SetAudioCustomData(const uint8_t* data, int8_t length)
{
    return StoreCustom(m_audioCustom, data, length, kRtpMaxAudioCustomLength);
}

void CRtpPacket::GetCustomData(const uint8_t** data, int32_t* length) const
{
    LoadCustom(m_custom, data, length);
}

void CRtpPacket::GetAudioCustomData(const uint8_t** data, int32_t* length) const
{
    LoadCustom(m_audioCustom, data, length);
}

bool CRtpPacket::ApplyRtpParam(const WTRtpParam& param)
{
    // False concerns the custom data alone; the other settings take effect even then. Sequence
    // numbers and SSRCs count from the next packet, while the two timestamps are start values that
    // matter only until the first frame of their stream. Null custom data keeps the stored bytes,
    // whereas a null extension clears the old one.
    SetMaxRtpPacketLength(param.maxPacketLength);
    SetSequenceNumber(uint16_t(param.sequence));
    SetTimestamp(param.timestamp);
    SetSsrc(param.ssrc);
    SetAudioSample(param.audioSampleRate);
    SetPayloadType(param.payloadType);
    SetExtInfo(param.extensionData, param.extensionLength);
    // A length is taken whole: cut to its low byte, 300 bytes would leave the first 44 in every packet.
    bool accepted = true;
    if (param.customData)
        accepted =
            param.customLength <= kRtpMaxCustomLength && SetCustomData(param.customData, int8_t(param.customLength));
    // `accepted` stands last so that the audio data is still stored when the video data was
    // refused.
    if (param.audioCustomData)
        accepted = param.audioCustomLength <= kRtpMaxAudioCustomLength &&
                   SetAudioCustomData(param.audioCustomData, int8_t(param.audioCustomLength)) && accepted;
    SetOutputAllFlag(param.outputAll);
    SetAudioPayloadType(param.audioPayloadType);
    SetAudioSequenceNumber(uint16_t(param.audioSequence));
    SetAudioSsrc(param.audioSsrc);
    SetAudioTimestamp(param.audioTimestamp);
    return accepted;
}

void CRtpPacket::FillRtpParam(WTRtpParam& param)
{
    param.maxPacketLength = GetMaxRtpPacketLength();
    // Sequence numbers are the last ones used, so a writer that is given them continues with the
    // next; timestamps are the start values, not the running ones.
    param.sequence = m_video.sequence;
    param.timestamp = m_startVideoTimestamp;
    param.ssrc = m_video.ssrc;
    param.audioSampleRate = m_audioSampleRate;
    param.payloadType = m_video.payloadType;
    param.extensionData = m_extension.empty() ? nullptr : m_extension.data();
    param.extensionLength = uint32_t(m_extension.size());
    // Carries the caller's length through: GetCustomData changes it only if param.customData was
    // not null on entry, and otherwise the old value goes back unchanged.
    int32_t customLength = int32_t(param.customLength);
    GetCustomData(&param.customData, &customLength);
    param.customLength = uint32_t(customLength);
    param.outputAll = m_outputAll;
    param.audioPayloadType = m_audio.payloadType;
    param.audioSequence = m_audio.sequence;
    param.audioTimestamp = m_startAudioTimestamp;
    param.audioSsrc = m_audio.ssrc;
}

RtpChunkLayout CRtpPacket::Layout(bool video, bool lengthField) const
{
    // The spans point into the member vectors, which must not change while a layout made from them
    // is in use.
    RtpChunkLayout layout;
    layout.custom = video ? std::span<const uint8_t>(m_custom) : std::span<const uint8_t>(m_audioCustom);
    layout.lengthField = lengthField;
    layout.extension = m_extension;
    layout.maxChunk = GetMaxRtpPacketLength();
    return layout;
}

void CRtpPacket::Output(const uint8_t* data, const RtpChunkWriter& writer)
{
    // With the flag at 1 the whole frame goes out in one call, its chunks back to back. Any other
    // value gives one call per chunk, stepping through the buffer by the sizes the writer
    // recorded.
    if (m_outputAll == 1) {
        Deliver(data, uint32_t(writer.Used()), kOffsetAppend, 0);
        return;
    }
    for (uint32_t size : writer.ChunkSizes()) {
        Deliver(data, size, kOffsetAppend, 0);
        data += size;
    }
}

uint32_t CRtpPacket::InputData(const WTFrameInfo* frame, void*)
{
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    // Allocated on first use and kept for later frames. If that fails, PackFrame gets a null
    // buffer with capacity 0 and returns WT_BAD_ARGUMENT, and the next call tries again.
    if (!m_outputBuffer)
        m_outputBuffer = static_cast<uint8_t*>(Allocate(kOutputBufferSize));
    size_t written = 0;
    return PackFrame(frame, m_outputBuffer, m_outputBuffer ? kOutputBufferSize : 0, written);
}

uint32_t CRtpPacket::InputData(const WTFrameInfo* frame, Memory::CPacket& packet)
{
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    size_t written = 0;
    // The caller's packet serves as the output area, and its size on entry is the capacity. Output
    // still delivers the chunks from there. Afterwards the packet is cut to the bytes written,
    // which may be the chunks of an incomplete frame if the result is an error.
    const uint32_t result = PackFrame(frame, packet.getBuffer(), packet.size(), written);
    if (packet.valid())
        packet.resize(written);
    return result;
}

void CRtpPacket::TimeVideoFrame(const WTFrameInfo* frame)
{
    // The first frame sets the base. If audio already runs, its position is converted to
    // milliseconds and then to the 90 kHz video clock: audio at 96000 with 48 ticks per
    // millisecond is 2000 ms, so video starts at 180000.
    if (m_videoFrames == 0) {
        if (m_audioFrames > 0 && m_audioGranularity != 0)
            m_startVideoTimestamp = m_audio.timestamp / m_audioGranularity * 90;
        m_video.timestamp = m_startVideoTimestamp;
        return;
    }
    m_videoFrameRate = frame->frameRate ? frame->frameRate : 25;
    int32_t d = 0;
    if (frame->timestamp != 0) {
        // Milliseconds since the previous frame. At 25 frames per second the wrap window is 80 ms:
        // from 65520 to 14 is -65506, which plus 65536 gives 30, so 30 is taken. Other negative
        // steps stay and move the RTP timestamp back, through unsigned arithmetic.
        d = int32_t(frame->timestamp - m_lastVideoTime);
        // A 16-bit millisecond clock that wrapped within two frame intervals.
        if (d < 0 && uint32_t(d + 65536) < 2000 / m_videoFrameRate)
            d = int32_t(frame->timestamp + 65536 - m_lastVideoTime);
    } else {
        // Time 0 means none was given, so the frame rate supplies the step. The part below a
        // millisecond is carried over, or the clock would fall behind: at 16 frames per second,
        // 62.5 ms each, the steps are 62, 63, 62, 63.
        const double interval = 1000.0 / m_videoFrameRate;
        const double whole = std::trunc(interval);
        m_videoFraction += interval - whole;
        d = int32_t(whole + std::trunc(m_videoFraction));
        m_videoFraction -= std::trunc(m_videoFraction);
        // The caller learns the time given to its frame.
        const_cast<WTFrameInfo*>(frame)->timestamp = m_lastVideoTime + uint32_t(d);
    }
    m_video.timestamp += uint32_t(d) * 90;
}

uint32_t CRtpPacket::PackFrame(const WTFrameInfo* frame, uint8_t* out, size_t capacity, size_t& written)
{
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    if (frame->frameType == kFrameVideo) {
        // Timing comes before packing because the writer puts m_video.timestamp into each header
        // it composes.
        TimeVideoFrame(frame);
        // Not const, unlike the audio layout: PacketVideo may switch the length field off, and the
        // writer sees that because it keeps a reference to this object.
        RtpChunkLayout layout = Layout(true, true);
        RtpChunkWriter writer(out, out ? capacity : 0, layout, m_video);
        const uint32_t result = out ? PacketVideo(*frame, writer, layout) : WT_BAD_ARGUMENT;
        written = writer.Used();
        if (result == WT_OK)
            Output(out, writer);
        // Done after a failed packing too, so the next step is measured from this frame. The time
        // is read from the frame again since TimeVideoFrame may have filled it in.
        m_lastVideoTime = frame->timestamp;
        ++m_videoFrames;
        return result;
    }
    if (m_audioSampleRate == 0 || m_audioGranularity == 0) {
        WT_LOG(Platform::kLogWarn, "AudioSample(%d), AudioGranularity(%d) should not be 0.\n", m_audioSampleRate,
               m_audioGranularity);
        return WT_BAD_ARGUMENT;
    }
    const double duration = GetAudioFrameDuration(frame);
    if (m_audioFrames == 0) {
        // The reverse of the video case: video at 180000 is 2000 ms, which at 48 ticks per
        // millisecond starts audio at 96000.
        if (m_videoFrames > 0)
            m_startAudioTimestamp = m_video.timestamp / 90 * m_audioGranularity;
        m_audio.timestamp = m_startAudioTimestamp;
    } else {
        int32_t d = 0;
        if (frame->timestamp != 0) {
            d = int32_t(frame->timestamp - m_lastAudioTime);
            // A negative step counts as a 16-bit clock wrap if adding 65536 leaves less than two
            // frame durations: with 20 ms frames, 65530 to 14 is -65516, which becomes 20.
            if (d < 0 && 2.0 * duration > d + 65536.0)
                d = int32_t(frame->timestamp + 65536 - m_lastAudioTime);
        } else {
            // Without a time the frame starts where the previous one ended, so the previous
            // duration counts, not this frame's own. Fractions carry over: durations of 21.5 ms
            // give steps of 21, then 22.
            const double whole = std::trunc(m_previousAudioDuration);
            m_audioFraction += m_previousAudioDuration - whole;
            d = int32_t(whole + std::trunc(m_audioFraction));
            m_audioFraction -= std::trunc(m_audioFraction);
            const_cast<WTFrameInfo*>(frame)->timestamp = m_lastAudioTime + uint32_t(d);
        }
        m_audio.timestamp += uint32_t(d) * m_audioGranularity;
    }
    if (frame->encodeType == kEncodePcm16 && frame->length % 2 != 0)
        return WT_BAD_ARGUMENT;
    const RtpChunkLayout layout = Layout(false, true);
    RtpChunkWriter writer(out, out ? capacity : 0, layout, m_audio);
    const uint32_t result = out ? PacketAudio(*frame, writer, layout) : WT_BAD_ARGUMENT;
    written = writer.Used();
    if (result == WT_OK)
        Output(out, writer);
    m_lastAudioTime = frame->timestamp;
    m_previousAudioDuration = duration;
    ++m_audioFrames;
    return result;
}

namespace {

/// Cuts `length` bytes into packets behind a payload header of `headerSize` bytes, which `header` writes for
/// the piece at `offset`; the marker on the last packet when `markLast`.
template <typename WriteHeader, typename CopyPiece>
uint32_t CutPayload(RtpChunkWriter& writer, uint32_t room, uint32_t headerSize, uint32_t length, bool markLast,
                    WriteHeader header, CopyPiece copy)
{
    // Leaves at least one payload byte per packet, without which the loop would not advance.
    if (room <= headerSize)
        return WT_BAD_ARGUMENT;
    // With room 1000 and a 2-byte header, 2500 bytes go out as 998, 998 and 504. A length of 0
    // sends no packet and returns WT_OK.
    const uint32_t piece = room - headerSize;
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t take = std::min(piece, length - offset);
        const bool last = offset + take == length;
        uint8_t* p = writer.Begin(headerSize + take, markLast && last);
        // Chunks already composed stay in the buffer, but PackFrame calls Output only on WT_OK, so
        // the callback gets no part of the frame.
        if (!p)
            return WT_OUT_OF_MEMORY;
        header(p, offset, take);
        copy(p + headerSize, offset, take);
        offset += take;
    }
    return WT_OK;
}

uint32_t H264MultiRtpEncodeVideo(const WTFrameInfo& frame, RtpChunkWriter& writer, uint32_t room)
{
    // A fragment needs its two header bytes and at least one byte of the unit.
    if (room < 3)
        return WT_BAD_ARGUMENT;
    const ByteView bytes(frame.data, frame.length);
    std::vector<NalUnit> units = FindNalUnits(bytes, 5, 4);
    // Without a start code the whole frame counts as one unit.
    if (units.empty())
        units.push_back({0, frame.length, 0});
    for (size_t k = 0; k < units.size(); ++k) {
        const NalUnit& unit = units[k];
        const bool lastUnit = k + 1 == units.size();
        const uint8_t* nal = frame.data + unit.offset;
        if (unit.length == 0)
            continue;
        if (unit.length <= room) {
            uint8_t* p = writer.Begin(unit.length, lastUnit);
            if (!p)
                return WT_OUT_OF_MEMORY;
            std::memcpy(p, nal, unit.length);
            continue;
        }
        // FU-A, for any unit that does not fit one packet: the fragments carry the bytes behind its header.
        const uint8_t indicator = uint8_t((nal[0] & 0xE0) | 28);
        const uint8_t type = nal[0] & 0x1F;
        const uint32_t result = CutPayload(
            writer, room, 2, unit.length - 1, lastUnit,
            [&](uint8_t* p, uint32_t offset, uint32_t take) {
                p[0] = indicator;
                p[1] = uint8_t(type | (offset == 0 ? 0x80 : 0) | (offset + take == unit.length - 1 ? 0x40 : 0));
            },
            [&](uint8_t* p, uint32_t offset, uint32_t take) { std::memcpy(p, nal + 1 + offset, take); });
        if (result != WT_OK)
            return result;
    }
    return WT_OK;
}

uint32_t H265MultiRtpEncodeVideo(const WTFrameInfo& frame, RtpChunkWriter& writer, uint32_t room)
{
    if (room < 4)
        return WT_BAD_ARGUMENT;
    std::vector<NalUnit> units = FindNalUnits(ByteView(frame.data, frame.length), 4, 3);
    // Units too short for the two-byte H.265 header go before the loop, so that nal[1] exists and
    // the marker lands on the last unit really sent. If none is left, as with a frame without
    // start codes, the frame is refused.
    std::erase_if(units, [](const NalUnit& unit) {
        if (unit.length >= 2)
            return false;
        WT_LOG(Platform::kLogWarn, "nNalLen %d is less than %d.\n", unit.length + unit.startCode, unit.startCode + 2);
        return true;
    });
    if (units.empty())
        return WT_BAD_ARGUMENT;
    for (size_t k = 0; k < units.size(); ++k) {
        const NalUnit& unit = units[k];
        const bool lastUnit = k + 1 == units.size();
        const uint8_t* nal = frame.data + unit.offset;
        if (unit.length <= room) {
            uint8_t* p = writer.Begin(unit.length, lastUnit);
            if (!p)
                return WT_OUT_OF_MEMORY;
            std::memcpy(p, nal, unit.length);
            continue;
        }
        // Fragmentation units (type 49) keep the F bit and the high layer bit of the unit's own header.
        const uint8_t payloadHeader0 = uint8_t((nal[0] & 0x81) | 0x62);
        const uint8_t payloadHeader1 = nal[1];
        // The type sits in bits 1 to 6 of the first byte. For 0x26 it is 19, so the payload header
        // starts with 0x62 and the third byte is 0x93 on the first fragment, 0x13 in between and
        // 0x53 on the last.
        const uint8_t type = (nal[0] >> 1) & 0x3F;
        const uint32_t rest = unit.length - 2;
        const uint32_t result = CutPayload(
            writer, room, 3, rest, lastUnit,
            [&](uint8_t* p, uint32_t offset, uint32_t take) {
                p[0] = payloadHeader0;
                p[1] = payloadHeader1;
                p[2] = uint8_t(type | (offset == 0 ? 0x80 : 0) | (offset + take == rest ? 0x40 : 0));
            },
            [&](uint8_t* p, uint32_t offset, uint32_t take) { std::memcpy(p, nal + 2 + offset, take); });
        if (result != WT_OK)
            return result;
    }
    return WT_OK;
}

uint32_t JPEGMultiRtpEncodeVideo(const WTFrameInfo& frame, RtpChunkWriter& writer, uint32_t room)
{
    const auto parsed = CRTPPacketJPEG::parse(ByteView(frame.data, frame.length));
    if (!parsed) {
        WT_LOG(Platform::kLogWarn, "parse JPEG frame failed.\n");
        return WT_BAD_ARGUMENT;
    }
    JpegFrameHeaders headers = *parsed;
    JPEG_MAIN_HEADER& main = headers.main;
    uint32_t tableBytes = 0;
    for (uint8_t size : headers.tables.size)
        tableBytes += size;
    // Checked before a table is doubled below; that step keeps the sum and the length equal.
    if (tableBytes != headers.tables.length) {
        WT_LOG(Platform::kLogWarn,
               "Length of All QTable is not equal to value in length field(JPEG_QTableHeader.length).\n");
        return WT_BAD_ARGUMENT;
    }
    // Receivers take the first table for luma and the second for chroma. A frame with one table codes its chroma
    // with it too, so that table goes twice.
    JPEG_QTableHeader& quant = headers.tables;
    if (quant.size[0] != 0 && quant.size[1] == 0 && quant.size[2] == 0 && quant.size[3] == 0) {
        quant.size[1] = quant.size[0];
        quant.table[1] = quant.table[0];
        // Bit 0 tells the sample width of table 0, bit 1 that of table 1, so the copy takes over
        // the bit: 1 becomes 3.
        quant.precision = uint8_t(quant.precision | (quant.precision & 1) << 1);
        quant.length = uint16_t(quant.length * 2);
    }
    // Types from 64 on tell the receiver that a restart header follows the main header.
    if (headers.restart)
        main.type = uint8_t(main.type + 64);
    // Q values from 128 on announce tables inside the stream, which the first packet carries.
    main.q = headers.tables.length ? 128 : 0;
    if (main.width8 == 0 || main.height8 == 0) {
        WT_LOG(Platform::kLogDebug, "Didnot get WIDTH and HEIGHT in JPEG frame, get it from WTFrameInfo.\n");
        main.width8 = uint8_t(frame.width / 8);
        main.height8 = uint8_t(frame.height / 8);
    }
    // Sides are sent in units of 8 pixels in one byte, so 2040 / 8 = 255 is the most it can hold.
    // If either frame side is larger, both become 0. This has to follow the fallback above, which
    // would fill the zeros again.
    if (frame.width > 2040 || frame.height > 2040)
        main.width8 = main.height8 = 0;
    const uint32_t fixed = 8 + (headers.restart ? 4 : 0);
    const uint32_t tables = headers.tables.length ? 4 + headers.tables.length : 0;
    // Room for at least one scan byte behind all headers of the first packet, so that the loop
    // below advances; the branches only choose the message.
    if (room <= fixed + tables) {
        if (room < 8)
            WT_LOG(Platform::kLogWarn, "buf is not enough to hold JPEG_MAIN_HEADER. actual:%d, need:8.\n", int(room));
        else if (headers.restart && room < 12)
            WT_LOG(Platform::kLogWarn, "buf is not enough to hold JPEG_RESTART_HEADER. actual:%d, need:4.\n",
                   int(room - 8));
        else
            WT_LOG(Platform::kLogWarn,
                   "buf is not enough to hold the JPEG headers and scan data. actual:%d, need:%d.\n", int(room),
                   int(fixed + tables + 1));
        return WT_BAD_ARGUMENT;
    }
    const uint8_t* scan = frame.data + headers.scanOffset;
    const uint32_t scanLength = uint32_t(frame.length - headers.scanOffset);
    for (uint32_t sent = 0; sent < scanLength;) {
        // Only the first packet has the tables. With room 988, no restart header and 128 table
        // bytes, it has 8 + 132 header bytes and takes 848 scan bytes; later ones take 980.
        const uint32_t header = fixed + (sent == 0 ? tables : 0);
        const uint32_t take = std::min(room - header, scanLength - sent);
        uint8_t* p = writer.Begin(header + take, sent + take == scanLength);
        if (!p) {
            WT_LOG(Platform::kLogWarn, "Buffer size is not enough to hold the JPEG frame.\n");
            return WT_OUT_OF_MEMORY;
        }
        main.fragmentOffset = sent;
        CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(p, main);
        if (headers.restart)
            CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(p + 8, headers.restartInterval);
        if (sent == 0 && tables)
            CRTPPacketJPEG::packet_JPEG_QTableHeader(p + fixed, headers.tables);
        std::memcpy(p + header, scan + sent, take);
        sent += take;
    }
    return WT_OK;
}

} // namespace

uint32_t CRtpPacket::PacketVideo(const WTFrameInfo& frame, RtpChunkWriter& writer, RtpChunkLayout& layout)
{
    switch (frame.encodeType) {
    case kEncodeH264:
    case kEncodeH264B: return H264MultiRtpEncodeVideo(frame, writer, layout.PayloadRoom());
    case kEncodeH265:
    case kEncodeMjpeg:
        // These carry the length field only behind custom data.
        layout.lengthField = !layout.custom.empty();
        return frame.encodeType == kEncodeH265 ? H265MultiRtpEncodeVideo(frame, writer, layout.PayloadRoom())
                                               : JPEGMultiRtpEncodeVideo(frame, writer, layout.PayloadRoom());
    case kEncodeMpeg4:
        return CutPayload(
            writer, layout.PayloadRoom(), 0, frame.length, true, [](uint8_t*, uint32_t, uint32_t) {},
            [&](uint8_t* p, uint32_t offset, uint32_t take) { std::memcpy(p, frame.data + offset, take); });
    default: return WT_BAD_ARGUMENT;
    }
}

uint32_t CRtpPacket::PacketAudio(const WTFrameInfo& frame, RtpChunkWriter& writer, const RtpChunkLayout& layout)
{
    const uint32_t room = layout.PayloadRoom();
    if (frame.encodeType == kEncodeAac) {
        // The ADTS header goes; with protection_absent 0 its CRC too.
        const uint32_t header = frame.length >= 2 && (frame.data[1] & 1) == 0 ? 9 : 7;
        if (frame.length <= header)
            return WT_BAD_ARGUMENT;
        if (frame.length >= kAudioWorkLimit)
            return WT_OUT_OF_MEMORY;
        const uint32_t raw = frame.length - header;
        const uint8_t* data = frame.data + header;
        // Each fragment repeats the AU header section with the whole AU's size.
        return CutPayload(
            writer, room, 4, raw, true,
            [&](uint8_t* p, uint32_t, uint32_t) {
                p[0] = 0x00;
                p[1] = 0x10;
                // The first two bytes say that 16 bits of AU header follow: 13 bits of size and 3
                // zero bits. 300 bytes become 0x09 0x60. The limit above keeps the size well
                // within 13 bits.
                p[2] = uint8_t(raw >> 5);
                p[3] = uint8_t((raw & 31) << 3);
            },
            [&](uint8_t* p, uint32_t offset, uint32_t take) { std::memcpy(p, data + offset, take); });
    }
    if (frame.encodeType == kEncodeMpegAudio) {
        // The 4 header bytes count towards the limit, so the longest frame taken has 1495 bytes.
        if (frame.length + 4 >= kAudioWorkLimit)
            return WT_OUT_OF_MEMORY;
        return CutPayload(
            writer, room, 4, frame.length, true,
            [&](uint8_t* p, uint32_t offset, uint32_t) {
                StoreU16BE(p, 0);
                // Where the piece begins in the audio frame, so that a receiver can put fragments
                // together.
                StoreU16BE(p + 2, uint16_t(offset));
            },
            [&](uint8_t* p, uint32_t offset, uint32_t take) { std::memcpy(p, frame.data + offset, take); });
    }
    const bool swap = frame.encodeType == kEncodePcm16;
    // 16-bit samples are not split across packets.
    const uint32_t usable = swap ? room & ~1u : room;
    return CutPayload(
        writer, usable, 0, frame.length, true, [](uint8_t*, uint32_t, uint32_t) {},
        [&](uint8_t* p, uint32_t offset, uint32_t take) {
            if (swap)
                CopySwapped(p, frame.data + offset, take);
            else
                std::memcpy(p, frame.data + offset, take);
        });
}

} // namespace Korvel::Wrapton
