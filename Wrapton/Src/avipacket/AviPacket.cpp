#include "AviPacket.h"

#include "../Log.h"
#include "../tool/AacConfig.h"
#include "../tool/AudioFrames.h"
#include "../tool/NalUnits.h"

#include "common/FrameCodes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace Korvel::Wrapton {
namespace {

using namespace Avi;

constexpr uint64_t kFirstRiffHeadSize = 12;
constexpr uint64_t kContinuationHeadSize = 24;
constexpr uint32_t kIdx1KeyFlag = 0x10;
constexpr uint32_t kNotKeyBit = 0x80000000;
constexpr uint32_t kFallbackFrameRate = 25;
constexpr uint32_t kLongestLateSoundMs = 10000;
constexpr uint32_t kHighestAacRate = 96000;
constexpr uint64_t kAacFrameSamples = 1024;
// Sample codecs: the largest rate and channel count whose silence is written, and the size of its chunks.
constexpr uint32_t kHighestSampleRate = 192000;
constexpr uint32_t kMostChannels = 8;
constexpr size_t kSilenceChunkBytes = 16000;

constexpr uint32_t kVideoEncodeTypes[] = {4, 2, 1, 12, 3};
constexpr uint32_t kAudioEncodeTypes[] = {14, 22, 26, 16, 10};

/// A raw AAC frame of silence for one or two channels: one channel element without spectral data, then the end
/// element. Empty for other layouts.
ByteView SilentAacFrame(uint32_t channels)
{
    // Element id (SCE 0, CPE 1), tag 0, [common window 0], per channel: global gain 0, long window, no bands, no
    // pulse, TNS or gain control data; then END (7), padded to bytes.
    static constexpr uint8_t kMono[] = {0x00, 0x00, 0x00, 0x07};
    static constexpr uint8_t kStereo[] = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E};
    return channels == 1 ? ByteView(kMono) : channels == 2 ? ByteView(kStereo) : ByteView();
}

/// The byte that a sample codec codes silence with: A-law and µ-law code zero as 0xD5 and 0xFF; none for others.
std::optional<uint8_t> SilentSampleByte(uint32_t encodeType)
{
    switch (encodeType) {
    case kEncodePcm16: return uint8_t(0x00);
    case kEncodeG711A: return uint8_t(0xD5);
    case kEncodeG711U:
    case kEncodeG711UAlt: return uint8_t(0xFF);
    default: return std::nullopt;
    }
}

/// Bytes of one sample of every channel, as the wave format declares them.
uint32_t SampleBlockBytes(const WTFrameInfo& sound)
{
    const uint32_t bytesPerSample = sound.encodeType == kEncodePcm16 ? std::max(sound.bitsPerSample / 8, 1u) : 1;
    return std::max(sound.channels, 1u) * bytesPerSample;
}

constexpr bool Contains(std::span<const uint32_t> list, uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr uint32_t kVideoCapacityCodecs[] = {4, 1, 12, 3};
constexpr uint32_t kVideoComponentCodecs[] = {2, 1, 5, 3};
constexpr uint32_t kAudioComponentCodecs[] = {28, 31, 33, 30, 24};
constexpr auto kVideoCapacityC = CapacityList(kVideoCapacityCodecs);
constexpr auto kAudioCapacityC = CapacityList(kAudioEncodeTypes);
constexpr auto kVideoCapacityCPP = CapacityList(kVideoComponentCodecs);
constexpr auto kAudioCapacityCPP = CapacityList(kAudioComponentCodecs);

/// Key frames: I and IDR pictures of every codec, and Motion JPEG pictures.
uint32_t HeaderField(const WTHeaderInfo& header, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&header) + offset, sizeof value);
    return value;
}

AviStreamInfo HeaderBlock(const WTHeaderInfo& header, size_t offset)
{
    return {HeaderField(header, offset), HeaderField(header, offset + 4), HeaderField(header, offset + 8),
            HeaderField(header, offset + 12), HeaderField(header, offset + 16)};
}

} // namespace

