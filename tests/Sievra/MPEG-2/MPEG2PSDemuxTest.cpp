#include "StreamAnalzyer/MPEG-2/MPEG2PSDemux.h"

#include "support/Input.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;

struct Out {
    uint32_t frameType;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t frameSeq;
    uint32_t timestamp;
    uint32_t frameRate;
    uint32_t width;
    uint32_t samplesPerSec;
    uint32_t bitsPerSample;
    QZ_TIME time;
    Bytes body;
    uint32_t videoInfo;
};

class Owner : public IPsDemuxOwner {
public:
    int32_t OnDemuxFrame(FrameInfo* frame) override
    {
        const FrameInfo f = *frame;
        got.push_back({f.frameType, f.subType, f.encodeType, f.frameSeq, f.timestamp, f.frameRate, f.width,
                       f.samplesPerSec, f.bitsPerSample, f.time, Bytes(f.body, f.body + f.bodyLength), f.field130});
        return 0;
    }
    std::vector<Out> got;
};

/// A pack header whose six stuffing bytes carry the frame number.
Bytes Pack(uint32_t sequence)
{
    Bytes number(4);
    StoreU32BE(number.data(), sequence);
    return Korvel::Testing::PsPack(Join({Hex("FF FF"), number}));
}

/// A PES of `id` with its PTS (90 kHz), the PES_priority bit and the boundary byte after the PTS.
Bytes Pes(uint8_t id, uint64_t pts, bool priority, uint8_t marks, ByteView payload)
{
    Bytes pes = {0x00, 0x00, 0x01, id, 0, 0, uint8_t(priority ? 0x88 : 0x80), 0x80, 0x06};
    pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(uint8_t(pts >> 22));
    pes.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
    pes.push_back(uint8_t(pts >> 7));
    pes.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
    pes.push_back(marks);
    Append(pes, payload);
    StoreU16BE(pes.data() + 4, uint16_t(pes.size() - 6));
    return pes;
}

/// H.264 video and G.711 A-law audio; a stream descriptor at 2023-12-31 23:59:59.990, a video descriptor of
/// 704x576 with two B frames a reference and `interval` ticks a frame, an audio descriptor of 8000 Hz at 64 kbit/s.
Bytes Map(uint32_t interval)
{
    const Bytes stream = Join({
        Hex("40"),                // descriptor_tag
        Hex("0A"),                // descriptor_length
        Hex("48 4B"),             // the company's mark
        Hex("00 00"),             // a 16-bit field
        Hex("17 CF DF BE DE F0"), // year from 2000, then month, day, hour, minute, second, millisecond in 4, 5, 5,
                                  // 6, 6 and 10 bits
    });
    const Bytes video = Join({
        Hex("42"),    // descriptor_tag
        Hex("0E"),    // descriptor_length
        Hex("00 00"), // a 16-bit field
        Hex("00 00"), // the date
        Hex("02 C0"), // width
        Hex("02 40"), // height
        Hex("C0"),    // progressive, mode 2 (B frames a reference), a flag and three bits
        Hex("00 00"), // two bytes
        Bytes{uint8_t(interval >> 15), uint8_t(interval >> 7), uint8_t(interval << 1)}, // frame duration, a bit 0
    });
    const Bytes audio = Join({
        Hex("43"),       // descriptor_tag
        Hex("09"),       // descriptor_length
        Hex("00 90"),    // codec
        Hex("00"),       // a flag in the last bit
        Hex("00 7D 00"), // sample rate in 22 bits, then two
        Hex("03 E8 00"), // bit rate in 22 bits, then two
    });
    const Bytes entries = Join(
        {Hex("1B E0 00"), Bytes{uint8_t(video.size())}, video, Hex("90 C0 00"), Bytes{uint8_t(audio.size())}, audio});
    Bytes body = Hex("80 01 00");
    body.push_back(uint8_t(stream.size()));
    Append(body, stream);
    body.push_back(0);
    body.push_back(uint8_t(entries.size()));
    Append(body, entries);
    Append(body, Bytes(4, 0));
    Bytes map = Hex("00 00 01 BC 00");
    map.push_back(uint8_t(body.size()));
    Append(map, body);
    return map;
}

