/*
 * Writes video and audio frames as ASF, to a file or a stream, as a header of fixed size followed
 * by packets of fixed size. Frames are held until a key picture and sound are there or the wait is
 * over; StartWriting then fixes the time base, writes the header and sends the held frames through
 * InputVideo and InputAudio again. Those two set their clock, cut the frame with Packetise and
 * deliver m_chunk with Emit. For a file, CreateTailer appends the index and writes the header
 * again with the final counts; a stream's first header is final.
 */
#include "AsfPacket.h"

#include "../Log.h"
#include "../tool/AacConfig.h"
#include "../tool/Mpeg4Config.h"
#include "../tool/NalUnits.h"
#include "../tool/WriterTools.h"

#include "common/FrameCodes.h"

#include <algorithm>
#include <new>

namespace Korvel::Wrapton {
namespace {

// Stands in the file properties, the data object and the index, which have to carry the same id.
constexpr uint8_t kFileId[16] = {0x92, 0x8C, 0x60, 0xDF, 0xEA, 0x71, 0xFE, 0x43,
                                 0x81, 0x04, 0x22, 0x51, 0xD3, 0x94, 0xF3, 0x9D};
constexpr uint32_t kFallbackFrameRate = 25;
constexpr uint32_t kVideoPropertiesSize = 129;
constexpr uint32_t kAudioPropertiesSize = 116;
/// Room that the fixed header leaves for an MPEG-4 configuration beside a sound stream: what remains after the
/// header object, the file properties, both stream properties, the extension's own fields, its language list,
/// its stream properties and the smallest padding object.
constexpr uint32_t kLargestVideoConfig =
    CAsfPacket::kHeaderSize - 30 - 104 - kVideoPropertiesSize - kAudioPropertiesSize - 46 - 39 - 88 - 24;
// Holds only for a kHeaderSize of 768. WriteHeader relies on the limit: with 192 bytes of
// configuration and sound, the padding object shrinks to its bare 24 bytes, and one byte more
// would make its length underflow.
static_assert(kLargestVideoConfig == 192);

/// A GUID from its text form, in the ASF byte order: the first three groups little-endian.
std::array<uint8_t, 16> Guid(const char* text)
{
    std::array<uint8_t, 16> bytes = {};
    uint8_t raw[16] = {};
    int n = 0;
    for (const char* c = text; *c && n < 32; ++c) {
        if (*c == '-')
            continue;
        const int digit = *c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10;
        raw[n / 2] = uint8_t(raw[n / 2] << 4 | digit);
        ++n;
    }
    // Swaps the first three groups: "75B22630-668E-11CF" becomes 30 26 B2 75, 8E 66, CF 11, while
    // the last eight bytes keep their order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        bytes[i] = raw[order[i]];
    return bytes;
}

void PutGuid(ByteWriter& out, const char* text)
{
    const auto guid = Guid(text);
    out.Write(ByteView(guid.data(), guid.size()));
}

uint32_t VideoFourCC(uint32_t encodeType)
{
    switch (encodeType) {
    case kEncodeMpeg4: return FourCC("M4S2");
    case kEncodeH264:
    case kEncodeH264B: return FourCC("H264");
    case kEncodeMjpeg: return FourCC("MJPG");
    case kEncodeH265: return FourCC("H265");
    default: return 0;
    }
}

// IsFrameSupported checks against these two lists. The capacity queries answer from the lists
// below, except that kAudioTypes also serves GetPacketCapacityC, so a new codec has to be entered
// in each list that should show it.
constexpr uint32_t kVideoTypes[] = {kEncodeH264B, kEncodeH264, kEncodeMpeg4, kEncodeMjpeg, kEncodeH265};
constexpr uint32_t kAudioTypes[] = {kEncodeG711A, kEncodeG711U, kEncodeAac, kEncodePcm16, kEncodeG711UAlt};
constexpr uint32_t kVideoCapacityCodecs[] = {4, 1, 3, 12};
constexpr uint32_t kVideoComponentCodecs[] = {2, 1, 3, 5};
constexpr uint32_t kAudioComponentCodecs[] = {28, 31, 33, 30, 24};
constexpr auto kVideoCapacityC = CapacityList(kVideoCapacityCodecs);
constexpr auto kAudioCapacityC = CapacityList(kAudioTypes);
constexpr auto kVideoCapacityCPP = CapacityList(kVideoComponentCodecs);
constexpr auto kAudioCapacityCPP = CapacityList(kAudioComponentCodecs);

} // namespace

CAsfPacket::CAsfPacket(uint32_t packageType, const PackageCallbacks* callbacks)
    : CPackage(packageType, callbacks), m_stream(packageType == kPackageAsfStream)
{
}

uint32_t CAsfPacket::Deinit()
{
    m_index.clear();
    return WT_OK;
}

bool CAsfPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (!frame)
        return false;
    if (frame->frameType == kFrameVideo)
        return std::find(std::begin(kVideoTypes), std::end(kVideoTypes), frame->encodeType) != std::end(kVideoTypes);
    if (frame->frameType == kFrameAudio)
        return std::find(std::begin(kAudioTypes), std::end(kAudioTypes), frame->encodeType) != std::end(kAudioTypes);
    return false;
}

