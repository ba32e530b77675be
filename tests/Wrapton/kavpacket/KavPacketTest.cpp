/*
 * Feeds made-up and ffmpeg-made frames to the KVAV writer and checks the bytes that come back,
 * either against bytes spelled out by hand or through ReadKvavFrames, which splits them into
 * header fields, records and payload. Frames go in by two routes: through a WT_ handle, whose
 * callback gathers the output in the fixture, or through a CKavPacket, which fills a packet that
 * the test reads directly. A writer carries state from frame to frame, such as its counters,
 * clock, last date, custom data and key, so the order of frames within a test is part of what is
 * tested.
 */
#include "kavpacket/KavPacket.h"
#include "KvavReading.h"
#include "Wrapton/Wrapton.h"
#include "common/Scan.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"
#include "tool/FrameCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Korvel::Wrapton {
namespace {

using Testing::Hex;
using Testing::ReadFrame;
using Testing::ReadKvavFrames;

/// 2021-03-04 05:06:07 UTC, and that time packed.
constexpr uint32_t kTime = 1614834367;
// Second, minute and hour take 6, 6 and 5 bits from the bottom, day and month 5 and 4, and the
// years since 2000 the top six. The sum is 0x54C85187, which a little-endian file shows as 87 51
// C8 54.
constexpr uint32_t kPackedTime = 7 | 6 << 6 | 5 << 12 | 4 << 17 | 3 << 22 | 21u << 26;

// Shared by all the tests here for the fixed time zone. Those that open a handle also use it as
// the callback's destination, so the fixture must outlive the handle.
class KavWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The packed date is local time, so kPackedTime only matches if the zone is UTC. tzset
        // makes the C library take up the changed variable before a frame is dated.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Static, so that it can serve as a plain function pointer; the user pointer set in Open leads
    // back to the fixture. Bytes and frame description are copied out, so the tests can look at
    // them after the handle is destroyed.
    static int Collect(WTOutputInfo* output, void* frame, void* user)
    {
        auto* self = static_cast<KavWriter*>(user);
        // The parameter hides the member of the same name, hence the explicit self.
        Append(self->output, {output->data, output->length});
        self->descriptions.push_back(*static_cast<WTOutFrameInfo*>(frame));
        self->offsetTypes.push_back(output->offsetType);
        return 0;
    }

    // Uses EXPECT because ASSERT returns without a value and so only compiles in void functions. A
    // failed open is therefore reported, but the test goes on with the handle it got.
    WTHandle Open(uint32_t packageType, const WTHeaderInfo* header = nullptr)
    {
        const WTCreateParam create = {.size = sizeof(WTCreateParam), .user = this, .outputEx = Collect};
        WTHandle handle = WT_CreateHandle(packageType, &create);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(WT_CreateHeader(handle, header), 0u);
        return handle;
    }

    // Grows over the whole test. A test that opens several writers must clear it between them, or
    // frames of the earlier ones are read back too.
    Bytes output;
    std::vector<WTOutFrameInfo> descriptions;
    std::vector<uint32_t> offsetTypes;
};

// A frame that starts as a key picture (sub type 0) in H.264 (encode type 2). It only points at
// the payload, which must outlive it. Sequence and timestamp stay 0, which leaves numbering and
// timing to the writer.
WTFrameInfo Video(ByteView payload, uint32_t subType = 0, uint32_t encodeType = 2)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = payload.data();
    frame.length = uint32_t(payload.size());
    frame.frameType = 1;
    frame.subType = subType;
    frame.encodeType = encodeType;
    frame.width = 176;
    frame.height = 144;
    frame.frameRate = 25;
    frame.time = kTime;
    return frame;
}

// Defaults to mono G.711 at 8000 Hz (encode type 14); the AAC tests pass 26 and 48000. Like Video,
// it borrows the payload and leaves sequence and timestamp at 0.
WTFrameInfo Audio(ByteView payload, uint32_t encodeType = 14, uint32_t rate = 8000)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = payload.data();
    frame.length = uint32_t(payload.size());
    frame.frameType = 2;
    frame.encodeType = encodeType;
    frame.samplesPerSec = rate;
    frame.bitsPerSample = 16;
    frame.channels = 1;
    frame.time = kTime;
    return frame;
}

// Has no encode type or rate. The sub type chooses the wrapping: 5 is written as a JPEG attachment
// with a header of its own.
WTFrameInfo Data(ByteView payload, uint32_t subType)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = payload.data();
    frame.length = uint32_t(payload.size());
    frame.frameType = 3;
    frame.subType = subType;
    frame.time = kTime;
    return frame;
}

