/*
 * Gathers stream declarations and running totals while frames are written, and turns them into the
 * header list on demand. The packet writer outputs the list before the first frame and again at
 * the tail, over the same place, with the final totals. Each stream is declared once; counters and
 * super index entries then grow with the chunks and the finished RIFFs, and Serialise builds the
 * whole list anew in m_out. Apart from WriteOdml, the writers compare the bytes they appended with
 * the size they recorded; a mismatch is logged but does not stop the output.
 */
#include "AviHdrlList.h"

#include "../Log.h"

#include "common/FrameCodes.h"

#include <algorithm>

namespace Korvel::Wrapton::Avi {
namespace {

constexpr uint32_t kMainHeaderSize = 64;
constexpr uint32_t kStreamHeaderSize = 64;
constexpr uint32_t kBitmapInfoSize = 48;
// 12 bytes of list head, 64 of stream header, 48 of bitmap format and the 1032-byte super index
// place.
constexpr uint32_t kVideoListSize = 1156;
constexpr uint32_t kOdmlSize = 268;
constexpr uint32_t kWaveTagAac = 0xFF;

// The code holds its first letter in the highest byte, so it is written big-endian to put the
// letters in order. Other encode types give 0, which becomes four zero bytes.
uint32_t VideoFourCC(uint32_t encodeType)
{
    switch (encodeType) {
    case kEncodeMpeg4: return FourCC("XVID");
    case kEncodeH264:
    case kEncodeH264B: return FourCC("H264");
    case kEncodeMjpeg: return FourCC("MJPG");
    case kEncodeH265: return FourCC("hev1");
    default: return 0;
    }
}

bool IsG711(uint16_t tag)
{
    return tag == 6 || tag == 7;
}

} // namespace

CAviHdrlList::CAviHdrlList()
{
    InitStableFrameRate(&m_stableRate);
    m_videoIndex.Init(FourCC("00dc"));
    m_audioIndex.Init(FourCC("01wb"));
}

bool CAviHdrlList::InitVideoStreamList(const AviStreamInfo& video)
{
    if (!video.present || m_hasVideo)
        return false;
    m_video = video;
    m_frameRate = video.rate;
    // Whole microseconds, rounded down: a rate of 25 gives 40000, 30 gives 33333. A rate of 0
    // keeps the former value.
    if (m_frameRate != 0)
        m_microSecPerFrame = 1000000 / m_frameRate;
    m_videoSampleSize = m_waveTag == kWaveTagAac ? 0 : 2;
    m_hasVideo = true;
    return true;
}

bool CAviHdrlList::InitAudioStreamList(const AviStreamInfo& audio)
{
    if (!audio.present || m_hasAudio)
        return false;
    const uint16_t tag = GetWaveFormatTag(audio.encodeType);
    // Checked before anything is stored, so that a refused type leaves the sound undeclared and a
    // later frame can still declare it.
    if (tag == 0)
        return false;
    m_audio = audio;
    m_waveTag = tag;
    m_audioSampleSize = tag == kWaveTagAac ? 0 : 2;
    // Takes the picture size known at this moment, so it stays zero when sound is declared before
    // video.
    m_audioFrame = {0, 0, int16_t(m_video.widthOrChannels), int16_t(m_video.heightOrBits)};
    // While this is set, the packet writer drops AAC frames that yield no configuration, and the
    // list carries two zero bytes in its place.
    m_audioConfigPending = audio.encodeType == kEncodeAac;
    m_hasAudio = true;
    return true;
}

void CAviHdrlList::SetAudioConfig(const std::array<uint8_t, 2>& config)
{
    m_audioConfig = config;
    m_audioConfigPending = false;
}

void CAviHdrlList::SetFrameRate(uint32_t rate)
{
    // The helper gets m_frameRate by address and may change it, so the frame period is derived
    // again afterwards.
    UpdateStableFrameRate(&m_stableRate, rate, &m_frameRate);
    if (m_frameRate != 0)
        m_microSecPerFrame = 1000000 / m_frameRate;
}

// Empty chunks are counted with a size of 0: they raise the frame total but neither the bytes nor
// the largest size.
void CAviHdrlList::CountVideo(uint32_t payloadSize)
{
    ++m_videoFrames;
    m_videoBytes += payloadSize;
    m_largestVideo = std::max(m_largestVideo, payloadSize);
}

void CAviHdrlList::CountAudio(uint32_t payloadSize)
{
    ++m_audioFrames;
    m_audioBytes += payloadSize;
    m_largestAudio = std::max(m_largestAudio, payloadSize);
}

bool CAviHdrlList::AddSuperIndexEntry(uint32_t stream, uint64_t offset, uint32_t size, uint32_t duration)
{
    CAviSuperIndex& index = stream == kVideoStream ? m_videoIndex : m_audioIndex;
    // There is room for 62 entries. A refused one changes neither the frame total nor the OpenDML
    // flag below.
    if (!index.Add(offset, size, duration)) {
        WT_LOG(Platform::kLogWarn, "super index of stream %u is full\n", stream);
        return false;
    }
    // The duration of a video entry is its number of chunks, so RIFFs with 3000 and 500 video
    // chunks give a total of 3500.
    if (stream == kVideoStream)
        m_odmlTotalFrames += duration;
    m_openDml = true;
    return true;
}

void CAviHdrlList::WriteMainHeader()
{
    const size_t start = m_out.Size();
    const uint32_t streams = uint32_t(m_hasVideo) + uint32_t(m_hasAudio);
    m_out.FourCC("avih");
    m_out.U32LE(kMainHeaderSize - 8);
    m_out.U32LE(m_microSecPerFrame);
    // Average bytes a second, multiplied in 64 bits: 500000 bytes in 100 frames at rate 25 give
    // 125000. Without frames it is 0, which also avoids the division.
    m_out.U32LE(m_videoFrames == 0 ? 0 : uint32_t(m_videoBytes * m_frameRate / m_videoFrames));
    m_out.U32LE(0);     // padding granularity
    m_out.U32LE(0x810); // has index, trust chunk types
    m_out.U32LE(m_videoFrames);
    m_out.U32LE(0);
    m_out.U32LE(streams);
    m_out.U32LE(std::max(m_largestVideo, m_largestAudio));
    m_out.U32LE(m_video.widthOrChannels);
    m_out.U32LE(m_video.heightOrBits);
    m_out.Zeros(16);
    const int actual = int(m_out.Size() - start);
    if (actual != int(kMainHeaderSize))
        WT_LOG(Platform::kLogWarn, "WriteMainHeader Error! MainHeader Size = %d, Actual Size = %d \n",
               int(kMainHeaderSize), actual);
}

void CAviHdrlList::WriteStreamHeader(bool video)
{
    const size_t start = m_out.Size();
    m_out.FourCC("strh");
    m_out.U32LE(kStreamHeaderSize - 8);
    if (video) {
        m_out.FourCC("vids");
        m_out.U32BE(VideoFourCC(m_video.encodeType));
    } else {
        m_out.FourCC("auds");
        m_out.U32LE(1);
    }
    m_out.U32LE(0); // flags
    m_out.U32LE(0); // priority, language
    m_out.U32LE(0); // initial frames
    if (video) {
        m_out.U32LE(1);
        m_out.U32LE(m_frameRate);
    } else {
        const uint32_t rate = m_audio.rate;
        // Scale, then rate; rate divided by scale is the units a second. An AAC chunk holds 1024
        // samples, so 16000 Hz gives 15.625 chunks a second, while the doubled values of PCM
        // cancel out to the sample rate.
        m_out.U32LE(m_waveTag == kWaveTagAac ? 1024 : IsG711(m_waveTag) ? 1 : 2);
        m_out.U32LE(m_waveTag == 1 ? rate * 2 : IsG711(m_waveTag) || m_waveTag == kWaveTagAac ? rate : 0);
    }
    m_out.U32LE(0); // start
    m_out.U32LE(video ? m_videoFrames : m_audioFrames);
    // Nothing has been measured while the count is 0, as in the list written at the start, so a
    // fixed buffer size is recorded instead.
    if (video)
        m_out.U32LE(m_videoFrames == 0 ? 0x100000 : m_largestVideo);
    else
        m_out.U32LE(m_audioFrames == 0 ? 12288 : m_largestAudio);
    m_out.U32LE(0xFFFFFFFF); // quality
    m_out.U32LE(video ? m_videoSampleSize : m_audioSampleSize);
    const std::array<int16_t, 4> frame =
        video ? std::array<int16_t, 4>{0, 0, int16_t(m_video.widthOrChannels), int16_t(m_video.heightOrBits)}
              : m_audioFrame;
    for (const int16_t value : frame)
        m_out.U16LE(uint16_t(value));
    const int actual = int(m_out.Size() - start);
    if (actual != int(kStreamHeaderSize))
        WT_LOG(Platform::kLogWarn, "WriteStreamHeader Error! StreamHeader Size = %d, Actual Size = %d \n",
               int(kStreamHeaderSize), actual);
}

void CAviHdrlList::WriteBitmapInfo()
{
    const size_t start = m_out.Size();
    m_out.FourCC("strf");
    m_out.U32LE(kBitmapInfoSize - 8);
    m_out.U32LE(kBitmapInfoSize - 8);
    m_out.U32LE(m_video.widthOrChannels);
    m_out.U32LE(m_video.heightOrBits);
    m_out.U16LE(1);
    m_out.U16LE(24);
    m_out.U32BE(VideoFourCC(m_video.encodeType));
    m_out.U32LE(m_video.widthOrChannels * m_video.heightOrBits * 3);
    m_out.Zeros(16);
    const int actual = int(m_out.Size() - start);
    if (actual != int(kBitmapInfoSize))
        WT_LOG(Platform::kLogWarn, "WriteBitmapInfo Error! Bitmap Size = %d, Actual Size = %d \n", int(kBitmapInfoSize),
               actual);
}

void CAviHdrlList::WriteWaveformat()
{
    const size_t start = m_out.Size();
    const uint32_t configLength = AudioConfigLength();
    const uint32_t channels = m_audio.widthOrChannels;
    const uint32_t bits = m_audio.heightOrBits;
    uint32_t blockAlign = bits / 8 * channels;
    uint32_t byteRate = m_audio.rate * bits / 8;
    if (m_waveTag == kWaveTagAac) {
        blockAlign = channels * 768;
    } else {
        // Sample codecs: whole samples of every channel.
        const uint32_t bytesPerSample = IsG711(m_waveTag) ? 1 : std::max(bits / 8, 1u);
        // 16-bit PCM with 2 channels at 48000 Hz gives 4 bytes a block and 192000 bytes a second.
        // The packet writer sizes its PCM silence in blocks computed the same way, so the two must
        // change together.
        blockAlign = std::max(channels, 1u) * bytesPerSample;
        byteRate = blockAlign * m_audio.rate;
    }
    m_out.FourCC("strf");
    m_out.U32LE(18 + configLength);
    m_out.U16LE(m_waveTag);
    m_out.U16LE(uint16_t(channels));
    m_out.U32LE(m_audio.rate);
    m_out.U32LE(byteRate);
    m_out.U16LE(uint16_t(blockAlign));
    m_out.U16LE(uint16_t(bits));
    m_out.U16LE(uint16_t(configLength));
    m_out.Write(ByteView(m_audioConfig.data(), configLength));
    const int actual = int(m_out.Size() - start);
    const int recorded = int(8 + 18 + configLength);
    if (actual != recorded)
        WT_LOG(Platform::kLogWarn, "WriteWaveformat Error! WaveFormat Size = %d, Actual Size = %d \n", recorded,
               actual);
}

void CAviHdrlList::WriteVideoStreamList()
{
    const size_t start = m_out.Size();
    m_out.FourCC("LIST");
    m_out.U32LE(kVideoListSize - 8);
    m_out.FourCC("strl");
    WriteStreamHeader(true);
    WriteBitmapInfo();
    m_out.Write(m_videoIndex.Bytes());
    const int actual = int(m_out.Size() - start);
    if (actual != int(kVideoListSize))
        WT_LOG(Platform::kLogWarn, "WriteVideoStreamList Error! VideoStream Size = %d, Actual Size = %d \n",
               int(kVideoListSize), actual);
}

void CAviHdrlList::WriteAudioStreamList()
{
    const size_t start = m_out.Size();
    m_out.FourCC("LIST");
    m_out.U32LE(AudioListSize() - 8);
    m_out.FourCC("strl");
    WriteStreamHeader(false);
    WriteWaveformat();
    m_out.Write(m_audioIndex.Bytes());
    const int actual = int(m_out.Size() - start);
    if (actual != int(AudioListSize()))
        WT_LOG(Platform::kLogWarn, "WriteAudioStreamList Error! AudioStream Size = %d, Actual Size = %d \n",
               int(AudioListSize()), actual);
}

void CAviHdrlList::WriteOdml()
{
    m_out.FourCC("LIST");
    m_out.U32LE(kOdmlSize - 8);
    m_out.FourCC("odml");
    m_out.FourCC("dmlh");
    m_out.U32LE(248);
    m_out.U32LE(m_odmlTotalFrames);
    m_out.Zeros(244);
}

void CAviHdrlList::WriteJunk(uint32_t junk)
{
    const size_t start = m_out.Size();
    m_out.FourCC("JUNK");
    m_out.U32LE(junk);
    m_out.Zeros(junk);
    const int actual = int(m_out.Size() - start);
    if (actual != int(8 + junk))
        WT_LOG(Platform::kLogWarn, "WriteJunk Error! Junk Size = %d, Actual Size = %d \n", int(8 + junk), actual);
}

ByteView CAviHdrlList::Serialise()
{
    // The returned view refers to m_out, so it must be output before the next call clears the
    // buffer.
    m_out.Clear();
    m_out.FourCC("LIST");
    m_out.U32LE(kHeaderListSize - 8);
    m_out.FourCC("hdrl");
    WriteMainHeader();
    // 20 is the 12-byte list head plus the 8-byte head of the JUNK chunk. With video, AAC sound
    // and OpenDML, 4104 - 20 - 64 - 1156 - 1136 - 268 leaves 1460 bytes. A part that is added or
    // grows must be subtracted here too, or the list would run into the movi list right behind it.
    uint32_t junk = kHeaderListSize - 20 - kMainHeaderSize;
    if (m_hasVideo) {
        WriteVideoStreamList();
        junk -= kVideoListSize;
    }
    if (m_hasAudio) {
        WriteAudioStreamList();
        junk -= AudioListSize();
    }
    if (m_openDml) {
        WriteOdml();
        junk -= kOdmlSize;
    }
    WriteJunk(junk);
    if (m_out.Size() != kHeaderListSize)
        WT_LOG(Platform::kLogWarn, "WriteHeaderList Error! HeaderList Size = %d, Actual Size = %d \n",
               int(kHeaderListSize), int(m_out.Size()));
    return m_out.View();
}

} // namespace Korvel::Wrapton::Avi