namespace Avi {

CAviRiffWriter::CAviRiffWriter(uint64_t start, bool first, Output output)
    : m_output(std::move(output)), m_start(start), m_first(first)
{
    const uint64_t moviFourCC = first ? kFirstRiffHeadSize + kHeaderListSize + 8 : start + 20;
    m_moviOffset = moviFourCC - 8;
    m_riffSize = first ? 4 + kHeaderListSize + 12 : 16;
    m_videoIndex.Init(kVideoStream, moviFourCC);
    m_audioIndex.Init(kAudioStream, moviFourCC);
}

void CAviRiffWriter::WriteHead()
{
    uint8_t head[kContinuationHeadSize];
    StoreU32BE(head, FourCC("RIFF"));
    StoreU32LE(head + 4, m_riffSize);
    StoreU32BE(head + 8, m_first ? FourCC("AVI ") : FourCC("AVIX"));
    StoreU32BE(head + 12, FourCC("LIST"));
    StoreU32LE(head + 16, m_listSize);
    StoreU32BE(head + 20, FourCC("movi"));
    if (m_first) {
        m_output({head, kFirstRiffHeadSize}, m_start);
        m_output({head + 12, 12}, m_moviOffset);
    } else {
        m_output({head, kContinuationHeadSize}, m_start);
    }
}

void CAviRiffWriter::Begin(ByteView headerList)
{
    WriteHead();
    if (m_first)
        m_output(headerList, m_start + kFirstRiffHeadSize);
    m_written = m_first ? kFirstRiffHeadSize + kHeaderListSize + 12 : kContinuationHeadSize;
}

void CAviRiffWriter::WriteChunk(uint32_t stream, ByteView payload, bool key)
{
    const uint32_t length = uint32_t(payload.size());
    const uint32_t chunkId = stream == kVideoStream ? FourCC("00dc") : FourCC("01wb");
    m_chunk.Clear();
    m_chunk.U32BE(chunkId);
    m_chunk.U32LE(length);
    m_chunk.Write(payload);
    if (length & 1)
        m_chunk.U8(0);
    m_output(m_chunk.View(), m_start + m_written);

    if (stream == kVideoStream)
        m_videoIndex.Add(m_moviPosition + 8, key ? length : length | kNotKeyBit);
    else
        m_audioIndex.Add(m_moviPosition + 8, length);
    if (m_first)
        m_legacy.Add(chunkId, key ? kIdx1KeyFlag : 0, m_moviPosition, length);

    const uint32_t chunkLength = uint32_t(m_chunk.Size());
    m_written += chunkLength;
    m_moviPosition += chunkLength;
    m_listSize += chunkLength;
    m_riffSize += chunkLength;
}

CAviRiffWriter::IndexPlace CAviRiffWriter::WriteIndex(const CAviStdIndex& index)
{
    const IndexPlace place = {m_start + m_written, index.Length(), index.GetCount()};
    if (place.length != 0)
        m_output(index.Bytes(), place.offset);
    m_written += place.length;
    m_moviPosition += place.length;
    m_listSize += place.length;
    m_riffSize += place.length;
    return place;
}

bool CAviRiffWriter::Full() const
{
    return m_riffSize > CAviPacket::kRiffLimit;
}

void CAviRiffWriter::Finish()
{
    if (!m_finished) {
        if (!m_first || Full()) {
            m_videoPlace = WriteIndex(m_videoIndex);
            m_audioPlace = WriteIndex(m_audioIndex);
        }
        if (m_first) {
            m_output(m_legacy.Bytes(), m_start + m_written);
            m_written += m_legacy.Length();
            m_riffSize += m_legacy.Length();
        }
        m_finished = true;
    }
    WriteHead();
}

} // namespace Avi

CAviPacket::CAviPacket(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks) {}

CAviPacket::~CAviPacket() = default;

void CAviPacket::Emit(ByteView bytes, uint64_t offset)
{
    Deliver(bytes.data(), uint32_t(bytes.size()), kOffsetAbsolute, offset);
}

uint32_t CAviPacket::InputHeader(const WTHeaderInfo* header, uint32_t)
{
    if (m_riff)
        return WT_OK;
    if (header) {
        m_list.InitVideoStreamList(HeaderBlock(*header, 4));
        m_list.InitAudioStreamList(HeaderBlock(*header, 132));
    }
    m_riff =
        std::make_unique<CAviRiffWriter>(0, true, [this](ByteView bytes, uint64_t offset) { Emit(bytes, offset); });
    m_riff->Begin(m_list.Serialise());
    m_started = m_list.HasVideo();
    return WT_OK;
}

bool CAviPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (!frame)
        return false;
    if (frame->frameType == kFrameVideo)
        return Contains(kVideoEncodeTypes, frame->encodeType);
    if (frame->frameType == kFrameAudio)
        return Contains(kAudioEncodeTypes, frame->encodeType);
    return false;
}

