#include "common/Adts.h"
#include "common/MpegAudio.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

using namespace Korvel;
using namespace Korvel::Testing;

TEST(Adts, ReadsAndRebuildsTheHeadersThatFfmpegWrites)
{
    const Clip clip = AudioClip(AudioCodec::Aac, 0.2, 48000, 2);
    ASSERT_FALSE(clip.frames.empty());
    for (const ClipFrame& frame : clip.frames) {
        const auto header = ReadAdtsHeader(frame.data);
        ASSERT_TRUE(header && header->IsPlausible());
        EXPECT_EQ(header->frameSize, frame.data.size());
        EXPECT_EQ(header->SampleRate(), 48000u);
        EXPECT_TRUE(StartsWith(frame.data, PackAdtsHeader(*header)));
    }
    EXPECT_EQ(ToHex(PackAudioSpecificConfig(kAacProfileLowComplexity, *AacSampleRateIndex(44100), 2)), "12 10");
}

TEST(MpegAudio, FrameSizesAgreeWithFfprobe)
{
    const std::pair<AudioCodec, int> cases[] = {
        {AudioCodec::Mp2, 44100}, {AudioCodec::Mp3, 44100}, {AudioCodec::Mp3, 22050}, {AudioCodec::Mp3, 8000}};
    for (const auto& [codec, sampleRate] : cases) {
        for (const ClipFrame& frame : AudioClip(codec, 0.5, sampleRate).frames) {
            const auto header = ReadMpegAudioHeader(frame.data);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->FrameSize(), frame.data.size());
            EXPECT_EQ(header->SampleRate(), uint32_t(sampleRate));
        }
    }
    for (const char* reserved : {"FF EB 90 00", "FF F9 90 00", "FF FB F0 00", "FF FB 9C 00", "FF FB 90"})
        EXPECT_FALSE(ReadMpegAudioHeader(Hex(reserved))) << reserved;
}
