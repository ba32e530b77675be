/*
 * Turns H.264/H.265 pictures and AAC, G.711 or PCM sound into FLV tags, as a stream or as a file.
 * Frames come in through InputData and are held until Start fixes the time origin and composes the
 * head; Start then sends the held frames through the same InputVideo and InputAudio that later
 * frames take directly. Output is built in m_chunk between BeginTag and EndTag, and Flush delivers
 * it at m_position, which therefore has to match the bytes delivered so far. A file also goes back
 * over what it has written: RestampFirstTags corrects early composition times, and CreateTailer
 * writes the head again at offset 0 with its final values.
 */
#include "FlvPacket.h"

#include "../Log.h"
#include "../tool/AacConfig.h"
#include "../tool/AudioFrames.h"
#include "../tool/NalUnits.h"

#include "common/Adts.h"
#include "common/FrameCodes.h"

#include <algorithm>
#include <bit>
#include <new>

namespace Korvel::Wrapton {
namespace {

enum : uint8_t { kTagAudio = 8, kTagVideo = 9, kTagScript = 18 };

// Used when a picture carries no rate and none is known yet, so that divisions by the rate stay
// defined.
constexpr uint32_t kFallbackFrameRate = 25;
// Sound that starts up to this much after the origin keeps its distance; at 10001 ms the distance
// is dropped and the sound starts at m_soundShift.
constexpr uint32_t kLongestLateSoundMs = 10000;
/// A tag's body length has 24 bits: a larger frame cannot be written without breaking every tag behind it.
constexpr uint64_t kLargestTagBody = 0xFFFFFF;
/// Bytes of a video tag's body in front of the picture: frame type and codec, packet type, composition time.
constexpr uint64_t kVideoBodyHead = 5;

constexpr bool IsPcm(uint32_t encodeType)
{
    return encodeType == kEncodePcm8 || encodeType == kEncodePcm16;
}

constexpr bool IsVideoCodec(uint32_t encodeType)
{
    return IsH264(encodeType) || encodeType == kEncodeH265;
}

// Bits 2 and 3 of the sound byte. The default case stands for 44000, the one other rate that
// IsFrameSupported lets through for PCM.
constexpr uint8_t PcmRateBits(uint32_t rate)
{
    switch (rate) {
    case 5500: return 0x00;
    case 11000: return 0x04;
    case 22000: return 0x08;
    default: return 0x0C;
    }
}

// Stores the three values in the reserved bytes, low byte first whatever the host's byte order:
// 11000 (0x2AF8) gives F8 2A 00 00, followed by the bits from byte 4 and the channels from byte 8.
constexpr WTCapacityInfo Capacity(uint32_t codec, uint32_t rate = 0, uint32_t bits = 0, uint32_t channels = 0)
{
    WTCapacityInfo entry = {};
    entry.codec = codec;
    const uint32_t values[] = {rate, bits, channels};
    for (int v = 0; v < 3; ++v)
        for (int b = 0; b < 4; ++b)
            entry.reserved[4 * v + b] = uint8_t(values[v] >> (8 * b));
    return entry;
}

constexpr std::array kVideoCapacityC = {Capacity(4), Capacity(2), Capacity(8), Capacity(12)};
constexpr std::array kAudioCapacityC = {Capacity(26), Capacity(7, 11000, 8, 1), Capacity(16, 11000, 8, 1)};
constexpr std::array kVideoCapacityCPP = {Capacity(2), Capacity(5)};
constexpr std::array kAudioCapacityCPP = {Capacity(33), Capacity(21, 11000, 8, 1), Capacity(30, 11000, 8, 1)};

// A property name has a 16-bit length and no type marker in front of it; the marker belongs to the
// value that follows.
void AmfName(ByteWriter& out, std::string_view name)
{
    out.U16BE(uint16_t(name.size()));
    out.Text(name);
}

// A number takes the marker and 8 bytes whatever its value, so a later value fits exactly over an
// earlier one when the head is rewritten.
void AmfNumber(ByteWriter& out, std::string_view name, double value)
{
    AmfName(out, name);
    out.U8(0x00);
    out.U64BE(std::bit_cast<uint64_t>(value));
}

} // namespace

CFlvPacket::CFlvPacket(uint32_t packageType, const PackageCallbacks* callbacks)
    : CPackage(packageType, callbacks), m_stream(packageType == kPackageFlvStream)
{
}

// Rate, sample size and channel count are checked for PCM alone, because its sound byte has codes
// for just these combinations. AAC and G.711 pass on their codec.
bool CFlvPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (!frame)
        return false;
    if (frame->frameType == kFrameVideo)
        return IsVideoCodec(frame->encodeType);
    if (frame->frameType != kFrameAudio)
        return false;
    const uint32_t type = frame->encodeType;
    if (type == kEncodeAac || type == kEncodeG711A || type == kEncodeG711U)
        return true;
    if (!IsPcm(type))
        return false;
    const uint32_t rate = frame->samplesPerSec;
    return (rate == 5500 || rate == 11000 || rate == 22000 || rate == 44000) &&
           (frame->bitsPerSample == 8 || frame->bitsPerSample == 16) && (frame->channels == 1 || frame->channels == 2);
}

