/*
 * Checks that copies of a packet share one buffer until one of them is resized, and that a packet
 * which alone holds its buffer shrinks without moving it.
 */
#include "platform/Packet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Korvel::Memory {
namespace {

TEST(Packet, ResizingOneCopyLeavesTheOtherAndASoleHolderTrimsInPlace)
{
    CPacket packet(8);
    std::memset(packet.getBuffer(), 7, 8);
    CPacket copy = packet;
    EXPECT_EQ(copy.getBuffer(), packet.getBuffer());
    copy.resize(12);
    copy.getBuffer()[0] = 1;
    EXPECT_EQ(packet.size(), 8u);
    EXPECT_EQ(packet.getBuffer()[0], 7);
    EXPECT_EQ(copy.getBuffer()[7], 7);
    EXPECT_EQ(copy.getBuffer()[11], 0);

    // `copy` took a buffer of its own when it grew, so `packet` is the sole holder here.
    const uint8_t* storage = packet.getBuffer();
    packet.resize(4);
    EXPECT_EQ(packet.getBuffer(), storage);
    EXPECT_EQ(packet.size(), 4u);
}

} // namespace
} // namespace Korvel::Memory