uint32_t CAsfPacket::InputData(const WTFrameInfo* frame, void*)
{
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    if (frame->frameType != kFrameVideo && frame->frameType != kFrameAudio)
        return WT_BAD_ARGUMENT;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    try {
        return frame->frameType == kFrameVideo ? InputVideo(*frame) : InputAudio(*frame);
    } catch (const std::bad_alloc&) {
        // Drops the half-built chunk, or a torn packet would go out in front of the next frame.
        m_chunk.Clear();
        return WT_OUT_OF_MEMORY;
    }
}

void CAsfPacket::Emit()
{
    // m_position sums the bytes delivered here, so it is both the next offset and, at the end, the
    // file size.
    Deliver(m_chunk.Data(), uint32_t(m_chunk.Size()), kOffsetAbsolute, m_position);
    m_position += m_chunk.Size();
    m_chunk.Clear();
}

uint32_t CAsfPacket::SendTime() const
{
    return uint32_t(std::min(int32_t(m_audioClock), int32_t(m_videoClock)));
}

// Cuts one frame into packets of equal size, each with 28 bytes of fields before the payload. A
// frame of kPayloadRoom + 10 bytes gives two packets, the second with offset kPayloadRoom and
// kPayloadRoom - 10 bytes of padding. The caller has to set its clock first, since SendTime reads
// it.
void CAsfPacket::Packetise(ByteView payload, uint8_t streamNumber, uint8_t objectNumber, uint32_t presentationTime)
{
    const uint32_t length = uint32_t(payload.size());
    for (uint32_t offset = 0; offset < length; offset += kPayloadRoom) {
        const uint32_t part = std::min(kPayloadRoom, length - offset);
        m_chunk.U8(0x82);
        m_chunk.U16LE(0);
        // These two flag bytes declare the widths used below: a 16-bit padding length, then byte,
        // byte, 32-bit and byte for stream number, object number, offset and replicated length. A
        // width changed below must change here.
        m_chunk.U8(0x90);
        m_chunk.U8(0x5D);
        // No payload length is written; readers take what the packet size leaves after fields and
        // padding, so this value has to be exact.
        m_chunk.U16LE(uint16_t(kPayloadRoom - part));
        m_chunk.U32LE(SendTime());
        m_chunk.U16LE(0);
        m_chunk.U8(streamNumber);
        m_chunk.U8(objectNumber);
        m_chunk.U32LE(offset);
        m_chunk.U8(8);
        m_chunk.U32LE(length);
        m_chunk.U32LE(presentationTime);
        m_chunk.Write(payload.subspan(offset, part));
        m_chunk.Zeros(kPayloadRoom - part);
        ++m_packets;
    }
}

CAsfPacket::AudioFormat CAsfPacket::AudioFormatOf(const WTFrameInfo& frame)
{
    AudioFormat format;
    format.encodeType = frame.encodeType;
    format.tag = GetWaveFormatTag(frame.encodeType);
    format.sampleRate = frame.samplesPerSec;
    format.bits = frame.bitsPerSample;
    format.channels = frame.channels;
    if (frame.encodeType == kEncodeAac)
        format.config = AudioSpecificConfigFromAdts({frame.data, frame.length}).value_or(std::array<uint8_t, 2>{});
    return format;
}