TEST(MPEG2PSDemux, WholeFramesWithTheMakersDescriptors)
{
    const Bytes payload = Hex("00 00 00 01 65 88 84");
    CMPEG2PSDemux demux;
    Owner owner;
    demux.Init();
    demux.SetCallback(&owner);
    const auto input = [&](const Bytes& bytes) { return demux.InputData(1, bytes.data(), uint32_t(bytes.size())); };

    // Before any map the PES is stepped over: the frame comes with an empty payload.
    EXPECT_EQ(input(Join({Pack(1), Pes(0xE0, 0, true, 0xFC, payload)})), 0u);
    EXPECT_EQ(
        input(Join({Pack(7), Map(3600), Pes(0xE0, 90000, true, 0xFD, payload), Pes(0xE0, 90000, true, 0xFE, payload)})),
        0u);
    EXPECT_EQ(input(Join({Pack(8), Pes(0xE0, 90000 + 1800, true, 0xFC, payload)})), 0u);
    EXPECT_EQ(input(Join({Pack(9), Pes(0xE0, 90000 + 3600, false, 0xFC, payload)})), 0u);
    EXPECT_EQ(input(Join({Pack(9), Pes(0xE0, 90000 + 7200, false, 0xFC, payload)})), 0u);
    EXPECT_EQ(input(Join({Pack(9), Pes(0xE0, 90000 + 10800, false, 0xFC, payload)})), 0u); // a third B: refused
    EXPECT_EQ(input(Join({Pack(10), Pes(0xC0, 90000, true, 0xFC, Hex("D5 D5"))})), 0u);
    // An MPEG-1 pack header is refused and costs its frame.
    EXPECT_EQ(input(Join({Hex("00 00 01 BA 21 00 01 00 01 80 00 01"), Pes(0xE0, 0, true, 0xFC, payload)})), 0u);

    struct Expected {
        uint32_t frameType;
        uint32_t subType;
        uint32_t frameSeq;
        uint32_t second;
        uint32_t millisecond;
        size_t bodySize;
    };
    const Expected expected[] = {
        {kFrameVideo, kSubPredicted, 1, 0, 0, 0},
        {kFrameVideo, kSubKey, 7, 59, 990, 2 * payload.size()},
        {kFrameVideo, kSubPredicted, 8, 0, 10, payload.size()}, // 20 ms later, into the next year
        {kFrameVideo, kSubBidirectional, 10, 0, 10, payload.size()},
        {kFrameVideo, kSubBidirectional, 11, 0, 10, payload.size()},
        {kFrameAudio, 0, UINT32_MAX, 0, 10, 2},
    };
    ASSERT_EQ(owner.got.size(), std::size(expected) + 1);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Out& out = owner.got[i];
        EXPECT_EQ(out.frameType, expected[i].frameType);
        EXPECT_EQ(out.frameSeq, expected[i].frameSeq);
        EXPECT_EQ(out.body.size(), expected[i].bodySize);
        if (i == 0)
            continue;
        EXPECT_EQ(out.time.second, expected[i].second);
        EXPECT_EQ(out.time.millisecond, expected[i].millisecond);
        if (out.frameType == kFrameVideo) {
            EXPECT_EQ(out.subType, expected[i].subType);
            EXPECT_EQ(out.encodeType, uint32_t(kEncodeH264B));
            EXPECT_EQ(out.frameRate, 25u);
            EXPECT_EQ(out.width, 704u);
            EXPECT_EQ(out.videoInfo, 2u); // the descriptor's 2-bit field, which also allows two B frames
        } else {
            EXPECT_EQ(out.encodeType, uint32_t(kEncodeG711A));
            EXPECT_EQ(out.samplesPerSec, 8000u);
            EXPECT_EQ(out.bitsPerSample, 8u); // bit rate over sample rate without a media header
        }
    }
    const QZ_TIME late = owner.got[2].time;
    EXPECT_EQ(std::vector<uint32_t>({late.year, late.month, late.day, late.hour, late.minute}),
              std::vector<uint32_t>({2024, 1, 1, 0, 0}));
    EXPECT_TRUE(owner.got.back().body.empty()); // the frame after the refused pack
}

