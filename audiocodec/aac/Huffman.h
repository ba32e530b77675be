// Decoding of the scalefactor and spectrum codes through lookup tables built at compile time from the code lists.
#pragma once

#include "CodeTables.h"
#include "common/BitReader.h"

#include <array>

namespace Korvel::AudioCodec::Aac {

/// A table entry: the values of a code of at most kRootBits + subBits bits, or where its longer codes are looked up.
struct CodeEntry {
    int8_t values[4];
    uint8_t length;  ///< Of the whole code; 0 in an entry that points to a second-level table.
    uint8_t subBits; ///< Bits that index the second-level table.
    uint16_t sub;    ///< Where the second-level table starts.
};

constexpr unsigned kRootBits = 8;

namespace Codes {

/// Rows are the values, then the code length, then the code.
template <size_t rows, size_t columns>
constexpr size_t TableSize(const int32_t (&code)[rows][columns])
{
    size_t size = size_t{1} << kRootBits;
    for (uint32_t prefix = 0; prefix < (1u << kRootBits); ++prefix) {
        int longest = 0;
        for (const auto& row : code) {
            const int length = row[columns - 2];
            if (length > int(kRootBits) && uint32_t(row[columns - 1]) >> (length - kRootBits) == prefix)
                longest = std::max(longest, length);
        }
        if (longest)
            size += size_t{1} << (longest - kRootBits);
    }
    return size;
}

template <size_t size, size_t rows, size_t columns>
constexpr std::array<CodeEntry, size> Build(const int32_t (&code)[rows][columns])
{
    std::array<CodeEntry, size> table{};
    // Stores a code of `length` bits, seen as `bits` long at `at`, with the full length of the code.
    const auto fill = [&](CodeEntry* at, unsigned bits, const auto& row, unsigned length, uint32_t value) {
        const uint32_t first = value << (bits - length);
        for (uint32_t i = 0; i < (1u << (bits - length)); ++i) {
            CodeEntry& entry = at[first + i];
            for (size_t v = 0; v < columns - 2; ++v)
                entry.values[v] = int8_t(row[v]);
            entry.length = uint8_t(row[columns - 2]);
        }
    };
    size_t next = size_t{1} << kRootBits;
    for (uint32_t prefix = 0; prefix < (1u << kRootBits); ++prefix) {
        int longest = 0;
        for (const auto& row : code) {
            const int length = row[columns - 2];
            if (length > int(kRootBits) && uint32_t(row[columns - 1]) >> (length - kRootBits) == prefix)
                longest = std::max(longest, length);
        }
        if (!longest)
            continue;
        const unsigned subBits = unsigned(longest) - kRootBits;
        table[prefix] = {{}, 0, uint8_t(subBits), uint16_t(next)};
        for (const auto& row : code) {
            const int length = row[columns - 2];
            if (length > int(kRootBits) && uint32_t(row[columns - 1]) >> (length - kRootBits) == prefix) {
                // The second level sees the code without its first kRootBits bits.
                const unsigned restLength = unsigned(length) - kRootBits;
                fill(&table[next], subBits, row, restLength, uint32_t(row[columns - 1]) & ((1u << restLength) - 1));
            }
        }
        next += size_t{1} << subBits;
    }
    for (const auto& row : code)
        if (row[columns - 2] <= int(kRootBits))
            fill(table.data(), kRootBits, row, unsigned(row[columns - 2]), uint32_t(row[columns - 1]));
    return table;
}

template <const auto& code>
inline constexpr auto kTable = Build<TableSize(code)>(code);

} // namespace Codes

/// The entry of the code that the reader stands at; the code is consumed.
inline const CodeEntry& ReadCode(CBitReader& in, const CodeEntry* table)
{
    const uint32_t bits = in.ShowBits(32);
    const CodeEntry* entry = &table[bits >> (32 - kRootBits)];
    if (entry->length == 0)
        entry = &table[entry->sub + ((bits << kRootBits) >> (32 - entry->subBits))];
    in.SkipBits(entry->length);
    return *entry;
}

/// The scalefactor code table, then the tables of spectrum codebooks 1 to 11.
inline constexpr std::array<const CodeEntry*, 12> kCodeTables = {
    Codes::kTable<kScalefactorCode>.data(), Codes::kTable<kSpectrumCode1>.data(),
    Codes::kTable<kSpectrumCode2>.data(),   Codes::kTable<kSpectrumCode3>.data(),
    Codes::kTable<kSpectrumCode4>.data(),   Codes::kTable<kSpectrumCode5>.data(),
    Codes::kTable<kSpectrumCode6>.data(),   Codes::kTable<kSpectrumCode7>.data(),
    Codes::kTable<kSpectrumCode8>.data(),   Codes::kTable<kSpectrumCode9>.data(),
    Codes::kTable<kSpectrumCode10>.data(),  Codes::kTable<kSpectrumCode11>.data(),
};

} // namespace Korvel::AudioCodec::Aac
