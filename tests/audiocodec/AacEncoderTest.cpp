/*
 * Encodes test tones to AAC and judges the result from outside, by letting ffmpeg probe and decode
 * it. The parameterized test goes through the wrapper with EncodeInCalls, which ends with a flush,
 * so its length checks include the drained tail. The frame-list test looks at the return codes and
 * frame count of single wrapper calls. The last test drives a bare handle in the order Create,
 * Configure, Encode, Flush, Destroy, and repeats Encode and Flush on the same handle.
 */
#include "aac/AacEncoder.h"
#include "Encoding.h"
#include "common/Adts.h"
#include "support/Ffmpeg.h"

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

struct AacCase {
    int32_t frequency;
    int32_t channels;
    int32_t bitrate;
    // The cases pair 0 with LC, 1 with Main and 3 with LTP, which are the names the probe reports.
    int32_t profile;
    const char* probedProfile;
};

class AacEncoding : public testing::TestWithParam<AacCase> {};

TEST_P(AacEncoding, FfmpegDecodesTheToneAndFramesEndAtHeaders)
{
    const AacCase& c = GetParam();
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::AacEncoder, c.frequency, c.channels, c.bitrate);
    config.profile = c.profile;
    const double seconds = 1.5;
    const Pcm tone = Tone(440, c.frequency, seconds, c.channels);
    // Calls that are no multiple of a frame, so that the sub-library carries samples over.
    const Encoded encoded = EncodeInCalls(config, tone, size_t(c.channels) * 2 * 1500);
    // Without frames the loop below would check nothing and still pass.
    ASSERT_FALSE(encoded.frames.empty());
    for (const Bytes& frame : encoded.frames) {
        const auto header = ReadAdtsHeader(frame);
        // This has to end the test on failure, because the next lines dereference the header.
        ASSERT_TRUE(header && header->IsPlausible());
        EXPECT_EQ(header->frameSize, frame.size());
        // The ADTS channel configuration equals the channel count for one to six channels; a case
        // with eight channels would have to expect 7.
        EXPECT_EQ(header->channelConfiguration, uint32_t(c.channels));
    }

    const std::string path = TempFile("tone.aac", encoded.bytes);
    const auto streams = Probe(path, "stream=profile,sample_rate,channels");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("profile"), c.probedProfile);
    EXPECT_EQ(streams[0].at("sample_rate"), std::to_string(c.frequency));
    EXPECT_EQ(streams[0].at("channels"), std::to_string(c.channels));

    const Pcm decoded = DecodeSound(path);
    const Pcm first = Channel(decoded, c.channels, 0);
    EXPECT_NEAR(Pitch(first, c.frequency), 440, 3);
    // The end of the stream gives back the padded last frame and the encoder's look-ahead: the sound is the
    // source's, late by the encoder's delay of one frame and longer by less than a frame of padding.
    const size_t length = size_t(seconds * c.frequency);
    // For example, 1.5 s at 44100 Hz is 66150 samples, padded to 65 frames or 66560 samples. The
    // delay of 1024 makes that 67584, which lies between 67174 and 68198.
    EXPECT_GE(first.size(), length + 1024);
    EXPECT_LT(first.size(), length + 2048);
    EXPECT_NEAR(Rms(first), Rms(Channel(tone, c.channels, 0)), Rms(first) * 0.2);
}

INSTANTIATE_TEST_SUITE_P(, AacEncoding,
                         testing::Values(AacCase{44100, 1, 64000, 0, "LC"}, AacCase{48000, 2, 128000, 0, "LC"},
                                         AacCase{48000, 6, 288000, 0, "LC"}, AacCase{16000, 1, 32000, 1, "Main"},
                                         AacCase{22050, 2, 64000, 3, "LTP"}, AacCase{96000, 1, 192000, 0, "LC"}),
                         [](const auto& info) {
                             return std::to_string(info.param.frequency) + "Hz" + std::to_string(info.param.channels) +
                                    "Channels" + info.param.probedProfile;
                         });

TEST(AacEncoder, ACallOfMoreFramesThanTheListHoldsFailsWithoutConsumingInput)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::AacEncoder, 8000, 1, 16000, 1 << 20);
    ASSERT_EQ(codec.Init(config), 0);
    // That is 101 frames of 1024 samples, one more than the call below that succeeds. The declared
    // input length of 1 << 20 bytes is far above both calls, so the frame count is what differs.
    const Bytes tooMuch = ToBytes(Tone(440, 8000, 101 * 1024.0 / 8000));
    AudioOutBuf out;
    Bytes output;
    EXPECT_EQ(codec.Run(tooMuch, config.outlen, out, output), kAudioProcessFailed);
    // A mono frame takes 2048 bytes of PCM. The same handle is used again, so a frame kept from
    // the failed call would raise the count below from 99 to 100.
    const Bytes enough(tooMuch.begin(), tooMuch.begin() + 100 * 2048);
    EXPECT_EQ(codec.Run(enough, config.outlen, out, output), kAudioOk);
    EXPECT_EQ(out.framenum, 99); // The encoder's delay holds one frame back.
}

TEST(AacEncoder, FlushDrainsTheTailAndTheNextCallStartsAStream)
{
    Aac::EncoderHandle* handle = nullptr;
    ASSERT_EQ(Aac::Create(&handle), 0);
    const Aac::EncoderParams params{.frequency = 16000, .channels = 1, .bitrate = 32000};
    ASSERT_EQ(Aac::Configure(&params, &handle), 0);
    const Bytes pcm = ToBytes(Tone(440, 16000, 0.5));
    Bytes stream;
    const auto encode = [&] {
        Bytes out(64 * 1024);
        AudioInBuf in{
            .data = pcm.data(), .frequency = 16000, .datalen = int32_t(pcm.size()), .offset = 2, .channels = 1};
        int32_t produced = 0;
        EXPECT_EQ(Aac::Encode(handle, &in, out.data(), &produced), 0);
        stream.insert(stream.end(), out.begin(), out.begin() + produced);
        // Flush writes from the start of the same buffer and sets the same length, so the output
        // of Encode has to be appended first.
        EXPECT_EQ(Aac::Flush(handle, out.data(), &produced), 0);
        stream.insert(stream.end(), out.begin(), out.begin() + produced);
    };
    encode();
    const Pcm once = DecodeSound(TempFile("once.aac", stream));
    // Nothing stays behind: the partial last frame is padded and the encoder's delay drained.
    EXPECT_GE(once.size(), pcm.size() / 2);
    encode();
    // The length of the PCM in bytes equals two passes in samples: 16000 bytes are 8000 samples of
    // 16 bits, and the sound was encoded twice.
    EXPECT_GE(DecodeSound(TempFile("twice.aac", stream)).size(), pcm.size());
    EXPECT_EQ(Aac::Destroy(handle), 0);
}

} // namespace
} // namespace Korvel::AudioCodec