uint32_t CFlvPacket::InputData(const WTFrameInfo* frame, void*)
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
        // A tag left half built would otherwise go out in front of the next one.
        m_chunk.Clear();
        return WT_OUT_OF_MEMORY;
    }
}

// Returns where the tag begins in m_chunk, since several tags can share the buffer, as the head,
// the sequence header and the first frame do. The time is split into its low 24 bits and then bits
// 24 to 31: 0x01234567 is written as 23 45 67 01.
size_t CFlvPacket::BeginTag(uint8_t type, uint64_t timestamp)
{
    const size_t start = m_chunk.Size();
    m_chunk.U8(type);
    m_chunk.U24BE(0); // body length, set by EndTag
    m_chunk.U24BE(uint32_t(timestamp & 0xFFFFFF));
    m_chunk.U8(uint8_t(timestamp >> 24));
    m_chunk.U24BE(0);
    return start;
}

// The size is measured before the trailing field is added. The body length leaves out the 11-byte
// tag head, the trailing field includes it: a 5-byte body is recorded as 5 in front and as 16
// behind.
void CFlvPacket::EndTag(size_t tagStart)
{
    const uint32_t tagSize = uint32_t(m_chunk.Size() - tagStart);
    m_chunk.PatchU24BE(tagStart + 1, tagSize - 11);
    m_chunk.U32BE(tagSize);
}

// For new bytes at the end of the output only: it moves m_position and adds to the file size.
// Rewrites of earlier bytes call Deliver directly, so that neither value changes.
void CFlvPacket::Flush()
{
    m_meta.fileSize += double(m_chunk.Size());
    Deliver(m_chunk.Data(), uint32_t(m_chunk.Size()), kOffsetAbsolute, m_position);
    m_position += m_chunk.Size();
    m_chunk.Clear();
}

// Runs when the output begins and again from WriteTail. The fields have fixed widths, so the
// second result is as long as the first and covers it without touching the tags behind it.
void CFlvPacket::WriteHead()
{
    m_chunk.Text("FLV");
    m_chunk.U8(1);
    // A stream's head is not rewritten, so it announces both sound and pictures from the start. A
    // file sets the sound bit from m_audioPresent, which turns true once sound is written and
    // reaches the file with the rewritten head.
    m_chunk.U8(m_stream ? 0x05 : uint8_t(0x01 | (m_audioPresent ? 0x04 : 0)));
    m_chunk.U32BE(9);
    m_chunk.U32BE(0);

    const size_t tag = BeginTag(kTagScript, 0);
    m_chunk.U8(0x02);
    AmfName(m_chunk, "onMetaData");
    m_chunk.U8(0x08);
    // Has to equal the number of properties written below, "stereo" included.
    m_chunk.U32BE(12);
    AmfNumber(m_chunk, "duration", m_meta.duration);
    AmfNumber(m_chunk, "width", m_meta.width);
    AmfNumber(m_chunk, "height", m_meta.height);
    AmfNumber(m_chunk, "videodatarate", m_meta.videoDataRate);
    AmfNumber(m_chunk, "framerate", m_meta.frameRate);
    AmfNumber(m_chunk, "videocodecid", m_meta.videoCodecId);
    AmfNumber(m_chunk, "audiodatarate", m_meta.audioDataRate);
    AmfNumber(m_chunk, "audiosamplerate", m_meta.audioSampleRate);
    AmfNumber(m_chunk, "audiosamplesize", m_meta.audioSampleSize);
    AmfName(m_chunk, "stereo");
    m_chunk.U8(0x01);
    m_chunk.U8(m_meta.stereo);
    AmfNumber(m_chunk, "audiocodecid", m_meta.audioCodecId);
    AmfNumber(m_chunk, "filesize", m_meta.fileSize);
    // An empty name (two zero bytes) and the marker 9 end the property list.
    m_chunk.U24BE(0x000009);
    EndTag(tag);
}

