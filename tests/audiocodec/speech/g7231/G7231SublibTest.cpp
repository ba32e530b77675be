/*
 * Tests the C-style interface with its handles, error codes and input of arbitrary length. The
 * local Encoder and Decoder own one handle each and turn a call into a plain function from bytes
 * to output, so the tests can feed a stream in pieces and compare the joined result with a single
 * call. The handles keep incomplete frames between calls, and that carried state is what most
 * tests probe: how it fills, what resets it, and that no other handle or thread touches it.
 * Decoded samples are also compared with the frame-level Decode.
 */
#include "Streams.h"
#include "g7231/Sublib.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace G7231Result;
using namespace G7231::Testing;
using namespace Korvel::Testing;

// Owns a configured handle from construction to destruction. It must not be copied, since every
// copy would destroy the same handle. The checks are EXPECT because gtest's ASSERT macros return
// from the function, which a constructor does not allow.
struct Encoder {
    explicit Encoder(int32_t rateFlag = kG7231Rate63)
    {
        EXPECT_EQ(G723_ENC_Create(&handle), kOk);
        EXPECT_EQ(G723_ENC_Config(handle, rateFlag), kOk);
    }
    ~Encoder() { EXPECT_EQ(G723_ENC_Destroy(&handle), kOk); }

    /// The bytes of one call, or the call's error as the only byte.
    Bytes Run(ByteView pcm, int32_t offset = 2)
    {
        AudioInBuf in{pcm.data(), 8000, int32_t(pcm.size()), 16, offset, 1};
        // Room for the whole frames in this input and one more, which samples kept from earlier
        // calls can complete. For 960 bytes that is 2 * 24 + 24 = 72.
        Bytes out(pcm.size() / 2 / G7231::kFrame * G7231::kMaxFrameBytes + G7231::kMaxFrameBytes);
        // A failing call does not touch the length, so it leaves an empty result here besides the
        // failed check.
        uint32_t length = 0;
        EXPECT_EQ(G723_ENC_Encode(handle, &in, out.data(), &length), kOk);
        out.resize(length);
        return out;
    }

    G723_EncState* handle = nullptr;
};

struct Decoder {
    Decoder() { EXPECT_EQ(G723_DEC_Create(&handle), kOk); }
    ~Decoder() { EXPECT_EQ(G723_DEC_Destroy(&handle), kOk); }

    Pcm Run(ByteView coded)
    {
        // Sized for the smaller frame of 20 bytes, which gives the most frames, plus one that
        // earlier bytes may complete. Each frame decodes to 240 samples, or 480 bytes.
        Bytes pcm((coded.size() / G7231::kLowRateBytes + 1) * 480);
        AudioOutBuf out;
        out.data = pcm.data();
        EXPECT_EQ(G723_DEC_Decode(handle, coded.data(), int32_t(coded.size()), &out), kOk);
        pcm.resize(size_t(out.datalen));
        return ToPcm(pcm);
    }

    G723_DecState* handle = nullptr;
};

TEST(G7231Sublib, EncoderChecksItsArgumentsInOrder)
{
    Encoder encoder;
    uint8_t pcm[480] = {};
    uint8_t out[24];
    // A value no call here would produce, so that any write to it by a failing call is noticed.
    uint32_t length = 99;
    // Each case spoils one field of the good call below: no data, length 0, an odd length, two
    // channels, the wrong frequency, 8-bit samples, and a distance of 0 between samples.
    struct Case {
        AudioInBuf in;
        int32_t expected;
    } cases[] = {
        {{nullptr, 8000, 480, 16, 2, 1}, kNullArgument}, {{pcm, 8000, 0, 16, 2, 1}, kBadLength},
        {{pcm, 8000, 479, 16, 2, 1}, kBadLength},        {{pcm, 8000, 480, 16, 2, 2}, kBadChannels},
        {{pcm, 16000, 480, 16, 2, 1}, kBadFrequency},    {{pcm, 8000, 480, 8, 2, 1}, kBadDepth},
        {{pcm, 8000, 480, 16, 0, 1}, kBadLength},
    };
    for (Case& c : cases) {
        EXPECT_EQ(G723_ENC_Encode(encoder.handle, &c.in, out, &length), c.expected) << c.in.datalen;
        EXPECT_EQ(length, 99u) << "failing calls leave the length alone";
    }
    AudioInBuf good{pcm, 8000, 480, 16, 2, 1};
    EXPECT_EQ(G723_ENC_Encode(nullptr, &good, out, &length), kNullArgument);
    EXPECT_EQ(G723_ENC_Encode(encoder.handle, &good, out, nullptr), kNullArgument);
    EXPECT_EQ(G723_ENC_Config(nullptr, 0), kNullArgument);
    EXPECT_EQ(G723_ENC_Create(nullptr), kNullArgument);
    G723_EncState* none = nullptr;
    EXPECT_EQ(G723_ENC_Destroy(&none), kNullArgument);
    EXPECT_STREQ(G723_ENC_GetVersion(), "317820");
    EXPECT_STREQ(G723_DEC_GetVersion(), "317823");
}

