#include "StreamAnalzyer/MPEG-2/KVPSStream.h"

#include "Collect.h"
#include "support/RecorderStreams.h"

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::Feed;
using Testing::Got;

const Bytes kPack = Korvel::Testing::PsPack();

/// 2024-02-28 23:59:59 packed as the maker's records carry it.
constexpr uint32_t kPackedTime = 24u << 26 | 2u << 22 | 28u << 17 | 23u << 12 | 59u << 6 | 59u;

/// A map with the maker's records: H.264 (codec 8) at 352x288 and 25/1, G.711 A-law at 8000 Hz.
Bytes Map()
{
    Bytes time(4);
    StoreU32LE(time.data(), kPackedTime);
    const Bytes video = Join({
        Hex("1B"),          // stream_type
        Hex("E0"),          // elementary_stream_id
        Hex("00 14"),       // elementary_stream_info_length
        Hex("4B 56 45 53"), // "KVES"
        Hex("00 00"),       // a 16-bit field
        Hex("00 08"),       // codec
        Hex("13 94"),       // width 352, raised by the field offset
        Hex("13 54"),       // height 288, raised by the field offset
        Hex("00 19"),       // frame rate's numerator
        Hex("00 01"),       // and its denominator
        time,               // packed local time
    });
    const Bytes audio = Join({
        Hex("90"),          // stream_type
        Hex("C0"),          // elementary_stream_id
        Hex("00 14"),       // elementary_stream_info_length
        Hex("4B 56 45 53"), // "KVES"
        Hex("00 00"),       // a 16-bit field
        Hex("00 0E"),       // codec
        Hex("00 00 31 74"), // sample rate 8000, raised by the field offset
        Hex("12 44"),       // 16 bits a sample, raised by the field offset
        Hex("12 35"),       // one channel, raised by the field offset
        time,               // packed local time
    });
    const Bytes entries = Join({video, audio});
    Bytes body = Hex("80 01 00 00");
    body.push_back(uint8_t(entries.size() >> 8));
    body.push_back(uint8_t(entries.size()));
    Append(body, entries);
    Append(body, Bytes(4, 0));
    Bytes map = Hex("00 00 01 BC");
    map.push_back(uint8_t(body.size() >> 8));
    map.push_back(uint8_t(body.size()));
    Append(map, body);
    return map;
}

/// A PES of `id` whose half-PTS is `stamp` (1/45000 s).
Bytes Pes(uint8_t id, uint64_t stamp, ByteView payload)
{
    const uint64_t pts = stamp * 2;
    Bytes pes = {0x00, 0x00, 0x01, id, 0, 0, 0x80, 0x80, 0x05};
    pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(uint8_t(pts >> 22));
    pes.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
    pes.push_back(uint8_t(pts >> 7));
    pes.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
    Append(pes, payload);
    StoreU16BE(pes.data() + 4, uint16_t(pes.size() - 6));
    return pes;
}