// The decoder configuration is built from the parameter sets inside the key picture, and must
// precede the first picture, as the picture tags are length-prefixed and rely on it.
void CFlvPacket::WriteSequenceHeader(const WTFrameInfo& key)
{
    const ByteView frame(key.data, key.length);
    const bool hevc = key.encodeType == kEncodeH265;
    const Bytes configuration =
        hevc ? BuildHevcConfiguration(FindHevcNalUnit(frame, kHevcNalVps), FindHevcNalUnit(frame, kHevcNalSps),
                                      FindHevcNalUnit(frame, kHevcNalPps))
             : BuildAvcConfiguration(FindAvcNalUnit(frame, kAvcNalSps), FindAvcNalUnit(frame, kAvcNalPps));
    const size_t tag = BeginTag(kTagVideo, 0);
    m_chunk.U8(hevc ? 0x1C : 0x17);
    m_chunk.U8(0x00);
    m_chunk.U24BE(0);
    m_chunk.Write(configuration);
    EndTag(tag);
}

// Changes the rate without moving pictures already timed. After 50 pictures at 25 per second from
// 0, a change to 50 sets baseMs to 2000 and baseCount to 50, and the picture after next comes at
// 2020.
void CFlvPacket::VideoClock::Rate(uint32_t rateField)
{
    UpdateStableFrameRate(&stableRate, rateField, &frameRate);
    // A rate of 0 keeps the last one.
    const uint32_t rate = frameRate != 0 ? frameRate : timingRate != 0 ? timingRate : kFallbackFrameRate;
    if (rate == timingRate)
        return;
    // Has to be computed before baseCount and timingRate change, as Next uses both. On the first
    // rate baseMs stays as Start set it.
    if (timingRate != 0)
        baseMs = Next();
    baseCount = frames;
    timingRate = rate;
}

// Counts from the base instead of adding up rounded steps, so rounding does not accumulate: at 30
// per second the times are 33, 66, 100. The lower bound of 1 covers a call before any rate is set.
uint64_t CFlvPacket::VideoClock::Next() const
{
    return baseMs + (frames - baseCount) * 1000 / std::max(timingRate, 1u);
}

// Rehearses the timing of the held pictures on a copy of the clock, leaving m_clock as it was, and
// returns the composition time the first picture ends up with. Needs at least one held picture.
uint32_t CFlvPacket::ReorderDelay() const
{
    VideoClock clock = m_clock;
    CompositionTimes composition;
    const uint32_t encodeType = m_held.First(kFrameVideo)->encodeType;
    for (const StartHold::Held& held : m_held.Frames()) {
        const WTFrameInfo& frame = held.frame;
        // InputVideo will drop pictures of another codec, so they must not take up time here.
        if (frame.frameType != kFrameVideo || frame.encodeType != encodeType)
            continue;
        clock.Rate(frame.frameRate);
        composition.Add(frame.timestamp, frame.subType, clock.Next(), 1000 / clock.timingRate);
        ++clock.frames;
    }
    return composition.Of(0);
}

