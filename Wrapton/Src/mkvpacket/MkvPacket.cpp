/*
 * Writes H.264 or MPEG-4 video with AAC sound as a Matroska file, delivering each piece with its
 * absolute position so that earlier parts can be overwritten. InputHeader lays out a head of fixed
 * size with room for the seek entries and tracks, InputData appends blocks grouped in clusters,
 * and CreateTailer adds the cues and fills the reserved places. Nothing is stored until a key
 * picture has defined the video track, and sound waits for that too. Block times come from frame
 * counts and sample counts; the first pictures may be stamped again once their display order is
 * better known.
 */
#include "MkvPacket.h"

#include "MkvElements.h"

#include "../tool/AacConfig.h"
#include "../tool/AudioFrames.h"
#include "../tool/Mpeg4Config.h"
#include "../tool/NalUnits.h"

#include "common/Adts.h"
#include "common/FrameCodes.h"

#include <algorithm>
#include <new>

namespace Korvel::Wrapton {
namespace {

using namespace Mkv;

// The 47-byte EBML header and the 4-byte Segment ID come first; the 8-byte size then puts the
// Segment data at 59, from which Matroska counts its positions.
constexpr uint64_t kSegmentSizeAt = 51;
constexpr uint64_t kSegmentData = 59;
constexpr uint64_t kSeekHeadSpace = CMetaseekBox::kRoom;
constexpr uint64_t kInfoAt = kSegmentData + kSeekHeadSpace;
constexpr uint64_t kTracksAt = kInfoAt + 62;
// With Info at 559 and the tracks at 621, the first cluster at 1059 leaves 438 bytes for the
// tracks.
constexpr uint64_t kFirstCluster = kSegmentData + 1000;
constexpr uint32_t kFallbackFrameRate = 25;
/// Block timecodes are 16-bit and signed relative to their cluster's.
constexpr int64_t kLargestRelativeTime = 32767;

constexpr WTCapacityInfo Capacity(uint32_t codec)
{
    WTCapacityInfo entry = {};
    entry.codec = codec;
    return entry;
}

// The C and C++ interfaces number the codecs differently, so each needs its own table.
constexpr std::array kVideoCapacityC = {Capacity(4), Capacity(1)};
constexpr std::array kAudioCapacityC = {Capacity(26)};
constexpr std::array kVideoCapacityCPP = {Capacity(2), Capacity(1)};
constexpr std::array kAudioCapacityCPP = {Capacity(33)};

} // namespace

void CMkvPacket::Emit(ByteView bytes, uint64_t position)
{
    Deliver(bytes.data(), uint32_t(bytes.size()), kOffsetAbsolute, position);
}

bool CMkvPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (!frame)
        return false;
    if (frame->frameType == kFrameVideo)
        return frame->encodeType == kEncodeH264 || frame->encodeType == kEncodeH264B ||
               frame->encodeType == kEncodeMpeg4;
    return frame->frameType == kFrameAudio && frame->encodeType == kEncodeAac;
}