TEST(G7231Sublib, EncoderGathersSamplesIntoFrames)
{
    const Bytes pcm = ToBytes(SpeechLike(8000, 1));
    for (int32_t flag : {kG7231Rate63, kG7231Rate53}) {
        const size_t size = flag == kG7231Rate63 ? 24 : 20;
        Encoder encoder(flag);
        // 478 bytes are 239 samples, one short of a frame; the next two bytes complete it.
        EXPECT_TRUE(encoder.Run(ByteView(pcm).first(478)).empty());
        const Bytes one = encoder.Run(ByteView(pcm).subspan(478, 2));
        ASSERT_EQ(one.size(), size);
        EXPECT_EQ(one[0] & 3, flag);
        EXPECT_EQ(encoder.Run(ByteView(pcm).subspan(480, 960)).size(), 2 * size);

        // Configure is a complete reset: collected samples are dropped, and coding starts afresh.
        encoder.Run(ByteView(pcm).subspan(1440, 400));
        ASSERT_EQ(G723_ENC_Config(encoder.handle, flag), kOk);
        EXPECT_TRUE(encoder.Run(ByteView(pcm).subspan(1440, 80)).empty());
        ASSERT_EQ(G723_ENC_Config(encoder.handle, flag), kOk);
        // Equal bytes for the same first frame mean that the coder's signal history was cleared
        // too, not just the waiting samples.
        EXPECT_EQ(encoder.Run(ByteView(pcm).first(480)), one);
    }
}

TEST(G7231Sublib, UnknownRateFlagResetsToTheHigherRate)
{
    Encoder encoder(kG7231Rate53);
    // The call reports the error and still changes the handle: it was set to 5.3 kbit/s and codes
    // 24-byte frames afterwards.
    EXPECT_EQ(G723_ENC_Config(encoder.handle, 2), kBadRate);
    EXPECT_EQ(encoder.Run(ToBytes(Pcm(240, 0))).size(), 24u);
}

TEST(G7231Sublib, EncoderReadsNoSampleThatIsNotWhole)
{
    // Every third byte starts a sample; the last sample needs a byte past an input of 718.
    const Bytes wide = ToBytes(Pcm(360, 1000));
    for (size_t length : {718u, 720u}) {
        Encoder encoder;
        // One piece of the full length is a copy of its own, so the bytes of the wider buffer do
        // not follow it in memory. Sample 240 starts at byte 239 * 3 = 717 and also needs byte
        // 718, which only the 720-byte input has.
        const std::vector<Bytes> piece = Pieces(ByteView(wide).first(length), length);
        EXPECT_EQ(encoder.Run(piece[0], 3).size(), length == 720 ? 24u : 0u);
    }
}

TEST(G7231Sublib, DecoderFixesTheFrameSizeFromTheFirstByte)
{
    uint32_t seed = 9;
    G7231::G723_FrameParams low = RandomFrame(seed, G7231::Rate::Low);
    G7231::G723_FrameParams high = RandomFrame(seed, G7231::Rate::High);
    const Bytes lowBytes = Pack({low});
    const Bytes highBytes = Pack({high});

    // After a 5.3 kbit/s first frame every frame takes 20 bytes: a 6.3 kbit/s frame is cut and read with zeros.
    Decoder decoder;
    Bytes mixed = lowBytes;
    mixed.insert(mixed.end(), highBytes.begin(), highBytes.begin() + 20);
    const Pcm pcm = decoder.Run(mixed);
    ASSERT_EQ(pcm.size(), 480u);
    EXPECT_EQ(pcm, Decode(mixed));

    Decoder whole;
    // One byte short of a frame gives no output, and the missing byte alone then releases all 240
    // samples.
    EXPECT_TRUE(whole.Run(ByteView(highBytes).first(23)).empty());
    EXPECT_EQ(whole.Run(ByteView(highBytes).subspan(23)).size(), 240u);
    ASSERT_EQ(G723_DEC_Reset(whole.handle, nullptr), kOk);
    // Shows that the reset also forgets the frame size: at the former 24 bytes these 40 would make
    // one frame, at 20 they make two.
    EXPECT_EQ(whole.Run(Join({lowBytes, lowBytes})).size(), 480u);
    EXPECT_EQ(G723_DEC_Reset(nullptr, nullptr), kNullArgument);

    AudioOutBuf out;
    uint8_t room[480];
    out.data = room;
    EXPECT_EQ(G723_DEC_Decode(whole.handle, lowBytes.data(), 0, &out), kBadLength);
    EXPECT_EQ(G723_DEC_Decode(whole.handle, nullptr, 20, &out), kNullArgument);
    out.data = nullptr;
    EXPECT_EQ(G723_DEC_Decode(whole.handle, lowBytes.data(), 20, &out), kNullArgument);
}