TEST(MPEG2PSDemux, RefusesWhatDoesNotFit)
{
    CMPEG2PSDemux demux;
    demux.Init();
    const Bytes one(16, 0);
    EXPECT_EQ(demux.InputData(1, nullptr, 4), uint32_t(kPsDemuxBadArgument));
    EXPECT_EQ(demux.InputData(1, one.data(), 0), uint32_t(kPsDemuxBadArgument));
    EXPECT_EQ(demux.SetMediaHeader(nullptr), uint32_t(kPsDemuxBadArgument));
    // Input that is no program stream is dropped up to its last three bytes, so continuous input never fills
    // the buffer; a single input larger than it is refused.
    const Bytes big(0x900000, 0);
    EXPECT_EQ(demux.InputData(0, big.data(), uint32_t(big.size())), 0u);
    EXPECT_EQ(demux.InputData(0, big.data(), uint32_t(big.size())), 0u);
    const Bytes huge(0xA00001, 0);
    EXPECT_EQ(demux.InputData(0, huge.data(), uint32_t(huge.size())), uint32_t(kPsDemuxFull));
}

// A stream map that does not hold together is refused: its streams stay unknown, and the PES after it is stepped
// over, so the frame comes without its payload.
TEST(MPEG2PSDemux, MalformedStreamMapsAreRefused)
{
    const Bytes payload = Hex("00 00 00 01 65 88 84");
    const auto withByte = [](size_t at, uint8_t value) {
        Bytes map = Map(3600);
        map[at] = value;
        return map;
    };
    const struct {
        const char* name;
        Bytes map;
        bool refused;
    } kCases[] = {
        {"whole", Map(3600), false},
        {"info length past the map", withByte(9, 0xF0), true},
        {"descriptor past the info", withByte(11, 0x0B), true},
        {"entries past the map", withByte(23, 0xF0), true},
        {"entry descriptors past the entries", withByte(27, 0x40), true},
        {"shorter than its fixed fields", Hex("00 00 01 BC 00 09 80 01 00 00 00 00 00 00 00"), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CMPEG2PSDemux demux;
        Owner owner;
        demux.Init();
        demux.SetCallback(&owner);
        const Bytes input = Join({Pack(1), c.map, Pes(0xE0, 90000, true, 0xFC, payload)});
        EXPECT_EQ(demux.InputData(1, input.data(), uint32_t(input.size())), 0u);
        ASSERT_EQ(owner.got.size(), 1u);
        EXPECT_EQ(owner.got[0].body, c.refused ? Bytes() : payload);
    }
}

TEST(MPEG2PSDemux, DamagedFramesEndCleanly)
{
    const Bytes frame =
        Join({Pack(7), Map(3600), Pes(0xE0, 90000, true, 0xFD, Hex("00 00 00 01 65 88 84")),
              Pes(0xE0, 90000, true, 0xFE, Hex("00 00 00 01 65 88 84")), Pes(0xC0, 90000, false, 0xFC, Hex("D5 D5"))});
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        CMPEG2PSDemux demux;
        Owner owner;
        demux.Init();
        demux.SetCallback(&owner);
        for (uint32_t mode : {1u, 0u}) {
            const Bytes damaged = Korvel::Testing::Damaged(frame, seed + 100 * mode);
            if (!damaged.empty())
                demux.InputData(mode, damaged.data(), uint32_t(damaged.size()));
        }
        for (const Out& out : owner.got)
            EXPECT_LE(out.body.size(), 2 * frame.size());
    }
}

} // namespace
} // namespace Korvel::Sievra
