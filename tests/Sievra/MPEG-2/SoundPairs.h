// Sound payloads whose duration the frames' own headers give, for timing PES packets that carry no PTS.
#pragma once

#include "support/Input.h"

#include <optional>
#include <vector>

namespace Korvel::Sievra::Testing {

/// Two frames of each sound codec a program or transport stream names, and the 90 kHz ticks they last.
struct SoundPair {
    const char* name;
    uint8_t streamType;
    Bytes frames;
    uint64_t ticks;
};

inline std::vector<SoundPair> SoundPairs()
{
    Bytes adts = Korvel::Testing::Hex("FF F1 4C 40 0C 1F FC"); // 48 kHz, one channel, 96 bytes: 1024 samples
    adts.resize(96, 0x21);
    Bytes layerTwo = Korvel::Testing::Hex("FF FD 14 C0"); // 48 kHz, 32 kbit/s, one channel, 96 bytes: 1152 samples
    layerTwo.resize(96, 0x55);
    return {
        {"AAC", 0x0F, Korvel::Testing::Join({adts, adts}), 2 * 1024 * 90000 / 48000},
        {"MPEG audio", 0x03, Korvel::Testing::Join({layerTwo, layerTwo}), 2 * 1152 * 90000 / 48000},
        {"G.711 A-law", 0x90, Bytes(320, 0xD5), 320 * 90000 / 8000},
    };
}

/// Sound PES before a stream's first timed one: `lead` without a PTS, then `timed` ones from `firstPts` on.
struct SoundLead {
    const char* name;
    size_t lead;
    std::optional<uint64_t> firstPts;
    size_t timed;
    bool held; ///< Within the hold's bound: the lead is timed back from the first PTS; else it stays at 0.
};

inline std::vector<SoundLead> SoundLeads()
{
    return {
        {"two before a late start", 2, 90000, 2, true},
        {"one before a start at 0: the whole line moves later by it", 1, 0, 2, true},
        {"two before a start 1 ms after 0: moved by the rest", 2, 90, 1, true},
        {"more than a second before", 30, 90000, 1, false},
        {"no timed PES at all", 3, std::nullopt, 0, false},
    };
}

/// The PTS of each PES of the case, sound pairs of `ticks` apart.
inline std::vector<std::optional<uint64_t>> LeadPtses(const SoundLead& c, uint64_t ticks)
{
    std::vector<std::optional<uint64_t>> ptses(c.lead);
    for (size_t k = 0; k < c.timed; ++k)
        ptses.push_back(*c.firstPts + k * ticks);
    return ptses;
}

/// How much later the case's whole time line comes out: by the lead's length below 0, in whole milliseconds.
inline uint32_t LeadOffsetMs(const SoundLead& c, uint64_t ticks)
{
    const uint64_t lead = c.lead * ticks;
    return c.held && lead > *c.firstPts ? uint32_t((lead - *c.firstPts + 89) / 90) : 0;
}

/// The millisecond stamps the frames of the case are to come out with.
inline std::vector<uint32_t> LeadStamps(const SoundLead& c, uint64_t ticks)
{
    const uint32_t offset = LeadOffsetMs(c, ticks);
    std::vector<uint32_t> stamps;
    for (size_t k = 0; k < c.lead; ++k)
        stamps.push_back(c.held ? uint32_t((*c.firstPts + offset * 90 - (c.lead - k) * ticks) / 90) : 0);
    for (size_t k = 0; k < c.timed; ++k)
        stamps.push_back(uint32_t((*c.firstPts + k * ticks) / 90) + offset);
    return stamps;
}

} // namespace Korvel::Sievra::Testing
