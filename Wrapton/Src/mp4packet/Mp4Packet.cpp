#include "Mp4Packet.h"

#include "../tool/AudioFrames.h"
#include "../tool/Mpeg4Config.h"
#include "../tool/Mpeg4VolParser.h"
#include "../tool/NalUnits.h"
#include "Box/BoxScope.h"

#include "common/Adts.h"

#include <cstring>
#include <ctime>
#include <new>

namespace Korvel::Wrapton {
namespace {

using namespace Mp4;

constexpr uint32_t kDefaultFrameRate = 25;
constexpr uint32_t kMediaHeaderSize = 8;
constexpr uint32_t kLargeMediaHeaderSize = 16;
/// The furthest byte that 32-bit chunk offsets and 'mdat' sizes reach.
constexpr uint64_t kLast32BitPosition = UINT32_MAX;

BoxMode BoxModeOf(uint32_t packageType)
{
    switch (packageType) {
    case kPackageMov: return BoxMode::QuickTime;
    case kPackageMp4NoSeek: return BoxMode::Mp4Forward;
    case kPackageMp464: return BoxMode::Mp4Large;
    case kPackageMov64: return BoxMode::QuickTimeLarge;
    default: return BoxMode::Mp4;
    }
}

constexpr uint32_t kVideoEncodeTypes[] = {kEncodeH264B, kEncodeMpeg4, kEncodeH265, kEncodeMjpeg,
                                          kEncodeMpeg2, kEncodeH264,  kEncodeH264C};
constexpr uint32_t kAudioEncodeTypes[] = {kEncodeAac, kEncodeMpegAudio, kEncodeG711A, kEncodePcm16};

constexpr bool Contains(std::span<const uint32_t> list, uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// By encode type, and by the component interface's own codec numbers.
constexpr auto kVideoCapacityC = CapacityList(kVideoEncodeTypes);
constexpr auto kAudioCapacityC = CapacityList(kAudioEncodeTypes);
constexpr uint32_t kVideoComponentCodecs[] = {2, 1, 5, 3, 6, 13};
constexpr uint32_t kAudioComponentCodecs[] = {33, 38, 28, 30};
constexpr auto kVideoCapacityCPP = CapacityList(kVideoComponentCodecs);
constexpr auto kAudioCapacityCPP = CapacityList(kAudioComponentCodecs);

constexpr bool IsLengthPrefixed(uint32_t codec)
{
    return codec == kEncodeH264 || codec == kEncodeH265;
}

/// The first key frame's parameter sets as the decoder configuration record.
Bytes VideoConfiguration(uint32_t codec, ByteView frame)
{
    if (codec == kEncodeH264)
        return BuildAvcConfiguration(FindAvcNalUnit(frame, kAvcNalSps), FindAvcNalUnit(frame, kAvcNalPps));
    if (codec == kEncodeH265)
        return BuildHevcConfiguration(FindHevcNalUnit(frame, kHevcNalVps), FindHevcNalUnit(frame, kHevcNalSps),
                                      FindHevcNalUnit(frame, kHevcNalPps));
    if (codec == kEncodeMpeg4) {
        const ByteView configuration = FindMpeg4Configuration(frame);
        return Bytes(configuration.begin(), configuration.end());
    }
    return {};
}

/// Samples per audio frame, and per byte for the sample-based codecs; 0 channels count as 1.
uint32_t AudioSamples(uint32_t encodeType, const AudioFrameSplit& split, uint32_t channels)
{
    const uint32_t perChannel = std::max(channels, 1u);
    switch (encodeType) {
    case kEncodeG711A: return uint32_t(split.frame.size() / perChannel);
    case kEncodePcm16: return uint32_t(split.frame.size() / 2 / perChannel);
    default: return split.samplesPerFrame != 0 ? split.samplesPerFrame : 1024;
    }
}

Mp4AudioHeader AudioHeaderOf(const WTFrameInfo& frame)
{
    Mp4AudioHeader format = {frame.encodeType, frame.channels, frame.bitsPerSample, frame.samplesPerSec,
                             frame.primingSamples};
    // AAC carries its own rate and channels: take them where the record gives none.
    if (format.encodeType == kEncodeAac && (format.sampleRate == 0 || format.channels == 0)) {
        const AudioFrameSplit split = SplitAudioFrame({frame.data, frame.length}, kEncodeAac);
        if (const auto header = ReadAdtsHeader(split.frame)) {
            format.sampleRate = format.sampleRate != 0 ? format.sampleRate : header->SampleRate();
            format.channels = format.channels != 0 ? format.channels : header->channelConfiguration;
        }
    }
    return format;
}

uint32_t Mp4Now()
{
    return uint32_t(uint64_t(std::time(nullptr)) + kMp4EpochOffset);
}

} // namespace

CMp4Packet::CMp4Packet(uint32_t packageType, const PackageCallbacks* callbacks)
    : CPackage(packageType, callbacks), m_mode(BoxModeOf(packageType))
{
}

uint32_t CMp4Packet::Init()
{
    try {
        m_movie = std::make_unique<Movie>(m_mode, Mp4Now());
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

uint32_t CMp4Packet::Deinit()
{
    m_videoStarted = false;
    m_audioTracksMade = false;
    for (std::vector<uint8_t>& carry : m_audioCarry)
        carry.clear();
    m_movie.reset();
    return WT_OK;
}

void CMp4Packet::WriteMediaHeader(ByteWriter& out) const
{
    if (HasLargeOffsets(m_mode)) {
        out.U32BE(1); // the size follows in 64 bits
        out.FourCC("mdat");
        out.U64BE(kLargeMediaHeaderSize + m_mediaBytes);
    } else {
        out.U32BE(uint32_t(kMediaHeaderSize + m_mediaBytes));
        out.FourCC("mdat");
    }
}

uint32_t CMp4Packet::InputHeader(const WTHeaderInfo* header, uint32_t)
{
    CWTAutoMutexLock lock(m_mutex);
    if (!m_movie)
        return WT_BAD_ARGUMENT;
    try {
        m_work.Clear();
        {
            Mp4::CBox_ftyp ftyp(m_work);
            if (IsQuickTime(m_mode)) {
                m_work.FourCC("qt  ");
                m_work.U32BE(0x00000200);
                m_work.FourCC("qt  ");
            } else {
                m_work.FourCC("isom");
                m_work.U32BE(0x00000200);
                m_work.FourCC("isom");
                m_work.FourCC("iso2");
                m_work.FourCC("avc1");
                m_work.FourCC("mp41");
            }
        }
        m_freePosition = m_position + m_work.Size();
        m_reserved = header ? header->mp4PreHeaderLength : 0;
        {
            Mp4::CBox_free free(m_work);
            m_work.Zeros(m_reserved);
        }
        if (m_mode != BoxMode::Mp4Forward) {
            m_mediaPosition = m_position + m_work.Size();
            WriteMediaHeader(m_work);
        }
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    Emit(m_work.View(), m_position);
    return WT_OK;
}

uint32_t CMp4Packet::InputData(const WTFrameInfo* frame, void*)
{
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", int(frame->frameType),
               int(frame->encodeType));
        return WT_FRAME_REFUSED;
    }
    CWTAutoMutexLock lock(m_mutex);
    if (!m_movie)
        return WT_BAD_ARGUMENT;
    // Callers rely on seeing the timestamp that the file was written with.
    if (m_ignoreTimestamps)
        const_cast<WTFrameInfo*>(frame)->timestamp = 0;
    try {
        switch (frame->frameType) {
        case kFrameVideo: return InputVideo(*frame);
        case kFrameAudio: return InputAudio(*frame);
        default: return InputExtension(*frame);
        }
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
}

void CMp4Packet::StartVideo(const WTFrameInfo& frame)
{
    const ByteView data(frame.data, frame.length);
    Mp4VideoHeader format;
    format.codec = VideoCodecOf(frame.encodeType);
    format.width = frame.width;
    format.height = frame.height;
    format.configuration = VideoConfiguration(format.codec, data);
    // H.264 and H.265 give a ratio only when their SPS spells it out; MPEG-4 also through its table of ratios.
    AspectRatio aspect;
    CAvutil().GetAspectRatio(frame.encodeType, frame.data, frame.length, &aspect);
    format.aspectWidth = aspect.horizontal;
    format.aspectHeight = aspect.vertical;
    m_movie->StartVideo(format, frame.frameRate != 0 ? frame.frameRate : kDefaultFrameRate);
    if (!m_creationTimeSet && frame.time != 0) {
        m_movie->SetCreationTime(frame.time);
        m_creationTimeSet = true;
    }
    if (!m_rotationSet && frame.rotation != 0) {
        m_movie->SetRotation(frame.rotation);
        m_rotationSet = true;
    }
    m_videoCodec = format.codec;
    m_videoStarted = true;
}

size_t CMp4Packet::VideoSampleSize(const WTFrameInfo& record)
{
    const ByteView frame(record.data, record.length);
    if (!IsLengthPrefixed(m_videoCodec))
        return frame.size();
    // A reader's unit starts spare the search; a table that does not fit the payload is ignored.
    const std::span<const WTUnitStart> starts(record.units, record.units ? record.unitCount : 0);
    if (starts.empty() || starts.size() > frame.size() || !TakeNalUnits(frame, starts, m_units))
        FindNalUnits(frame, m_units);
    const size_t size = LengthPrefixedSize(m_units);
    return size > UINT32_MAX ? 0 : size;
}

void CMp4Packet::EmitUnits(size_t size)
{
    if (EmitUnitsInPieces(size))
        return;
    m_work.Clear();
    m_work.Reserve(kMediaHeaderSize + size);
    m_work.Extend(kMediaHeaderSize);
    WriteLengthPrefixed(m_units, m_work.Extend(size));
    EmitSample(m_work.View().subspan(kMediaHeaderSize));
}

bool CMp4Packet::EmitUnitsInPieces(size_t size)
{
    // The same bytes as the joined sample: its 'mdat' header in forward mode, then each unit behind its length.
    m_pieces.clear();
    m_lengths.resize(m_units.size());
    uint8_t* header = m_mediaHeader.data();
    if (m_mode == BoxMode::Mp4Forward) {
        StoreU32BE(header, uint32_t(kMediaHeaderSize + size));
        StoreU32BE(header + 4, FourCC("mdat"));
        m_pieces.push_back({header, kMediaHeaderSize});
    }
    for (size_t i = 0; i < m_units.size(); ++i) {
        StoreU32BE(m_lengths[i].data(), uint32_t(m_units[i].size()));
        m_pieces.push_back({m_lengths[i].data(), 4});
        m_pieces.push_back({m_units[i].data(), uint32_t(m_units[i].size())});
    }
    if (!DeliverPieces(m_pieces, m_position))
        return false;
    m_mediaBytes += size;
    m_position += (m_mode == BoxMode::Mp4Forward ? kMediaHeaderSize : 0) + size;
    return true;
}

void CMp4Packet::HoldAudio(const WTFrameInfo& frame)
{
    // The sound nearest the picture is kept: AAC at 44.1 kHz for 6 s.
    constexpr size_t kHeldFrames = 256;
    if (m_heldAudio.size() == kHeldFrames)
        m_heldAudio.pop_front();
    HeldAudio& held = m_heldAudio.emplace_back(HeldAudio{frame, Bytes(frame.data, frame.data + frame.length)});
    held.frame.data = held.payload.data();
}

uint32_t CMp4Packet::InputVideo(const WTFrameInfo& frame)
{
    if (!m_videoStarted) {
        if (!IsKeyOrJpegSubType(frame.subType))
            return WT_OK;
        StartVideo(frame);
        // The sound stays in its tracks' own order and times; where the pictures start against it, the edits say.
        std::deque<HeldAudio> held = std::move(m_heldAudio);
        m_heldAudio.clear();
        for (const HeldAudio& sound : held)
            InputAudio(sound.frame);
    }
    if (VideoCodecOf(frame.encodeType) != m_videoCodec)
        return WT_OK;
    const ByteView data(frame.data, frame.length);
    const size_t size = VideoSampleSize(frame);
    if (size == 0)
        return WT_OK;
    if (!Fits(size))
        return WT_OUT_OF_MEMORY;
    Track& track = *m_movie->Video();
    track.samples.Reserve();
    if (m_videoCodec == kEncodeMpeg4 && IsKeyOrJpegSubType(frame.subType))
        if (const ByteView configuration = FindMpeg4Configuration(data); !configuration.empty())
            track.videoFormat.configuration.assign(configuration.begin(), configuration.end());

    Mp4VideoData record;
    record.size = uint32_t(size);
    record.offset = NextSampleOffset();
    record.subType = frame.subType;
    record.timestamp = frame.timestamp;
    if (frame.frameRate != 0)
        record.ruleDelta = FrameRateDelta(uint64_t(track.samples.Count()) + 1, frame.frameRate);
    track.samples.Add(record);
    if (IsLengthPrefixed(m_videoCodec))
        EmitUnits(size);
    else
        EmitSample(data);
    return WT_OK;
}

uint32_t CMp4Packet::AudioTimestamp(AudioClock& clock, uint32_t timestamp, uint32_t offsetMs)
{
    if (timestamp != 0)
        clock.sourceTimestamps = true;
    // Without timestamps the table times audio by frame lengths.
    if (!clock.sourceTimestamps)
        return 0;
    const uint32_t candidate = timestamp + offsetMs;
    // A stamp up to a frame early keeps the last one, so that within a clock time never runs backwards; further
    // back the source's clock was set back, and the sound goes with it, as the pictures do: the tables carry the
    // time line on across it.
    const int32_t step = TimeStep(clock.last, candidate);
    const int32_t lastFrame = int32_t(clock.next - clock.last);
    if (!clock.haveLast || step >= 0 || step < -lastFrame)
        clock.last = candidate;
    clock.haveLast = true;
    return clock.last;
}

Mp4::Track* CMp4Packet::AudioTrackFor(const WTFrameInfo& frame)
{
    if (!m_audioTracksMade) {
        if (!m_movie->SetAudioTrackCount(frame.audioTracks))
            return nullptr;
        m_audioTracksMade = true;
    }
    const uint32_t index = frame.audioTrackIndex;
    if (index >= m_movie->AudioTrackCount())
        return nullptr;
    if (!m_movie->IsAudioTrackReady(index))
        m_movie->StartAudio(index, AudioHeaderOf(frame));
    Track* track = m_movie->SelectAudioTrack(index);
    // A track keeps the codec it started with.
    return track->audioFormat.encodeType == frame.encodeType ? track : nullptr;
}

uint32_t CMp4Packet::AudioSampleTime(AudioInput& input, uint32_t durationMs)
{
    AudioClock& clock = input.clock;
    // An input's stamp is that of the first frame that begins in it: a completed frame began one frame before.
    if (input.completing)
        input.offsetMs -= durationMs;
    input.completing = false;
    // An input without a stamp goes on from where the last frame ended.
    if (input.frame.timestamp == 0 && clock.sourceTimestamps && clock.haveLast)
        return AudioTimestamp(clock, clock.next, 0);
    return AudioTimestamp(clock, input.frame.timestamp, uint32_t(input.offsetMs));
}

uint32_t CMp4Packet::AddAudioSample(Track& track, const AudioFrameSplit& split, AudioInput& input)
{
    const Mp4AudioHeader& format = track.audioFormat;
    // Containers keep AAC without its ADTS header; the configuration stands in for it.
    const ByteView sample = split.frame.subspan(split.headerSize);
    if (!Fits(sample.size()))
        return WT_OUT_OF_MEMORY;
    track.samples.Reserve();
    const uint32_t samples = AudioSamples(format.encodeType, split, format.channels);
    Mp4AudioData record;
    record.size = uint32_t(sample.size());
    record.offset = NextSampleOffset();
    record.subType = input.frame.subType;
    const uint32_t durationMs = format.sampleRate != 0 ? uint32_t(uint64_t(samples) * 1000 / format.sampleRate) : 0;
    record.timestamp = AudioSampleTime(input, durationMs);
    input.clock.next = record.timestamp + durationMs;
    record.ruleDelta = samples;
    record.timed = format.sampleRate != 0;
    track.samples.Add(record);
    input.offsetMs += durationMs;
    EmitSample(sample);
    return WT_OK;
}

uint32_t CMp4Packet::InputAudio(const WTFrameInfo& frame)
{
    if (!m_videoStarted) {
        HoldAudio(frame);
        return WT_OK;
    }
    Track* track = AudioTrackFor(frame);
    if (!track)
        return WT_OK;
    const uint32_t index = frame.audioTrackIndex;
    ByteView rest(frame.data, frame.length);
    // Inputs need not keep to frames (program streams cut sound into packets of a size): a frame that the last
    // input ended inside is completed from this one.
    std::vector<uint8_t> joined;
    std::vector<uint8_t>& carry = m_audioCarry[index];
    if (!carry.empty()) {
        joined.swap(carry);
        joined.insert(joined.end(), rest.begin(), rest.end());
        rest = joined;
    }
    AudioInput input{frame, m_clocks[index], !joined.empty(), 0};
    while (!rest.empty()) {
        const AudioFrameSplit split = SplitAudioFrame(rest, track->audioFormat.encodeType);
        if (split.consumed == 0)
            break;
        if (split.cut) {
            carry.assign(rest.begin(), rest.end());
            break;
        }
        rest = rest.subspan(split.consumed);
        if (split.frame.size() <= split.headerSize)
            continue;
        if (const uint32_t result = AddAudioSample(*track, split, input); result != WT_OK)
            return result;
    }
    return WT_OK;
}

uint32_t CMp4Packet::InputExtension(const WTFrameInfo& frame)
{
    // Private data goes into the media data, described by no track.
    if (!m_videoStarted)
        return WT_OK;
    if (!Fits(frame.length))
        return WT_OUT_OF_MEMORY;
    EmitSample({frame.data, frame.length});
    return WT_OK;
}

bool CMp4Packet::Fits(uint64_t size) const
{
    if (HasLargeOffsets(m_mode))
        return true;
    // Offsets and sizes of 32 bits must not wrap: refuse what would end past them, and the file stays valid.
    const uint64_t header = m_mode == BoxMode::Mp4Forward ? kMediaHeaderSize : 0;
    return m_position + header + size <= kLast32BitPosition;
}

uint64_t CMp4Packet::NextSampleOffset() const
{
    return m_position + (m_mode == BoxMode::Mp4Forward ? kMediaHeaderSize : 0);
}

void CMp4Packet::EmitSample(ByteView sample)
{
    m_mediaBytes += sample.size();
    if (m_mode != BoxMode::Mp4Forward) {
        Emit(sample, m_position);
        return;
    }
    const bool inWork = !m_work.Empty() && sample.data() == m_work.Data() + kMediaHeaderSize;
    if (!inWork) {
        m_work.Clear();
        m_work.Reserve(kMediaHeaderSize + sample.size());
        m_work.Extend(kMediaHeaderSize);
        m_work.Write(sample);
    }
    StoreU32BE(m_work.Data(), uint32_t(kMediaHeaderSize + sample.size()));
    StoreU32BE(m_work.Data() + 4, FourCC("mdat"));
    Emit(m_work.View(), m_position);
}

void CMp4Packet::Emit(ByteView bytes, uint64_t position)
{
    Deliver(bytes.data(), uint32_t(bytes.size()), kOffsetAbsolute, position);
    m_position = std::max(m_position, position + bytes.size());
}

void CMp4Packet::WriteMovie()
{
    // Built in one piece of about its size: a buffer that doubled would hold most of it twice.
    m_movieBytes.Clear();
    m_movieBytes.Reserve(m_movie->WriteSizeBound());
    m_movie->Write(m_movieBytes);
}

uint32_t CMp4Packet::CreateTailer(const uint8_t*, uint32_t)
{
    CWTAutoMutexLock lock(m_mutex);
    if (!m_movie)
        return WT_BAD_ARGUMENT;
    try {
        WriteMovie();
        // A movie box that fits the reserved space goes there, behind what is left of the 'free' box.
        if (m_reserved >= m_movieBytes.Size()) {
            m_work.Clear();
            {
                Mp4::CBox_free free(m_work);
                m_work.Zeros(m_reserved - m_movieBytes.Size());
            }
            m_work.Write(m_movieBytes.View());
            Emit(m_work.View(), m_freePosition);
        } else
            Emit(m_movieBytes.View(), m_position);
        if (m_mode != BoxMode::Mp4Forward) {
            m_work.Clear();
            WriteMediaHeader(m_work);
            Emit(m_work.View(), m_mediaPosition);
        }
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

uint32_t CMp4Packet::GetBackup(WTBackupInfo* backup)
{
    if (!backup)
        return WT_BAD_ARGUMENT;
    CWTAutoMutexLock lock(m_mutex);
    if (!m_movie)
        return 0;
    try {
        WriteMovie();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    backup->data = m_movieBytes.Data();
    backup->length = uint32_t(m_movieBytes.Size());
    backup->offsetType = kOffsetAbsolute;
    backup->position = uint32_t(m_position);
    return backup->length;
}

uint32_t CMp4Packet::InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&)
{
    return WT_OK;
}

uint32_t CMp4Packet::GetLastFrameInfo(void*)
{
    return WT_OK;
}

uint32_t CMp4Packet::SetExtInfo(const void* data, uint32_t)
{
    if (data && std::strcmp(static_cast<const char*>(data), kIgnoreTimestampsKey) == 0)
        m_ignoreTimestamps = true;
    return WT_OK;
}

bool CMp4Packet::IsFrameSupported(const WTFrameInfo* frame)
{
    switch (frame->frameType) {
    case kFrameVideo: return Contains(kVideoEncodeTypes, frame->encodeType);
    case kFrameAudio: return Contains(kAudioEncodeTypes, frame->encodeType);
    case kFrameData: return true;
    default: return false;
    }
}

uint32_t CMp4Packet::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityC, kAudioCapacityC, entries, count);
}

uint32_t CMp4Packet::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityCPP, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