TEST(KVPSStream, EachPackIsAFrameWithTheRecordsParametersAndDateTimes)
{
    // An IDR slice and a P slice of H.264, bare.
    const Bytes idr = Hex("00 00 00 01 65 88 84 00 33");
    const Bytes p = Hex("00 00 00 01 41 9A 02 04 05");
    const Bytes stream = Join({kPack, Map(), Pes(0xE0, 45000, idr), kPack, Pes(0xC0, 45000, Hex("D5 D5 D5 D5")), kPack,
                               Pes(0xE0, 46800, p), kPack, Map(), Pes(0xE0, 48600, p), kPack,
                               Pes(0xC0, 0xFFFFFFFF - 899, Hex("D5 D5")), kPack, Pes(0xC0, 900, Hex("D5"))});
    // Damaged copies end cleanly; what they give is not checked.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        CKVPSStream analyzer;
        Feed(analyzer, Korvel::Testing::Damaged(stream, seed), 1 + seed % 13);
    }
    for (size_t blockSize : {stream.size(), size_t(7)}) {
        SCOPED_TRACE(blockSize);
        CKVPSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, blockSize).got;
        ASSERT_EQ(got.size(), 6u);
        struct Expected {
            uint32_t frameType;
            uint32_t subType;
            uint32_t timestamp;
            uint32_t second;
            uint32_t millisecond;
            Bytes body;
        };
        // A repeated map before a P frame does not make it a key frame. The first audio frame after a map takes
        // the map's date-time; a wrapped stamp advances by the wrapped step (1800 units, 40 ms).
        const Expected expected[] = {
            {kFrameVideo, kSubKey, 1000, 59, 0, idr},
            {kFrameAudio, 0, 1000, 59, 0, Hex("D5 D5 D5 D5")},
            {kFrameVideo, kSubPredicted, 1040, 59, 40, p},
            {kFrameVideo, kSubPredicted, 1080, 59, 40, p},
            {kFrameAudio, 0, (0xFFFFFFFFu - 899) / 45, 59, 0, Hex("D5 D5")},
            {kFrameAudio, 0, 20, 59, 40, Hex("D5")},
        };
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].frameType, expected[i].frameType);
            EXPECT_EQ(got[i].timestamp, expected[i].timestamp);
            EXPECT_EQ(got[i].body, expected[i].body);
            EXPECT_EQ(got[i].streamType, uint32_t(QZ_STREAM_KVPS));
            EXPECT_EQ(got[i].time.second, expected[i].second);
            EXPECT_EQ(got[i].time.millisecond, expected[i].millisecond);
            EXPECT_EQ(got[i].time.day, 28u);
            if (expected[i].frameType == kFrameVideo) {
                EXPECT_EQ(got[i].subType, expected[i].subType);
                EXPECT_EQ(got[i].encodeType, uint32_t(kEncodeH264B));
                EXPECT_EQ(got[i].width, 352u);
                EXPECT_EQ(got[i].height, 288u);
                EXPECT_EQ(got[i].frameRate, 25u);
            } else {
                EXPECT_EQ(got[i].encodeType, uint32_t(kEncodeG711A));
                EXPECT_EQ(got[i].samplesPerSec, 8000u);
                EXPECT_EQ(got[i].channels, 1u);
            }
        }
    }
}

// A pack's map and packets are read as far as the pack holds them and their own lengths allow, never past either.
TEST(KVPSStream, MapsAndPacketsAreReadOnlyAsFarAsThePackAndTheirLengthsHoldThem)
{
    const Bytes picture = Hex("00 00 00 01 65 88 84 00 33");
    constexpr uint64_t kStamp = 90040; // its six lowest bits are 56
    const auto withU16 = [](Bytes bytes, size_t at, uint16_t value) {
        StoreU16BE(bytes.data() + at, value);
        return bytes;
    };
    const Bytes map = Map();
    const Bytes pes = Pes(0xE0, kStamp, picture);
    Bytes unmarked = pes;
    unmarked[13] &= 0xFE; // the marker bit after the stamp's lowest bits
    const struct {
        const char* name;
        Bytes afterPack;
        uint32_t width;
        uint32_t timestamp;
        Bytes body;
    } kCases[] = {
        {"whole", Join({map, pes}), 352, kStamp / 45, picture},
        // The video entry's info length (at 14) says more than the entries hold.
        {"an entry's info past the entries", Join({withU16(map, 14, 0x30), pes}), 0, kStamp / 45, picture},
        {"a map longer than the rest of the pack", Join({pes, withU16(map, 4, 0x400)}), 352, kStamp / 45, picture},
        {"a packet longer than the rest of the pack", withU16(pes, 4, 0x400), 0, kStamp / 45, picture},
        {"a header data length past the packet",
         [&] {
             Bytes b = pes;
             b[8] = 0x40;
             return b;
         }(),
         0,
         kStamp / 45,
         {}},
        {"a stamp part whose marker is clear", unmarked, 0, (kStamp - kStamp % 64) / 45, picture},
        {"a packet cut inside its time stamp", Bytes(pes.begin(), pes.begin() + 12), 0, 0, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CKVPSStream analyzer;
        const Bytes pack = Join({kPack, c.afterPack});
        FrameInfo frame{};
        ASSERT_EQ(analyzer.BuildFrameFromPack(pack.data(), uint32_t(pack.size()), &frame), 0u);
        // The record is packed: its fields are read by value.
        EXPECT_EQ(uint32_t(frame.frameType), uint32_t(kFrameVideo));
        EXPECT_EQ(decltype(c.width)(frame.width), c.width);
        EXPECT_EQ(decltype(c.timestamp)(frame.timestamp), c.timestamp);
        EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength), c.body);
    }
}

} // namespace
} // namespace Korvel::Sievra