// Pins the layout without the help of ReadKvavFrames, so that a mistake shared by writer and
// reader would still show.
TEST_F(KavWriter, KeyFrameMatchesBytesWrittenByHand)
{
    const Bytes payload = Hex("00 00 00 01 65 88 84 00");
    WTFrameInfo frame = Video(payload);
    frame.timestamp = 40;
    frame.sequence = 7;
    WTHandle writer = Open(kPackageKav);
    ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);

    // The length 56 is 24 bytes of header, 16 of records, 8 of payload and 8 of trailer. The check
    // byte is the low byte of the sum of the 23 bytes before it: 1185 = 4 * 256 + 161, and 161 is
    // 0xA1. The data check adds the payload as little-endian words: 0x01000000 + 0x00848865.
    const Bytes expected = Testing::Join({
        Hex("4B 56 41 56"), // "KVAV"
        Hex("FD"),          // kind: key frame
        Hex("00"),          // sub kind
        Hex("01 00"),       // a 16-bit field, always 1
        Hex("07 00 00 00"), // sequence
        Hex("38 00 00 00"), // length of the whole frame, 56
        Hex("87 51 C8 54"), // packed local date
        Hex("28 00"),       // milliseconds, 40
        Hex("10"),          // length of the records, 16
        Hex("A1"),          // check byte of the header
        Hex("80 02 16 12"), // picture size record: interlace 2, 176 / 8 and 144 / 8
        Hex("81 00 02 19"), // video codec record: H.264 at 25 frames a second
        Hex("88"),          // data check record:
        Hex("65 88 84 01"), // the word sum 0x01848865,
        Hex("00 00"),       // two bytes,
        Hex("00"),          // the check method
        payload,            // payload
        Hex("6B 76 61 76"), // "kvav"
        Hex("38 00 00 00"), // length of the whole frame
    });
    EXPECT_EQ(Testing::ToHex(output), Testing::ToHex(expected));
    // One callback for one frame: header, records, payload and trailer arrive together, as an
    // append.
    ASSERT_EQ(offsetTypes.size(), 1u);
    EXPECT_EQ(offsetTypes[0], uint32_t{kOffsetAppend});
    const WTOutFrameInfo description = descriptions[0];
    EXPECT_EQ(description.valid, 1u);
    EXPECT_EQ(description.widthOrChannels, 176u);
    // Year since 2000, month, day, hour, minute and second, one byte each: 0x15 is 21.
    EXPECT_EQ(Testing::ToHex({description.tail48, 6}), "15 03 04 05 06 07");
}

/// Access units of an ffmpeg-made H.264 stream with delimiters, and whether each is a key frame.
std::vector<std::pair<Bytes, bool>> H264Pictures()
{
    // aud=1 puts a delimiter unit before each picture, which is what the split below relies on.
    // Without B pictures, decoding order is also display order.
    const Bytes stream = Testing::ReadFile(
        Testing::MakeMedia("h264", Testing::PatternInput(1) + "-c:v libx264 -bf 0 -g 10 -x264-params aud=1"));
    const Bytes delimiter = Hex("00 00 00 01 09");
    std::vector<size_t> starts;
    // Searching on from at + 1 keeps the same delimiter from being found again.
    for (size_t at = FindBytes(stream, delimiter); at != kNotFound; at = FindBytes(stream, delimiter, at + 1))
        starts.push_back(at);
    // The end of the stream closes the last picture's range. If no delimiter was found this is the
    // only entry, and the loop below yields no pictures.
    starts.push_back(stream.size());
    std::vector<std::pair<Bytes, bool>> pictures;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        Bytes picture(stream.begin() + starts[i], stream.begin() + starts[i + 1]);
        // 0x65 is the unit header of an IDR slice. The 3-byte start code also matches the tail of
        // a 4-byte one, so both forms are found.
        const bool key = FindBytes(picture, Hex("00 00 01 65")) != kNotFound;
        pictures.emplace_back(std::move(picture), key);
    }
    return pictures;
}

