#include "LogicData.h"

#include "support/Input.h"

#include <gtest/gtest.h>

#include <random>

namespace Korvel::Sievra {
namespace {

using Testing::Hex;
using Testing::ToHex;

/// A buffer that retained `retained` from an earlier block and now has `input` as its current block, which it
/// borrows.
void Prepare(CLogicData& buffer, const Bytes& retained, const Bytes& input)
{
    ASSERT_EQ(buffer.InputData(retained.data(), uint32_t(retained.size())), kBufferOk);
    ASSERT_EQ(buffer.ClearFront(0), kBufferOk);
    ASSERT_EQ(buffer.InputData(input.data(), uint32_t(input.size())), kBufferOk);
}

TEST(LogicData, ReadAcrossTheSeamIsContiguousAndKeepsTheSequence)
{
    CLogicData buffer;
    const Bytes retained = Hex("0A 0B");
    const Bytes input = Hex("0C 0D 0E 0F");
    Prepare(buffer, retained, input);

    const uint8_t* inInput = buffer.GetData(4, 2);
    const uint8_t* seam = buffer.GetData(1, 3);
    ASSERT_NE(seam, nullptr);
    EXPECT_EQ(ToHex({seam, 3}), "0B 0C 0D");
    EXPECT_EQ(ToHex(buffer.Retained()), "0A 0B 0C 0D");
    EXPECT_EQ(ToHex(buffer.Input()), "0E 0F");
    EXPECT_EQ(buffer.GetSize(), 6u);
    EXPECT_EQ(ToHex({inInput, 2}), "0E 0F");
    EXPECT_EQ(buffer.GetByte(5), 0x0F);
    EXPECT_EQ(buffer.GetByte(6), 0);
    EXPECT_EQ(buffer.GetData(5, 2), nullptr);
}

// A parser that reads each packet with the first byte of the next one steps into the bytes its seam read moved
// over; those go back to the block, so the seam is copied once and not carried through the block. Every read, and
// every pointer handed out before, sees the stream's bytes.
TEST(LogicData, OverlappingReadsCopyOnlyAtTheSeam)
{
    CLogicData buffer;
    const Bytes retained = Testing::RandomBytes(100, 5);
    const Bytes input = Testing::RandomBytes(10240, 6);
    Prepare(buffer, retained, input);
    const Bytes whole = Testing::Join({retained, input});

    std::vector<std::pair<const uint8_t*, uint32_t>> reads;
    for (uint32_t at = 0; at + 189 <= whole.size(); at += 188) {
        const uint8_t* data = buffer.GetData(at, 189);
        ASSERT_NE(data, nullptr) << at;
        reads.emplace_back(data, at);
        EXPECT_LE(buffer.Retained().size(), 189u) << at;
    }
    // Reads back into the retained bytes and across the seam again after bytes went back.
    for (uint32_t at : {0u, 99u, 150u, 60u, 188u, 10000u, 30u})
        reads.emplace_back(buffer.GetData(at, 189), at);
    for (auto [data, at] : reads) {
        ASSERT_NE(data, nullptr) << at;
        EXPECT_TRUE(std::equal(data, data + 189, whole.begin() + at)) << at;
    }
    EXPECT_EQ(buffer.GetSize(), whole.size());
    ASSERT_EQ(buffer.ClearFront(whole.size() - 50), kBufferOk);
    ASSERT_EQ(buffer.InputData(input.data(), 10), kBufferOk);
    const uint8_t* next = buffer.GetData(40, 20);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(std::equal(next, next + 10, whole.end() - 10));
    EXPECT_TRUE(std::equal(next + 10, next + 20, input.begin()));
}

TEST(LogicData, PointersStayValidAcrossGrowthsUntilTheNextBlock)
{
    CLogicData buffer;
    const Bytes retained = Testing::RandomBytes(100, 3);
    const Bytes input = Testing::RandomBytes(600000, 4);
    Prepare(buffer, retained, input);
    const Bytes whole = Testing::Join({retained, input});

    // Each read straddles the seam and grows the retained part past its capacity.
    std::vector<std::pair<const uint8_t*, uint32_t>> reads;
    for (uint32_t length : {200u, 40000u, 70000u, 300000u, 500000u}) {
        const uint8_t* data = buffer.GetData(50, length);
        ASSERT_NE(data, nullptr) << length;
        reads.emplace_back(data, length);
    }
    for (auto [data, length] : reads)
        EXPECT_TRUE(std::equal(data, data + length, whole.begin() + 50)) << length;
}

// Blocks kept whole while nothing reads them, as an undetected stream is kept, and then a cut whose block grows the
// retained part while a pointer handed out points into it: the pointer sees its bytes until the next block.
TEST(LogicData, CutsThatGrowTheRetainedPartKeepWhatWasHandedOut)
{
    CLogicData buffer;
    const Bytes stream = Testing::RandomBytes(300000, 8);
    for (size_t at = 0; at < stream.size(); at += 1000) {
        ASSERT_EQ(buffer.InputData(stream.data() + at, 1000), kBufferOk);
        ASSERT_EQ(buffer.ClearFront(0), kBufferOk);
    }
    const Bytes next = Testing::RandomBytes(400000, 9);
    ASSERT_EQ(buffer.InputData(next.data(), uint32_t(next.size())), kBufferOk);
    const uint8_t* kept = buffer.GetData(1000, 5000);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(buffer.ClearFront(0), kBufferOk);
    EXPECT_TRUE(std::equal(kept, kept + 5000, stream.begin() + 1000));

    ASSERT_EQ(buffer.InputData(next.data(), 0), kBufferOk);
    const ByteView retained = buffer.Retained();
    ASSERT_EQ(retained.size(), stream.size() + next.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), retained.begin()));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), retained.begin() + stream.size()));
}

