/*
 * Pins the small helpers under the writers to fixed values: byte order, descriptor lengths,
 * checksums, packed times, audio durations, the frame rate filter and the code tables. Most cases
 * are literal inputs with results worked out by hand. Others compare two routes to one answer,
 * such as a checksum over a packet list against the joined buffer, or counted Layer II frames
 * against the probe's packet count.
 */
#include "tool/WriterTools.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Korvel::Wrapton {
namespace {

using Testing::Hex;
using Testing::ToHex;

TEST(PutHelpers, WriteFieldsInTheirByteOrder)
{
    uint8_t out[8] = {};
    EXPECT_EQ(WriteBE24(out, 0x123456), 3u);
    EXPECT_EQ(ToHex({out, 3}), "12 34 56");
    EXPECT_EQ(WriteLE24(out, 0x123456), 3u);
    EXPECT_EQ(ToHex({out, 3}), "56 34 12");
    EXPECT_EQ(WriteBEDouble(out, 1.0), 8u);
    EXPECT_EQ(ToHex({out, 8}), "3F F0 00 00 00 00 00 00");
    // A null destination writes nothing and reports 0 bytes.
    EXPECT_EQ(WriteBE32(nullptr, 1), 0u);
    struct Case {
        int32_t length;
        const char* bytes;
    };
    // Seven bits go in each byte, highest group first, with the top bit set on all but the last.
    // 200 is 1 * 128 + 72, hence 81 48.
    for (const Case c :
         {Case{0x7F, "7F"}, Case{200, "81 48"}, Case{16384, "81 80 00"}, Case{0x200000, "81 80 80 00"}}) {
        const uint32_t written = WriteDescriptorLength(out, c.length);
        EXPECT_EQ(ToHex({out, written}), c.bytes) << c.length;
    }
}

TEST(Checksums, MatchTheFormatsDefinitions)
{
    const Bytes five = Hex("01 02 03 04 05");
    // Words are read little-endian and a short tail is padded with zeros: 0x04030201 and
    // 0x00000005 add up to 0x04030206, and XOR to 0x04030204.
    EXPECT_EQ(CalcWordSum(five.data(), 5), 0x04030206u);
    EXPECT_EQ(CalcWordXor(five.data(), 5), 0x04030204u);
    const Bytes twice = Hex("01 00 00 00 01 00 00 00");
    EXPECT_EQ(CalcWordXor(twice.data(), 8), 0u);
    EXPECT_EQ(ComputeCrc32(reinterpret_cast<const uint8_t*>("abc"), 3), 0x352441C2u);
    EXPECT_EQ(ComputeCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    const Bytes ones(23, 0xFF);
    // 23 * 255 is 5865, or 0x16E9, of which the low byte is kept.
    EXPECT_EQ(CalcByteSum(ones.data(), 23), 0xE9u);
    EXPECT_EQ(CalcWordSum(nullptr, 4), 0u);
    EXPECT_EQ(CalcWordSum(five.data(), -1), 0u);
}

TEST(Checksums, OverAPacketListEqualTheJoinedBuffer)
{
    Bytes joined(37);
    for (size_t i = 0; i < joined.size(); ++i)
        joined[i] = uint8_t(i * 29 + 3);
    const int32_t size = int32_t(joined.size());
    // The cuts fall inside 4-byte words, so a list checksum has to carry a partial word over to
    // the next packet. With {1, 2, 3, 9} the first word spans three packets. The 37 bytes also
    // leave a tail of one byte after nine words.
    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{3}, {1}, {1, 2, 3, 9}, {5, 5, 5}, {}}) {
        PacketList list;
        size_t at = 0;
        for (size_t cut : cuts) {
            Memory::CPacket packet(cut);
            std::memcpy(packet.getBuffer(), joined.data() + at, cut);
            list.push_back(packet);
            at += cut;
        }
        // The remainder goes in as the last packet, so every list holds all 37 bytes; with no cuts
        // it is the whole buffer.
        Memory::CPacket rest(joined.size() - at);
        std::memcpy(rest.getBuffer(), joined.data() + at, rest.size());
        list.push_back(rest);
        EXPECT_EQ(CalcWordSumList(&list), CalcWordSum(joined.data(), size));
        EXPECT_EQ(CalcWordXorList(&list), CalcWordXor(joined.data(), size));
        EXPECT_EQ(ComputeCrc32List(&list), ComputeCrc32(joined.data(), size));
    }
    const PacketList empty;
    EXPECT_EQ(CalcWordSumList(&empty), 0u);
}

