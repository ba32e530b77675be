#include "common/BitReader.h"
#include "common/BitWriter.h"
#include "common/ByteReader.h"
#include "support/Input.h"

#include <gtest/gtest.h>

using namespace Korvel;
using namespace Korvel::Testing;

TEST(ByteReader, AnOverrunFailsItForGood)
{
    const Bytes bytes = Hex("01 02 03 04 05");
    ByteReader in(bytes);
    EXPECT_EQ(in.U16BE(), 0x0102);
    EXPECT_EQ(in.U16LE(), 0x0403);
    EXPECT_TRUE(in.Ok());
    EXPECT_TRUE(in.Take(UINT64_MAX).empty());
    in.Seek(0);
    EXPECT_EQ(in.U8(), 0);
    EXPECT_FALSE(in.Ok());
}

TEST(Bits, ExpGolombCodesMatchTheStandardsTable)
{
    ByteWriter bytes;
    BitWriter out(bytes);
    out.UE(0);  // 1
    out.UE(3);  // 00100
    out.SE(-1); // 011
    out.Bits(32, 0x80000001);
    out.Flush();
    EXPECT_EQ(ToHex(bytes.View()), "91 C0 00 00 00 80");

    CBitReader in(bytes.View());
    EXPECT_EQ(in.GetUE(), 0u);
    EXPECT_EQ(in.GetUE(), 3u);
    EXPECT_EQ(in.GetSE(), -1);
    EXPECT_EQ(in.GetBits(0), 0u);
    EXPECT_EQ(in.GetBits(32), 0x80000001u);
    EXPECT_EQ(in.BitsLeft(), 7u);
}

TEST(Bits, ReadsOnesPastTheEndAndRefusesAnEndlessCode)
{
    const Bytes one = Hex("A0");
    CBitReader in(one);
    EXPECT_EQ(in.GetBits(12), 0xA0Fu);
    EXPECT_FALSE(in.Ok());

    const Bytes zeros(16);
    in.Init(zeros);
    EXPECT_EQ(in.GetUE(), 0u);
    EXPECT_FALSE(in.Ok());
}