TEST(LogicData, CutPositions)
{
    struct Case {
        int64_t cut;
        int32_t status;
        std::string kept;
    };
    const Case cases[] = {
        {0, kBufferOk, "01 02 03 04 05"},
        {-3, kBufferOk, "01 02 03 04 05"},
        {2, kBufferOk, "03 04 05"},
        {4, kBufferOk, "05"},
        {5, kBufferOk, ""},
        {6, kBufferBadPosition, ""},
    };
    const Bytes retained = Hex("01 02");
    const Bytes input = Hex("03 04 05");
    for (const Case& c : cases) {
        CLogicData buffer;
        Prepare(buffer, retained, input);
        EXPECT_EQ(buffer.ClearFront(c.cut), c.status) << c.cut;
        const Bytes next = Hex("AA");
        ASSERT_EQ(buffer.InputData(next.data(), 1), kBufferOk);
        const uint32_t kept = buffer.GetSize() - 1;
        EXPECT_EQ(ToHex({buffer.GetData(0, kept), kept}), c.kept) << c.cut;
        EXPECT_EQ(buffer.GetBasePos(), c.status == kBufferOk ? uint64_t(std::max<int64_t>(c.cut, 0)) : 0u) << c.cut;
    }
}

TEST(LogicData, BeforeAnyInputAndAfterClear)
{
    CLogicData buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(0, 0), nullptr);
    EXPECT_EQ(buffer.ClearFront(0), kBufferNone);
    EXPECT_EQ(buffer.Clear(), kBufferNone);
    EXPECT_EQ(buffer.InputData(nullptr, 4), kBufferNoData);

    const Bytes input = Hex("01 02 03");
    ASSERT_EQ(buffer.InputData(input.data(), 3), kBufferOk);
    ASSERT_EQ(buffer.ClearFront(1), kBufferOk);
    ASSERT_EQ(buffer.InputData(input.data(), 3), kBufferOk);
    EXPECT_EQ(buffer.GetBasePos(), 1u);
    EXPECT_EQ(buffer.Clear(), kBufferOk);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(0, 0), nullptr);
    EXPECT_EQ(buffer.ClearFront(0), kBufferNoData);
    EXPECT_EQ(buffer.GetClearCount(), 1u);
    ASSERT_EQ(buffer.InputData(input.data(), 3), kBufferOk);
    EXPECT_EQ(buffer.GetSize(), 3u) << "nothing of the block before Clear() survives";
    EXPECT_EQ(buffer.GetBasePos(), 0u);
}

// A consumer that reads random ranges and cuts at random places sees exactly the stream, and the base position
// plus a logical position is always the offset in the stream.
TEST(LogicData, RandomBlocksAndCutsPresentTheStream)
{
    const Bytes stream = Testing::RandomBytes(200000, 7);
    std::mt19937 random(11);
    CLogicData buffer;
    size_t fed = 0;
    while (fed < stream.size()) {
        const size_t length = std::min<size_t>(random() % 5000, stream.size() - fed);
        const Bytes block(stream.begin() + fed, stream.begin() + fed + length); // freed after this pass
        fed += length;
        ASSERT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        const uint32_t size = buffer.GetSize();
        const uint64_t base = buffer.GetBasePos();
        ASSERT_EQ(base + size, fed);
        for (int read = 0; read < 3 && size > 0; ++read) {
            const uint32_t position = random() % size;
            const uint32_t count = random() % (size - position + 1);
            const uint8_t* data = buffer.GetData(position, count);
            ASSERT_TRUE(data || count == 0);
            ASSERT_TRUE(std::equal(data, data + count, stream.begin() + base + position));
        }
        ASSERT_EQ(buffer.ClearFront(size == 0 ? 0 : random() % (size + 1)), kBufferOk);
    }
}

