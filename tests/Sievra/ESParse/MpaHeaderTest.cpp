#include "ESParse/MpaHeader.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

TEST(MpaHeader, DecodesSizesRatesAndRejectsReservedFields)
{
    struct Case {
        uint32_t header;
        int32_t result;
        uint32_t frameSize, sampleRate, sampleRateIndex, layer, channels, lsf;
    };
    const Case cases[] = {
        {0xFFFB9064, 0, 417, 44100, 0, 3, 2, 0}, // MPEG-1 layer 3, 128 kbit/s
        {0xFFFB9264, 0, 418, 44100, 0, 3, 2, 0}, // padded
        {0xFFF380C4, 0, 208, 22050, 3, 3, 1, 1}, // MPEG-2 layer 3, 64 kbit/s, mono
        {0xFFFDA404, 0, 576, 48000, 1, 2, 2, 0}, // MPEG-1 layer 2, 192 kbit/s
        {0xFFE38004, 0, 417, 11025, 6, 3, 2, 1}, // MPEG-2.5 layer 3, 64 kbit/s
        {0xFFFF9004, 0, 312, 44100, 0, 1, 2, 0}, // MPEG-1 layer 1, 288 kbit/s
        {0xFFFB0064, 1, 0, 44100, 0, 3, 2, 0},   // free format
        {0xFFFBF064, -1, 0, 0, 0, 0, 0, 0},      // bit-rate index 15
        {0xFFFB9C64, -1, 0, 0, 0, 0, 0, 0},      // sample-rate index 3
        {0xFFEB9064, -1, 0, 0, 0, 0, 0, 0},      // version 01
        {0xFFF99064, -1, 0, 0, 0, 0, 0, 0},      // layer 00
        {0xFFDB9064, -1, 0, 0, 0, 0, 0, 0},      // sync word cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        MpaHeader header;
        ASSERT_EQ(DecodeMpegAudioHeader(&header, c.header), c.result);
        if (c.result < 0)
            continue;
        EXPECT_EQ(header.frameSize, c.frameSize);
        EXPECT_EQ(header.sampleRate, c.sampleRate);
        EXPECT_EQ(header.sampleRateIndex, c.sampleRateIndex);
        EXPECT_EQ(header.layer, c.layer);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.lsf, c.lsf);
    }
}

} // namespace
} // namespace Korvel::Sievra
