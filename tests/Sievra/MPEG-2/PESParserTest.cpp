#include "StreamAnalzyer/MPEG-2/PESParser.h"

#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;

/// The nine bytes that open a PES of `streamId`.
Bytes PesHeader(uint8_t streamId, uint16_t length, uint8_t flags, uint8_t timeFlags, uint8_t headerLength)
{
    return Join({
        Hex("00 00 01"),                              // packet_start_code_prefix
        Bytes{streamId},                              // stream_id
        Bytes{uint8_t(length >> 8), uint8_t(length)}, // PES_packet_length
        Bytes{flags},                                 // '10', scrambling, PES_priority and the other flags
        Bytes{timeFlags},                             // PTS_DTS_flags and the other flags
        Bytes{headerLength},                          // PES_header_data_length
    });
}

TEST(PESParser, LengthsAreReadOnlyWhereTheBytesAre)
{
    const Bytes packet = Hex("00 00 01 E0 00 04 80 00 00 AA");
    EXPECT_EQ(GetPESLength(packet.data(), 10), 10u);
    EXPECT_EQ(GetPESLength(packet.data(), 9), 4u); // declared one byte past the buffer
    EXPECT_EQ(GetPESLength(packet.data(), 5), 4u);
    EXPECT_EQ(GetPESLength(nullptr, 10), 4u);

    // A pack header is no PES start code; the first PES code after it is found, and the end without one.
    const Bytes scan = Hex("00 00 01 BA 11 22 00 00 01 C0 00");
    EXPECT_EQ(FindNextPESStart(scan.data(), uint32_t(scan.size()), 0), 6u);
    EXPECT_EQ(FindNextPESStart(scan.data(), 9, 0), 9u);
}

TEST(PESParser, TimeStampsNeedTheirFlagsAndTheirBytes)
{
    uint64_t pts = 7;
    // PTS 0x1_2345_6789 with a DTS after it, which is not read.
    const Bytes both = Join({
        PesHeader(0xE0, 13, 0x80, 0xC0, 10),
        Hex("39 8D 15 CF 13"), // PTS
        Hex("11 00 01 00 01"), // DTS
    });
    ASSERT_TRUE(CPESParser::GetPTS(both.data(), uint32_t(both.size()), &pts));
    EXPECT_EQ(pts, 0x123456789u);
    pts = 7;
    EXPECT_FALSE(CPESParser::GetPTS(Hex("00 00 01 E0 00 08 80 40 05 21 00 01 00 01").data(), 14, &pts));
    EXPECT_FALSE(CPESParser::GetPTS(Hex("00 00 01 E0 00 07 80 80 04 21 00 01 00").data(), 13, &pts));
    EXPECT_EQ(pts, 7u);
}

TEST(PESParser, PayloadsCarryBoundaryMarksAndDamage)
{
    struct Case {
        const char* name;
        Bytes packet;
        uint32_t consumed;
        uint32_t length;
        uint8_t mark;
        uint8_t damaged;
    };
    const Case cases[] = {
        {"PTS and one byte past it: a mark",
         Join({PesHeader(0xE0, 11, 0x80, 0x80, 6), Hex("21 00 01 00 01"), Hex("FE"), Hex("AA BB")}), // PTS, mark, data
         17, 2, 0x82, 0},
        {"PTS alone: no mark", Join({PesHeader(0xE0, 10, 0x80, 0x80, 5), Hex("21 00 01 00 01"), Hex("AA BB")}), 16, 2,
         0, 0},
        {"longer than the data: ends at the next start code",
         Join({PesHeader(0xE0, 64, 0x88, 0x00, 0), Hex("AA BB"), Hex("00 00 01 C0 00")}), 11, 2, 0, 1},
        {"longer than the data, no start code after it", Join({PesHeader(0xE0, 64, 0x80, 0x00, 0), Hex("AA BB CC")}),
         12, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PESPayloadInfo info{};
        uint32_t header = 0;
        EXPECT_EQ(CPESParser::GetPayloadWithParse(c.packet.data(), uint32_t(c.packet.size()), &info, &header),
                  c.consumed);
        EXPECT_EQ(info.length, c.length);
        EXPECT_EQ(info.boundaryMark, c.mark);
        EXPECT_EQ(info.damaged, c.damaged);
        EXPECT_EQ(info.payload, c.packet.data() + header);
    }
    PESPayloadInfo info{};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(Hex("00 00 01 E0 00 03 80 80 05").data(), 9, &info, nullptr), 4u);
    EXPECT_EQ(info.damaged, 1);

    ByteView payload;
    const Bytes cut = Hex("00 00 01 E0 00 10 80 00 02 FF FF 01 02");
    EXPECT_EQ(CPESParser::GetPESPayloadInfo(cut.data(), uint32_t(cut.size()), &payload), 22u);
    EXPECT_EQ(payload.size(), 2u);
    EXPECT_EQ(CPESParser::GetPESPayloadInfo(cut.data(), 10, &payload), 22u); // header beyond the data
    EXPECT_TRUE(payload.empty());
}

