/*
 * Checks Opus in both directions against ffmpeg, and then the framing, buffering and length checks
 * around the codec. Streams made by ffmpeg are cut into packets, decoded through the wrapper and
 * compared with ffmpeg's own decoding; packets made here are put into Ogg pages for ffmpeg to
 * decode. The decoding tests that use the wrapper share one loop, which feeds input again until
 * the decoder has taken all of it. The last test calls the Opus library directly, because it
 * passes an explicit list of packet lengths.
 */
#include "opus/Opus.h"
#include "Encoding.h"
#include "OggOpus.h"
#include "support/Ffmpeg.h"

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

/// Decodes packets, one per call, in caller or wrapper buffers.
Pcm DecodePackets(const std::vector<Bytes>& packets, int32_t frequency, int32_t channels, int32_t allocMode,
                  int32_t packetHead = 0)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusDecoder, frequency, channels, 0, 1500);
    config.alloc_mode = allocMode;
    config.packet_head = packetHead;
    EXPECT_EQ(codec.Init(config), 0);
    // Init fills in `outlen` and, when the wrapper allocates, `outbuf`, so both are read only
    // after it.
    Bytes buffer(config.outlen);
    Bytes pcm;
    AudioOutBuf out;
    out.data = allocMode == kAllocByWrapper ? config.outbuf : buffer.data();
    for (const Bytes& packet : packets) {
        for (size_t at = 0; at < packet.size();) {
            AudioInBuf in{.data = packet.data() + at, .datalen = int32_t(packet.size() - at)};
            const int32_t result = Audio_Codec_Main(&codec.Handle(), &in, &out);
            EXPECT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << result;
            if (result != kAudioOk && result != kAudioNewBuffer)
                return {};
            // The PCM is copied out before the next call, which writes to the same buffer. It is
            // read through `out.data` because a call that returns kAudioNewBuffer has put another
            // address there.
            pcm.insert(pcm.end(), out.data, out.data + out.datalen);
            // What did not fit is fed again.
            EXPECT_GE(out.leftlen, 0);
            // `leftlen` counts the bytes at the end that were not taken: of 1000 bytes with 300
            // left, the next call starts at 700.
            at = packet.size() - size_t(out.leftlen);
        }
    }
    return ToPcm(pcm);
}

struct FfmpegStream {
    // The rate serves three times: for the tone that is encoded, for our decoder's output and for
    // ffmpeg's output, so that the two results can be compared sample by sample.
    int32_t frequency;
    int32_t channels;
    int32_t milliseconds;
    const char* bitrate = "48k";
};

class OpusFromFfmpeg : public testing::TestWithParam<std::tuple<FfmpegStream, int32_t>> {};

TEST_P(OpusFromFfmpeg, PacketsDecodeFully)
{
    const auto [stream, allocMode] = GetParam();
    const std::string path = MakeMedia(
        "ogg", ToneInput(1, stream.frequency) + "-ac " + std::to_string(stream.channels) + " -c:a libopus -b:a " +
                   stream.bitrate + " -frame_duration " + std::to_string(stream.milliseconds));
    // Copying to the raw data format strips the Ogg framing and joins the packets without any mark
    // between them. The sizes from the probe, taken in stream order, are what cuts them apart
    // again.
    const Bytes whole = OutputOf("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0:a -c copy -f data -");
    std::vector<Bytes> packets;
    size_t at = 0;
    for (const ProbeRow& row : Probe(path, "packet=size")) {
        const size_t size = std::stoul(row.at("size"));
        packets.emplace_back(whole.begin() + at, whole.begin() + at + size);
        at += size;
    }
    // If the sizes did not add up to the whole output, the cuts would be in the wrong places and
    // the decoder would be blamed for it.
    ASSERT_EQ(at, whole.size());
    // The view compares the text; two `const char*` would compare addresses. At 96 kbit/s a packet
    // of 120 ms averages 1440 bytes, so just the largest one is required to pass 1500.
    if (std::string_view(stream.bitrate) == "96k") {
        // Packets longer than an Ethernet frame: they are Opus all the same.
        ASSERT_GT(std::max_element(packets.begin(), packets.end(),
                                   [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); })
                      ->size(),
                  1500u);
    }

    const Pcm ours = DecodePackets(packets, stream.frequency, stream.channels, allocMode);
    const Pcm theirs = DecodeSound(path, "-c:a libopus", "-ar " + std::to_string(stream.frequency));
    // ffmpeg trims the encoder's delay from the start and the padding from the end.
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_GT(SignalToNoise(Channel(theirs, stream.channels, 0), Channel(ours, stream.channels, 0), 400), 40);
}

// Four streams times two allocation modes give eight runs.
INSTANTIATE_TEST_SUITE_P(, OpusFromFfmpeg,
                         testing::Combine(testing::Values(FfmpegStream{48000, 2, 60}, FfmpegStream{48000, 2, 120},
                                                          FfmpegStream{48000, 2, 120, "96k"},
                                                          FfmpegStream{16000, 1, 20}),
                                          testing::Values(kAllocByCaller, kAllocByWrapper)));

