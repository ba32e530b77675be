// The layer III tables that both directions use: scale-factor bands, the Huffman codes and the decoding trees built
// from them.
#pragma once

#include "StandardTables.h"

#include <array>
#include <cstdint>

namespace Korvel::AudioCodec::Mp3 {

constexpr int kGranuleLines = 576;
constexpr int kSubbands = 32;
constexpr int kSlots = 18;
constexpr int kLongBands = 22;
constexpr int kShortBands = 13;

enum class Version { Mpeg1, Mpeg2, Mpeg25 };

/// The row of the rate tables: 3 times the version plus the sampling-rate index.
constexpr int RateRow(Version version, int rateIndex)
{
    return 3 * int(version) + rateIndex;
}

/// The long-block band edges of each rate. The 24 kHz table has 332 at band 18, as the standard prints it.
inline constexpr auto kBandLong = [] {
    std::array<std::array<uint16_t, 23>, 9> bands = {};
    for (int row = 0; row < 9; ++row)
        for (int i = 0; i < 23; ++i)
            bands[row][i] = kBandLongAsStored[row][i];
    bands[4][18] = 332;
    return bands;
}();

constexpr int kBitRateCount = 15;

/// kbit/s of layer III for a bitrate index; 0 for the free format.
constexpr int BitRateKbps(Version version, int index)
{
    return kBitRates[version == Version::Mpeg1 ? 0 : 1][index];
}

/// One of the big-value code tables as the encoder reads it: rows of [x, y, length, code], x major.
struct PairCode {
    const uint32_t (*rows)[4] = nullptr; ///< Null for tables 0, 4 and 14, which have no codes.
    int size = 0;                        ///< Values 0 to size - 1 in each of x and y.
    int linbits = 0;
};

PairCode PairCodeFor(int tableSelect);

/// A lookup tree: each level is a table of 2^width entries indexed by the next `width` bits. A leaf entry holds
/// the bits to consume at its level in bits 0-4 and the symbol in bits 8-23; a branch has bit 31 set, the width of
/// the next level in bits 0-4 and its start, counted from the root, in bits 8-30.
struct DecodeTree {
    const uint32_t* nodes = nullptr; ///< Null for a table without codes.
    int width = 0;
};

constexpr uint32_t kBranch = 0x80000000;

/// Symbols are x << 4 | y.
DecodeTree PairTree(int tableSelect);
/// Symbols are the four flags v w x y, v the highest bit.
DecodeTree QuadTree(int table);

} // namespace Korvel::AudioCodec::Mp3
