/*
 * Feeds audio frames to a WAV packager and checks the file it returns, both by reading
 * little-endian header fields at fixed offsets and, for uncompressed and G.711 audio, by having
 * ffmpeg read it back. The cases cover sample formats, AAC timing, refused input and call order.
 * Input and finish calls return 0 on success, and the refusal tests pin the exact non-zero codes.
 */
#include "../mp4/Mp4Output.h"

#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

struct FormatCase {
    uint32_t encodeType;
    uint32_t channels;
    uint32_t bits;
    const char* name;
    // Bytes for one sample across the channels, channels * bits / 8: 16-bit stereo gives 4.
    uint32_t blockAlign;
};

class WavFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormat, ComesBackByteForByteWithItsRateAndChannels)
{
    const FormatCase& format = GetParam();
    // One second of audio at 8000 Hz, so 16-bit stereo takes 32000 bytes.
    Bytes samples(8000 * format.channels * format.bits / 8);
    // The i / 509 term shifts the pattern as it goes, so it doesn't simply repeat every 256 bytes
    // and misplaced data shows up.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 13 + i / 509);
    Mp4Writer writer(kPackageWav);
    const size_t piece = 320 * format.channels;
    for (size_t at = 0; at < samples.size(); at += piece)
        ASSERT_EQ(writer.Input(AudioFrame(Slice(ByteView(samples), at, piece), format.encodeType, 8000, format.channels,
                                          0, format.bits)),
                  0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    // Must stop the test on failure, since the reads below index into the 44-byte header.
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_EQ(LoadU32LE(&file[4]), file.size() - 8);
    EXPECT_EQ(LoadU32LE(&file[40]), samples.size());
    EXPECT_EQ(LoadU16LE(&file[32]), format.blockAlign);
    // Bytes per second: a block of 4 at 8000 Hz gives 32000.
    EXPECT_EQ(LoadU32LE(&file[28]), format.blockAlign * 8000);

    const std::string path = writer.Save("wav");
    const auto stream = Probe(path, "stream=codec_name,sample_rate,channels");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].at("codec_name"), format.name);
    EXPECT_EQ(stream[0].at("sample_rate"), "8000");
    EXPECT_EQ(stream[0].at("channels"), std::to_string(format.channels));
    // Stream copy skips decoding, so this compares the stored bytes themselves.
    EXPECT_EQ(OutputOf("ffmpeg -v error -i " + Quoted(path) + " -map 0:a -c copy -f data -"), samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavFormat,
                         ::testing::Values(FormatCase{16, 1, 16, "pcm_s16le", 2}, FormatCase{16, 2, 16, "pcm_s16le", 4},
                                           FormatCase{7, 2, 8, "pcm_u8", 2}, FormatCase{14, 1, 8, "pcm_alaw", 1},
                                           FormatCase{22, 2, 8, "pcm_mulaw", 2}));

/// An ADTS frame of `length` bytes, header included: AAC LC, mono.
Bytes AdtsFrame(uint32_t length, uint32_t frequencyIndex)
{
    // The header takes 7 bytes, so length must be at least 7, and below 8192 to fit its 13-bit
    // field.
    Bytes frame(length, 0);
    frame[0] = 0xFF;
    frame[1] = 0xF1;
    frame[2] = uint8_t(1 << 6 | frequencyIndex << 2);
    // The length is split 2, 8 and 3 bits over bytes 3 to 5: 400 gives 0, 50 and 0. The 1 << 6
    // here is the mono channel setting.
    frame[3] = uint8_t(1 << 6 | length >> 11);
    frame[4] = uint8_t(length >> 3);
    frame[5] = uint8_t((length & 7) << 5 | 0x1F);
    frame[6] = 0xFC;
    return frame;
}

TEST(WavPacket, TimesAacByItsFramesAndKeepsTheirHeaders)
{
    const Bytes frame = AdtsFrame(400, 8); // 16000 Hz
    Bytes pair = frame;
    pair.insert(pair.end(), frame.begin(), frame.end());
    Mp4Writer writer(kPackageWav);
    for (int i = 0; i < 50; ++i) // two frames in each call
        ASSERT_EQ(writer.Input(AudioFrame(pair, 26, 16000, 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    ASSERT_EQ(file.size(), 44u + 40000);
    EXPECT_EQ(LoadU16LE(&file[20]), 0xFF);
    // 100 frames of 1024 samples at 16000 Hz last 6.4 seconds. Counting one frame per call would
    // halve that and double the rate to 12500.
    EXPECT_EQ(LoadU32LE(&file[28]), 6250u); // 40000 bytes over 6.4 seconds
    EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 444), frame);
}

TEST(WavPacket, RefusesWhatTheFileCannotHold)
{
    Mp4Writer writer(kPackageWav);
    const Bytes samples(320, 0x55);
    const Clip video = VideoClip(VideoCodec::H264, 0.1);
    // Refused before any audio arrives, and the writer must still accept the audio frame that
    // follows.
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 5u);
    ASSERT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 1, 0, 8)), 0u);
    // The first frame fixes the format.
    EXPECT_EQ(writer.Input(AudioFrame(samples, 22, 8000, 1, 0, 8)), 5u);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 14, 16000, 1, 0, 8)), 5u);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 2, 0, 8)), 5u);
    // A frame past what the 32-bit sizes count is refused before a byte of it is read.
    WTFrameInfo huge = AudioFrame(samples, 14, 8000, 1, 0, 8);
    // Added to the 320 bytes already written, this passes UINT32_MAX. The buffer behind it still
    // holds only 320 bytes.
    huge.length = UINT32_MAX - 100;
    EXPECT_EQ(writer.Input(huge), 4u);
    ASSERT_EQ(writer.Finish(), 0u);
    // Only the one accepted frame is in the file; the refused ones left nothing behind.
    EXPECT_EQ(writer.Output().file.size(), 44u + 320);
    EXPECT_EQ(LoadU16LE(&writer.Output().file[20]), 6);
}

TEST(WavPacket, NeedsItsHeaderFirst)
{
    WTCreateParam create{};
    create.size = sizeof create;
    WTHandle writer = WT_CreateHandle(kPackageWav, &create);
    ASSERT_NE(writer, nullptr);
    const Bytes samples(320, 0x55);
    const WTFrameInfo frame = AudioFrame(samples, 16, 8000, 1);
    // No header call has been made on this handle, so both input and finishing must return 3.
    EXPECT_EQ(WT_InputFrame(writer, &frame), 3u);
    EXPECT_EQ(WT_CreateTailer(writer, nullptr), 3u);
    WT_DestroyHandle(writer);
}

} // namespace
} // namespace Korvel::Wrapton::Testing