// The caller lends its blocks as a file reader does: it reads into two halves in turn, a gap apart, and overwrites
// a half once the first block of the other has been taken. Every read still sees exactly the stream, and what a
// cut keeps of a half is joined by the blocks after it there, without a copy, until the half is left.
TEST(LogicData, LentBlocksAreJoinedWhereTheyLieUntilTheirHalfIsLeft)
{
    const Bytes stream = Testing::RandomBytes(300000, 5);
    constexpr size_t kHalf = 20000;
    Bytes halves(2 * kHalf + 1);
    std::mt19937 random(3);
    CLogicData buffer;
    buffer.LendInput(true);
    size_t fed = 0;
    size_t joins = 0;
    for (size_t half = 0; fed < stream.size(); half ^= 1) {
        uint8_t* const chunk = halves.data() + half * (kHalf + 1);
        const size_t count = std::min(kHalf, stream.size() - fed);
        std::copy_n(stream.begin() + fed, count, chunk);
        for (size_t at = 0; at < count;) {
            const size_t length = std::min<size_t>(1 + random() % 3000, count - at);
            ASSERT_EQ(buffer.InputData(chunk + at, uint32_t(length)), kBufferOk);
            if (at == 0) // The other half is no longer needed: it is overwritten, as the next read would.
                std::fill_n(halves.data() + (half ^ 1) * (kHalf + 1), kHalf, 0xEE);
            at += length;
            fed += length;
            const uint32_t size = buffer.GetSize();
            const uint64_t base = buffer.GetBasePos();
            ASSERT_EQ(base + size, fed);
            for (uint32_t position = 0; position < size; ++position)
                ASSERT_EQ(buffer.GetByte(position), stream[base + position]) << "at " << base + position;
            if (buffer.CarriedSize() > 0 && buffer.RetainedSize() == 0) {
                // All of it lies in the half, where the block joined what the last cut kept.
                EXPECT_EQ(buffer.GetData(0, size) + size, chunk + at);
                ++joins;
            }
            const uint32_t position = size == 0 ? 0 : random() % size;
            const uint32_t count = random() % (size - position + 1);
            const uint8_t* data = buffer.GetData(position, count);
            ASSERT_TRUE(data && std::equal(data, data + count, stream.begin() + base + position));
            // Mostly the unfinished end of a frame stays, now and then all of it.
            const uint32_t keep = random() % 4 == 0 ? size : std::min<uint32_t>(size, random() % 4000);
            const uint32_t cut = size - keep;
            if (uint8_t* owned = buffer.OwnedData(0, cut))
                std::fill_n(owned, cut, 0xDD); // consumed bytes may be rewritten in place
            ASSERT_EQ(buffer.ClearFront(cut), kBufferOk);
        }
    }
    EXPECT_GT(joins, 50u);
    // The end of the input is a block of its own: the kept bytes are taken over before the halves go.
    static constexpr uint8_t kNothing = 0;
    ASSERT_EQ(buffer.InputData(&kNothing, 0), kBufferOk);
    std::fill(halves.begin(), halves.end(), 0xEE);
    const uint32_t size = buffer.GetSize();
    const uint64_t base = buffer.GetBasePos();
    ASSERT_EQ(base + size, stream.size());
    ASSERT_GT(size, 0u);
    const uint8_t* rest = buffer.GetData(0, size);
    EXPECT_TRUE(rest && std::equal(rest, rest + size, stream.begin() + base));
}

TEST(LinearBuffer, GrowsByDoubling)
{
    const Bytes bytes = Testing::RandomBytes(300000);
    CLinearBuffer whole;
    ASSERT_EQ(whole.Append(bytes.data(), uint32_t(bytes.size())), kBufferOk);
    EXPECT_EQ(whole.Capacity(), 524288u);
    CLinearBuffer pieces;
    std::vector<uint32_t> capacities;
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        ASSERT_EQ(pieces.Append(bytes.data() + at, 1000), kBufferOk);
        if (capacities.empty() || capacities.back() != pieces.Capacity())
            capacities.push_back(pieces.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{16384, 32768, 65536, 131072, 262144, 524288}));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pieces.Data()));
    EXPECT_EQ(pieces.Append(nullptr, 1), kBufferBadPosition);
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(LogicData, ANullBlockForgetsTheBlockBeforeIt)
{
    CLogicData buffer;
    Bytes input = Testing::Hex("01 02 03");
    ASSERT_EQ(buffer.InputData(input.data(), 3), kBufferOk);
    EXPECT_EQ(buffer.InputData(nullptr, 3), kBufferNoData);
    // The owner of the earlier block may have freed it: nothing of it is reachable.
    input = Bytes();
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(0, 1), nullptr);
    EXPECT_EQ(buffer.GetByte(0), 0);
}

} // namespace
} // namespace Korvel::Sievra