// Leaves the head and sequence header in m_chunk without delivering them: after WriteStart they go
// out with the next Flush, while KeepBackup wants just the copy in m_backup. An existing backup is
// not replaced.
void CFlvPacket::ComposeStart(const WTFrameInfo& key)
{
    m_meta.videoCodecId = key.encodeType == kEncodeH265 ? 12 : 7;
    m_meta.width = key.width;
    m_meta.height = key.height;
    WriteHead();
    WriteSequenceHeader(key);
    if (m_backup.Empty())
        m_backup.Write(m_chunk.View());
}

void CFlvPacket::WriteStart(const WTFrameInfo& key)
{
    m_headerWritten = true;
    ComposeStart(key);
}

void CFlvPacket::KeepBackup(const WTFrameInfo& key)
{
    // The head that the file will begin with is known from its first key picture, although that picture may wait
    // a while before it is written. Without room for it now, the head is kept when it is written.
    try {
        ComposeStart(key);
    } catch (const std::bad_alloc&) {
        m_backup.Clear();
    }
    // Start composes the head again, so bytes left here would put it into the output twice.
    m_chunk.Clear();
}

uint32_t CFlvPacket::Start()
{
    m_origin = m_held.Origin();
    m_videoStart = m_held.First(kFrameVideo)->timestamp - m_origin;
    // Tags carry decoding times, which cannot go below 0: when the first picture is shown later than it is
    // decoded by more than the sound leads it, the sound moves back as far.
    const uint32_t delay = m_stream ? 0 : ReorderDelay();
    // With the first picture 40 ms after the origin and a delay of 80, the sound moves back by 40
    // and decoding starts at 40 + 40 - 80 = 0. With no delay the shift is 0 and decoding starts at
    // 40. The shift also keeps the subtraction below from going under 0.
    m_soundShift = delay > m_videoStart ? delay - m_videoStart : 0;
    m_decodeStart = m_videoStart + m_soundShift - delay;
    m_clock.baseMs = m_decodeStart;
    // Has to be set before the held frames are passed on, or InputVideo and InputAudio would hold
    // them again.
    m_started = true;
    // The head goes first, so that the sound held from before the first picture can follow it in time order.
    const WTFrameInfo& key = *m_held.First(kFrameVideo);
    m_videoEncodeType = key.encodeType;
    WriteStart(key);
    // Read before Take, because key refers to a frame that m_held still keeps.
    const uint32_t rate = key.frameRate != 0 ? key.frameRate : kFallbackFrameRate;
    const std::deque<StartHold::Held> held = m_held.Take();
    // The frames held go out in the order of their tags' times, each stream in its own order: a source may deliver
    // sound before the picture that it follows, and readers take the first tag's time for the start of the file,
    // so that a picture behind a later sound would fall before it.
    std::vector<const WTFrameInfo*> pictures, sounds;
    // The pointers refer into held, which stays unchanged until the loop below is done.
    for (const StartHold::Held& frame : held)
        (frame.frame.frameType == kFrameVideo ? pictures : sounds).push_back(&frame.frame);
    auto soundTime = [this](const WTFrameInfo& frame) {
        // The signed view turns sound from before the origin into a negative distance, which is
        // then raised to 0, as InputAudio does for the first sound.
        const int64_t late = int64_t(int32_t(SoundStart(frame) - m_origin));
        return int64_t(m_soundShift) + std::max<int64_t>(late, 0);
    };
    uint32_t result = WT_OK;
    // Merges the two lists by time; on a tie the picture goes first. With pictures at 0, 40 and 80
    // ms, a sound at 50 goes out after the second picture. Once one list is used up, the rest of
    // the other follows.
    for (size_t picture = 0, sound = 0; picture < pictures.size() || sound < sounds.size();) {
        const int64_t pictureTime = int64_t(m_decodeStart + picture * 1000 / rate);
        const bool takeSound =
            sound < sounds.size() && (picture == pictures.size() || soundTime(*sounds[sound]) < pictureTime);
        const uint32_t written = takeSound ? InputAudio(*sounds[sound++]) : InputVideo(*pictures[picture++]);
        // One refused frame does not stop the others; the last failure is what the caller gets.
        result = written != WT_OK ? written : result;
    }
    return result;
}