TEST_F(KavWriter, FfmpegPicturesAndSoundReadBackInEachVariant)
{
    const auto pictures = H264Pictures();
    // Guards the loops below, which would check nothing if the split had failed.
    ASSERT_GE(pictures.size(), 25u);
    const Bytes sound(320, 0xD5);
    struct Case {
        uint32_t packageType;
        const char* magic;
        const char* trailer;
    };
    for (const Case c : {Case{kPackageKav, "KVAV", "kvav"}, Case{kPackageKav2, "KVAV", "kvav"},
                         Case{kPackageQbav, "QBAV", "qbav"}, Case{kPackageZrav, "ZRAV", "zrav"}}) {
        SCOPED_TRACE(c.magic);
        // Each variant must be read back alone, as the fixture keeps adding to the same buffer.
        output.clear();
        WTHandle writer = Open(c.packageType);
        for (const auto& [picture, key] : pictures) {
            WTFrameInfo frame = Video(picture, key ? 0 : 1);
            ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
            WTFrameInfo audio = Audio(sound);
            ASSERT_EQ(WT_InputFrame(writer, &audio), 0u);
        }
        EXPECT_EQ(WT_CreateTailer(writer, nullptr), 0u);
        WT_DestroyHandle(writer);

        const std::vector<ReadFrame> frames = ReadKvavFrames(output);
        ASSERT_EQ(frames.size(), 2 * pictures.size());
        // Picture and sound were fed in turn, so picture i is frame 2i and its sound frame 2i + 1.
        // Both carry the number i + 1, because the two kinds are counted apart.
        for (size_t i = 0; i < pictures.size(); ++i) {
            const ReadFrame& video = frames[2 * i];
            const ReadFrame& audio = frames[2 * i + 1];
            EXPECT_EQ(video.magic, c.magic);
            EXPECT_EQ(video.trailer, c.trailer);
            EXPECT_TRUE(video.checkByteGood && video.dataCheckGood && audio.checkByteGood && audio.dataCheckGood);
            EXPECT_EQ(video.payload, pictures[i].first);
            EXPECT_EQ(video.kind, pictures[i].second ? 0xFD : 0xFC);
            EXPECT_EQ(video.sequence, i + 1);
            // No timestamp was given, so the time comes from the frame rate: at 25 a second,
            // picture 3 stands at 120 ms.
            EXPECT_EQ(video.milliseconds, i * 40);
            EXPECT_EQ(video.date, kPackedTime);
            // The picture size record goes with key frames only; a predicted picture has none.
            EXPECT_EQ(video.records.count(0x80), pictures[i].second ? 1u : 0u);
            EXPECT_EQ(audio.kind, 0xF0);
            EXPECT_EQ(audio.sequence, i + 1);
            EXPECT_EQ(audio.milliseconds, i * 40); // 320 bytes of G.711 at 8000 Hz last 40 ms
            EXPECT_EQ(audio.records.at(0x83), Hex("83 01 0E 02"));
            EXPECT_EQ(audio.payload, sound);
        }
    }
}

TEST_F(KavWriter, CallbackPacketAndPacketListGiveTheSameBytes)
{
    const auto pictures = H264Pictures();
    for (uint8_t method : {0, 1, 2}) {
        SCOPED_TRACE(int(method));
        WTHeaderInfo header{};
        header.size = sizeof header;
        // The header asks for check types 1 to 3, and the data check record names them 0 to 2 in
        // its last byte, read back at the end of the loop.
        header.checkType = uint8_t(method + 1);
        output.clear();
        WTHandle writer = Open(kPackageKav, &header);
        // Three separate writers, each with its own counters. They give equal bytes only if all of
        // them see the same frames from the first one on.
        CKavPacket packets(kPackageKav, nullptr, 0);
        CKavPacket lists(kPackageKav, nullptr, 0);
        packets.InputHeader(&header, 0);
        lists.InputHeader(&header, 0);
        Bytes fromPackets, fromLists;
        for (size_t i = 0; i < 6; ++i) {
            const Bytes& picture = pictures[i].first;
            const WTFrameInfo frame = Video(picture, pictures[i].second ? 0 : 1);
            ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
            Memory::CPacket packet;
            ASSERT_EQ(packets.InputData(&frame, packet), 0u);
            Append(fromPackets, {packet.getBuffer(), packet.size()});
            // Pieces of 1, 2, 3, 4, 5 and the rest bytes, so that check words straddle packets.
            PacketList list;
            for (size_t at = 0, size = 1; at < picture.size(); at += size, ++size) {
                // The size grows by one each time and the last piece takes what is left: a 12-byte
                // picture is cut into 1, 2, 3, 4 and 2 bytes.
                const size_t take = std::min(size, picture.size() - at);
                Memory::CPacket piece(take);
                std::memcpy(piece.getBuffer(), picture.data() + at, take);
                list.push_back(piece);
            }
            WTFrameInfo listed = frame;
            // With no pointer to fall back on, the payload can only come from the list. The length
            // stays and must equal the sum of the pieces.
            listed.data = nullptr;
            ASSERT_EQ(lists.InputDataEx(reinterpret_cast<uintptr_t>(&list), &listed, packet), 0u);
            Append(fromLists, {packet.getBuffer(), packet.size()});
        }
        WT_DestroyHandle(writer);
        EXPECT_EQ(output, fromPackets);
        EXPECT_EQ(output, fromLists);
        EXPECT_EQ(ReadKvavFrames(output).at(0).records.at(0x88)[7], method);
    }
}

