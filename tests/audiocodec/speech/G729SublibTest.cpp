/*
 * Drives the G.729 sub-library through its C-style entry points: the result codes for bad
 * arguments, the bytes PackFrame writes, and the handling of the input offset. The Encoder and
 * Decoder guards create a handle and give it back at the end of the test, and Record fills in the
 * input description for one call. A handle carries coding state from frame to frame, so streams
 * that are compared each need their own.
 */
#include "audiocodec/AudioCodec.h"
#include "g729/Sublib.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace G729Result;
using Korvel::Testing::Pcm;

// Owns one encoder handle for the length of a test. Config needs the handle that Create fills in,
// so the order of the two calls matters; the destructor runs even when an ASSERT leaves the test
// early.
struct Encoder {
    Encoder(uint32_t vadMode = 0)
    {
        EXPECT_EQ(G729_ENC_Create(&handle), kOk);
        EXPECT_EQ(G729_ENC_Config(handle, &vadMode), kOk);
    }
    ~Encoder() { EXPECT_EQ(G729_ENC_Destroy(&handle), kOk); }

    G729_ENC_State* handle = nullptr;
};

struct Decoder {
    Decoder() { EXPECT_EQ(G729_DEC_Create(&handle), kOk); }
    ~Decoder() { EXPECT_EQ(G729_DEC_Destroy(&handle), kOk); }

    G729_DEC_State* handle = nullptr;
};

// Describes 8000 Hz, 16-bit mono input. `length` counts bytes, and `offset` is the distance in
// bytes from one coded value to the next, so a frame of 80 values takes 160 bytes at offset 2 and
// 320 at offset 4.
AudioInBuf Record(const uint8_t* data, int32_t length, int32_t offset = 2)
{
    return {data, 8000, length, 16, offset, 1};
}

TEST(G729Sublib, EncoderChecksItsArgumentsInOrder)
{
    Encoder encoder;
    // Big enough for the longest accepted case: 80 values, 4 bytes apart.
    uint8_t pcm[320] = {};
    uint8_t out[10];
    uint32_t length = 99;
    struct Case {
        AudioInBuf in;
        int32_t expected;
    } cases[] = {
        {{nullptr, 8000, 160, 16, 2, 1}, kNullArgument},
        {{pcm, 16000, 160, 16, 2, 1}, kBadFormat},
        {{pcm, 8000, 160, 16, 2, 2}, kBadFormat},
        {{pcm, 8000, 0, 16, 0, 1}, kBadLength},
        {{pcm, 8000, 161, 16, 2, 1}, kBadLength},
        {{pcm, 8000, 160, 8, 2, 1}, kBadDepth},
        {{pcm, 8000, 160, 16, 0, 1}, kOk},
        {{pcm, 8000, 320, 16, 4, 1}, kOk},
        // Several faults: the first test in order decides.
        {{pcm, 16000, 161, 8, 2, 1}, kBadFormat},
        {{pcm, 8000, 161, 8, 2, 1}, kBadLength},
    };
    // Taken by reference, since the call may write to the record and the checks below read it
    // back.
    for (Case& c : cases)
        EXPECT_EQ(G729_ENC_Encode(encoder.handle, &c.in, out, &length), c.expected) << c.in.datalen;
    // A too small offset is raised to 2 in the caller's record, even when the length then fails.
    EXPECT_EQ(cases[3].in.offset, 2);
    EXPECT_EQ(cases[6].in.offset, 2);
    // This record was accepted in the loop, so only the missing length pointer can cause the
    // error.
    EXPECT_EQ(G729_ENC_Encode(encoder.handle, &cases[7].in, out, nullptr), kNullArgument);

    const uint32_t badMode = 2;
    EXPECT_EQ(G729_ENC_Config(encoder.handle, &badMode), kBadVadMode);
    // The mode is bad as well; the result shows that the null handle is tested first.
    EXPECT_EQ(G729_ENC_Config(nullptr, &badMode), kNullArgument);
    EXPECT_EQ(G729_ENC_Create(nullptr), kNullArgument);
    G729_ENC_State* none = nullptr;
    EXPECT_EQ(G729_ENC_Destroy(&none), kNullArgument);
    EXPECT_STREQ(G729_ENC_GetVersion(), "317854");
}