uint32_t CAviPacket::InputData(const WTFrameInfo* frame, void*)
{
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n",
               frame ? frame->frameType : 0, frame ? frame->encodeType : 0);
        return WT_FRAME_REFUSED;
    }
    if (frame->frameType == kFrameVideo) {
        if (m_videoEncodeType != 0 && frame->encodeType != m_videoEncodeType)
            return WT_FRAME_REFUSED;
        m_videoEncodeType = frame->encodeType;
    }
    if (!m_riff || m_finished || !frame->data || frame->length == 0)
        return WT_OK;
    try {
        return m_started ? Write(*frame) : Hold(*frame);
    } catch (const std::bad_alloc&) {
        return WT_OUT_OF_MEMORY;
    }
}

uint32_t CAviPacket::Write(const WTFrameInfo& frame)
{
    const uint32_t result = frame.frameType == kFrameVideo ? InputVideo(frame) : InputAudio(frame);
    if (result == WT_OK && m_riff->Full())
        NextRiff();
    return result;
}

uint32_t CAviPacket::Hold(const WTFrameInfo& frame)
{
    if (frame.frameType == kFrameVideo) {
        if (!m_held.HasPictures() && !IsKeySubType(frame.subType) && frame.encodeType != kEncodeMjpeg)
            return WT_OK;
        m_held.Hold(frame);
        if (!m_held.HasSound() && m_held.MayWait(frame.frameRate != 0 ? frame.frameRate : kFallbackFrameRate))
            return WT_OK;
        return Start();
    }
    m_held.Hold(frame);
    return m_held.HasPictures() ? Start() : WT_OK;
}

uint32_t CAviPacket::Start()
{
    m_started = true;
    const WTFrameInfo& key = *m_held.First(kFrameVideo);
    m_list.InitVideoStreamList({1, key.encodeType, key.width, key.height, key.frameRate});
    // Readers take the chunks' times for decoding times, so that a picture that pictures decoded after it precede is
    // shown as many frames later (ffmpeg does so with its own file): the first picture is decoded that much earlier
    // than the source shows it.
    const uint32_t rate = key.frameRate != 0 ? key.frameRate : kFallbackFrameRate;
    const uint64_t depth = DeclaredReorderDepth({key.data, key.length}, key.encodeType);
    // The nearest whole number of frames, within half a frame of the sound's lead, and no more than one a
    // millisecond whatever rate the frames claim. A re-encoded sound's priming plays before it and counts in the lead.
    const uint64_t lead = key.timestamp - m_held.Origin();
    const uint64_t leadFrames = std::min(lead, (lead * key.frameRate + 500) / 1000);
    const uint64_t emptyFrames = leadFrames > depth ? leadFrames - depth : 0;
    for (uint64_t i = 0; i < emptyFrames; ++i) {
        m_riff->WriteVideoChunk({}, false);
        m_list.CountVideo(0);
    }
    // Sound is timed by its chunks from the start (AAC one frame a chunk, sample codecs by their bytes) and readers
    // pass over empty chunks: sound that starts after the first picture's decoding time (it begins after the picture,
    // or leads it by less than the picture's delay) begins behind as much silence as that distance, to within half an
    // AAC frame or one sample. The rate and channels in the record are bounded by real ones, which only make the
    // silence grow.
    const WTFrameInfo* sound = m_held.First(kFrameAudio);
    const int64_t delay = int64_t(depth * 1000 / rate);
    const int64_t late = sound ? int64_t(int32_t(SoundStart(*sound) - key.timestamp)) + delay : 0;
    if (sound && emptyFrames == 0 && late > 0 && late <= kLongestLateSoundMs) {
        if (sound->encodeType == kEncodeAac && !SilentAacFrame(sound->channels).empty() &&
            sound->samplesPerSec <= kHighestAacRate)
            m_lateSoundFrames =
                (uint64_t(late) * sound->samplesPerSec + kAacFrameSamples * 500) / (kAacFrameSamples * 1000);
        const std::optional<uint8_t> silent = SilentSampleByte(sound->encodeType);
        if (silent && sound->samplesPerSec <= kHighestSampleRate && sound->channels <= kMostChannels) {
            m_lateSoundBytes = (uint64_t(late) * sound->samplesPerSec + 500) / 1000 * SampleBlockBytes(*sound);
            m_silentByte = *silent;
        }
    }
    uint32_t result = WT_OK;
    for (const StartHold::Held& held : m_held.Take()) {
        const uint32_t written = Write(held.frame);
        result = written != WT_OK ? written : result;
    }
    return result;
}