// Two codes are expected: 5 for an encode type that is not taken, 3 for a frame whose order, kind
// or payload is wrong.
TEST_F(KavWriter, RefusesFramesThatNoReaderTakes)
{
    const Bytes payload(64, 1);
    CKavPacket writer(kPackageKav, nullptr, 0);
    Memory::CPacket packet;
    // The cast to a const reference turns the temporary into something whose address can be taken.
    // It lives until the end of the full expression, so the pointer holds during the call.
    EXPECT_EQ(writer.InputData(&(const WTFrameInfo&)Video(payload, 1), nullptr), 3u) << "predicted before key";
    EXPECT_EQ(writer.InputData(&(const WTFrameInfo&)Video(payload, 0, 8), nullptr), 5u) << "encode type 8";
    EXPECT_EQ(writer.InputData(&(const WTFrameInfo&)Video(payload, 8, 2), nullptr), 3u) << "JPEG kind of H.264";
    EXPECT_EQ(writer.InputData(&(const WTFrameInfo&)Audio(payload, 0), nullptr), 5u);
    // Only the pointer is cleared; the length still says 64 bytes.
    WTFrameInfo empty = Video(payload);
    empty.data = nullptr;
    EXPECT_EQ(writer.InputData(&empty, nullptr), 3u);
    EXPECT_EQ(writer.InputData(&empty, packet), 3u) << "packet mode checks the payload too";
    PacketList list(1, Memory::CPacket(63));
    WTFrameInfo listed = Video(payload);
    EXPECT_EQ(writer.InputDataEx(reinterpret_cast<uintptr_t>(&list), &listed, packet), 3u) << "63 of 64 bytes";
    EXPECT_EQ(writer.OutputCount(), 0u);

    // Nothing refused moved the counter: the first frame written is number 1.
    const Bytes key = Hex("00 00 00 01 65 00");
    ASSERT_EQ(writer.InputData(&(const WTFrameInfo&)Video(key), packet), 0u);
    EXPECT_EQ(ReadKvavFrames({packet.getBuffer(), packet.size()}).at(0).sequence, 1u);
}

TEST_F(KavWriter, NumbersEachKindOnItsOwnAndFollowsGivenNumbers)
{
    const Bytes payload(32, 7);
    WTHandle writer = Open(kPackageKav);
    WTFrameInfo video = Video(payload), audio = Audio(payload), data = Data(payload, 1);
    // One frame of each kind per round gives 1, 1, 1 and then 2, 2, 2. A shared counter would give
    // 1 to 6.
    for (int i = 0; i < 2; ++i)
        for (WTFrameInfo* frame : {&video, &audio, &data})
            ASSERT_EQ(WT_InputFrame(writer, frame), 0u);
    // A number other than 0 is written as given and moves the counter, so the next unnumbered
    // picture is 101. Zero means "take the next".
    video.sequence = 100;
    ASSERT_EQ(WT_InputFrame(writer, &video), 0u);
    video.sequence = 0;
    ASSERT_EQ(WT_InputFrame(writer, &video), 0u);
    WT_DestroyHandle(writer);
    std::vector<uint32_t> numbers;
    for (const ReadFrame& frame : ReadKvavFrames(output))
        numbers.push_back(frame.sequence);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 100, 101}));
}

TEST_F(KavWriter, PictureSizeRecordByWidthAndHeight)
{
    struct Case {
        uint32_t width, height;
        const char* record;
    };
    // The short record holds each side divided by 8 in one byte: 1920 / 8 = 0xF0 and 1080 / 8 =
    // 0x87. It cannot hold 1090, which is not a multiple of 8, nor 2048, as 2048 / 8 = 256. Those
    // sizes use record 0x82 with 16-bit little-endian sides, so 1090 is 42 04.
    for (const Case c : {Case{1920, 1080, "80 02 F0 87"}, Case{1920, 1090, "82 02 00 00 80 07 42 04"},
                         Case{2048, 1536, "82 02 00 00 00 08 00 06"}}) {
        const Bytes payload(20, 3);
        WTFrameInfo frame = Video(payload);
        frame.width = c.width;
        frame.height = c.height;
        // A fresh writer makes each case's key frame its first frame.
        CKavPacket writer(kPackageKav, nullptr, 0);
        Memory::CPacket packet;
        ASSERT_EQ(writer.InputData(&frame, packet), 0u);
        const ReadFrame read = ReadKvavFrames({packet.getBuffer(), packet.size()}).at(0);
        const uint8_t tag = Hex(c.record)[0];
        EXPECT_EQ(Testing::ToHex(read.records.at(tag)), c.record) << c.width << "x" << c.height;
    }
}