TEST(G729Sublib, DecoderTakesSpeechSidAndEmptyFramesOnly)
{
    Decoder decoder;
    // One byte longer than a speech frame, so that the refused length of 11 still lies inside the
    // array.
    const uint8_t frame[11] = {};
    uint8_t pcm[160];
    for (int32_t length : {1, 3, 9, 11}) {
        // The pattern shows that a refused length leaves the output buffer untouched.
        std::ranges::fill(pcm, 0xAA);
        AudioOutBuf out;
        out.data = pcm;
        EXPECT_EQ(G729_DEC_Decode(decoder.handle, frame, length, &out), kBadLength);
        EXPECT_EQ(out.datalen, 0);
        EXPECT_EQ(std::ranges::count(pcm, 0xAA), 160);
    }
    // Each accepted length, even 0, yields a full frame of 80 samples, or 160 bytes.
    for (int32_t length : {0, 2, 10}) {
        AudioOutBuf out;
        out.data = pcm;
        EXPECT_EQ(G729_DEC_Decode(decoder.handle, frame, length, &out), kOk);
        EXPECT_EQ(out.datalen, 160);
        EXPECT_EQ(out.frequency, 8000);
        EXPECT_EQ(out.channels, 1);
    }
    AudioOutBuf out;
    out.data = pcm;
    EXPECT_EQ(G729_DEC_Decode(decoder.handle, nullptr, 0, &out), kNullArgument);
    EXPECT_EQ(G729_DEC_Decode(decoder.handle, frame, 10, nullptr), kNullArgument);
    EXPECT_EQ(G729_DEC_Reset(nullptr, nullptr), kNullArgument);
    EXPECT_STREQ(G729_DEC_GetVersion(), "317855");
}

TEST(G729Sublib, FramesAreLaidOutMostSignificantBitFirst)
{
    G729::FrameParameters sid = {G729::FrameType::kSid, {1, 0b10101, 0b1100, 0b11111}, 4};
    uint8_t bytes[10];
    ASSERT_EQ(G729::PackFrame(sid, bytes), 2u);
    // 1 10101 11 | 00 11111 0
    EXPECT_EQ(Testing::ToHex(ByteView(bytes, 2)), "D7 3E");

    // The fields take 8, 10, 8, 1, 13, 4, 7, 5, 13, 4 and 7 bits, 80 in all. The third byte, for
    // example, holds the last two bits of 0x3FF and the first six of 0x81: 11 100000, or E0.
    G729::FrameParameters speech = {
        G729::FrameType::kSpeech, {0x80, 0x3FF, 0x81, 1, 0x1FFF, 0, 0x7F, 0, 1, 0xF, 0}, 11};
    ASSERT_EQ(G729::PackFrame(speech, bytes), 10u);
    EXPECT_EQ(Testing::ToHex(ByteView(bytes, 10)), "80 FF E0 7F FF 0F E0 00 0F 80");
}

TEST(G729Sublib, OffsetFourCodesTheFirstValueOfEachGroup)
{
    const Pcm speech = Testing::SpeechLike(8000, 1);
    Bytes wide(speech.size() * 4), narrow(speech.size() * 2);
    for (size_t i = 0; i < speech.size(); ++i) {
        wide[4 * i] = narrow[2 * i] = uint8_t(speech[i]);
        wide[4 * i + 1] = narrow[2 * i + 1] = uint8_t(uint16_t(speech[i]) >> 8);
        // Puts a changing value in the second half of each group, so that reading it by mistake
        // would alter the codes. The fourth byte stays 0.
        wide[4 * i + 2] = uint8_t(i);
    }
    Encoder a, b;
    for (size_t at = 0; at + 80 <= speech.size(); at += 80) {
        uint8_t outA[10], outB[10];
        uint32_t lengthA = 0, lengthB = 0;
        // Both records start at the same sample: 4 bytes per sample in the wide buffer, 2 in the
        // narrow one.
        AudioInBuf inA = Record(&wide[4 * at], 320, 4), inB = Record(&narrow[2 * at], 160);
        ASSERT_EQ(G729_ENC_Encode(a.handle, &inA, outA, &lengthA), kOk);
        ASSERT_EQ(G729_ENC_Encode(b.handle, &inB, outB, &lengthB), kOk);
        ASSERT_EQ(Bytes(outA, outA + lengthA), Bytes(outB, outB + lengthB)) << at;
    }
}

TEST(G729Sublib, RandomBytesDecodeCleanly)
{
    Decoder decoder;
    // A fixed seed makes a failure repeatable. The one decoder takes all 3000 frames, so each is
    // decoded on the state the earlier ones left.
    std::mt19937 random(5);
    uint8_t pcm[160];
    for (int i = 0; i < 3000; ++i) {
        // Listing 10 twice makes about half of the frames speech.
        const int32_t length = std::array{0, 2, 10, 10}[random() % 4];
        uint8_t frame[10];
        std::ranges::generate(frame, [&] { return uint8_t(random()); });
        AudioOutBuf out;
        out.data = pcm;
        ASSERT_EQ(G729_DEC_Decode(decoder.handle, frame, length, &out), kOk);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
