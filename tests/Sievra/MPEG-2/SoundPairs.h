// Sound payloads whose duration the frames' own headers give, for timing PES packets that carry no PTS.
#pragma once

#include "support/Input.h"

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

} // namespace Korvel::Sievra::Testing