TEST_F(KavWriter, LeavesOutRecordsThatDoNotFit)
{
    const Bytes payload(20, 3);
    const Bytes grid(16 * 16, 0x11);
    struct Case {
        uint32_t columns, rows;
        const uint8_t* entries;
        bool written;
    };
    // The header gives the length of all records in a single byte, so together they cannot pass
    // 255 bytes. The last case multiplies to 2^32, which is 0 in 32 bits, so a wrapped product
    // would look like an empty grid.
    for (const Case c : {Case{3, 2, grid.data(), true}, Case{4, 4, grid.data(), false}, Case{2, 1, nullptr, false},
                         Case{0x10000, 0x10000, grid.data(), false}}) {
        WTFrameInfo frame = Video(payload);
        frame.gridFlag = 1;
        frame.gridColumns = c.columns;
        frame.gridRows = c.rows;
        frame.gridEntries = c.entries;
        // Asks for record 0x8B, which is written after the grid and shows that leaving one out
        // does not end the list.
        frame.rotation = 2;
        CKavPacket writer(kPackageKav, nullptr, 0);
        Memory::CPacket packet;
        ASSERT_EQ(writer.InputData(&frame, packet), 0u);
        const auto frames = ReadKvavFrames({packet.getBuffer(), packet.size()});
        ASSERT_EQ(frames.size(), 1u) << c.columns << "x" << c.rows;
        EXPECT_EQ(frames[0].records.count(0x99), c.written ? 1u : 0u);
        EXPECT_EQ(frames[0].records.count(0x8B), 1u) << "the records after it still follow";
        EXPECT_EQ(frames[0].payload, payload);
    }
}

TEST_F(KavWriter, CustomDataRepeatsOnLaterKeyFrames)
{
    const Bytes payload(20, 3);
    const std::string text = "camera 7";
    WTHandle writer = Open(kPackageKav);
    WTFrameInfo key = Video(payload);
    key.customData = reinterpret_cast<const uint8_t*>(text.data());
    key.customDataLength = uint32_t(text.size());
    ASSERT_EQ(WT_InputFrame(writer, &key), 0u);
    // The predicted picture in between must neither carry the text nor make the writer forget it
    // for the next key frame.
    WTFrameInfo predicted = Video(payload, 1);
    ASSERT_EQ(WT_InputFrame(writer, &predicted), 0u);
    WTFrameInfo plainKey = Video(payload);
    ASSERT_EQ(WT_InputFrame(writer, &plainKey), 0u);
    WT_DestroyHandle(writer);
    const auto frames = ReadKvavFrames(output);
    ASSERT_EQ(frames.size(), 3u);
    // Tag, whole record length and text: 0x0A is 2 + 8 bytes.
    const Bytes expected = Hex("B1 0A 63 61 6D 65 72 61 20 37");
    EXPECT_EQ(frames[0].records.at(0xB1), expected);
    EXPECT_EQ(frames[1].records.count(0xB1), 0u);
    EXPECT_EQ(frames[2].records.at(0xB1), expected);
}

TEST_F(KavWriter, DatesFollowTheFramesOwnTimes)
{
    const Bytes payload(20, 3);
    WTHandle writer = Open(kPackageKav);
    WTFrameInfo undated = Video(payload);
    undated.time = 0; // the system time, until frames bring their own
    WTFrameInfo dated = Video(payload, 1);
    WTFrameInfo laterUndated = Video(payload, 1);
    laterUndated.time = 0;
    WTFrameInfo lastCentury = Video(payload, 1);
    lastCentury.time = 946684799; // 1999-12-31 23:59:59, a year that six bits from 2000 cannot hold
    // The undated frame must come first, while the writer has no earlier frame date to repeat.
    // Sent after the dated one, it would take over that date, as the third frame does.
    for (WTFrameInfo* frame : {&undated, &dated, &laterUndated, &lastCentury})
        ASSERT_EQ(WT_InputFrame(writer, frame), 0u);
    WT_DestroyHandle(writer);
    const auto frames = ReadKvavFrames(output);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_GE(frames[3].date >> 26, 25u) << "the system time, not a wrapped year";
    // The year sits above bit 26, so the shift alone yields it. The bound of 25 needs a host clock
    // set to 2025 or later.
    EXPECT_GE(frames[0].date >> 26, 25u) << "this year, packed";
    EXPECT_EQ(frames[1].date, kPackedTime) << "the frame's own time, not added to the time base";
    EXPECT_EQ(frames[2].date, kPackedTime) << "the last date again, not 1970";
}