TEST(PESParser, MpegAudioProbeReadsAHeaderAndFindsAWholeFrame)
{
    // Layer II, 128 kbit/s, 48 kHz, stereo: 384 bytes.
    Bytes frame = Hex("FF FD 84 00");
    frame.resize(384, 0x55);
    AudioFrameInfo info{};
    EXPECT_EQ(ParseAudioFrameHeader(frame.data(), 10, PS_AUDIO_MPEG, &info), 10u);
    EXPECT_EQ(info.status, -1);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.bitRate, 128000u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(ParseMpegAudioFrame(frame.data(), uint32_t(frame.size()), &info), 384u);
    EXPECT_EQ(info.status, 0);

    FrameInfo adts{};
    EXPECT_EQ(GetAdtsAudioInfo(Hex("FF F1 64 80 10 1F FC").data(), 7, &adts), 0); // index 9, two channels
    EXPECT_EQ(uint32_t{adts.samplesPerSec}, 12000u);
    EXPECT_EQ(uint32_t{adts.channels}, 2u);
    EXPECT_EQ(GetAdtsAudioInfo(Hex("FF F1 58").data(), 3, &adts), 6);
}

/// A frame of `size` bytes behind `header`, its data a run of 0x55.
Bytes AudioFrame(const char* header, size_t size)
{
    Bytes frame = Hex(header);
    frame.resize(size, 0x55);
    return frame;
}

TEST(PESParser, AudioFramesAreFoundAtTheFirstHeaderThatTheStreamBearsOut)
{
    // Layer II, 64 kbit/s, 48 kHz, mono: 192 bytes. Coded data may hold what reads as a header: "FF F4 D3 34" as a
    // 22.05 kHz stereo frame of 941 bytes, "FF FD 14 C0" as one of 96 and "FF FD 94 00" as one of 480 at 48 kHz.
    const Bytes frame = AudioFrame("FF FD 44 C0", 192);
    const Bytes longTail = AudioFrame("FF F4 D3 34", 100);
    const Bytes shortTail = AudioFrame("FF FD 14 C0", 60);
    const Bytes longFalse = AudioFrame("FF FD 94 00", 100);
    struct Case {
        const char* name;
        Bytes payload;
        int32_t at; ///< -1: none
    };
    const Case cases[] = {
        {"on a frame, the next behind it", Join({frame, frame}), 0},
        {"one frame", frame, 0},
        {"on a frame that runs past the end", Bytes(frame.begin(), frame.begin() + 100), 0},
        {"inside a frame, a long false frame in front", Join({longTail, frame, frame}), 100},
        {"inside a frame, a long false frame in front, the frame ending with the payload", Join({longTail, frame}),
         100},
        {"inside a frame, a short false frame in front", Join({shortTail, frame, frame}), 60},
        {"a false header past the start whose frame runs past the end", Join({Hex("00"), longFalse}), -1},
        {"no header", Bytes(300, 0x55), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFrameInfo info{};
        info.sampleRate = 1;
        ASSERT_EQ(FindMpegAudioFrame(c.payload, &info), c.at >= 0);
        if (c.at < 0) {
            EXPECT_EQ(info.sampleRate, 1u); // untouched
            continue;
        }
        EXPECT_EQ(info.sampleRate, 48000u);
        EXPECT_EQ(info.bitRate, 64000u);
        EXPECT_EQ(info.channels, 1u);
        const bool whole = c.payload.size() - size_t(c.at) >= frame.size();
        EXPECT_EQ(info.status, whole ? 0 : -1);
        EXPECT_EQ(info.frame, whole ? c.payload.data() + c.at : nullptr);
    }

    // ADTS, 12 kHz, two channels, 9 bytes; the junk in front reads as a 96 kHz mono header of 24 bytes.
    const Bytes adts = Hex("FF F1 64 80 01 3F FC 11 22");
    const Bytes junk = Hex("FF F1 00 40 03 00 00 33 33 33");
    EXPECT_EQ(FindAdtsFrame(Join({junk, adts, adts}))->sampleRateIndex, 9u);
    EXPECT_EQ(FindAdtsFrame(Join({junk, adts}))->channelConfiguration, 2u);
    EXPECT_EQ(FindAdtsFrame(Hex("FF F1 64 80 01 3F FC"))->SampleRate(), 12000u);
    EXPECT_FALSE(FindAdtsFrame(Join({Hex("00"), Hex("FF F1 00 40 03 00 00 33")})));
}

} // namespace
} // namespace Korvel::Sievra