uint32_t CAviPacket::InputVideo(const WTFrameInfo& frame)
{
    const bool key = IsKeyOrJpegSubType(frame.subType);
    if (!m_list.HasVideo() && (key || frame.encodeType == kEncodeMjpeg))
        m_list.InitVideoStreamList({1, frame.encodeType, frame.width, frame.height, frame.frameRate});
    m_list.SetFrameRate(frame.frameRate);
    if (!m_list.HasVideo())
        return WT_OK;
    const ByteView payload(frame.data, frame.length);
    m_riff->WriteVideoChunk(payload, key);
    m_list.CountVideo(frame.length);
    return WT_OK;
}

uint32_t CAviPacket::InputAudio(const WTFrameInfo& frame)
{
    const ByteView data(frame.data, frame.length);
    const bool aac = frame.encodeType == kEncodeAac;
    if (m_list.HasVideo() && !m_list.HasAudio()) {
        if (aac && !AudioSpecificConfigFromAdts(data))
            return WT_OK;
        m_list.InitAudioStreamList({1, frame.encodeType, frame.channels, frame.bitsPerSample, frame.samplesPerSec});
    }
    if (!m_list.HasAudio())
        return WT_OK;
    if (frame.encodeType != m_list.AudioEncodeType())
        return WT_FRAME_REFUSED;
    if (!aac) {
        WriteLateSilence(frame);
        m_riff->WriteAudioChunk(data);
        m_list.CountAudio(frame.length);
        return WT_OK;
    }
    if (m_list.AudioConfigPending()) {
        const auto config = AudioSpecificConfigFromAdts(data);
        if (!config)
            return WT_OK;
        m_list.SetAudioConfig(*config);
    }
    for (; m_lateSoundFrames != 0; --m_lateSoundFrames) {
        const ByteView silence = SilentAacFrame(frame.channels);
        m_riff->WriteAudioChunk(silence);
        m_list.CountAudio(uint32_t(silence.size()));
    }
    // One chunk for each ADTS frame, without its header.
    for (ByteView rest = data; !rest.empty();) {
        const AudioFrameSplit split = SplitAudioFrame(rest, kEncodeAac);
        if (split.consumed == 0)
            break;
        if (split.frame.size() > split.headerSize) {
            const ByteView payload = split.frame.subspan(split.headerSize);
            m_riff->WriteAudioChunk(payload);
            m_list.CountAudio(uint32_t(payload.size()));
        }
        rest = rest.subspan(std::min(split.consumed, rest.size()));
    }
    return WT_OK;
}

void CAviPacket::WriteLateSilence(const WTFrameInfo& frame)
{
    if (m_lateSoundBytes == 0)
        return;
    const size_t block = SampleBlockBytes(frame);
    const Bytes silence(std::max(kSilenceChunkBytes / block, size_t(1)) * block, m_silentByte);
    while (m_lateSoundBytes != 0) {
        const size_t length = size_t(std::min<uint64_t>(m_lateSoundBytes, silence.size()));
        m_riff->WriteAudioChunk(ByteView(silence).first(length));
        m_list.CountAudio(uint32_t(length));
        m_lateSoundBytes -= length;
    }
}

void CAviPacket::RecordSuperIndexEntries(const CAviRiffWriter& riff)
{
    const CAviRiffWriter::IndexPlace video = riff.VideoIndex();
    if (video.length != 0 && video.count != 0)
        m_list.AddSuperIndexEntry(kVideoStream, video.offset, video.length, video.count);
    const CAviRiffWriter::IndexPlace audio = riff.AudioIndex();
    if (audio.length != 0 && audio.count != 0)
        m_list.AddSuperIndexEntry(kAudioStream, audio.offset, audio.length, audio.count);
}

void CAviPacket::NextRiff()
{
    m_riff->Finish();
    RecordSuperIndexEntries(*m_riff);
    const uint64_t next = m_riff->End();
    m_riff =
        std::make_unique<CAviRiffWriter>(next, false, [this](ByteView bytes, uint64_t offset) { Emit(bytes, offset); });
    m_riff->Begin({});
}

uint32_t CAviPacket::CreateTailer(const uint8_t*, uint32_t)
{
    if (!m_riff || m_finished)
        return WT_OK;
    // Pictures that waited in vain for sound.
    if (!m_started && m_held.HasPictures()) {
        try {
            Start();
        } catch (const std::bad_alloc&) {
            return WT_OUT_OF_MEMORY;
        }
    }
    m_finished = true;
    m_riff->Finish();
    RecordSuperIndexEntries(*m_riff);
    Emit(m_list.Serialise(), kHeaderListOffset);
    return WT_OK;
}

uint32_t CAviPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityC, kAudioCapacityC, entries, count);
}

uint32_t CAviPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerCapacity(kind, kVideoCapacityCPP, kAudioCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