// True means keep waiting. A stream never waits, so its first key picture starts the output at
// once.
bool CFlvPacket::MayHold(uint32_t rate) const
{
    // A file's first pictures wait for the first sound, and for as many pictures as show how long B pictures
    // delay the first one.
    return !m_stream && (!m_held.HasSound() || m_held.Pictures() < CompositionTimes::kWindow) &&
           m_held.MayWait(rate != 0 ? rate : kFallbackFrameRate);
}

uint32_t CFlvPacket::InputVideo(const WTFrameInfo& frame)
{
    // m_videoEncodeType is 0 until Start takes it from the first held picture. From then on
    // pictures of another codec are dropped without an error.
    if (m_videoEncodeType != 0 && frame.encodeType != m_videoEncodeType)
        return WT_OK;
    const bool key = IsKeySubType(frame.subType);
    const ByteView data(frame.data, frame.length);
    if (!m_started) {
        // Pictures in front of the first key picture cannot be decoded, so they are dropped.
        if (!key && !m_held.HasPictures())
            return WT_OK;
        // Has to come before Hold, after which HasPictures no longer tells the first key picture
        // from later ones.
        if (!m_held.HasPictures() && m_backup.Empty())
            KeepBackup(frame);
        m_held.Hold(frame);
        return MayHold(frame.frameRate) ? WT_OK : Start();
    }
    m_videoEncodeType = frame.encodeType;
    if (!m_headerWritten && !key)
        return WT_OK;
    FindNalUnits(data, m_units);
    // The limit applies to the rewritten picture, not to frame.length. The check comes before the
    // clock is touched, so a refused picture takes up no time.
    if (kVideoBodyHead + LengthPrefixedSize(m_units) > kLargestTagBody) {
        WT_LOG(Platform::kLogWarn, "Video frame of %u bytes is too large for an FLV tag\n", frame.length);
        return WT_OUT_OF_MEMORY;
    }
    if (!m_headerWritten)
        WriteStart(frame);

    // Comes before Next, since a new rate moves the base that Next counts from.
    m_clock.Rate(frame.frameRate);
    m_meta.frameRate = m_clock.timingRate;

    const bool hevc = m_videoEncodeType == kEncodeH265;
    const uint64_t decodeTime = m_clock.Next();
    // Decoding time is counted from the first picture here, as the source's timestamps have their
    // own origin.
    const uint32_t composition =
        m_composition.Add(frame.timestamp, frame.subType, decodeTime - m_decodeStart, 1000 / m_clock.timingRate);
    RestampFirstTags();
    const size_t tag = BeginTag(kTagVideo, decodeTime);
    // The high half is 1 for a key picture and 2 for others; the low half is the codec, 12 for
    // H.265 and 7 for H.264.
    m_chunk.U8(hevc ? (key ? 0x1C : 0x2C) : (key ? 0x17 : 0x27));
    m_chunk.U8(0x01);
    // Records where the composition field will lie in the output, so it must stand right before
    // that field is written. Adding m_chunk.Size() also counts a head still waiting in the buffer.
    if (!m_stream && m_firstTags.size() < CompositionTimes::kWindow)
        m_firstTags.push_back({m_position + m_chunk.Size(), composition});
    m_chunk.U24BE(composition);
    WriteLengthPrefixed(m_units, m_chunk.Extend(LengthPrefixedSize(m_units)));
    EndTag(tag);
    Flush();
    // Counted after the tag is written, so the duration reaches the end of this picture: one
    // picture at 25 per second from 0 gives 0.04 s.
    ++m_clock.frames;
    m_meta.duration = double(m_clock.Next()) / 1000;
    return WT_OK;
}

