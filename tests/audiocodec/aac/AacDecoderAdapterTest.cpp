/*
 * Checks that the AAC decoder gives the same sound through the wrapper as when its library is
 * called directly. One stereo ADTS stream, made by ffmpeg, serves both tests. The first passes it
 * whole into a buffer of the caller; the second cuts it into frames and reads from the wrapper's
 * buffer. Both compare their PCM with that of the direct call and check the counts reported beside
 * it.
 */
#include "aac/AacDecoderLibrary.h"
#include "audiocodec/AudioCodec.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Korvel::Testing;

std::vector<Bytes> AdtsFrames(ByteView stream)
{
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= stream.size();) {
        // The frame length has 13 bits, header included: two from byte 3, eight from byte 4 and
        // three from byte 5. Bytes 0x80, 0x2E, 0x60 give 0 + 368 + 3 = 371. The sync word is not
        // looked for, so the stream has to start at a frame.
        const size_t length = size_t(stream[at + 3] & 3) << 11 | size_t(stream[at + 4]) << 3 | stream[at + 5] >> 5;
        frames.push_back(Copy(Slice(stream, at, length)));
        at += length;
    }
    return frames;
}

struct Wrapper {
    explicit Wrapper(int32_t allocMode, uint32_t inlen)
    {
        EXPECT_EQ(Audio_Codec_Create(&handle), 0);
        // Rate and channels stay zero, so the values that the tests see in the output come from
        // the stream.
        config = {.type = AUDIO_TYPE::AacDecoder, .alloc_mode = allocMode, .inlen = inlen};
        EXPECT_EQ(Audio_Codec_Init(&handle, &config), 0);
    }
    ~Wrapper() { Audio_Codec_DeInit(&handle); }

    Audio_Handle* handle = nullptr;
    AUDIO_CODEC_Config config{};
};

/// The sub-library's own output for the whole stream in one call.
Pcm Direct(ByteView stream)
{
    Aac::aacDecHandle* handle = nullptr;
    Aac::AAC_DEC_Create(&handle);
    // Allows 4096 bytes, a full stereo frame, for every 8 bytes of input, since an ADTS header
    // alone takes 7. The extra four frames cover rounding.
    Bytes room(4096 * (stream.size() / 8 + 4));
    AudioOutBuf out;
    out.data = room.data();
    Aac::AAC_DEC_Decode(handle, stream.data(), int32_t(stream.size()), &out);
    Aac::AAC_DEC_Destroy(&handle);
    return ToPcm(ByteView(room.data(), size_t(out.datalen)));
}

const std::string& Stereo()
{
    // Being static, the file is made on first use and shared by the tests that follow in the same
    // process.
    static const std::string path = MakeMedia("aac", ToneInput(1, 32000) + "-ac 2 -c:a aac -b:a 64k -f adts");
    return path;
}

TEST(AacDecoderAdapter, DecodesIntoTheCallersBuffer)
{
    const Bytes stream = ReadFile(Stereo());
    Wrapper codec(kAllocByCaller, 4096);
    Bytes room(4096 * (stream.size() / 8 + 4));
    AudioInBuf in{.data = stream.data(), .datalen = int32_t(stream.size())};
    AudioOutBuf out;
    out.data = room.data();
    ASSERT_EQ(Audio_Codec_Main(&codec.handle, &in, &out), 0);
    EXPECT_EQ(out.frequency, 32000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.offset, 4);
    // A frame is 1024 samples for each of two channels at two bytes, 4096 bytes. `samplenum`
    // counts the samples of both channels, hence 2048 a frame.
    EXPECT_EQ(out.framenum, out.datalen / 4096);
    EXPECT_EQ(out.samplenum, out.datalen / 2);
    EXPECT_EQ(ToPcm(ByteView(room.data(), size_t(out.datalen))), Direct(stream));
}

TEST(AacDecoderAdapter, DecodesFrameByFrameIntoTheWrappersBuffer)
{
    const Bytes stream = ReadFile(Stereo());
    const std::vector<Bytes> frames = AdtsFrames(stream);
    // The buffer is sized for the first frame only, so a longer one later may make the wrapper
    // grow it. That is why the loop accepts two results and reads through `out.data`.
    Wrapper codec(kAllocByWrapper, uint32_t(frames[0].size()));
    AudioOutBuf out;
    out.data = codec.config.outbuf;
    Pcm pcm;
    int32_t framesCounted = 0;
    for (const Bytes& frame : frames) {
        AudioInBuf in{.data = frame.data(), .datalen = int32_t(frame.size())};
        const int32_t result = Audio_Codec_Main(&codec.handle, &in, &out);
        ASSERT_TRUE(result == 0 || result == 2) << result;
        EXPECT_EQ(out.leftlen, 0);
        EXPECT_EQ(out.samplenum, out.framenum * 2048);
        framesCounted += out.framenum;
        const Pcm samples = ToPcm(ByteView(out.data, size_t(out.datalen)));
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    // One frame fewer comes out than goes in, counted over the whole stream.
    EXPECT_EQ(size_t(framesCounted), frames.size() - 1);
    EXPECT_EQ(pcm, Direct(stream));

    const char* revision = nullptr;
    EXPECT_EQ(Audio_Codec_Control(&codec.handle, kControlCheckRevision, &codec.config, &revision), 0);
    EXPECT_STREQ(revision, "317861");
}

} // namespace
} // namespace Korvel::AudioCodec
