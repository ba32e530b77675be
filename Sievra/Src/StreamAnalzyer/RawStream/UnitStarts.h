// The unit starts that a raw video analyzer finds while it cuts an Annex-B stream into frames. Each delivered frame
// takes those of its bytes in a table of its own, so that the writers need not search the payload for start codes
// a second time.
#pragma once

#include "FrameInfo.h"
#include "LogicData.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace Korvel::Sievra {

/// Positions are the analyzer's scan positions: relative to the bytes that the buffer retains, found in ascending
/// order, from the pending frame on.
class CUnitStarts {
public:
    /// The scan found 00 00 01 at `code`.
    void Add(uint32_t code) { m_codes.push_back(code); }

    /// Forgets every position, as a scan that starts afresh.
    void Clear() { m_codes.clear(); }

    /// The frames of the last input are gone with it, and so the tables their records point into.
    void ReleaseTables() { m_tablesUsed = 0; }

    /// Points the record of the frame [start, end) at its unit starts, in a table that lives until ReleaseTables;
    /// the positions before `end` are then forgotten.
    void Take(CLogicData* buffer, uint32_t start, uint32_t end, FrameInfo* frame)
    {
        const std::vector<QZ_UNIT_START>& units = NextTable(buffer, start, end);
        frame->units = units.empty() ? nullptr : units.data();
        frame->unitCount = uint32_t(units.size());
    }

    /// Forgets the positions before `cut`, and counts the rest from there.
    void Cut(uint32_t cut)
    {
        m_codes.erase(m_codes.begin(), std::lower_bound(m_codes.begin(), m_codes.end(), cut));
        for (uint32_t& code : m_codes)
            code -= cut;
    }

private:
    const std::vector<QZ_UNIT_START>& NextTable(CLogicData* buffer, uint32_t start, uint32_t end)
    {
        if (m_tablesUsed == m_tables.size())
            m_tables.emplace_back();
        std::vector<QZ_UNIT_START>& table = m_tables[m_tablesUsed++];
        table.clear();
        const auto first = std::lower_bound(m_codes.begin(), m_codes.end(), start);
        const auto last = std::lower_bound(first, m_codes.end(), end);
        for (auto code = first; code != last; ++code) {
            // A zero before the 00 00 01, within the frame, makes it a four-byte start code.
            const bool longCode = *code > start && buffer->GetByte(*code - 1) == 0;
            table.push_back({*code - start - (longCode ? 1 : 0), longCode ? 4u : 3u});
        }
        m_codes.erase(m_codes.begin(), last);
        return table;
    }

    std::vector<uint32_t> m_codes;
    /// Each keeps its storage from input to input, so that the steady state allocates nothing.
    std::deque<std::vector<QZ_UNIT_START>> m_tables;
    size_t m_tablesUsed = 0;
};

} // namespace Korvel::Sievra