TEST(Opus, WithHeadersTheStreamMayBeSplitAnywhere)
{
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusEncoder, 16000, 1, 24000);
    // Frame sizes count tenths of a millisecond, so 200 is 20 ms and one second of sound gives the
    // 50 frames expected below.
    config.frame_size = 200;
    config.max_payload = 1024;
    config.packet_head = 1;
    const Encoded encoded = EncodeInCalls(config, Tone(440, 16000, 1), 3000);
    ASSERT_EQ(encoded.frames.size(), 50u);
    // Each frame starts with eight bytes of header. The first four hold, in big-endian order, the
    // length of what follows the header: a frame of 68 bytes says 60.
    for (const Bytes& frame : encoded.frames)
        EXPECT_EQ(LoadU32BE(frame.data()) + 8, frame.size());

    // A stream that starts with bytes that are no header: they are dropped one at a time.
    const Bytes stream = Join({Hex("FF FF FF"), encoded.bytes});
    const Pcm whole = DecodePackets({stream}, 16000, 1, kAllocByCaller, 1);
    EXPECT_EQ(whole.size(), 16000u);
    EXPECT_NEAR(Pitch(whole, 16000), 440, 2);
    // Pieces of 7 and 5 bytes are shorter than the header, so the decoder has to carry even a
    // partial header from one call to the next. Both runs must match the uncut one sample for
    // sample, with either owner of the buffer.
    EXPECT_EQ(DecodePackets(Pieces(stream, 7), 16000, 1, kAllocByCaller, 1), whole);
    EXPECT_EQ(DecodePackets(Pieces(stream, 5), 16000, 1, kAllocByWrapper, 1), whole);
}

TEST(Opus, FfmpegDecodesOurPackets)
{
    struct Case {
        int32_t frequency;
        int32_t channels;
        int32_t frameSize;
        int32_t mode;
    };
    // The frames last 20, 60 and 2.5 ms.
    for (const Case c : {Case{48000, 2, 200, 1}, Case{8000, 1, 600, 0}, Case{24000, 1, 25, 2}}) {
        AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusEncoder, c.frequency, c.channels, 32000);
        config.frame_size = c.frameSize;
        config.max_payload = 1024;
        config.mode = c.mode;
        config.complexity = 10;
        config.bandwidth = 5;
        const Encoded encoded = EncodeInCalls(config, Tone(440, c.frequency, 1, c.channels), 4000);
        // Granules run at 48000 Hz whatever the codec's rate: frame sizes 200, 600 and 25 become
        // 960, 2880 and 120 samples.
        const Bytes ogg = OggOpus(encoded.frames, c.channels, uint32_t(c.frequency), 48000 * c.frameSize / 10000);
        const Pcm decoded = DecodeSound(TempFile("ours.opus", ogg), "", "-ar " + std::to_string(c.frequency));
        const Pcm first = Channel(decoded, c.channels, 0);
        EXPECT_NEAR(Pitch(first, c.frequency), 440, 3) << c.frequency;
        // One second of tone need not end on a frame boundary, so the length may be off by one
        // frame and one sample: 961 samples in the first case.
        EXPECT_NEAR(double(first.size()), c.frequency, c.frequency * c.frameSize / 10000 + 1) << c.frequency;
    }
}

TEST(Opus, TheEncoderKeepsAPartialFrameForTheNextCall)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusEncoder, 8000, 1, 16000, 1000);
    config.frame_size = 200;
    config.max_payload = 1024;
    ASSERT_EQ(codec.Init(config), 0);
    const Bytes pcm = ToBytes(Tone(440, 8000, 0.25));
    AudioOutBuf out;
    Bytes output;
    // At 8000 Hz a 20 ms frame is 160 samples or 320 bytes. 1000 bytes hold three frames, 960
    // bytes, and leave 40 over.
    ASSERT_EQ(codec.Run(ByteView(pcm).first(1000), config.outlen, out, output), 0);
    EXPECT_EQ(out.framenum, 3);
    EXPECT_EQ(out.framelen[0] + out.framelen[1] + out.framelen[2], uint32_t(out.datalen));
    ASSERT_EQ(codec.Run(ByteView(pcm).subspan(1000, 280), config.outlen, out, output), 0);
    EXPECT_EQ(out.framenum, 1); // The 40 bytes kept and these 280 make the fourth frame.
}

TEST(Opus, TheSizeCheckedDecodeRefusesAnEmptyOrOverlongListedPacket)
{
    Opus::DecoderHandle* handle = nullptr;
    ASSERT_EQ(Opus::CreateDecoder(&handle), 0);
    const Opus::DecoderParams params{16000, 1, 0};
    ASSERT_EQ(Opus::ResetDecoder(&handle, &params), 0);
    int32_t room = 0;
    ASSERT_EQ(Opus::OutputSize(&handle, 1000, &room), 0);
    Bytes pcm(size_t(room), 0);
    const Bytes input(40, 0x08);
    // An empty packet takes no input: the list would go round and round over the same bytes. No packet is longer
    // than 120 ms at the highest bit rate.
    for (const std::vector<uint32_t>& lengths : {std::vector<uint32_t>{0}, std::vector<uint32_t>{0, 0, 0},
                                                 std::vector<uint32_t>{uint32_t(Opus::kMaxPacket) + 1}}) {
        // `lengths` refers to an element of the braced list, which lives as long as the loop, so
        // the pointer stays valid during the call.
        const Opus::PacketInput in{input.data(), int32_t(input.size()), int32_t(lengths.size()), lengths.data()};
        AudioOutBuf out{.data = pcm.data()};
        EXPECT_EQ(Opus::CheckedDecode(&handle, &in, &out), kSublibBadLength);
        EXPECT_EQ(out.datalen, 0);
    }
    Opus::DestroyDecoder(&handle);
}

} // namespace
} // namespace Korvel::AudioCodec