// Runs once: when sound is there, when the wait for it is over, or at the tailer. A picture has to
// be held, which each caller makes sure of, since it is read without a test for null.
uint32_t CAsfPacket::StartWriting()
{
    // Time 0 is the earlier of the first picture and the first sound, so that the offset between them stays.
    const WTFrameInfo* picture = m_held.First(kFrameVideo);
    const WTFrameInfo* sound = m_held.First(kFrameAudio);
    m_timeBase = m_held.Origin();
    if (sound) {
        m_audio = AudioFormatOf(*sound);
        m_audioSeen = true;
    }
    m_videoStart = picture->timestamp - m_timeBase;
    // The pictures are timed by their count, in decoding order, and readers take those times for decoding times: a
    // picture that pictures decoded after it precede is shown as many frames later (ffmpeg does so with its own
    // file). The first picture is decoded that much before the source shows it, and where the sound's lead is
    // shorter than that, the sound moves later by the rest.
    const uint32_t rate = picture->frameRate != 0 ? picture->frameRate : kFallbackFrameRate;
    // With a depth of 2 at 25 frames per second the delay is 80 ms. A picture 30 ms after the base
    // gives a sound shift of 50 and a video start of 0; one 100 ms after it gives no shift and a
    // start of 20.
    const uint32_t delay = DeclaredReorderDepth({picture->data, picture->length}, picture->encodeType) * 1000 / rate;
    m_soundShift = delay > m_videoStart ? delay - m_videoStart : 0;
    m_videoStart = m_videoStart + m_soundShift - delay;
    if (m_stream) {
        // A stream's header is not written again, so its sound format is settled now. For a file,
        // InputAudio settles it with the first frame it writes, and the tailer's header declares
        // it.
        m_audioDeclared = m_audioSeen;
        m_audioFixed = m_audioSeen;
    }
    // Set before the held frames are sent, or InputVideo and InputAudio would hold them again. The
    // header waits in m_chunk and goes out in one delivery with the first frame's packets.
    m_headerWritten = true;
    WriteHeader(m_chunk);

    uint32_t result = WT_OK;
    for (const StartHold::Held& held : m_held.Take()) {
        const uint32_t written = held.frame.frameType == kFrameVideo ? InputVideo(held.frame) : InputAudio(held.frame);
        result = written != WT_OK ? written : result;
    }
    return result;
}