TEST_F(KavWriter, LargeAttachmentIsWrittenWhole)
{
    Bytes picture(10000);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7);
    WTHandle writer = Open(kPackageKav);
    WTFrameInfo frame = Data(picture, 5);
    ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);
    const auto frames = ReadKvavFrames(output);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, 0xF1);
    // Sub type 5 on input becomes sub kind 6 in the file.
    EXPECT_EQ(frames[0].subKind, 6);
    EXPECT_TRUE(frames[0].dataCheckGood);
    const Bytes& written = frames[0].payload;
    // Twelve bytes come before the picture: the text JPEG, the CRC-32 of the picture alone, and
    // its length. The frame's own data check covers them as well.
    ASSERT_EQ(written.size(), 12 + picture.size());
    EXPECT_EQ(AsText({written.data(), 4}), "JPEG");
    EXPECT_EQ(LoadU32LE(&written[4]), Testing::SlowCrc32(picture));
    EXPECT_EQ(LoadU32LE(&written[8]), picture.size());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), written.begin() + 12));
}

TEST_F(KavWriter, GivesTheLastFrameInTheComponentsCodes)
{
    const Bytes payload(20, 3);
    CKavPacket writer(kPackageKav, nullptr, 0);
    Memory::CPacket packet;
    WTFrameInfo audio = Audio(payload, 26, 48000);
    audio.bitRate = 64000;
    ASSERT_EQ(writer.InputData(&audio, packet), 0u);
    CmptFrameInfo out{};
    ASSERT_EQ(writer.GetLastFrameInfo(&out), 0u);
    // The component's struct uses codes of its own: AAC is 26 on input but 33 here, and for this
    // sound the bit rate is given in bitsPerSample.
    EXPECT_EQ(out.frameType, uint32_t('A'));
    EXPECT_EQ(out.subType, 1u);
    EXPECT_EQ(out.encodeType, 33u);
    EXPECT_EQ(out.samplesPerSec, 48000u);
    EXPECT_EQ(out.bitsPerSample, 64000u);
    EXPECT_EQ(out.year, 21u);
    EXPECT_EQ(out.second, 7u);
    EXPECT_EQ(out.discontinuity, 1u);
    const ReadFrame read = ReadKvavFrames({packet.getBuffer(), packet.size()}).at(0);
    // The file keeps the input's code, 0x1A = 26, while the struct above says 33.
    EXPECT_EQ(Testing::ToHex(read.records.at(0x8C)), "8C 08 01 1A 09 0A 00 00");
}

} // namespace
} // namespace Korvel::Wrapton

