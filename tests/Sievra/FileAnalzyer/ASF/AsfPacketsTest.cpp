#include "FileAnalzyer/ASF/AsfPackets.h"

#include "Log.h"
#include "Tools/FileManipulate.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

class Payloads : public IASFDataObjectListener {
public:
    void OnPayload(const ASF_PAYLOAD_INFO* payload) override { got.push_back(*payload); }
    std::vector<ASF_PAYLOAD_INFO> got;
};

constexpr uint32_t kPacketSize = 96;

// The Data Object's fixed part: its GUID, size, file ID, packet count and two reserved bytes.
Bytes DataObjectHeader(uint32_t packets, bool dataObject = true)
{
    return T::Join({T::Hex(dataObject ? "36 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C"
                                      : "33 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C"),
                    T::Hex("00 00 00 00 00 00 00 00"),
                    Bytes(16, 0),
                    {uint8_t(packets), 0, 0, 0, 0, 0, 0, 0},
                    T::Hex("01 01")});
}

// A packet of `body` behind its headers: two bytes of error-correction data, a one-byte padding length, send time
// and duration, then the payloads, padded to the packet size. Replicated data lengths are one byte, media object
// numbers one byte, offsets into the media object four bytes.
Bytes Packet(bool multiple, const Bytes& body)
{
    const size_t header = 3 + 2 + 1 + 6;
    const uint8_t padding = uint8_t(kPacketSize - header - body.size());
    return T::Join({
        T::Hex("82 00 00"),                // error correction flags, 2 bytes of data
        {uint8_t(multiple ? 0x09 : 0x08)}, // length type flags
        T::Hex("1D"),                      // property flags
        {padding},                         // padding length
        T::Hex("E8 03 00 00"),             // send time 1000
        T::Hex("28 00"),                   // duration 40
        body,                              // payload data
        Bytes(padding, 0xEE),              // padding data
    });
}

Bytes U16LE(uint16_t value)
{
    return {uint8_t(value), uint8_t(value >> 8)};
}

Bytes U32LE(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

/// A payload of stream 2 in a packet of several, with replicated data of 8 bytes that give the media object's size
/// and presentation time.
Bytes TimedPayload(uint8_t object, uint32_t objectSize, uint32_t time, uint16_t length, ByteView data)
{
    return T::Join({
        T::Hex("02"),          // stream number
        Bytes{object},         // media object number
        T::Hex("00 00 00 00"), // offset into media object
        T::Hex("08"),          // replicated data length
        U32LE(objectSize),     // media object size
        U32LE(time),           // presentation time
        U16LE(length),         // payload length
        data,                  // payload data
    });
}

/// A compressed payload of stream 2 in a packet of several: the offset field holds the presentation time, and its
/// data are sub-payloads, each behind a length byte.
Bytes CompressedPayload(uint8_t object, uint32_t time, uint8_t delta, uint16_t length, ByteView subPayloads)
{
    return T::Join({
        T::Hex("02"),  // stream number
        Bytes{object}, // media object number
        U32LE(time),   // presentation time
        T::Hex("01"),  // replicated data length 1: compressed
        Bytes{delta},  // presentation time delta
        U16LE(length), // payload length
        subPayloads,   // sub-payload lengths and data
    });
}

std::vector<ASF_PAYLOAD_INFO> Walk(const Bytes& file, int32_t* result = nullptr)
{
    CQZSmartPtr handle = CreateFileManipulate(T::TempFile("packets.asf", file).c_str(), 0, 0);
    CFileReader reader(handle.Get(), 0);
    CASFDataObjectParser walker;
    Payloads payloads;
    walker.SetListener(&payloads);
    const int32_t answer = walker.Parse(&reader, kPacketSize, file.size());
    if (result)
        *result = answer;
    return payloads.got;
}

// One payload fills its packet up to the padding; replicated data of length 0 cannot time it, and it is passed
// over; a packet without error-correction data is read from its first byte.
TEST(AsfPackets, ASinglePayloadFillsItsPacketUpToThePadding)
{
    const Bytes timed = T::Join({
        T::Hex("81"),          // key frame, stream number 1
        T::Hex("07"),          // media object number
        T::Hex("00 00 00 00"), // offset into media object
        T::Hex("08"),          // replicated data length
        T::Hex("10 00 00 00"), // media object size
        T::Hex("D0 07 00 00"), // presentation time 2000
        Bytes(20, 0xAB),       // payload data
    });
    const Bytes untimed = T::Join({
        T::Hex("81"),          // key frame, stream number 1
        T::Hex("08"),          // media object number
        T::Hex("00 00 00 00"), // offset into media object
        T::Hex("00"),          // replicated data length
        Bytes(20, 0xAB),       // payload data
    });
    Bytes plain = Packet(false, timed);
    plain.erase(plain.begin(), plain.begin() + 3); // no error-correction data: 3 bytes more padding
    plain[2] += 3;
    plain.insert(plain.end(), 3, 0xEE);
    const Bytes file = T::Join({DataObjectHeader(3), Packet(false, timed), Packet(false, untimed), plain});
    const std::vector<ASF_PAYLOAD_INFO> got = Walk(file);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
        const uint64_t packetStart = 50 + (i == 0 ? 0 : 2) * kPacketSize;
        const uint64_t behindHeaders = i == 0 ? 12 + 15 : 9 + 15;
        EXPECT_EQ(got[i].dataPosition, packetStart + behindHeaders) << i;
        EXPECT_EQ(got[i].payloadDataLength, 20u) << i;
        EXPECT_EQ(got[i].presentationTime, 2000u) << i;
        EXPECT_EQ(got[i].streamNumber, 1u);
        EXPECT_EQ(got[i].keyFrame, 1u);
        EXPECT_EQ(got[i].mediaObjectNumber, 7u);
    }
}