uint32_t CAsfPacket::InputVideo(const WTFrameInfo& frame)
{
    if (m_videoEncodeType != 0 && frame.encodeType != m_videoEncodeType)
        return WT_FRAME_REFUSED;
    const bool key = IsKeyOrJpegSubType(frame.subType);
    if (!m_headerWritten) {
        // A package begins with a key picture, so earlier pictures are dropped with WT_OK. Once
        // one is held, m_videoEncodeType is set and later pictures are held too, key or not.
        if (!key && m_videoEncodeType == 0) {
            Emit(); // an empty chunk
            return WT_OK;
        }
        if (m_videoEncodeType == 0) {
            m_videoEncodeType = frame.encodeType;
            m_width = frame.width;
            m_height = frame.height;
            m_firstFrameRate = frame.frameRate;
            if (frame.encodeType == kEncodeMpeg4) {
                const ByteView configuration = FindMpeg4Configuration({frame.data, frame.length});
                // A larger configuration would not fit the fixed header. m_videoConfig then stays
                // empty, and the comparison further down leaves the configuration in the frame.
                if (!configuration.empty() && configuration.size() <= kLargestVideoConfig)
                    m_videoConfig.assign(configuration.begin(), configuration.end());
            }
        }
        m_held.Hold(frame);
        if (!m_audioSeen && m_held.MayWait(m_firstFrameRate != 0 ? m_firstFrameRate : kFallbackFrameRate)) {
            Emit(); // an empty chunk
            return WT_OK;
        }
        return StartWriting();
    }

    ByteView payload(frame.data, frame.length);
    if (key && frame.encodeType == kEncodeMpeg4) {
        // The configuration goes into the stream properties; a frame keeps one that differs from it.
        const ByteView configuration = FindMpeg4Configuration(payload);
        if (!configuration.empty() &&
            std::equal(configuration.begin(), configuration.end(), m_videoConfig.begin(), m_videoConfig.end()))
            payload = ByteView(configuration.data() + configuration.size(),
                               frame.data + frame.length - (configuration.data() + configuration.size()));
    }

    // The clock runs from frame counts; a new rate goes on from the time reached, and 0 keeps the last rate.
    const uint32_t rate = frame.frameRate != 0 ? frame.frameRate
                          : m_timingRate != 0  ? m_timingRate
                                               : kFallbackFrameRate;
    // Counting from the last rate change keeps rounding from adding up: at 30 frames per second
    // the fourth picture is at 3 * 1000 / 30 = 100 ms, not 99. If 50 pictures at 25 are followed
    // by a rate of 50, the base becomes 2000 ms and the next pictures come at 2000 and 2020.
    if (rate != m_timingRate) {
        if (m_timingRate != 0)
            m_timeBaseMs += (m_videoFrames - m_timeBaseCount) * 1000 / m_timingRate;
        m_timeBaseCount = m_videoFrames;
        m_timingRate = rate;
    }
    m_videoClock = uint32_t(m_videoStart + m_timeBaseMs + (m_videoFrames - m_timeBaseCount) * 1000 / m_timingRate);
    m_lastVideoDuration = 1000 / m_timingRate;

    const uint64_t firstPacket = m_packets;
    // The high bit of the stream number marks a key picture. The object number is one byte and
    // wraps after 255.
    Packetise(payload, key ? 0x81 : 0x01, uint8_t(m_videoFrames + 1), m_videoClock);
    if (key) {
        m_lastKeyPacket = uint32_t(firstPacket);
        m_lastKeyCount = uint16_t(m_packets - firstPacket);
    }
    ++m_videoFrames;
    // Each entry points to the latest key picture, where decoding can start, so the key fields are
    // updated first. A picture at 0 ms adds none; one at 40 ms adds entry 0, and the next entry
    // comes with the first picture past 1000 ms.
    if (m_videoClock > uint64_t(m_index.size()) * 1000)
        m_index.push_back({m_lastKeyPacket, m_lastKeyCount});
    Emit();
    return WT_OK;
}

uint32_t CAsfPacket::InputAudio(const WTFrameInfo& frame)
{
    if (GetWaveFormatTag(frame.encodeType) == 0)
        return WT_OK;
    const AudioFormat format = AudioFormatOf(frame);
    if (!m_headerWritten) {
        m_held.Hold(frame);
        m_audioSeen = true;
        // Pictures that waited for the sound have it now.
        return m_held.HasPictures() ? StartWriting() : WT_OK;
    }
    // The first track to be written is the one kept; frames of other tracks are skipped with
    // WT_OK.
    if (m_audioFrames == 0)
        m_audioTrack = frame.audioTrackIndex;
    else if (frame.audioTrackIndex != m_audioTrack)
        return WT_OK;
    if (m_stream && !m_audioDeclared) {
        // The stream's header went out without sound, which nothing can add now.
        if (!m_audioRefusedLogged)
            WT_LOG(Platform::kLogInfo, "asf stream has no sound stream, sound dropped\n");
        m_audioRefusedLogged = true;
        return WT_FRAME_REFUSED;
    }
    if (!m_audioFixed) {
        m_audio = format;
        m_audioFixed = true;
        m_audioDeclared = true;
    } else if (format.encodeType != m_audio.encodeType || format.sampleRate != m_audio.sampleRate ||
               format.channels != m_audio.channels || format.bits != m_audio.bits) {
        return WT_FRAME_REFUSED;
    }

    // Only the first sound uses its timestamp. One that lies before the base starts at 0: the
    // signed cast makes the difference negative rather than huge. Later frames follow from the
    // durations.
    if (m_audioFrames == 0)
        m_audioClock = uint32_t(std::max<int64_t>(int32_t(SoundStart(frame) - m_timeBase), 0)) + m_soundShift;
    else
        m_audioClock += m_lastAudioDuration;
    Packetise({frame.data, frame.length}, 0x82, uint8_t(m_audioFrames + 1), m_audioClock);
    ++m_audioFrames;
    Emit();

    // µ-law of the second encode type is timed as the first one is.
    WTFrameInfo timed = frame;
    if (timed.encodeType == kEncodeG711UAlt)
        timed.encodeType = kEncodeG711U;
    const double duration = GetAudioFrameDuration(&timed) + m_audioFraction;
    m_lastAudioDuration = uint32_t(duration);
    // Carries the lost part of a millisecond on: frames of 23.22 ms advance the clock by 23 four
    // times and then by 24.
    m_audioFraction = duration - m_lastAudioDuration;
    return WT_OK;
}

