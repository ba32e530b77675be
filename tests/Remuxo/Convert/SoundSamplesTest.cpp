#include "Convert/SoundSamples.h"

#include "common/FrameCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Korvel::Remuxo {
namespace {

// An Opus packet's first byte: configuration (bits 7-3) by its frame duration, stereo flag (bit 2), and frame count
// code (bits 1-0); code 3 gives the count in bits 5-0 of the next byte, for at most 120 ms.
TEST(SoundSamples, OpusPacketsHoldTheFramesTheirTableOfContentsNames)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        uint32_t rate;
        uint64_t samples;
    };
    const Case cases[] = {
        {"SILK 10 ms, one frame", {0 << 3 | 0}, 48000, 480},
        {"SILK 60 ms, two equal frames", {3 << 3 | 1, 0, 0}, 48000, 5760},
        {"hybrid 20 ms, two frames of different sizes", {13 << 3 | 2, 1, 0}, 16000, 640},
        {"CELT 2.5 ms, stereo, one frame", {16 << 3 | 4 | 0}, 8000, 20},
        {"CELT 20 ms, three frames by count", {31 << 3 | 3, 0x80 | 3}, 48000, 2880},
        {"CELT 2.5 ms, 48 frames: 120 ms", {16 << 3 | 3, 48}, 24000, 2880},
        {"CELT 2.5 ms, 49 frames: over 120 ms", {16 << 3 | 3, 49}, 48000, 0},
        {"SILK 60 ms, three frames: over 120 ms", {3 << 3 | 3, 3}, 48000, 0},
        {"code 3 with no frame", {31 << 3 | 3, 0x40}, 48000, 0},
        {"code 3 without its count", {31 << 3 | 3}, 48000, 0},
        {"empty", {}, 48000, 0},
        {"a rate Opus does not decode at", {31 << 3 | 0}, 44100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpusPacketSamples(c.packet, c.rate), c.samples);
    }
}

// The speech codecs are counted only where the record's rate and bit rate are the ones that the decoder decodes by
// and the body holds whole code words or frames.
TEST(SoundSamples, SpeechFramesAreCountedWhereTheirRecordTellsTheirCodingForCertain)
{
    struct Case {
        const char* name;
        SoundFrame frame;
        uint64_t samples;
    };
    const Case cases[] = {
        {"G.726 at 40 kbit/s", {kEncodeG726_40, nullptr, 100, 8000, 1, 40000}, 160},
        {"G.726 at 24 kbit/s", {kEncodeG726_24, nullptr, 120, 8000, 1, 24000}, 320},
        {"G.726 at 16 kbit/s", {kEncodeG726_16, nullptr, 40, 8000, 1, 16000}, 160},
        {"G.726 whose bit rate names another width", {kEncodeG726_32, nullptr, 160, 8000, 1, 16000}, 0},
        {"G.726 without a bit rate", {kEncodeG726_32, nullptr, 160, 8000, 1, 0}, 0},
        {"G.726 ending inside a code word", {kEncodeG726_24, nullptr, 100, 8000, 1, 24000}, 0},
        {"G.726 at 16 kHz", {kEncodeG726_32, nullptr, 160, 16000, 1, 32000}, 0},
        {"G.722", {kEncodeG722, nullptr, 160, 16000, 1, 64000}, 320},
        {"G.722 at 8 kHz", {kEncodeG722, nullptr, 160, 8000, 1, 64000}, 0},
        {"G.729", {kEncodeG729, nullptr, 20, 8000, 1, 8000}, 160},
        {"G.729 with a silence frame", {kEncodeG729, nullptr, 12, 8000, 1, 8000}, 0},
        {"G.722.1 at 24 kbit/s", {kEncodeG7221, nullptr, 120, 16000, 1, 24000}, 640},
        {"G.722.1 at 48 kbit/s and 32 kHz", {kEncodeG7221C, nullptr, 120, 32000, 1, 48000}, 640},
        {"G.722.1 at a bit rate not its own", {kEncodeG7221, nullptr, 120, 16000, 1, 48000}, 0},
        {"G.722.1 ending inside a frame", {kEncodeG7221, nullptr, 90, 16000, 1, 24000}, 0},
        {"Opus without its body", {kEncodeOpus, nullptr, 60, 48000, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameSamples(c.frame), c.samples);
    }
}

} // namespace
} // namespace Korvel::Remuxo
