#include "common/ChunkWalker.h"
#include "support/ChunkBuilder.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korvel;
using namespace Korvel::Testing;

namespace {

std::string TagText(uint32_t tag)
{
    return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

/// "tag:size" of every chunk of one level, "!" after a cut one.
std::string Walk(ChunkWalker& walker)
{
    std::string seen;
    while (std::optional<Chunk> chunk = walker.Next())
        seen += TagText(chunk->tag) + ":" + std::to_string(chunk->body.size()) + (chunk->cut ? "! " : " ");
    return seen;
}

std::string Walk(ChunkWalker&& walker)
{
    return Walk(walker);
}

Bytes Body(size_t size)
{
    return Bytes(size, 0xAB);
}

} // namespace

TEST(ChunkWalker, WalksBoxesAndDescendsIntoTheirBodies)
{
    const Bytes file = Join({
        MakeBox("ftyp", {AsBytes("isom")}),
        MakeBox("moov", {MakeBox("mvhd", {Body(4)}), MakeBox("trak", {MakeBox("tkhd", {Body(2)})})}),
    });
    ChunkWalker top(file, ChunkLayout::Box);
    EXPECT_EQ(Walk(top), "ftyp:4 moov:30 ");

    ChunkWalker again(file, ChunkLayout::Box);
    const std::optional<Chunk> moov = again.Find(FourCC("moov"));
    ASSERT_TRUE(moov);
    EXPECT_EQ(moov->offset, 12u);
    ChunkWalker children = again.Children(*moov);
    EXPECT_EQ(Walk(again.Children(*moov)), "mvhd:4 trak:10 ");
    const std::optional<Chunk> trak = children.Find(FourCC("trak"));
    ASSERT_TRUE(trak);
    EXPECT_EQ(Walk(children.Children(*trak)), "tkhd:2 ");
    EXPECT_TRUE(children.Ok());
}

TEST(ChunkWalker, ReadsLargeSizesAndSizeZeroToTheEnd)
{
    const Bytes file = Join({
        MakeBox("mdat", {Body(5)}, BoxSize::Wide(16 + 5)),
        MakeBox("free", {Body(3)}),
        MakeBox("last", {Body(7)}, BoxSize::Given(0)),
    });
    ChunkWalker walker(file, ChunkLayout::Box);
    EXPECT_EQ(Walk(walker), "mdat:5 free:3 last:7 ");
    EXPECT_TRUE(walker.Ok());
}

// Each malformed input keeps the chunks before the fault and ends the walk with the fault named.
TEST(ChunkWalker, EndsAtAMalformedSizeWithTheFaultNamed)
{
    struct Case {
        const char* name;
        Bytes input;
        ChunkLayout layout;
        std::string seen;
        ChunkFault fault;
    };
    const Bytes good = MakeBox("free", {Body(2)});
    const std::vector<Case> cases = {
        {"size past the parent", Join({good, MakeBox("moov", {Body(4)}, BoxSize::Given(40))}), ChunkLayout::Box,
         "free:2 moov:4! ", ChunkFault::PastParent},
        {"size below the header", Join({good, MakeBox("moov", {Body(4)}, BoxSize::Given(7))}), ChunkLayout::Box,
         "free:2 ", ChunkFault::BelowHeader},
        {"large size below its header", Join({good, MakeBox("mdat", {Body(4)}, BoxSize::Wide(15))}), ChunkLayout::Box,
         "free:2 ", ChunkFault::BelowHeader},
        {"large size past the parent", Join({good, MakeBox("mdat", {Body(4)}, BoxSize::Wide(UINT64_MAX))}),
         ChunkLayout::Box, "free:2 mdat:4! ", ChunkFault::PastParent},
        {"large size cut off", Join({good, Hex("00 00 00 01"), AsBytes("mdat"), Hex("00 00 00")}), ChunkLayout::Box,
         "free:2 ", ChunkFault::CutHeader},
        {"header cut off", Join({good, Hex("00 00 00")}), ChunkLayout::Box, "free:2 ", ChunkFault::CutHeader},
        {"chunk size past the parent", Join({MakeChunk("JUNK", {Body(2)}), MakeChunk("strf", {Body(3)}, 0x7FFFFFFF)}),
         ChunkLayout::Riff, "JUNK:2 strf:4! ", ChunkFault::PastParent},
    };
    for (const Case& c : cases) {
        ChunkWalker walker(c.input, c.layout);
        EXPECT_EQ(Walk(walker), c.seen) << c.name;
        EXPECT_EQ(walker.Fault(), c.fault) << c.name;
    }
}

// A reader that gathers a box from pieces needs the size its field counts, not what the first piece holds.
TEST(ChunkWalker, ACutChunkKeepsTheSizeItsFieldCounts)
{
    struct Case {
        const char* name;
        Bytes input;
        ChunkLayout layout;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {"32-bit size", MakeBox("moov", {Body(4)}, BoxSize::Given(40)), ChunkLayout::Box, 40},
        {"64-bit size", MakeBox("mdat", {Body(4)}, BoxSize::Wide(UINT64_MAX)), ChunkLayout::Box, UINT64_MAX},
        {"RIFF size", MakeChunk("strf", {Body(3)}, 0x7FFFFFFF), ChunkLayout::Riff, 8 + uint64_t(0x7FFFFFFF)},
        {"whole box", MakeBox("free", {Body(2)}), ChunkLayout::Box, 10},
    };
    for (const Case& c : cases) {
        const std::optional<Chunk> chunk = ChunkWalker(c.input, c.layout).Next();
        ASSERT_TRUE(chunk) << c.name;
        EXPECT_EQ(chunk->size, c.size) << c.name;
    }
}

TEST(ChunkWalker, StepsOverTheRiffPadByteOfAnOddChunk)
{
    // An odd body, its pad byte, then a chunk whose tag would be read one byte early without the pad.
    const Bytes list = MakeList("strl", {MakeChunk("strh", {Body(3)}), MakeChunk("strf", {Body(2)})});
    ChunkWalker top(list, ChunkLayout::Riff);
    const std::optional<Chunk> strl = top.Next();
    ASSERT_TRUE(strl);
    EXPECT_EQ(TagText(strl->tag), "LIST");
    EXPECT_EQ(AsText(strl->body.first(4)), "strl");
    ChunkWalker children = top.Children(*strl, 4);
    EXPECT_EQ(Walk(children), "strh:3 strf:2 ");
    EXPECT_TRUE(children.Ok());

    // The last chunk's pad may be missing at the very end.
    Bytes unpadded = MakeChunk("data", {Body(5)});
    unpadded.pop_back();
    ChunkWalker end(unpadded, ChunkLayout::Riff);
    EXPECT_EQ(Walk(end), "data:5 ");
    EXPECT_TRUE(end.Ok());
}

TEST(ChunkWalker, RiffSizeZeroIsAnEmptyChunk)
{
    const Bytes chunks = Join({MakeChunk("JUNK", {}), MakeChunk("idx1", {Body(16)})});
    ChunkWalker walker(chunks, ChunkLayout::Riff);
    EXPECT_EQ(Walk(walker), "JUNK:0 idx1:16 ");
}

TEST(ChunkWalker, RefusesToDescendPastTheDepthBound)
{
    Bytes nested = MakeBox("leaf", {});
    for (uint32_t level = 0; level < kMaxChunkDepth + 4; ++level)
        nested = MakeBox("deep", {nested});
    ChunkWalker walker(nested, ChunkLayout::Box);
    uint32_t levels = 0;
    for (std::optional<Chunk> chunk = walker.Next(); chunk; chunk = walker.Next()) {
        ++levels;
        walker = walker.Children(*chunk);
    }
    EXPECT_EQ(levels, kMaxChunkDepth + 1);
    EXPECT_EQ(walker.Fault(), ChunkFault::TooDeep);
}
