/*
 * Checks how the buffer's capacity grows under Append, and that a refused Write or Append leaves
 * the length as it was.
 */
#include "Package.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

TEST(DynamicBuffer, GrowsByDoublingThenBySteps)
{
    CDynamicBuffer buffer;
    std::vector<uint8_t> bytes(40000, 7);
    ASSERT_EQ(buffer.Append(bytes.data(), uint32_t(bytes.size())), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 65536u);
    bytes.resize(300000 - 40000);
    ASSERT_EQ(buffer.Append(bytes.data(), uint32_t(bytes.size())), 0u);
    // Another doubling from 262144 would give 524288; 327680 is 262144 plus a step of 65536.
    EXPECT_EQ(buffer.GetCapacity(), 327680u);
    EXPECT_EQ(buffer.GetLength(), 300000u);
    EXPECT_EQ(buffer.GetData()[0], 7);
}

TEST(DynamicBuffer, WriteRefusesWhatDoesNotFit)
{
    CDynamicBuffer buffer;
    ASSERT_EQ(buffer.Init(4), 0u);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(buffer.Write(bytes, 5), CDynamicBuffer::kNoRoom);
    EXPECT_EQ(buffer.GetLength(), 0u);
    // Four bytes fill the buffer exactly, which also shows that the refused write took up no room.
    EXPECT_EQ(buffer.Write(bytes, 4), 0u);
    EXPECT_EQ(buffer.Write(nullptr, 0), CDynamicBuffer::kNullData);
}

TEST(DynamicBuffer, AppendEndsWhereGrowingCannot)
{
    const uint8_t bytes[16] = {9};
    CDynamicBuffer empty;
    ASSERT_EQ(empty.Init(0), 0u);
    ASSERT_EQ(empty.Append(bytes, sizeof bytes), 0u) << "a buffer set up without room still grows";
    EXPECT_EQ(empty.GetCapacity(), 16384u);

    // A length whose sum with the bytes held passes 32 bits is refused before any growing or reading.
    EXPECT_EQ(empty.Append(bytes, UINT32_MAX - 8), CDynamicBuffer::kNoRoom);
    // In 32 bits, 16 + 4294967287 wraps to 7, which would seem to fit in 16384.
    EXPECT_EQ(empty.GetLength(), 16u);
    EXPECT_EQ(empty.GetCapacity(), 16384u);
}

} // namespace
} // namespace Korvel::Wrapton