TEST(PackKvavTime, PacksTheLocalTime)
{
    // The function packs local time, so the zone is fixed for the expected value to hold. The
    // setting applies to the whole process and stays in force after this test.
    setenv("TZ", "UTC", 1);
    tzset();
    // The value is 2021-03-04 05:06:07 UTC. Seconds start at bit 0, minutes at 6, hours at 12, day
    // at 17, month at 22 and years since 2000 at 26.
    EXPECT_EQ(PackKvavTime(1614834367), 7u | 6 << 6 | 5 << 12 | 4 << 17 | 3 << 22 | 21u << 26);
    // MP4 counts seconds from 1904, which is 24107 days of 86400 seconds before the Unix epoch.
    EXPECT_EQ(GetMp4Time() - uint64_t(GetUnixTime()), 2082844800u);
}

// The frame only points at the payload, so the caller's buffer must outlive it. Fields not set
// here stay zero.
WTFrameInfo AudioFrame(ByteView payload, uint32_t encodeType, uint32_t rate, uint32_t channels, uint32_t bits)
{
    WTFrameInfo frame{};
    frame.data = payload.data();
    frame.length = uint32_t(payload.size());
    frame.frameType = 2;
    frame.encodeType = encodeType;
    frame.samplesPerSec = rate;
    frame.channels = channels;
    frame.bitsPerSample = bits;
    return frame;
}

TEST(AudioFrameDuration, FollowsEachCodecsRule)
{
    Bytes adts;
    for (int i = 0; i < 2; ++i) {
        Append(adts, Hex("FF F1 4C 80 02 1F FC")); // 16 bytes, header included
        adts.resize(adts.size() + 9);
    }
    const Bytes g711(320), pcm(640);
    struct Case {
        WTFrameInfo frame;
        double milliseconds;
    };
    // Two ADTS frames of 1024 samples last about 42.67 ms at 48 kHz, whatever their byte size. For
    // G.711 and PCM the bytes decide: 640 bytes of 16-bit mono are 320 samples, 40 ms at 8 kHz. A
    // zero rate, channel count or sample size, or an unknown code, gives 0 rather than a division
    // by zero.
    for (const Case& c : {Case{AudioFrame(adts, 26, 48000, 2, 16), 2 * 1024 * 1000 / 48000.0},
                          Case{AudioFrame(g711, 14, 8000, 1, 8), 40}, Case{AudioFrame(pcm, 16, 8000, 1, 16), 40},
                          Case{AudioFrame(g711, 14, 0, 1, 8), 0}, Case{AudioFrame(g711, 22, 8000, 0, 8), 0},
                          Case{AudioFrame(pcm, 16, 8000, 1, 0), 0}, Case{AudioFrame(g711, 99, 8000, 1, 8), 0}})
        EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&c.frame), c.milliseconds) << c.frame.encodeType;
}