/// Coded speech of both rates with lost, SID and untransmitted frames, all padded to 24 bytes.
Bytes MixedStream()
{
    // The speech comes first because its 6.3 kbit/s header fixes the decoder's frame size at 24
    // for everything that follows.
    Bytes stream = Encode(SpeechLike(8000, 1), G7231::Rate::High);
    uint32_t seed = 4;
    uint8_t frame[24];
    for (int n = 0; n < 60; ++n) {
        // Clears the previous frame, so that shorter ones end in zeros.
        std::fill_n(frame, 24, uint8_t(0));
        // The order of the branches matters: n = 23 also meets the rule for lost frames, but is
        // sent as untransmitted.
        if (n % 10 == 3)
            frame[0] = 3;
        else if (n % 10 == 6)
            G7231::G723_PackFrame({.type = G7231::FrameType::Sid, .lspIndex = int32_t(n * 99991)}, frame);
        else
            G7231::G723_PackFrame(RandomFrame(seed, n % 2 ? G7231::Rate::Low : G7231::Rate::High, n % 7 == 2), frame);
        stream.insert(stream.end(), frame, frame + 24);
    }
    return stream;
}

TEST(G7231Sublib, OutputDoesNotDependOnHowTheInputIsSplitOrOnOtherHandles)
{
    const Bytes pcm = ToBytes(SpeechLike(8000, 2));
    const Bytes coded = Encoder().Run(pcm);
    const Bytes stream = MixedStream();
    const Pcm decoded = Decoder().Run(stream);
    ASSERT_EQ(decoded.size(), stream.size() / 24 * 240);

    for (size_t size : {1u, 7u, 333u}) {
        Encoder encoder;
        Bytes pieces;
        // Doubled because the encoder refuses odd lengths; a size of 1 thus passes one sample at a
        // time. The decoder takes the sizes as they are and has to join frames split at any byte.
        for (const Bytes& piece : Pieces(pcm, size * 2)) {
            const Bytes out = encoder.Run(piece);
            pieces.insert(pieces.end(), out.begin(), out.end());
        }
        EXPECT_EQ(pieces, coded) << size;
        // Two decoders taking pieces in turn: comfort noise and concealment are each handle's own.
        Decoder first, second;
        Pcm a, b;
        for (const Bytes& piece : Pieces(stream, size)) {
            const Pcm x = first.Run(piece);
            a.insert(a.end(), x.begin(), x.end());
            const Pcm y = second.Run(piece);
            b.insert(b.end(), y.begin(), y.end());
        }
        EXPECT_EQ(a, decoded) << size;
        EXPECT_EQ(b, decoded) << size;
    }

    // Each thread makes its own handles and writes only to its own slot. The index is captured by
    // value since the loop variable changes, and the results are read only after both threads are
    // joined.
    Bytes codedOnThread[2];
    Pcm decodedOnThread[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            codedOnThread[i] = Encoder().Run(pcm);
            decodedOnThread[i] = Decoder().Run(stream);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(codedOnThread[i], coded);
        EXPECT_EQ(decodedOnThread[i], decoded);
    }
}

TEST(G7231Sublib, RandomAndDamagedBytesDecodeCleanly)
{
    const Bytes coded = Encoder(kG7231Rate53).Run(ToBytes(SpeechLike(8000, 1)));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        for (const Bytes& input : {RandomBytes(2400, seed), Damaged(coded, seed)}) {
            // Damaging may leave nothing, and the expected size below reads the first byte.
            if (input.empty())
                continue;
            Decoder decoder;
            const Pcm pcm = decoder.Run(input);
            // Low header bits of 0 mean frames of 24 bytes, any others 20, and an incomplete last
            // frame gives nothing. 2400 bytes therefore yield 100 or 120 frames.
            EXPECT_EQ(pcm.size(), input.size() / (input[0] % 4 == 0 ? 24 : 20) * 240);
        }
    }
}

} // namespace
} // namespace Korvel::AudioCodec