void CAsfPacket::WriteHeader(ByteWriter& out) const
{
    const uint32_t configLength = uint32_t(m_videoConfig.size());
    const uint32_t videoProperties = kVideoPropertiesSize + configLength;
    const uint32_t audioProperties = m_audioDeclared ? kAudioPropertiesSize : 0;
    // The extension's padding takes up what the stream properties leave, so the header keeps its
    // size and can be replaced at offset 0 without moving the packets. Without configuration and
    // sound it is 768 - 30 - 104 - 129 = 505 bytes; sound brings it down to 389.
    const uint32_t extension = kHeaderSize - 30 - 104 - videoProperties - audioProperties;
    // Players end the presentation at the play duration, so it reaches the end of the last frame of either stream.
    const uint64_t end = std::max(uint64_t(m_videoClock) + (m_videoFrames != 0 ? m_lastVideoDuration : 0),
                                  uint64_t(m_audioClock) + (m_audioFrames != 0 ? m_lastAudioDuration : 0));
    const uint64_t duration = end * 10000;

    PutGuid(out, "75B22630-668E-11CF-A6D9-00AA0062CE6C");
    out.U64LE(kHeaderSize);
    out.U32LE(m_audioDeclared ? 4 : 3);
    out.U8(1);
    out.U8(2);

    PutGuid(out, "8CABDCA1-A947-11CF-8EE4-00C00C205365");
    out.U64LE(104);
    out.Write(kFileId);
    // A stream's totals are not known when its header goes out. Its flag word below marks a
    // broadcast, for which readers ignore them, so 1 merely fills the field.
    out.U64LE(m_stream ? 1 : m_position);
    out.U64LE(m_stream ? 1 : uint64_t(GetUnixTime()));
    out.U64LE(m_stream ? 1 : m_packets);
    out.U64LE(m_stream ? 1 : duration);
    out.U64LE(m_stream ? 1 : duration);
    out.U64LE(0);
    out.U32LE(m_stream ? 3 : 2);
    out.U32LE(kPacketSize);
    out.U32LE(kPacketSize);
    out.U32LE(1511712);

    PutGuid(out, "5FBF03B5-A92E-11CF-8EE3-00C00C205365");
    out.U64LE(extension);
    PutGuid(out, "ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    out.U16LE(6);
    out.U32LE(extension - 46);
    PutGuid(out, "7C4346A9-EFE0-4BFC-B229-393EDE415C85");
    out.U64LE(39);
    out.U16LE(1);
    out.U8(12);
    for (const char c : std::string_view("zh-cn"))
        out.U16LE(uint16_t(c));
    out.U16LE(0);
    PutGuid(out, "14E6A5CB-C672-4332-8399-A96952065B5A");
    out.U64LE(88);
    out.U64LE(0);
    out.U64LE(0);
    out.Zeros(28);
    out.U32LE(2);
    out.U16LE(1);
    out.U16LE(0);
    // Picture duration in units of 100 ns, 400000 at 25 frames per second; 0 when the first
    // picture gave no rate.
    out.U64LE(m_firstFrameRate > 0 ? 10000000 / m_firstFrameRate : 0);
    out.U16LE(0);
    out.U16LE(0);
    const uint32_t padding = extension - 46 - 39 - 88;
    PutGuid(out, "1806D474-CADF-4509-A4BA-9AABCB96AAE8");
    out.U64LE(padding);
    out.Zeros(padding - 24);

    PutGuid(out, "B7DC0791-A9B7-11CF-8EE6-00C00C205365");
    out.U64LE(videoProperties);
    PutGuid(out, "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
    PutGuid(out, "20FB5700-5B55-11CF-A8FD-00805F5C442B");
    out.U64LE(0);
    // 11 bytes of sizes and flags and the 40-byte bitmap header, behind which the configuration
    // follows.
    out.U32LE(51 + configLength);
    out.U32LE(0);
    out.U16LE(1);
    out.U32LE(0);
    out.U32LE(m_width);
    out.U32LE(m_height);
    out.U8(2);
    out.U16LE(uint16_t(40 + configLength));
    out.U32LE(40 + configLength);
    out.U32LE(m_width);
    out.U32LE(m_height);
    out.U16LE(1);
    out.U16LE(24);
    out.U32BE(VideoFourCC(m_videoEncodeType));
    out.Zeros(20);
    out.Write(m_videoConfig);

    if (m_audioDeclared) {
        const AudioFormat& audio = m_audio;
        const uint16_t tag = audio.tag;
        // G.711 takes one byte for each channel's sample, AAC is declared with 768 bytes a
        // channel, and the rest follows the sample width: 4 for 16-bit stereo.
        const uint32_t blockAlign = tag == 6 || tag == 7 ? audio.channels
                                    : tag == 0xFF        ? audio.channels * 768
                                                         : audio.bits / 8 * audio.channels;
        PutGuid(out, "B7DC0791-A9B7-11CF-8EE6-00C00C205365");
        out.U64LE(kAudioPropertiesSize);
        PutGuid(out, "F8699E40-5B4D-11CF-A8FD-00805F5C442B");
        PutGuid(out, "BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
        out.U64LE(0);
        out.U32LE(30);
        out.U32LE(8);
        out.U16LE(2);
        out.U32LE(0);
        out.U16LE(tag);
        out.U16LE(uint16_t(audio.channels));
        out.U32LE(audio.sampleRate);
        out.U32LE(audio.channels * audio.sampleRate * audio.bits / 8);
        out.U16LE(uint16_t(blockAlign));
        out.U16LE(uint16_t(audio.bits));
        out.U16LE(2);
        out.Write(ByteView(audio.config.data(), audio.config.size()));
        out.Zeros(10);
        out.U8(1);
        out.U16LE(2048);
        out.U16LE(2048);
        out.U16LE(1);
        out.U8(0);
    }

    PutGuid(out, "75B22636-668E-11CF-A6D9-00AA0062CE6C");
    out.U64LE(kDataHeadSize + m_packets * kPacketSize);
    out.Write(kFileId);
    out.U64LE(m_packets);
    out.U16LE(0x0101);
}

uint32_t CAsfPacket::CreateTailer(const uint8_t*, uint32_t)
{
    try {
        // Pictures that waited in vain for sound.
        if (!m_headerWritten && m_held.HasPictures())
            StartWriting();
        // A stream gets no index and no second header. Without a header no picture ever came, so
        // there is nothing to finish.
        if (m_stream || !m_headerWritten)
            return WT_OK;
        PutGuid(m_chunk, "33000890-E5B1-11CF-89F4-00A0C90349CB");
        // 56 bytes of object header and fields, then 6 for each entry. The interval of 10000000
        // below is the one second that InputVideo indexes by.
        m_chunk.U64LE(56 + 6 * m_index.size());
        m_chunk.Write(kFileId);
        m_chunk.U64LE(10000000);
        m_chunk.U32LE(41960);
        m_chunk.U32LE(uint32_t(m_index.size()));
        for (const Index_Entry& entry : m_index) {
            m_chunk.U32LE(entry.packet);
            m_chunk.U16LE(entry.count);
        }
        // The data ends before the index: the Data Object counts only the packets.
        Emit();
        ByteWriter header;
        // Written after the index was delivered, so that m_position counts it in the file size. It
        // goes out directly and not through Emit, which would place it at the end.
        WriteHeader(header);
        Deliver(header.Data(), uint32_t(header.Size()), kOffsetAbsolute, 0);
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

uint32_t CAsfPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityC, kAudioCapacityC, entries, count);
}

uint32_t CAsfPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityCPP, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