// Overwrites the 3-byte composition fields of tags already delivered when later pictures change
// them; 80 is written as 00 00 50. Entry i of m_firstTags has to belong to picture i of
// m_composition, which holds because InputVideo adds to both in the same call.
void CFlvPacket::RestampFirstTags()
{
    // Only a file goes back; a stream's first pictures keep what they were sent with.
    if (m_stream || !m_composition.FirstChanged())
        return;
    for (size_t i = 0; i < m_firstTags.size(); ++i) {
        FirstTag& tag = m_firstTags[i];
        const uint32_t composition = m_composition.Of(i);
        if (composition == tag.written)
            continue;
        tag.written = composition;
        const uint8_t field[3] = {uint8_t(composition >> 16), uint8_t(composition >> 8), uint8_t(composition)};
        Deliver(field, sizeof field, kOffsetAbsolute, tag.position);
    }
}

// Uses m_audioTime as it stands, so the caller advances it first. A negative packetType leaves
// that byte out, as only AAC has it.
void CFlvPacket::WriteAudioTag(ByteView body, uint8_t soundByte, int packetType)
{
    const size_t tag = BeginTag(kTagAudio, m_audioTime);
    m_chunk.U8(soundByte);
    if (packetType >= 0)
        m_chunk.U8(uint8_t(packetType));
    m_chunk.Write(body);
    EndTag(tag);
}

uint32_t CFlvPacket::InputAudio(const WTFrameInfo& frame)
{
    if (!m_started) {
        m_held.Hold(frame);
        // Pictures that waited for the sound have it now.
        return m_held.HasPictures() && !MayHold(m_held.First(kFrameVideo)->frameRate) ? Start() : WT_OK;
    }
    if (!m_headerWritten)
        return WT_OK;
    // The added 1 is the sound byte. AAC is exempt because it is split into ADTS frames, whose
    // 13-bit length stays far below the limit.
    if (frame.encodeType != kEncodeAac && uint64_t(frame.length) + 1 > kLargestTagBody) {
        WT_LOG(Platform::kLogWarn, "Audio frame of %u bytes is too large for an FLV tag\n", frame.length);
        return WT_OUT_OF_MEMORY;
    }
    // The first track to arrive is kept for good; sound of other tracks is dropped without an
    // error.
    if (!m_haveAudioChannel) {
        m_haveAudioChannel = true;
        m_audioChannel = frame.audioTrackIndex;
    } else if (frame.audioTrackIndex != m_audioChannel) {
        return WT_OK;
    }
    const uint32_t type = frame.encodeType;
    const ByteView data(frame.data, frame.length);
    m_meta.audioCodecId = IsPcm(type) ? 3 : type == kEncodeG711A ? 7 : type == kEncodeG711U ? 8 : 10;
    m_meta.audioSampleRate = frame.samplesPerSec;
    m_meta.audioSampleSize = frame.bitsPerSample;
    m_meta.stereo = frame.channels == 2 ? 1 : 0;

    if (!m_audioTimed) {
        // Sound that starts after the pictures keeps its distance to them, within the seconds that one recording's
        // sound and pictures start apart.
        const uint32_t late = SoundStart(frame) - m_origin;
        // 500 ms late starts at m_soundShift + 500. Sound 16 ms early wraps to 0xFFFFFFF0, is
        // negative as a signed value and starts at m_soundShift alone.
        m_audioTime = m_soundShift + (int32_t(late) > 0 && late <= kLongestLateSoundMs ? late : 0);
        m_audioTimed = true;
    }
    // Moves the time on by the previous frame's duration, so that a tag starts where the one
    // before it ended, and carries the fraction of a millisecond over. AAC at 44100 Hz lasts about
    // 23.22 ms a frame: from 0 the tags fall at 23, 46, 69, 92 and then 116.
    auto advance = [this](double duration) {
        m_audioTime += m_previousAudioDuration;
        const double total = duration + m_audioFraction;
        m_previousAudioDuration = uint32_t(total);
        m_audioFraction = total - m_previousAudioDuration;
    };

    if (type != kEncodeAac) {
        m_audioPresent = true;
        // The high half is the codec; for PCM the low half holds rate, sample size and channels,
        // so 44000 Hz, 16 bits, stereo gives 0x3F.
        uint8_t sound = type == kEncodeG711A ? 0x70 : 0x80;
        if (IsPcm(type))
            sound = uint8_t(0x30 | PcmRateBits(frame.samplesPerSec) | (frame.bitsPerSample == 16 ? 0x02 : 0) |
                            (frame.channels == 2 ? 0x01 : 0));
        advance(GetAudioFrameDuration(&frame));
        WriteAudioTag(data, sound, -1);
        Flush();
        return WT_OK;
    }

    // Rate and stereo bits are fixed for AAC; the real values are in the configuration tag.
    const uint8_t sound = uint8_t(0xAC | (frame.bitsPerSample == 8 ? 0 : 0x02) | 0x01);
    // One tag for each ADTS frame, without its header.
    for (ByteView rest = data; !rest.empty();) {
        const AudioFrameSplit split = SplitAudioFrame(rest, kEncodeAac);
        // Without progress the loop would not end; what remains of the input is not written.
        if (split.consumed == 0)
            break;
        rest = rest.subspan(std::min(split.consumed, rest.size()));
        const auto header = ReadAdtsHeader(split.frame);
        if (!header || split.frame.size() <= split.headerSize)
            continue;
        // The configuration has to precede the first AAC frame. Frames from which none can be
        // built are skipped, and the next one is tried.
        if (!m_aacHeaderWritten) {
            const auto config = AudioSpecificConfigFromAdts(split.frame);
            if (!config)
                continue;
            m_aacHeaderWritten = true;
            m_audioPresent = true;
            WriteAudioTag(*config, sound, 0);
        }
        // The rate in the ADTS header wins over the caller's. If both are 0 the duration is 0,
        // which avoids a division by zero.
        const uint32_t rate = header->SampleRate() != 0 ? header->SampleRate() : frame.samplesPerSec;
        advance(rate == 0 ? 0 : split.samplesPerFrame * 1000.0 / rate);
        WriteAudioTag(split.frame.subspan(split.headerSize), sound, 1);
        Flush();
    }
    return WT_OK;
}