namespace Korvel::Wrapton {
namespace {

// The openssl command in the next test spells out the same key, so the two must change together.
const Bytes kKey = Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

// As 13 is odd, 256 bytes in a row are all different. Neighbouring cipher blocks therefore differ,
// and a shifted or repeated block shows up.
Bytes Counting(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

TEST_F(KavWriter, EncryptsWholeBlocksOfTheRegionThatOpensslDecrypts)
{
    const Bytes clear = Counting(1000);
    // The writer encrypts through the frame's pointer although the frame declares it const, so the
    // buffer must be writable. The clear copy is kept for comparison.
    Bytes payload = clear;
    WTHandle writer = Open(kPackageKav);
    ASSERT_EQ(WT_SetEncryptType(writer, 0, kKey.data(), uint32_t(kKey.size())), 0u);
    WTFrameInfo frame = Video(payload);
    // Longer than the payload, so the region is cut to 1000 bytes, 0x3E8 in the record. Of these,
    // 62 whole blocks of 16 are encrypted, 992 bytes, and the last 8 stay as they are.
    frame.encryptLength = 5000;
    ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);

    const ReadFrame read = ReadKvavFrames(output).at(0);
    EXPECT_EQ(Testing::ToHex(read.records.at(0x95)), "95 00 00 00 E8 03 00 00");
    EXPECT_TRUE(read.dataCheckGood) << "the check covers the encrypted bytes";
    EXPECT_EQ(read.payload, payload) << "the caller's payload is encrypted in place";
    EXPECT_TRUE(std::equal(clear.end() - 8, clear.end(), read.payload.end() - 8)) << "the partial block stays clear";
    // No padding block is written, so openssl must be told not to expect and strip one.
    const Bytes decrypted = Testing::OutputOf("openssl enc -d -aes-128-ecb -nopad -K 000102030405060708090a0b0c0d0e0f",
                                              {read.payload.data(), 992});
    EXPECT_TRUE(std::equal(decrypted.begin(), decrypted.end(), clear.begin()));
    EXPECT_EQ(decrypted.size(), 992u);
}

TEST_F(KavWriter, WritesSmallOrMisplacedRegionsInClear)
{
    struct Case {
        uint16_t offset;
        uint32_t length;
    };
    // A region needs at least one whole block of 16 inside the payload. Here it has 15 bytes, then
    // 10 (1000 - 990), then none, and the last offset lies past the end, where an unsigned 1000 -
    // 60000 would wrap to a huge remainder.
    for (const Case c : {Case{0, 15}, Case{990, 100}, Case{1000, 100}, Case{60000, 100}}) {
        const Bytes clear = Counting(1000);
        Bytes payload = clear;
        CKavPacket writer(kPackageKav, nullptr, 0);
        ASSERT_EQ(writer.SetEncryptType(0, kKey.data(), uint32_t(kKey.size())), 0u);
        WTFrameInfo frame = Video(payload);
        frame.encryptOffset = c.offset;
        frame.encryptLength = c.length;
        Memory::CPacket packet;
        ASSERT_EQ(writer.InputData(&frame, packet), 0u);
        const ReadFrame read = ReadKvavFrames({packet.getBuffer(), packet.size()}).at(0);
        EXPECT_EQ(read.records.count(0x95), 0u) << c.offset;
        EXPECT_EQ(read.payload, clear) << c.offset;
    }
}

TEST_F(KavWriter, EncryptsAPacketListAsItsJoinedPayload)
{
    const Bytes clear = Counting(300);
    Bytes payload = clear;
    CKavPacket byPointer(kPackageKav, nullptr, 0), byList(kPackageKav, nullptr, 0);
    for (CKavPacket* writer : {&byPointer, &byList})
        ASSERT_EQ(writer->SetEncryptType(0, kKey.data(), uint32_t(kKey.size())), 0u);
    WTFrameInfo frame = Video(payload);
    frame.encryptOffset = 10;
    frame.encryptLength = 100;
    PacketList list;
    // Pieces of 7 bytes make each 16-byte cipher block span several packets.
    for (size_t at = 0; at < clear.size(); at += 7) {
        Memory::CPacket piece(std::min<size_t>(7, clear.size() - at));
        std::memcpy(piece.getBuffer(), clear.data() + at, piece.size());
        list.push_back(piece);
    }
    Memory::CPacket fromList, fromPointer;
    WTFrameInfo listed = frame;
    ASSERT_EQ(byList.InputDataEx(reinterpret_cast<uintptr_t>(&list), &listed, fromList), 0u);
    // The pointer run comes second because it encrypts payload in place, and listed still points
    // at that buffer.
    ASSERT_EQ(byPointer.InputData(&frame, fromPointer), 0u);
    EXPECT_EQ(Testing::ToHex({fromList.getBuffer(), fromList.size()}),
              Testing::ToHex({fromPointer.getBuffer(), fromPointer.size()}));
    // The record names the region as asked, offset 10 and length 100, though only six blocks, 96
    // bytes, are encrypted.
    EXPECT_EQ(Testing::ToHex(ReadKvavFrames({fromList.getBuffer(), fromList.size()}).at(0).records.at(0x95)),
              "95 00 0A 00 64 00 00 00");
}

/// Two ADTS frames of 48 kHz AAC (header without CRC), 40 bytes each.
Bytes TwoAdtsFrames()
{
    Bytes frames;
    for (int i = 0; i < 2; ++i) {
        // A 7-byte header: 4C holds rate index 3, 48 kHz, and 05 in the fifth byte gives the frame
        // length, 5 * 8 = 40. The filler bytes 1 and 2 can never look like another sync word.
        Bytes frame = Hex("FF F1 4C 80 05 00 FC");
        frame.resize(40, uint8_t(i + 1));
        Append(frames, frame);
    }
    return frames;
}

TEST_F(KavWriter, TimesSoundByTheClearBytesItWrites)
{
    // Each payload holds two AAC frames of 1024 samples, 42.67 ms at 48 kHz. From a packet list the record's own
    // pointer is null, so only the packets can tell the frames apart; encrypted, only the clear bytes can.
    const Bytes payload = TwoAdtsFrames();
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "packet list");
        CKavPacket writer(kPackageKav, nullptr, 0);
        if (encrypted) {
            ASSERT_EQ(writer.SetEncryptType(0, kKey.data(), uint32_t(kKey.size())), 0u);
        }
        PacketList list;
        // The cut at 33 falls inside the first AAC frame, so the second one's header, at byte 40,
        // lies in the second packet.
        for (size_t at : {size_t(0), size_t(33)}) {
            Memory::CPacket piece(at == 0 ? 33 : payload.size() - 33);
            std::memcpy(piece.getBuffer(), payload.data() + at, piece.size());
            list.push_back(piece);
        }
        std::vector<uint16_t> milliseconds;
        for (int i = 0; i < 3; ++i) {
            Bytes copy = payload; // encryption changes the caller's bytes
            WTFrameInfo frame = Audio(copy, 26, 48000);
            // Covers all 80 bytes, five blocks, and so both AAC headers. In the packet list run no
            // key is set, so the region has no effect.
            frame.encryptLength = frame.length;
            Memory::CPacket packet;
            if (encrypted) {
                ASSERT_EQ(writer.InputData(&frame, packet), 0u);
            } else {
                frame.data = nullptr;
                ASSERT_EQ(writer.InputDataEx(reinterpret_cast<uintptr_t>(&list), &frame, packet), 0u);
            }
            const auto frames = ReadKvavFrames({packet.getBuffer(), packet.size()});
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].records.count(0x95), encrypted ? 1u : 0u);
            milliseconds.push_back(frames[0].milliseconds);
        }
        // Two frames last 2048 / 48000 s = 42.67 ms. The exact time is kept and cut to whole
        // milliseconds only on writing: 85.33 gives 85, where adding a rounded 42 twice would give
        // 84.
        EXPECT_EQ(milliseconds, (std::vector<uint16_t>{0, 42, 85}));
    }
}