// Compressed payload data (replicated data length 1) holds whole media objects behind a length byte each, all
// timed by the offset field: they are taken apart, with a warning, rather than lost.
TEST(AsfPackets, MultiplePayloadsAndCompressedOnesAmongThem)
{
    const Bytes body = T::Join({
        T::Hex("83"), // 3 payloads, u16 lengths
        TimedPayload(5, 4, 40, 4, T::Hex("A1 A2 A3 A4")),
        TimedPayload(6, 3, 80, 3, T::Hex("B1 B2 B3")),
        CompressedPayload(7, 120, 40, 7, T::Hex("02 C1 C2 03 D1 D2 D3")),
    });
    Platform::LogChannel& channel = TessalyLogChannel();
    channel.SetConsole();
    channel.SetLevel(Platform::kLogWarn);
    testing::internal::CaptureStdout();
    const std::vector<ASF_PAYLOAD_INFO> got = Walk(T::Join({DataObjectHeader(1), Packet(true, body)}));
    const std::string output = testing::internal::GetCapturedStdout();
    channel.SetLevel(Platform::kLogFatal);
    EXPECT_NE(output.find("This is Muliti payload, compressed payload data"), std::string::npos) << output;

    struct Expected {
        uint32_t time, object, length;
        uint64_t position; // in the packet
    };
    // Each payload: a header of 7 bytes, its replicated data, a length of 2 bytes, its data.
    const Expected expected[] = {{40, 5, 4, 12 + 1 + 17},
                                 {80, 6, 3, 12 + 1 + 21 + 17},
                                 {120, 7, 2, 12 + 1 + 21 + 20 + 10 + 1},
                                 {120, 8, 3, 12 + 1 + 21 + 20 + 10 + 4}};
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].presentationTime, expected[i].time) << i;
        EXPECT_EQ(got[i].mediaObjectNumber, expected[i].object) << i;
        EXPECT_EQ(got[i].payloadDataLength, expected[i].length) << i;
        EXPECT_EQ(got[i].dataPosition, 50 + expected[i].position) << i;
        EXPECT_EQ(got[i].streamNumber, 2u);
    }
}

// A packet whose fields claim more than it holds keeps the payloads read before the claim and loses nothing else
// of the walk: the next packet is read as usual.
TEST(AsfPackets, ClaimsPastThePacketEndItsPayloads)
{
    const Bytes first = TimedPayload(5, 4, 40, 2, T::Hex("A1 A2")); // 2 bytes at 40 ms
    const Bytes pastPacket = T::Join({
        T::Hex("02"),          // stream number
        T::Hex("06"),          // media object number
        T::Hex("00 00 00 00"), // offset into media object
        T::Hex("40"),          // replicated data length 64
        T::Hex("04 00 00 00"), // and four bytes of it
    });
    struct Case {
        const char* name;
        Bytes body;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {"a payload length past the padding",
         T::Join({T::Hex("82"), first, TimedPayload(6, 4, 80, 0x30, T::Hex("B1 B2 B3"))}),
         {2}},
        {"replicated data past the packet", T::Join({T::Hex("82"), first, pastPacket}), {2}},
        {"more payloads counted than there are", T::Join({T::Hex("83"), first}), {2}},
        {"a compressed media object past its payload",
         T::Join({T::Hex("82"), first, CompressedPayload(7, 120, 40, 5, T::Hex("02 C1 C2 05 D1"))}),
         {2, 2}},
        {"a compressed payload past the padding",
         T::Join({T::Hex("82"), first, CompressedPayload(7, 120, 40, 0x40, T::Hex("02 C1 C2"))}),
         {2}},
    };
    const Bytes next = T::Join({T::Hex("81"), first});
    for (const Case& c : cases) {
        const std::vector<ASF_PAYLOAD_INFO> got =
            Walk(T::Join({DataObjectHeader(2), Packet(true, c.body), Packet(true, next)}));
        ASSERT_EQ(got.size(), c.lengths.size() + 1) << c.name;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            EXPECT_EQ(got[i].payloadDataLength, c.lengths[i]) << c.name << " " << i;
        EXPECT_EQ(got[0].dataPosition, 50u + 12 + 1 + 17) << c.name;
        EXPECT_EQ(got.back().dataPosition, 50u + kPacketSize + 12 + 1 + 17) << c.name;
        EXPECT_EQ(got.back().presentationTime, 40u) << c.name;
    }
}

TEST(AsfPackets, TheWalkNeedsADataObject)
{
    int32_t result = 0;
    EXPECT_TRUE(Walk(T::Join({DataObjectHeader(1, false), Packet(false, Bytes(8, 0))}), &result).empty());
    EXPECT_EQ(result, 9);
    EXPECT_TRUE(Walk(T::Copy(ByteView(DataObjectHeader(1)).first(49)), &result).empty());
    EXPECT_EQ(result, -1);
}

} // namespace
} // namespace Korvel::Sievra