uint32_t CFlvPacket::CreateTailer(const uint8_t*, uint32_t)
{
    try {
        // Pictures that waited in vain for sound.
        if (!m_started && m_held.HasPictures())
            Start();
        // A stream gets no tail, and without a head there is nothing to complete.
        if (m_stream || !m_headerWritten)
            return WT_OK;
        WriteTail();
    } catch (const std::bad_alloc&) {
        m_chunk.Clear();
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

// The end-of-sequence tag is flushed first, so that the file size in the rewritten head includes
// it.
void CFlvPacket::WriteTail()
{
    const bool hevc = m_videoEncodeType == kEncodeH265;
    const size_t tag = BeginTag(kTagVideo, m_clock.Next());
    m_chunk.U8(hevc ? 0x1C : 0x17);
    m_chunk.U8(0x02);
    m_chunk.U24BE(0);
    EndTag(tag);
    Flush();

    WriteHead();
    // The backup also holds the sequence header behind the head; only its front is replaced, and
    // the rest stays valid.
    if (m_chunk.Size() <= m_backup.Size())
        std::copy_n(m_chunk.Data(), m_chunk.Size(), m_backup.Data());
    Deliver(m_chunk.Data(), uint32_t(m_chunk.Size()), kOffsetAbsolute, 0);
    m_chunk.Clear();
}

uint32_t CFlvPacket::GetBackup(WTBackupInfo* backup)
{
    if (!backup)
        return WT_BAD_ARGUMENT;
    // The caller gets a pointer into m_backup, not a copy. Before the first key picture it is null
    // with length 0, and the call still succeeds.
    backup->data = m_backup.Empty() ? nullptr : m_backup.Data();
    backup->length = uint32_t(m_backup.Size());
    backup->offsetType = kOffsetAbsolute;
    backup->position = 0;
    return WT_OK;
}

uint32_t CFlvPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityC, kAudioCapacityC, entries, count);
}

uint32_t CFlvPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityCPP, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
