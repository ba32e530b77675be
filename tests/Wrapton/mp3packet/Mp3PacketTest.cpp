/*
 * Checks that an MP3 written through the shared writer is the input frames byte for byte, with a
 * 10-byte ID3v2 header before them and a 128-byte ID3v1 tag after them. The bytes are checked
 * first, then FFmpeg decodes the saved file.
 */
#include "../mp4/Mp4Output.h"

#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

TEST(Mp3Packet, WritesTheFramesUnchangedBetweenTwoTags)
{
    const Clip sound = AudioClip(AudioCodec::Mp3, 1, 44100, 1);
    Mp4Writer writer(kPackageMp3);
    Bytes frames;
    for (const ClipFrame& frame : sound.frames) {
        ASSERT_EQ(writer.Input(AudioFrame(frame.data, 33, 44100, 1)), 0u);
        frames.insert(frames.end(), frame.data.begin(), frame.data.end());
    }
    // A frame given as 31 after frames given as 33 is refused with 5. Finish still succeeds, and
    // the size check below shows that the refused frame added no bytes.
    EXPECT_EQ(writer.Input(AudioFrame(sound.frames[0].data, 31, 44100, 1)), 5u);
    ASSERT_EQ(writer.Finish(), 0u);

    const Bytes& file = writer.Output().file;
    ASSERT_EQ(file.size(), 10 + frames.size() + 128);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 10, file.end() - 128), frames);
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
    EXPECT_EQ(file.back(), 0xFF);

    const std::string path = writer.Save("mp3");
    const Pcm decoded = DecodeSound(path);
    const Pcm source = DecodeSound(sound.path);
    EXPECT_EQ(decoded.size(), source.size());
    EXPECT_EQ(Probe(path, "stream=codec_name")[0].at("codec_name"), "mp3");
}

} // namespace
} // namespace Korvel::Wrapton::Testing