TEST(AudioFrameDuration, CountsFfmpegsLayerTwoFrames)
{
    const std::string path = Testing::MakeMedia("mp2", Testing::ToneInput(1, 48000) + "-ac 1 -c:a mp2 -b:a 64k");
    const Bytes stream = Testing::ReadFile(path);
    uint32_t version = 0, layer = 0;
    const uint32_t frames = CountLayer2Frames(stream.data(), uint32_t(stream.size()), 48000, &version, &layer);
    EXPECT_EQ(frames, Testing::Probe(path, "packet=size").size());
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(layer, 2u);
    const WTFrameInfo frame = AudioFrame(stream, 31, 48000, 1, 16);
    // A Layer II frame holds 1152 samples, which last 24 ms at 48 kHz.
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&frame), frames * 24.0);
    // A rate that gives every frame a length of 0 still ends the walk.
    EXPECT_EQ(CountLayer2Frames(stream.data(), uint32_t(stream.size()), 0, nullptr, nullptr) > 0, true);
}

TEST(StableFrameRate, HoldsAgainstShortRuns)
{
    StableFrameRate record;
    InitStableFrameRate(&record);
    uint32_t rate = 0;
    // The first rate reported is taken at once, with no run needed.
    UpdateStableFrameRate(&record, 25, &rate);
    EXPECT_EQ(rate, 25u);
    for (int i = 0; i < 9; ++i)
        UpdateStableFrameRate(&record, 25, &rate);
    // By now 25 has been reported ten times. Ten reports of 30 leave the result at 25, and only
    // the eleventh changes it.
    for (int i = 0; i < 10; ++i) {
        UpdateStableFrameRate(&record, 30, &rate);
        EXPECT_EQ(rate, 25u) << i;
    }
    UpdateStableFrameRate(&record, 30, &rate);
    EXPECT_EQ(rate, 30u);
}

TEST(SmallTools, WaveTagsAndBits)
{
    EXPECT_EQ(GetWaveFormatTag(26), 0x00FF);
    EXPECT_EQ(GetWaveFormatTag(14), 0x0006);
    EXPECT_EQ(GetWaveFormatTag(36), 0);
    // Zero still counts as one bit long.
    EXPECT_EQ(GetBitLength(0), 1u);
    EXPECT_EQ(GetBitLength(0x80000000), 32u);
    EXPECT_EQ(ByteSwap32(0x01020304), 0x04030201u);
}

} // namespace
} // namespace Korvel::Wrapton

#include "tool/FrameCodes.h"

namespace Korvel::Wrapton {
namespace {

// The mappings do not all invert each other, so each direction is checked by itself. Unknown input
// falls back to a default: 'Z' becomes 0, and frame type 0 becomes 'U'. EncodeTypeToCmptEncode
// also depends on the frame type: code 26 gives 33 for type 2 but 0 for type 3.
TEST(FrameCodes, MapBetweenTheComponentsAndThePackagingCodes)
{
    EXPECT_EQ(CmptTypeToFrameType('A'), 2u);
    EXPECT_EQ(CmptTypeToFrameType('Z'), 0u);
    EXPECT_EQ(FrameTypeToCmptType(3), uint32_t('X'));
    EXPECT_EQ(FrameTypeToCmptType(0), uint32_t('U'));
    EXPECT_EQ(CmptSubTypeToFrameSubType(27), 20u);
    EXPECT_EQ(CmptSubTypeToFrameSubType(0), 21u);
    EXPECT_EQ(FrameSubTypeToCmptSubType(21), 0u);
    EXPECT_EQ(FrameSubTypeToCmptSubType(8), 9u);
    EXPECT_EQ(CmptEncodeToEncodeType(33), 26u);
    EXPECT_EQ(CmptEncodeToEncodeType(9), 0u) << "codes 8 to 12 and 32 go in as nothing";
    EXPECT_EQ(EncodeTypeToCmptEncode(1, 38), 9u) << "but come out for video";
    EXPECT_EQ(EncodeTypeToCmptEncode(1, 8), 2u);
    EXPECT_EQ(EncodeTypeToCmptEncode(2, 26), 33u);
    EXPECT_EQ(EncodeTypeToCmptEncode(3, 26), 0u);
    EXPECT_EQ(CmptDiscontinuityToFlag(6), 6);
    EXPECT_EQ(CmptDiscontinuityToFlag(7), 0);
}

} // namespace
} // namespace Korvel::Wrapton
