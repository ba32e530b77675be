// The Huffman codes of the region powers and of the coefficient vectors, in the two forms that the coder uses: a
// code for each symbol (encoder) and a binary tree walked bit by bit (decoder). Both are built from the standard's
// code tables at compile time.
#pragma once

#include "Tables.h"

#include <array>
#include <cstddef>
#include <span>

namespace Korvel::AudioCodec::G7221 {

constexpr int kCategories = 8;      ///< Category 7 codes nothing.
constexpr int kCodedCategories = 7; ///< Categories 0..6 have vector codes.
constexpr int kPowerSymbols = 24;   ///< Power differences -12..11, sent as the difference plus 12.
constexpr int kPowerDifferenceBias = 12;

struct Code {
    int length = 0; ///< 0: the symbol has no code.
    uint32_t bits = 0;
};

/// A tree node's two children: above 0 another node, otherwise a leaf holding minus the symbol.
struct Node {
    static constexpr int16_t kNone = INT16_MAX;
    int16_t next[2] = {kNone, kNone};
};

/// Codes and tree of one symbol alphabet; `Size` bounds the symbols and the tree's nodes.
template <size_t Size>
struct HuffmanCode {
    std::array<Code, Size> codes{};
    std::array<Node, Size> nodes{};

    constexpr void Add(int symbol, int length, uint32_t bits)
    {
        codes[size_t(symbol)] = {length, bits};
        int node = 0;
        for (int i = length - 1; i > 0; --i) {
            int16_t& next = nodes[size_t(node)].next[bits >> i & 1];
            if (next == Node::kNone)
                next = int16_t(++used);
            node = next;
        }
        nodes[size_t(node)].next[bits & 1] = int16_t(-symbol);
    }

    int used = 0;
};

using PowerCode = HuffmanCode<kPowerSymbols>;

/// Region r (1 and up) uses table min(r, 13).
constexpr std::array<PowerCode, 13> kPowerCodes = [] {
    constexpr const int32_t(*tables[13])[3] = {
        kPowerCodeRegion1,  kPowerCodeRegion2,  kPowerCodeRegion3, kPowerCodeRegion4, kPowerCodeRegion5,
        kPowerCodeRegion6,  kPowerCodeRegion7,  kPowerCodeRegion8, kPowerCodeRegion9, kPowerCodeRegion10,
        kPowerCodeRegion11, kPowerCodeRegion12, kPowerCodeRegion13};
    std::array<PowerCode, 13> codes{};
    for (size_t t = 0; t < 13; ++t)
        for (int row = 0; row < kPowerSymbols; ++row)
            codes[t].Add(tables[t][row][0] + kPowerDifferenceBias, tables[t][row][1], uint32_t(tables[t][row][2]));
    return codes;
}();

constexpr const PowerCode& PowerCodeOfRegion(int region)
{
    return kPowerCodes[size_t(std::min(region, 13) - 1)];
}

/// The largest number of vector indexes of a category: 5^4 in category 3.
constexpr size_t kMaxVectorIndexes = 625;
using VectorCode = HuffmanCode<kMaxVectorIndexes>;

/// The vector index of the magnitudes read as digits in base (largest + 1), the first element most significant.
constexpr int VectorIndex(std::span<const int> magnitudes, int category)
{
    int index = 0;
    for (int magnitude : magnitudes)
        index = index * (kLargestMagnitude[category] + 1) + magnitude;
    return index;
}

template <size_t Rows, size_t Columns>
constexpr VectorCode MakeVectorCode(const int32_t (&rows)[Rows][Columns], int category)
{
    VectorCode code{};
    for (const auto& row : rows) {
        int magnitudes[Columns - 2] = {};
        for (size_t i = 0; i + 2 < Columns; ++i)
            magnitudes[i] = row[i];
        code.Add(VectorIndex(magnitudes, category), row[Columns - 2], uint32_t(row[Columns - 1]));
    }
    return code;
}

/// Some large-magnitude vectors of categories 0 to 5 have no code: an encoder must never send them.
inline constexpr std::array<VectorCode, kCodedCategories> kVectorCodes = {
    MakeVectorCode(kVectorCodeCategory0, 0), MakeVectorCode(kVectorCodeCategory1, 1),
    MakeVectorCode(kVectorCodeCategory2, 2), MakeVectorCode(kVectorCodeCategory3, 3),
    MakeVectorCode(kVectorCodeCategory4, 4), MakeVectorCode(kVectorCodeCategory5, 5),
    MakeVectorCode(kVectorCodeCategory6, 6)};

} // namespace Korvel::AudioCodec::G7221
