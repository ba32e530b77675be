/*
 * Checks the bit layout of a coded frame from both directions. Put writes chosen codes at fixed
 * bits and the unpacker must find them there, which tests the reader without relying on the
 * packer. Further tests cover the codes that the format forbids and the header bits that choose
 * the frame type. The last test sends random frames through the packer and then the unpacker, so a
 * mistake in either one shows as a changed field.
 */
#include "Streams.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec::G7231 {
namespace {

using Testing::RandomFrame;

/// Sets `value` into a frame at bit `first`, least significant bit first, as the format table writes fields.
void Put(uint8_t* frame, int first, int width, uint32_t value)
{
    // Bits are only set, never cleared, so the frame must start zeroed and the fields must not
    // overlap. Bit 26, for example, is bit 2 of byte 3.
    for (int i = 0; i < width; ++i)
        frame[(first + i) / 8] |= uint8_t((value >> i & 1) << ((first + i) % 8));
}

TEST(G7231FrameFormat, ReadsEachFieldAtItsBits)
{
    uint8_t bytes[kMaxFrameBytes] = {};
    Put(bytes, 0, 2, 0);
    Put(bytes, 2, 24, 0xABCDEF);
    Put(bytes, 26, 7, 40 - 18);
    Put(bytes, 33, 2, 3);
    Put(bytes, 35, 7, 100 - 18);
    Put(bytes, 42, 2, 2);
    // The train flag is the top bit of the 12, worth 2048. Below it both gain indexes share one
    // number, 84 * 24 + 23 = 2039, which division by 24 splits again.
    Put(bytes, 44, 12, 2048 + 84 * 24 + 23); // train, the last small-table gain, the last fixed gain
    Put(bytes, 92, 4, 0b0101);
    // The high position parts of the four subframes share 13 bits as one mixed-base number, here
    // 6802. Dividing by 90 gives 75, which is 8 and 3 in base 9; the remainder 52 gives 5 and 7.
    Put(bytes, 97, 13, (8 * 9 + 3) * 90 + 5 * 9 + 7);
    Put(bytes, 110, 16, 0x1234);
    Put(bytes, 170, 6, 0b101010);
    Put(bytes, 187, 5, 0b10001);
    const G723_FrameParams frame = G723_UnpackFrame(bytes);
    EXPECT_FALSE(frame.invalid);
    EXPECT_EQ(frame.type, FrameType::Active);
    EXPECT_EQ(frame.rate, Rate::High);
    EXPECT_EQ(frame.lspIndex, 0xABCDEF);
    EXPECT_EQ(frame.lags[0], 40);
    EXPECT_EQ(frame.lags[1], 100);
    EXPECT_EQ(frame.subframes[1].lagOffset, 3);
    EXPECT_EQ(frame.subframes[3].lagOffset, 2);
    EXPECT_EQ(frame.subframes[0].train, 1);
    EXPECT_EQ(frame.subframes[0].adaptiveGain, 84);
    EXPECT_EQ(frame.subframes[0].fixedGain, 23);
    EXPECT_EQ(frame.subframes[0].grid, 1);
    EXPECT_EQ(frame.subframes[1].grid, 0);
    // The high part sits above the low bits: 16 of them in subframes 0 and 2, 14 in subframes 1
    // and 3.
    EXPECT_EQ(frame.subframes[0].positions, 8 << 16 | 0x1234);
    EXPECT_EQ(frame.subframes[1].positions, 3 << 14);
    EXPECT_EQ(frame.subframes[2].positions, 5 << 16);
    EXPECT_EQ(frame.subframes[3].positions, 7 << 14);
    EXPECT_EQ(frame.subframes[0].signs, 0b101010);
    EXPECT_EQ(frame.subframes[3].signs, 0b10001);
}

TEST(G7231FrameFormat, ForbiddenCodesMakeTheFrameInvalid)
{
    // A gain of 85 * 24 = 2040 stays below the train bit, so it is the adaptive gain 85 alone that
    // is judged against the lag.
    struct Case {
        uint32_t lagCode;
        uint32_t gain;
        bool invalid;
    } cases[] = {
        {123, 0, false}, // lag 141
        {124, 0, true},
        {127, 0, true},
        {40 - 18, 85 * 24, true}, // past the small table, which short lags use at 6.3 kbit/s
        {60 - 18, 85 * 24, false},
        {60 - 18, 170 * 24, true},
    };
    for (const Case& c : cases) {
        uint8_t bytes[kMaxFrameBytes] = {};
        Put(bytes, 26, 7, c.lagCode);
        Put(bytes, 35, 7, 100 - 18);
        Put(bytes, 44, 12, c.gain);
        EXPECT_EQ(G723_UnpackFrame(bytes).invalid, c.invalid) << c.lagCode << " " << c.gain;
    }
    const uint8_t zeros[kMaxFrameBytes] = {};
    EXPECT_EQ(G723_UnpackFrame(zeros).lags[0], kPitchMin);
}

TEST(G7231FrameFormat, HeadersGiveTheFrameType)
{
    uint8_t bytes[kMaxFrameBytes];
    std::fill_n(bytes, kMaxFrameBytes, uint8_t(0xFF));
    EXPECT_EQ(G723_UnpackFrame(bytes).type, FrameType::Untransmitted);
    bytes[0] = uint8_t(0x02 | 0x15 << 2);
    const G723_FrameParams sid = G723_UnpackFrame(bytes);
    EXPECT_EQ(sid.type, FrameType::Sid);
    EXPECT_EQ(sid.lspIndex & 0x3F, 0x15);
    // Bytes 1 to 3 are still 0xFF, so the six gain bits after the spectrum index all read as ones.
    EXPECT_EQ(sid.subframes[0].fixedGain, 63);
    bytes[0] = 0x01;
    EXPECT_EQ(G723_UnpackFrame(bytes).rate, Rate::Low);
}

TEST(G7231FrameFormat, PackingGivesTheFieldsBack)
{
    uint32_t seed = 7;
    for (Rate rate : {Rate::High, Rate::Low}) {
        for (int n = 0; n < 50; ++n) {
            const G723_FrameParams frame = RandomFrame(seed, rate);
            uint8_t bytes[kMaxFrameBytes + 1];
            // The filler has its lowest bit set, so bits the packer leaves unwritten show up, bit
            // 96 among them. The extra byte reveals a write past the frame's end.
            std::fill_n(bytes, sizeof bytes, uint8_t(0xA5));
            ASSERT_EQ(G723_PackFrame(frame, bytes), rate == Rate::High ? kHighRateBytes : kLowRateBytes);
            EXPECT_EQ(bytes[rate == Rate::High ? kHighRateBytes : kLowRateBytes], 0xA5);
            if (rate == Rate::High) {
                EXPECT_EQ(bytes[12] & 1, 0) << "bit 96 is reserved";
            }
            const G723_FrameParams back = G723_UnpackFrame(bytes);
            ASSERT_FALSE(back.invalid);
            EXPECT_EQ(back.lspIndex, frame.lspIndex);
            EXPECT_EQ(back.lags[0], frame.lags[0]);
            EXPECT_EQ(back.lags[1], frame.lags[1]);
            for (int i = 0; i < kSubframes; ++i) {
                const SubframeParams& a = frame.subframes[i];
                const SubframeParams& b = back.subframes[i];
                EXPECT_EQ(std::tie(a.lagOffset, a.adaptiveGain, a.fixedGain, a.grid, a.train, a.signs, a.positions),
                          std::tie(b.lagOffset, b.adaptiveGain, b.fixedGain, b.grid, b.train, b.signs, b.positions));
            }
        }
    }
}

} // namespace
} // namespace Korvel::AudioCodec::G7231