uint32_t CMkvPacket::InputHeader(const WTHeaderInfo*, uint32_t)
{
    CWTAutoMutexLock lock(m_mutex);
    if (m_headerWritten)
        return WT_OK;
    try {
        WriteHead();
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    // State changes only after the head is built, so a call that ran out of memory can be
    // repeated; after a success further calls write nothing.
    m_position = kFirstCluster;
    m_headerWritten = true;
    return WT_OK;
}

void CMkvPacket::WriteHead()
{
    ByteWriter head(&m_storage);
    // The EBML header's values are constants of WriteEbmlHeader: there are none to set beforehand.
    WriteEbmlHeader(head);
    WriteId(head, kIdSegment);
    head.Write(EncodeVint8(0).View()); // the Segment size, at the tail
    // The seek entries, with their positions written at the tail.
    const size_t seekHead = head.Size();
    CMetaseekBox().Write(head);
    CSegInfo(GetUnixTime()).Write(head);
    // The tail writes to these constants, not to measured offsets, so any change to the head's
    // elements must be matched in them.
    if (head.Size() != kTracksAt || seekHead != kSegmentData)
        WT_LOG(Platform::kLogWarn, "Matroska head is %zu bytes\n", head.Size());
    // Room for the tracks, written at the tail.
    WriteVoid(head, kFirstCluster - kTracksAt);
    Emit(head.View(), 0);
}

uint32_t CMkvPacket::InputData(const WTFrameInfo* frame, void*)
{
    CWTAutoMutexLock lock(m_mutex);
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    // Supported frames outside the span between head and tail are dropped without an error.
    if (!m_headerWritten || m_finished)
        return WT_OK;
    try {
        if (frame->frameType == kFrameVideo)
            InputVideo(*frame);
        else
            InputAudio(*frame);
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

void CMkvPacket::OpenCluster(uint64_t time)
{
    m_clusterOpen = true;
    m_clusterStart = m_position;
    m_clusterTime = time;
    m_clusterFrames = 0;
    m_block.Clear();
    m_clusters.WriteHeader(m_block);
    m_block.Write(EncodeVint8(0).View()); // the size, kept with every block
    WriteUInt(m_block, kIdTimecode, time, 2);
    // The size counts from behind the 4-byte ID and the 8-byte size field. A time of 0 makes a
    // 4-byte Timecode element, so the count starts at 4, which is also where the first block lies.
    m_clusterBytes = m_block.Size() - 12;
    Emit(m_block.View(), m_position);
    m_position += m_block.Size();
}

void CMkvPacket::WriteClusterSize()
{
    // Kept right after every block, so that a file cut short still reads up to its last block.
    Emit(EncodeVint8(m_clusterBytes).View(), m_clusterStart + 4);
}

void CMkvPacket::WriteBlock(uint8_t track, uint64_t time, bool key, bool cue, ByteView payload)
{
    // The unsigned difference is read as signed, so a block may precede its cluster's time. Sound
    // or pictures too far from it for 16 bits start a cluster of their own.
    const int64_t relative = int64_t(time - m_clusterTime);
    if (!m_clusterOpen || relative > kLargestRelativeTime || relative < -kLargestRelativeTime)
        OpenCluster(time);
    // Taken before the block is counted, m_clusterBytes is the block's offset within the cluster
    // data. A key picture opening the first cluster gets cluster position 1059 - 59 = 1000 and
    // relative position 4.
    if (cue)
        m_cues.push_back({time, m_clusterStart - kSegmentData, m_clusterBytes});
    // The head of the block, then the payload straight from where it lies.
    m_block.Clear();
    m_clusters.Input({.track = track,
                      .timecode = int16_t(int64_t(time - m_clusterTime)),
                      .key = key,
                      .payloadLength = payload.size()});
    m_clusters.WriteData(m_block);
    // The head ends in two timecode bytes and one flag byte, so the timecode begins 3 bytes before
    // its end. RestampFirstBlocks overwrites it there.
    m_lastTimecodeAt = m_position + m_block.Size() - 3;
    Emit(m_block.View(), m_position);
    Emit(payload, m_position + m_block.Size());
    const uint64_t length = m_block.Size() + payload.size();
    m_position += length;
    m_clusterBytes += length;
    WriteClusterSize();
}

void CMkvPacket::InputVideo(const WTFrameInfo& frame)
{
    const bool key = IsKeyOrJpegSubType(frame.subType);
    const ByteView data(frame.data, frame.length);
    const bool avc = frame.encodeType != kEncodeMpeg4;
    // The first key picture fixes the codec, size and configuration for the whole file; pictures
    // before it are dropped, as the track could not be described without one.
    if (!m_videoMade) {
        if (!key)
            return;
        m_videoEncodeType = frame.encodeType;
        Bytes configuration;
        if (avc) {
            configuration = WriteAvcConfig(data);
        } else {
            const ByteView header = FindMpeg4Header(data);
            configuration.assign(header.begin(), header.end());
        }
        // The codec id keeps its terminating zero.
        static constexpr std::string_view kAvc("V_MPEG4/ISO/AVC", 16), kMpeg4("V_MPEG4/ISO/ASP", 16);
        m_videoTrack.Init({.number = 1,
                           .type = 1,
                           .codecId = avc ? kAvc : kMpeg4,
                           .codecPrivate = configuration,
                           .frameRate = frame.frameRate,
                           .width = frame.width,
                           .height = frame.height});
        m_videoMade = true;
    }
    // Both H.264 codes lead to the same track type, but the code must stay the one the track was
    // made with.
    if (frame.encodeType != m_videoEncodeType)
        return;

    // A new rate times the frames from the time reached; a rate of 0 keeps the last one.
    const uint32_t rate = frame.frameRate != 0 ? frame.frameRate
                          : m_timingRate != 0  ? m_timingRate
                                               : kFallbackFrameRate;
    // Time reached so far is banked under the old rate: after 50 pictures at 25 a second the base
    // is 2000 ms, and at a new rate of 30 picture 53 falls at 2000 + 3 * 1000 / 30 = 2100.
    if (rate != m_timingRate) {
        if (m_timingRate != 0)
            m_timeBaseMs += (m_videoFrames - m_timeBaseCount) * 1000 / m_timingRate;
        m_timeBaseCount = m_videoFrames;
        m_timingRate = rate;
    }
    // Computing from the count keeps rounding from adding up: at 30 a second the times are 0, 33,
    // 66 and 100.
    const uint64_t time = m_timeBaseMs + (m_videoFrames - m_timeBaseCount) * 1000 / m_timingRate;

    // A cluster for each second of pictures.
    if (!m_clusterOpen || m_clusterFrames >= rate)
        OpenCluster(time);

    ByteView payload = data;
    if (avc) {
        payload = ParseAvcParams(data);
    } else if (key) {
        // The configuration in front of a key picture lives in the track: the block starts at the picture.
        const ByteView configuration = FindMpeg4Header(data);
        // Only a configuration at the very start can be cut off by moving the start of the view;
        // one further in stays in the payload.
        if (!configuration.empty() && configuration.data() == data.data())
            payload = data.subspan(configuration.size());
    }
    if (key)
        m_lastKeyTime = time;
    const uint32_t composition = m_composition.Add(frame.timestamp, frame.subType, time, 1000 / m_timingRate);
    // Each picture written within the window adds one entry, so index i in m_firstBlocks and in
    // m_composition means the same picture.
    const bool first = m_firstBlocks.size() < CompositionTimes::kWindow;
    if (first) {
        // The picture shown first is shown at the file's start, as in the source: a block holds no decoding time,
        // so the delay that B pictures give the others is no part of it.
        uint64_t earliest = time + composition;
        // The minimum is worked out afresh, because the composition times of earlier pictures may
        // have changed and an old minimum may no longer hold.
        for (size_t i = 0; i < m_firstBlocks.size(); ++i)
            earliest = std::min(earliest, m_firstBlocks[i].decodeTime + m_composition.Of(i));
        if (earliest != m_earliest || m_composition.FirstChanged()) {
            m_earliest = earliest;
            RestampFirstBlocks();
        }
    }
    // The clamp keeps the unsigned difference from wrapping when a picture would come before the
    // earliest one. The cluster carries the decoding time, so with an earliest time of 40, a
    // picture at 1000 without delay is shown at 960, which is -40 in its cluster.
    const uint64_t shown = std::max(time + composition, m_earliest) - m_earliest;
    WriteBlock(1, shown, key, key, payload);
    // This has to follow WriteBlock, which may open a new cluster and sets the timecode position
    // and the cue. SIZE_MAX marks a picture without a cue.
    if (first)
        m_firstBlocks.push_back({m_lastTimecodeAt, time, m_clusterTime, shown, key ? m_cues.size() - 1 : SIZE_MAX});
    ++m_videoFrames;
    ++m_clusterFrames;
}

// Corrects blocks already delivered by overwriting their two timecode bytes, so no block changes
// its size or place. It runs before the current picture is written, which therefore gets the new
// origin directly.
void CMkvPacket::RestampFirstBlocks()
{
    for (size_t i = 0; i < m_firstBlocks.size(); ++i) {
        FirstBlock& block = m_firstBlocks[i];
        const uint64_t shown = std::max(block.decodeTime + m_composition.Of(i), m_earliest) - m_earliest;
        const int64_t relative = int64_t(shown) - int64_t(block.clusterTime);
        // A block keeps its cluster, so a time that no longer fits in 16 bits relative to it
        // cannot be stored, and the block keeps its former stamp.
        if (shown == block.shown || relative > kLargestRelativeTime || relative < -kLargestRelativeTime)
            continue;
        block.shown = shown;
        // Big-endian two's complement: -40 is stored as FF D8.
        const uint8_t field[2] = {uint8_t(uint16_t(relative) >> 8), uint8_t(relative)};
        Emit({field, 2}, block.timecodeAt);
        // The cue must name the same time as its block; cues are written at the tail, so changing
        // the entry here is enough.
        if (block.cue < m_cues.size())
            m_cues[block.cue].time = shown;
    }
}

void CMkvPacket::InputAudio(const WTFrameInfo& frame)
{
    if (!m_videoMade)
        return;
    const ByteView data(frame.data, frame.length);
    // One block for each ADTS frame, without its header.
    for (ByteView rest = data; !rest.empty();) {
        const AudioFrameSplit split = SplitAudioFrame(rest, kEncodeAac);
        // Without progress the loop would never end, so the rest of the data is dropped.
        if (split.consumed == 0)
            break;
        rest = rest.subspan(std::min(split.consumed, rest.size()));
        const auto header = ReadAdtsHeader(split.frame);
        // A frame without a readable header or without payload is skipped and does not advance the
        // sample count.
        if (!header || split.frame.size() <= split.headerSize)
            continue;
        if (!m_audioMade) {
            const auto config = GetAacConfig(split.frame);
            if (!config)
                continue;
            // The caller's values win over those in the ADTS header, which fill in for zeros. The
            // bit depth is 16 when unknown and at most 16: 24 becomes 16, 8 stays 8.
            m_sampleRate = frame.samplesPerSec != 0 ? frame.samplesPerSec : header->SampleRate();
            m_audioTrack.Init({.number = 2,
                               .type = 2,
                               .codecId = "A_AAC",
                               .codecPrivate = ByteView(config->data(), config->size()),
                               .channels = frame.channels != 0 ? frame.channels : header->channelConfiguration,
                               .bitDepth = std::min(frame.bitsPerSample != 0 ? frame.bitsPerSample : 16, 16u),
                               .samplingFrequency = double(m_sampleRate)});
            // Sound starts with the picture it arrives at.
            m_audioStart = m_lastKeyTime;
            m_audioMade = true;
        }
        // Derived from the total of samples, so rounding does not build up: 1024-sample frames at
        // 44100 Hz start at 0, 23, 46 and 69 ms after m_audioStart.
        const uint64_t time = m_audioStart + (m_sampleRate == 0 ? 0 : m_audioSamples * 1000 / m_sampleRate);
        m_audioSamples += split.samplesPerFrame != 0 ? split.samplesPerFrame : 1024;
        // Sound blocks carry the key flag but get no cue, since seeking goes by pictures.
        WriteBlock(2, time, true, false, split.frame.subspan(split.headerSize));
    }
}

// A track that was never made gets no entry, so a file without a key picture ends with an empty
// Tracks element.
void CMkvPacket::WriteTrackEntries(ByteWriter& out)
{
    if (m_videoMade)
        m_videoTrack.WriteData(out);
    if (m_audioMade)
        m_audioTrack.WriteData(out);
}

// The result is a view of m_picture, valid until the next call clears it; InputVideo writes the
// block before that can happen.
ByteView CMkvPacket::ParseAvcParams(ByteView data)
{
    // Length-prefixed units in a buffer of our own; the caller's frame stays as it is. The shared unit walk takes
    // 3-byte start codes too.
    FindNalUnits(data, m_units);
    m_picture.Clear();
    WriteLengthPrefixed(m_units, m_picture.Extend(LengthPrefixedSize(m_units)));
    return m_picture.View();
}

Bytes CMkvPacket::WriteAvcConfig(ByteView keyPicture)
{
    // The AVCDecoderConfigurationRecord of the key picture's own parameter sets.
    return BuildAvcConfiguration(FindAvcNalUnit(keyPicture, kAvcNalSps), FindAvcNalUnit(keyPicture, kAvcNalPps));
}

ByteView CMkvPacket::FindMpeg4Header(ByteView picture)
{
    return FindMpeg4Configuration(picture);
}

std::optional<std::array<uint8_t, 2>> CMkvPacket::GetAacConfig(ByteView adtsFrame)
{
    return AudioSpecificConfigFromAdts(adtsFrame);
}

void CMkvPacket::WriteCues(ByteWriter& out) const
{
    const size_t cuesAt = BeginMaster(out, kIdCues);
    for (const CuePoint& cue : m_cues) {
        ByteWriter point;
        WriteUInt(point, kIdCueTime, cue.time, 4);
        ByteWriter positions;
        // Track 1 is the video track, the only one that yields cues.
        WriteUInt(positions, kIdCueTrack, 1);
        WriteUInt(positions, kIdCueClusterPosition, cue.clusterPosition, 4);
        WriteUInt(positions, kIdCueRelativePosition, cue.relativePosition, 2);
        WriteBytes(point, kIdCueTrackPositions, positions.View());
        WriteBytes(out, kIdCuePoint, point.View());
    }
    EndMaster(out, cuesAt);
}

void CMkvPacket::WriteSeekEntries(uint64_t tracksPosition, uint64_t cuesPosition)
{
    ByteWriter seek(&m_storage);
    CMetaseekBox seekHead;
    // Positions are relative to the Segment data: Info is at 500, and tracks in their reserved
    // room are at 562. The rewritten area is again 500 bytes, so it covers the old one exactly.
    seekHead.Input(kInfoAt - kSegmentData, tracksPosition - kSegmentData, cuesPosition - kSegmentData);
    seekHead.Write(seek);
    Emit(seek.View(), kSegmentData);
}

uint32_t CMkvPacket::CreateTailer(const uint8_t*, uint32_t)
{
    CWTAutoMutexLock lock(m_mutex);
    // A second call succeeds without writing anything, while a call before the head is an error.
    if (!m_headerWritten || m_finished)
        return m_headerWritten ? WT_OK : WT_BAD_ARGUMENT;
    m_finished = true;
    try {
        ByteWriter tracks(&m_storage);
        CTracks().WriteHeader(tracks);
        WriteTrackEntries(tracks);
        // The size field follows the 4-byte Tracks ID.
        EndMaster(tracks, 4);

        // The tracks go into their reserved room, or behind the cues when they do not fit there.
        const uint64_t room = kFirstCluster - kTracksAt;
        // What is left over must be filled by a Void of at least 9 bytes, or be nothing at all. In
        // the 438 bytes, sizes up to 429 and exactly 438 fit, but 430 to 437 do not.
        const bool tracksFit = tracks.Size() + 9 <= room || tracks.Size() == room;

        const uint64_t cuesPosition = m_position;
        ByteWriter cues(&m_storage);
        WriteCues(cues);
        Emit(cues.View(), cuesPosition);
        m_position += cues.Size();

        uint64_t tracksPosition = kTracksAt;
        if (tracksFit) {
            if (tracks.Size() < room)
                WriteVoid(tracks, room - tracks.Size());
            Emit(tracks.View(), kTracksAt);
        } else {
            // The reserved room keeps the Void from the head, which readers skip, and the seek
            // entries point to this place instead.
            tracksPosition = m_position;
            Emit(tracks.View(), m_position);
            m_position += tracks.Size();
        }

        WriteSeekEntries(tracksPosition, cuesPosition);

        // Comes last because m_position must already include the cues and any tracks put behind
        // them.
        Emit(EncodeVint8(m_position - kSegmentData).View(), kSegmentSizeAt);
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
    return WT_OK;
}

uint32_t CMkvPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityC, kAudioCapacityC, entries, count);
}

uint32_t CMkvPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityCPP, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