TEST_F(KavWriter, RefusesKeysItCannotUse)
{
    CKavPacket writer(kPackageKav, nullptr, 0);
    // Type 1 and a 20-byte key are both refused. A null key of length 0 is accepted and means no
    // encryption.
    EXPECT_EQ(writer.SetEncryptType(1, kKey.data(), 16), 3u);
    EXPECT_EQ(writer.SetEncryptType(0, kKey.data(), 20), 3u);
    EXPECT_EQ(writer.SetEncryptType(0, nullptr, 0), 0u);
    const Bytes clear = Counting(64);
    Bytes payload = clear;
    WTFrameInfo frame = Video(payload);
    frame.encryptLength = 64;
    Memory::CPacket packet;
    ASSERT_EQ(writer.InputData(&frame, packet), 0u);
    // Encryption would have changed this buffer in place, so equal bytes prove that none took
    // place.
    EXPECT_EQ(payload, clear);
}

} // namespace
} // namespace Korvel::Wrapton

namespace Korvel::Wrapton {
namespace {

TEST_F(KavWriter, WritesTheOptionalRecordsItIsGiven)
{
    const Bytes payload(20, 3);
    WTHeaderInfo header{};
    header.size = sizeof header;
    header.noCheck = 1;
    WTHandle writer = Open(kPackageKav, &header);
    // The values differ within a record, so that two swapped fields would show.
    WTFrameInfo frame = Video(payload);
    frame.fisheyeInstallStyle = 3;
    frame.fisheyeCorrectMode = 1;
    frame.fisheyeCircleX = 0x0102;
    frame.fisheyeCircleY = 0x0304;
    frame.fisheyeRadius = 0x0506;
    frame.rotation = 2;
    frame.companyType = 0x1234;
    frame.companyHeaderLength = 40;
    frame.audioTracks = 2;
    frame.audioTrackIndex = 1;
    frame.svcLayer = 1;
    frame.svcChannel = 9;
    frame.interlace = 1;
    ASSERT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);
    const ReadFrame read = ReadKvavFrames(output).at(0);
    EXPECT_EQ(read.records.count(0x88), 0u) << "no data check asked for";
    struct Case {
        uint8_t tag;
        const char* bytes;
    };
    // Numbers are little-endian: the circle's centre and radius read 02 01, 04 03, 06 05. The
    // picture size record now starts with 01 for the interlace given, where a frame that leaves it
    // at 0 gets 02. Company type 0x1234 is followed by the header length 40 as 28 00 00 00.
    for (const Case c : {Case{0x80, "80 01 16 12"}, Case{0x91, "91 00 00 03 00 00 00 00"},
                         Case{0x9A, "9A 01 02 01 04 03 06 05"}, Case{0x8B, "8B 02 00 00"},
                         Case{0x92, "92 00 34 12 28 00 00 00"}, Case{0x96, "96 02 01 00"}, Case{0x94, "94 01 09 00"}})
        EXPECT_EQ(Testing::ToHex(read.records.at(c.tag)), c.bytes) << std::hex << int(c.tag);
}

} // namespace
} // namespace Korvel::Wrapton
