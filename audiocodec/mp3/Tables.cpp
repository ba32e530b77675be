/*
 * Turns the Huffman code lists into lookup trees that a reader can walk several bits at a time.
 * The first call of PairTree or QuadTree builds the trees into one shared vector, and the calls
 * return pointers into it. These stay valid because the vector does not change after construction.
 * PairCodeFor maps a table select to its code list, both for building the trees and for callers
 * that want the raw rows.
 */
#include "Tables.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Korvel::AudioCodec::Mp3 {

namespace {

struct Code {
    uint32_t symbol;
    uint32_t length;
    uint32_t code;
};

// Limits a level to 64 entries; longer codes continue in further levels.
constexpr int kLevelBits = 6;

/// Appends the level for `codes`, all of which share the `consumed` bits already read, and returns its start.
/// Branches hold their distance from `root`.
uint32_t BuildLevel(std::vector<uint32_t>& nodes, const std::vector<Code>& codes, uint32_t consumed, uint32_t root)
{
    uint32_t longest = 0;
    for (const Code& code : codes)
        longest = std::max(longest, code.length - consumed);
    const uint32_t width = std::min<uint32_t>(longest, kLevelBits);
    const uint32_t start = uint32_t(nodes.size());
    nodes.resize(nodes.size() + (std::size_t{1} << width), 0);
    std::vector<std::vector<Code>> deeper(std::size_t{1} << width);
    for (const Code& code : codes) {
        const uint32_t rest = code.length - consumed;
        // Masks off the bits that earlier levels have used.
        const uint32_t bits = code.code & ((uint64_t{1} << rest) - 1);
        if (rest <= width) {
            // A code shorter than the level fills the entries that begin with it. With width 6,
            // the code 01 takes entries 16 to 31, and each says to consume 2 bits. Entries that no
            // code reaches stay 0.
            const uint32_t first = bits << (width - rest);
            for (uint32_t i = 0; i < (1u << (width - rest)); ++i)
                nodes[start + first + i] = rest | code.symbol << 8;
        } else {
            // Longer codes are grouped by their next `width` bits, and each group gets a level of
            // its own.
            deeper[bits >> (rest - width)].push_back(code);
        }
    }
    for (uint32_t i = 0; i < deeper.size(); ++i) {
        if (deeper[i].empty())
            continue;
        // Must equal the width that the call below picks for the same codes, since the branch
        // tells the reader how to index that level. 9-bit codes below a 6-bit level give 3.
        uint32_t nextWidth = 0;
        for (const Code& code : deeper[i])
            nextWidth = std::max(nextWidth, std::min<uint32_t>(code.length - consumed - width, kLevelBits));
        // The call grows `nodes` and may move its storage, so entries are addressed by index, not
        // by pointer.
        const uint32_t next = BuildLevel(nodes, deeper[i], consumed + width, root);
        nodes[start + i] = kBranch | (next - root) << 8 | nextWidth;
    }
    return start;
}

struct Trees {
    std::vector<uint32_t> nodes;
    std::array<uint32_t, 32> pairStart = {};
    std::array<int, 32> pairWidth = {};
    std::array<uint32_t, 2> quadStart = {};
    std::array<int, 2> quadWidth = {};

    Trees()
    {
        std::array<int, 32> builtFor = {};
        builtFor.fill(-1);
        for (int select = 0; select < 32; ++select) {
            const PairCode table = PairCodeFor(select);
            if (!table.rows)
                continue;
            std::vector<Code> codes;
            // The largest tables have 16 values per side, so x and y fit in four bits each.
            for (int i = 0; i < table.size * table.size; ++i)
                codes.push_back({table.rows[i][0] << 4 | table.rows[i][1], table.rows[i][2], table.rows[i][3]});
            Add(codes, pairStart[select], pairWidth[select]);
        }
        for (int t = 0; t < 2; ++t) {
            const auto& rows = t == 0 ? kQuadsA : kQuadsB;
            std::vector<Code> codes;
            for (const auto& row : rows)
                codes.push_back({uint32_t(row[0] << 3 | row[1] << 2 | row[2] << 1 | row[3]), row[4], row[5]});
            Add(codes, quadStart[t], quadWidth[t]);
        }
    }

    void Add(const std::vector<Code>& codes, uint32_t& start, int& width)
    {
        uint32_t longest = 0;
        for (const Code& code : codes)
            longest = std::max(longest, code.length);
        width = int(std::min<uint32_t>(longest, kLevelBits));
        start = uint32_t(nodes.size());
        BuildLevel(nodes, codes, 0, start);
    }
};

// Built on first use; the language makes the initialisation of a local static thread-safe.
const Trees& AllTrees()
{
    static const Trees trees;
    return trees;
}

} // namespace

PairCode PairCodeFor(int tableSelect)
{
    // The code list and the linbits are looked up separately, so selects can share a list and
    // differ in linbits.
    const int table = kTableSelect[tableSelect & 31][0];
    const int linbits = kTableSelect[tableSelect & 31][1];
    switch (table) {
    case 1: return {kPairs1, 2, linbits};
    case 2: return {kPairs2, 3, linbits};
    case 3: return {kPairs3, 3, linbits};
    case 5: return {kPairs5, 4, linbits};
    case 6: return {kPairs6, 4, linbits};
    case 7: return {kPairs7, 6, linbits};
    case 8: return {kPairs8, 6, linbits};
    case 9: return {kPairs9, 6, linbits};
    case 10: return {kPairs10, 8, linbits};
    case 11: return {kPairs11, 8, linbits};
    case 12: return {kPairs12, 8, linbits};
    case 13: return {kPairs13, 16, linbits};
    case 15: return {kPairs15, 16, linbits};
    case 16: return {kPairs16, 16, linbits};
    case 24: return {kPairs24, 16, linbits};
    default: return {};
    }
}

DecodeTree PairTree(int tableSelect)
{
    const Trees& trees = AllTrees();
    // A select without codes keeps start 0 and width 0, which would otherwise point at the first
    // tree in the vector.
    if (!PairCodeFor(tableSelect).rows)
        return {};
    return {trees.nodes.data() + trees.pairStart[tableSelect & 31], trees.pairWidth[tableSelect & 31]};
}

DecodeTree QuadTree(int table)
{
    const Trees& trees = AllTrees();
    return {trees.nodes.data() + trees.quadStart[table & 1], trees.quadWidth[table & 1]};
}

} // namespace Korvel::AudioCodec::Mp3
