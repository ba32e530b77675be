// Files past 4 GiB, written into a sink that keeps only the small chunks: heads, tails and the movie box.
#include "Mp4Output.h"

#include "common/Scan.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;
constexpr size_t kPictureBytes = 1 << 20;
constexpr uint64_t kMediaHeaderAt = 40; // behind a 32-byte 'ftyp' and an 8-byte 'free'

/// A predicted picture of one large slice, as a camera's stream has them.
Bytes LargePicture()
{
    Bytes picture = {0, 0, 0, 1, 0x41};
    picture.resize(kPictureBytes, 0x55);
    return picture;
}

struct Tail {
    uint64_t moovAt = 0;
    Bytes moov;
    Bytes mediaHeader; ///< As rewritten last.
};

Tail FindTail(const Mp4Output& output)
{
    Tail tail;
    for (const auto& [position, bytes] : output.kept) {
        if (bytes.size() >= 8 && AsText(ByteView(bytes).subspan(4, 4)) == "moov") {
            tail.moovAt = position;
            tail.moov = bytes;
        }
        if (position == kMediaHeaderAt)
            tail.mediaHeader = bytes;
    }
    return tail;
}

/// The last entry of the chunk-offset table `type` ('stco' or 'co64').
uint64_t LastChunkOffset(ByteView moov, std::string_view type)
{
    const size_t box = FindBytes(moov, type);
    EXPECT_NE(box, kNotFound) << type;
    if (box == kNotFound)
        return 0;
    const uint32_t count = LoadU32BE(&moov[box + 8]);
    const size_t width = type == "co64" ? 8 : 4;
    const uint8_t* last = &moov[box + 12 + (count - 1) * width];
    return width == 8 ? LoadU64BE(last) : LoadU32BE(last);
}

uint32_t FeedUntil(Mp4Writer& writer, uint64_t bytes)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.04);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    const Bytes picture = LargePicture();
    uint32_t refused = 0;
    while (writer.Output().end < bytes && refused == 0)
        refused = writer.Input(VideoFrame(picture, 2, 1));
    return refused;
}

TEST(Mp4LargeFile, SixtyFourBitFormHasTheWholeSizeAndOffsetsPast4GiB)
{
    Mp4Writer writer(kPackageMp464, 0, true);
    ASSERT_EQ(FeedUntil(writer, k4GiB + 64 * kPictureBytes), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Tail tail = FindTail(writer.Output());
    ASSERT_EQ(tail.mediaHeader.size(), 16u);
    EXPECT_EQ(LoadU32BE(&tail.mediaHeader[0]), 1u);
    EXPECT_EQ(LoadU64BE(&tail.mediaHeader[8]), tail.moovAt - kMediaHeaderAt);
    EXPECT_EQ(FindBytes(tail.moov, "stco"), kNotFound);
    // The last sample ends where the movie box begins; a 4-byte length stands in for the 4-byte start code.
    EXPECT_EQ(LastChunkOffset(tail.moov, "co64"), tail.moovAt - kPictureBytes);
    EXPECT_GT(tail.moovAt, k4GiB);
}

TEST(Mp4LargeFile, ThirtyTwoBitFormRefusesWhatWouldWrapAndStillEndsWell)
{
    for (uint32_t type : {kPackageMp4, kPackageMp4NoSeek}) {
        Mp4Writer writer(type, 0, true);
        ASSERT_EQ(FeedUntil(writer, 2 * k4GiB), 4u) << type;
        ASSERT_EQ(writer.Input(VideoFrame(LargePicture(), 2, 1)), 4u);
        ASSERT_EQ(writer.Finish(), 0u);
        const Tail tail = FindTail(writer.Output());
        EXPECT_LT(tail.moovAt, k4GiB);
        EXPECT_EQ(LastChunkOffset(tail.moov, "stco"), tail.moovAt - kPictureBytes);
        if (type == kPackageMp4) {
            ASSERT_EQ(tail.mediaHeader.size(), 8u);
            EXPECT_EQ(LoadU32BE(&tail.mediaHeader[0]), tail.moovAt - kMediaHeaderAt);
        }
    }
}

TEST(Mp4LargeFile, SoundLongerThanThirtyTwoBitsOfItsRateHasSixtyFourBitMediaTimes)
{
    // 25 hours of 48 kHz mono PCM: 4.32 billion samples, past 2^32.
    Mp4Writer writer(kPackageMp464, 0, true);
    const Clip video = VideoClip(VideoCodec::H264, 0.04);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    const Bytes sound(kPictureBytes, 0x11);
    const uint64_t samplesPerFrame = kPictureBytes / 2;
    const uint64_t frames = (uint64_t(25) * 3600 * 48000 + samplesPerFrame - 1) / samplesPerFrame;
    for (uint64_t i = 0; i < frames; ++i)
        ASSERT_EQ(writer.Input(AudioFrame(sound, 16, 48000, 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Tail tail = FindTail(writer.Output());

    // The video track's media header comes first and stays in version 0; the sound track's is version 1.
    const size_t pictures = FindBytes(tail.moov, "mdhd");
    ASSERT_NE(pictures, kNotFound);
    EXPECT_EQ(tail.moov[pictures + 4], 0);
    const size_t sound64 = FindBytes(tail.moov, "mdhd", pictures + 4);
    ASSERT_NE(sound64, kNotFound);
    ASSERT_EQ(tail.moov[sound64 + 4], 1);
    EXPECT_EQ(LoadU32BE(&tail.moov[sound64 + 24]), 48000u);
    EXPECT_EQ(LoadU64BE(&tail.moov[sound64 + 28]), frames * samplesPerFrame);
    EXPECT_EQ(LoadU32BE(&tail.moov[sound64 - 4]), 8u + 4 + 8 + 8 + 4 + 8 + 4) << "box size";
    // 90 million milliseconds still fit the movie and track headers' 32 bits.
    const size_t mvhd = FindBytes(tail.moov, "mvhd");
    ASSERT_NE(mvhd, kNotFound);
    EXPECT_EQ(tail.moov[mvhd + 4], 0);
    EXPECT_EQ(LoadU32BE(&tail.moov[mvhd + 20]), frames * samplesPerFrame / 48);
}

} // namespace
} // namespace Korvel::Wrapton::Testing
