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
    EXPECT_EQ(buffer.Write(bytes, 4), 0u);
    EXPECT_EQ(buffer.Write(nullptr, 0), CDynamicBuffer::kNullData);
}

} // namespace
} // namespace Korvel::Wrapton
