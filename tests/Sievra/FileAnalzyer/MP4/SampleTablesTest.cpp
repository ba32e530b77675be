/*
 * Feeds hand-built MP4 boxes and codec configurations to the table readers and the conversion
 * functions and compares the answers byte by byte or value by value. FullBox turns a hex body into
 * a box, a reader's Parse takes it whole and gives a verdict with the bytes consumed, and the
 * getters then hand out the contents. The GetCurItem readers keep a cursor, so the order of those
 * calls is part of each expectation, and a read past the end gives a marker that differs by table.
 * Readers are built afresh for each input, so no cursor or codec data carries over from one to the
 * next.
 */
#include "FileAnalzyer/MP4/SampleTables.h"

#include "support/Input.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Korvel::Sievra {
namespace {

using Testing::Hex;
using Testing::ToHex;

// A full box: size, type, version and flags, then `body`.
Bytes FullBox(const char* type, const std::string& bodyHex)
{
    // The body is given as hex digits, in which blanks may separate the fields.
    const Bytes body = Hex(bodyHex);
    // Four zero bytes hold the place of the size, which is known only once the body has been
    // appended.
    Bytes box = Hex("00000000");
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), {0, 0, 0, 0});
    box.insert(box.end(), body.begin(), body.end());
    const uint32_t size = uint32_t(box.size());
    // The size is big-endian and counts the 12 bytes of size, type, version and flags as well. A
    // body of 8 bytes gives 20, written as 00 00 00 14.
    box[0] = uint8_t(size >> 24), box[1] = uint8_t(size >> 16), box[2] = uint8_t(size >> 8), box[3] = uint8_t(size);
    return box;
}

// The 7-byte header is derived from the two configuration bytes and the payload length. A refused
// call must return -1 and leave the output buffer as it was.
TEST(SampleTables, BuildAdtsHeaderFromTheAudioSpecificConfig)
{
    // In 1210 the first 5 bits give object type 2, the next 4 rate index 4 and the next 4 two
    // channels. The header stores the object type less one, so its third byte is 01 0100 0 0, or
    // 50. The frame length counts the header too: 300 + 7 = 307, whose 13 bits 00 00100110 011 are
    // spread over the end of byte 80, the whole of 26 and the top of 7F.
    const struct {
        const char* config;
        uint32_t payload;
        const char* header;
    } cases[] = {
        {"1210", 300, "FFF15080267FFC"},
        {"1190", 300, "FFF14C80267FFC"},
        {"1408", 100, "FFF160400D7FFC"},
    };
    for (const auto& c : cases) {
        const Bytes config = Hex(c.config);
        uint8_t out[7] = {};
        ASSERT_EQ(BuildAdtsHeader(config.data(), int32_t(config.size()), c.payload, out), 0);
        // Sending the expected digits through Hex and ToHex gives both sides the same notation, so
        // that only the bytes can differ.
        EXPECT_EQ(ToHex({out, 7}), ToHex(Hex(c.header))) << c.config;
    }
    // Seven distinct values fill the buffer beforehand, so that even a partly written header shows
    // in the last check.
    uint8_t out[7] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t one = 0x12;
    // Object type, rate index and channels need 5 + 4 + 4 = 13 bits, which a single byte cannot
    // hold.
    EXPECT_EQ(BuildAdtsHeader(&one, 1, 300, out), -1);
    const Bytes config = Hex("1210");
    // 8185 + 7 = 8192, one more than the 8191 that 13 bits can express. A payload of 8184 is the
    // largest that fits the field.
    EXPECT_EQ(BuildAdtsHeader(config.data(), 2, 8185, out), -1); // beyond the 13-bit frame length
    EXPECT_EQ(ToHex({out, 7}), ToHex(Hex("01020304050607")));
}

// The rewrite happens in place, which works because a four-byte length and a four-byte start code
// take the same room. The walk has to read each length before overwriting it, since that length is
// the way to the next unit.
TEST(SampleTables, LengthPrefixesBecomeStartCodesUntilALengthRunsPastTheEnd)
{
    Bytes nals = Hex("00000002AABB00000001CC");
    LengthPrefixToStartCode(nals.data(), nals.data() + nals.size());
    EXPECT_EQ(ToHex(nals), ToHex(Hex("00000001AABB00000001CC")));
    // The first unit is whole and is converted. The second claims 9 bytes where one is left, so
    // the walk stops there and its prefix stays 00000009.
    Bytes cut = Hex("00000002AABB00000009CC");
    LengthPrefixToStartCode(cut.data(), cut.data() + cut.size());
    EXPECT_EQ(ToHex(cut), ToHex(Hex("00000001AABB00000009CC")));
}

// Parses the box with a fresh reader and returns the verdict alone. The one signature for all
// readers lets a case table hold them as plain function pointers, while the compile-time branch
// supplies the third argument that CStsdBox is called with.
template <typename Reader>
TableParse ParseWith(const Bytes& box)
{
    Reader reader;
    if constexpr (std::is_same_v<Reader, CStsdBox>)
        return reader.Parse(box.data(), uint32_t(box.size()), 0);
    else
        return reader.Parse(box.data(), uint32_t(box.size()));
}

/// `box` with a size field that claims `more` bytes than it holds.
Bytes Claiming(Bytes box, uint32_t more)
{
    // Only the size field changes. A 20-byte box with `more` of 8 says 28, while ParseWith still
    // passes the 20 bytes that are really there.
    const uint32_t size = uint32_t(box.size()) + more;
    box[0] = uint8_t(size >> 24), box[1] = uint8_t(size >> 16), box[2] = uint8_t(size >> 8), box[3] = uint8_t(size);
    return box;
}

// A refused box consumes what was there, as a box that fills it does: only the verdict tells them apart.
TEST(SampleTables, EachTableReaderTellsARefusedBoxFromATakenOne)
{
    // A visual sample entry of 86 bytes.
    const std::string videoEntry = "00000056"                   // size
                                   "61766331"                   // format 'avc1'
                                   "000000000000"               // reserved
                                   "0001"                       // data_reference_index
                                   "0000 0000"                  // pre_defined, reserved
                                   "00000000 00000000 00000000" // pre_defined
                                   "0280"                       // width 640
                                   "01E0"                       // height 480
                                   "00000000 00000000"          // horizresolution, vertresolution, left zero
                                   "00000000"                   // reserved
                                   "0000"                       // frame_count, left zero
                                   + std::string(64, '0') +     // compressorname
                                   "0000"                       // depth, left zero
                                   "0000";                      // pre_defined

    // A size field that claims too much is tolerated, but an entry count that the bytes cannot
    // hold is not. The constant stsz passes with 10 samples and no list, because its sample_size
    // of 0x400 serves them all, whereas the listed one promises 3 sizes and brings one.
    const struct {
        const char* what;
        TableParse (*parse)(const Bytes&);
        Bytes box;
        bool taken;
    } cases[] = {
        {"stco", ParseWith<CStcoBox>, FullBox("stco", "00000001 00000010"), true},
        {"stco cut to what is there", ParseWith<CStcoBox>, Claiming(FullBox("stco", "00000001 00000010"), 8), true},
        {"stco shorter than its header", ParseWith<CStcoBox>, Hex("0000000C 7374636F 00000000"), false},
        {"stco count beyond its bytes", ParseWith<CStcoBox>, FullBox("stco", "00000002 00000010"), false},
        {"stsz constant size", ParseWith<CStszBox>, FullBox("stsz", "00000400 0000000A"), true},
        {"stsz count beyond its bytes", ParseWith<CStszBox>, FullBox("stsz", "00000000 00000003 00000005"), false},
        {"stsc", ParseWith<CStscBox>, FullBox("stsc", "00000001 00000001 00000001 00000001"), true},
        {"stsc without entries", ParseWith<CStscBox>, FullBox("stsc", "00000000"), false},
        {"stss count beyond its bytes", ParseWith<CStssBox>, FullBox("stss", "00000002 00000001"), false},
        {"stts count beyond its bytes", ParseWith<CSttsBox>, FullBox("stts", "00000002 00000001 00000064"), false},
        {"ctts", ParseWith<CCttsBox>, FullBox("ctts", "00000001 00000001 00000400"), true},
        {"stsd with a video entry", ParseWith<CStsdBox>, FullBox("stsd", "00000001 " + videoEntry), true},
        {"stsd without an entry", ParseWith<CStsdBox>, FullBox("stsd", "00000001"), false},
    };
    for (const auto& c : cases) {
        const TableParse answer = c.parse(c.box);
        // Both halves of the answer are checked: a caller steps on by `consumed` even after a
        // refusal, so it has to equal the box's real length in every case.
        EXPECT_EQ(answer.taken, c.taken) << c.what;
        EXPECT_EQ(answer.consumed, c.box.size()) << c.what;
    }
    // Not a sample description at all: nothing is consumed that a caller could step over.
    EXPECT_EQ(ParseWith<CStsdBox>(FullBox("stts", "00000000")), TableParse::Refused(0xFFFFFFFF));
}

// A stco entry has four bytes and a co64 entry eight. The same reader takes both and hands the
// offsets out as 64-bit values, with UINT64_MAX after the last one.
TEST(SampleTables, ChunkOffsetsAreUnsignedAndSixtyFourBitInCo64)
{
    CStcoBox stco;
    // The first offset has its top bit set. Read as a signed number and widened, it would become
    // 0xFFFFFFFF80000000.
    const Bytes box = FullBox("stco", "00000002 80000000 00000010");
    EXPECT_EQ(stco.Parse(box.data(), uint32_t(box.size())), TableParse::Taken(uint32_t(box.size())));
    EXPECT_EQ(stco.GetCurItem(), 0x80000000u);
    EXPECT_EQ(stco.GetCurItem(), 0x10u);
    // The end marker is the 64-bit maximum, since 0xFFFFFFFF is still a value that a 32-bit offset
    // can have.
    EXPECT_EQ(stco.GetCurItem(), UINT64_MAX);

    CStcoBox co64;
    // This offset needs more than 32 bits; cut to them it would come out as 0x23456789.
    const Bytes wide = FullBox("co64", "00000001 0000000123456789");
    co64.Parse(wide.data(), uint32_t(wide.size()));
    EXPECT_EQ(co64.GetCurItem(), 0x123456789u);

    // A count that the bytes cannot hold is refused before anything is allocated.
    CStcoBox huge;
    // 0x7FFFFFFF entries of four bytes would take nearly 8 GiB, and the body holds one entry.
    const Bytes lying = FullBox("stco", "7FFFFFFF 00000010");
    huge.Parse(lying.data(), uint32_t(lying.size()));
    // After the refusal the reader acts as an empty table: the count is 0 and the very first read
    // gives the end marker, not the 0x10 that was there.
    EXPECT_EQ(huge.GetEntryCount(), 0u);
    EXPECT_EQ(huge.GetCurItem(), UINT64_MAX);
}

// A sample_size other than zero applies to every sample and no list follows; zero means that each
// sample has its own entry. Both forms end with 0xFFFFFFFF.
TEST(SampleTables, SampleSizesConstantOrListed)
{
    CStszBox constant;
    const Bytes box = FullBox("stsz", "00000400 0000000A");
    constant.Parse(box.data(), uint32_t(box.size()));
    // The reader has to count the samples itself here, as there is no list to run out of: ten
    // reads give 0x400 = 1024 and the eleventh gives the marker.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(constant.GetCurItem(), 1024u);
    EXPECT_EQ(constant.GetCurItem(), 0xFFFFFFFFu);

    CStszBox listed;
    const Bytes table = FullBox("stsz", "00000000"                   // sample_size: each its own
                                        "00000003"                   // sample_count
                                        "00000005 00000009 00000002" // entry_size of each
    );
    listed.Parse(table.data(), uint32_t(table.size()));
    // The largest size is known as soon as the table is parsed, before any item is read, and
    // asking for it does not move the cursor: the next read still gives the first size, 5.
    EXPECT_EQ(listed.GetMaxSampleSize(), 9u);
    EXPECT_EQ(listed.GetCurItem(), 5u);
    EXPECT_EQ(listed.GetCurItem(), 9u);
    EXPECT_EQ(listed.GetCurItem(), 2u);
    EXPECT_EQ(listed.GetCurItem(), 0xFFFFFFFFu);
}

// An entry covers the chunks from its first_chunk up to the one before the next entry's. The last
// entry has no successor and goes on for as long as chunks are asked for.
TEST(SampleTables, SamplesPerChunkFollowTheRunsOfTheirEntries)
{
    CStscBox stsc;
    const Bytes box = FullBox("stsc", "00000002"                   // entry_count
                                      "00000001 0000000A 00000001" // first_chunk 1, samples_per_chunk 10, index 1
                                      "00000005 00000004 00000001" // first_chunk 5, samples_per_chunk 4, index 1
    );
    stsc.Parse(box.data(), uint32_t(box.size()));
    // Chunks 1 to 4 fall to the first entry, because the second begins at 5, and chunks 5 to 8 to
    // the second. That makes 4 * 10 + 4 * 4 = 56 samples.
    for (int chunk = 1; chunk <= 8; ++chunk) {
        const uint32_t samples = stsc.GetCurItem();
        EXPECT_EQ(samples, chunk <= 4 ? 10u : 4u) << chunk;
        // GetCurItem moves to the next chunk and GetSampleIndexInChunk to the next sample within
        // it. The index has to start again at 0 for each chunk, also for one that belongs to the
        // same entry as the chunk before.
        for (uint32_t i = 0; i < samples; ++i)
            EXPECT_EQ(stsc.GetSampleIndexInChunk(), i) << chunk;
    }
}

// Range queries and reads one by one are answered from the same table. The queries come first and
// must leave the cursor alone, or the first delta read afterwards would not be 100.
TEST(SampleTables, DurationsOfSampleRangesAndTheEndOfTheTimeTable)
{
    CSttsBox stts;
    const Bytes box = FullBox("stts", "00000002"          // entry_count
                                      "00000002 00000064" // sample_count 2, sample_delta 100
                                      "00000003 00000032" // sample_count 3, sample_delta 50
    );
    stts.Parse(box.data(), uint32_t(box.size()));
    EXPECT_EQ(stts.GetSampleCount(), 5u);
    // 2 * 100 + 3 * 50 = 350.
    EXPECT_EQ(stts.GetTotalDuration(), 350u);
    // Samples are numbered from 1 and the end is not included. The range 2 to 5 is samples 2, 3
    // and 4, or 100 + 50 + 50 = 200, and 1 to 6 is the whole table. An empty range answers -1, not
    // 0.
    EXPECT_EQ(stts.GetDurationByIndex(2, 5), 200);
    EXPECT_EQ(stts.GetDurationByIndex(1, 6), 350);
    EXPECT_EQ(stts.GetDurationByIndex(3, 3), -1);
    // After the five samples the reader gives -1, and keeps giving it on further reads.
    const int32_t deltas[] = {100, 100, 50, 50, 50, -1, -1};
    for (int32_t delta : deltas)
        EXPECT_EQ(stts.GetCurItem(), delta);
}

// Offsets are looked up by sample number, counted from 1, and not through a cursor. A number
// outside the table, such as 0 or 4 here, has the offset 0.
TEST(SampleTables, CompositionOffsetsBySampleNumberAreSigned)
{
    CCttsBox ctts;
    // An offset of -512 is written into version 0, as muxers do.
    const Bytes box = FullBox("ctts", "00000003"          // entry_count
                                      "00000001 00000400" // sample_count 1, sample_offset 1024
                                      "00000000 00000007" // an entry of no samples
                                      "00000002 FFFFFE00" // sample_count 2, sample_offset -512
    );
    ctts.Parse(box.data(), uint32_t(box.size()));
    // The entry of no samples must be passed over: sample 2 gets -512 and not 7. Read as unsigned,
    // FFFFFE00 would be 4294966784 and would throw the sample's time far ahead.
    const int32_t offsets[] = {0, 1024, -512, -512, 0};
    for (uint32_t number = 0; number < 5; ++number)
        EXPECT_EQ(ctts.GetOffset(number), offsets[number]) << number;
    // A table that claims more entries than it holds is refused: its samples are shown when they are decoded.
    CCttsBox cut;
    const Bytes claims = FullBox("ctts", "00000009 00000001 00000400");
    EXPECT_EQ(cut.Parse(claims.data(), uint32_t(claims.size())), TableParse::Refused(uint32_t(claims.size())));
    // Sample 1 gets 0 and not 1024, so not even the one entry that was present is kept from a
    // refused table.
    EXPECT_EQ(cut.GetOffset(1), 0);
}

// Zero can mark the end of this table because sample numbers start at 1.
TEST(SampleTables, SyncSamplesEndWithZero)
{
    CStssBox stss;
    const Bytes box = FullBox("stss", "00000002 00000001 00000010");
    stss.Parse(box.data(), uint32_t(box.size()));
    EXPECT_EQ(stss.GetCurItem(), 1u);
    EXPECT_EQ(stss.GetCurItem(), 16u);
    EXPECT_EQ(stss.GetCurItem(), 0u);
}

// The parameter sets are stored with two-byte lengths; the reader puts them one after the other,
// SPS before PPS, each behind a four-byte start code. The result here has 4 + 4 + 4 + 2 = 14
// bytes.
TEST(SampleTables, AvcConfigurationBecomesStartCodedParameterSets)
{
    const std::string avcc = "0000001B" // size
                             "61766343" // type 'avcC'
                             "01"       // configurationVersion
                             "640016"   // AVCProfileIndication, profile_compatibility, AVCLevelIndication
                             "FF"       // reserved, lengthSizeMinusOne 3
                             "E1"       // reserved, numOfSequenceParameterSets 1
                             "0004"     // sequenceParameterSetLength
                             "67640016" // sequenceParameterSetNALUnit
                             "01"       // numOfPictureParameterSets
                             "0002"     // pictureParameterSetLength
                             "68EE";    // pictureParameterSetNALUnit
    CStsdBox stsd;
    Bytes box = Hex(avcc);
    ASSERT_EQ(stsd.GetAVCCInfo(box.data(), uint32_t(box.size())), 0);
    EXPECT_EQ(ToHex({stsd.GetCodecData(), stsd.GetCodecLength()}), ToHex(Hex("00000001676400160000000168EE")));

    // A PPS that claims more than is there keeps what was read before it.
    Bytes cut = Hex(avcc);
    // This is the low byte of the two-byte length at 21 and 22. It now asks for 9 bytes where 2
    // follow.
    cut[22] = 0x09; // pictureParameterSetLength
    CStsdBox shorter;
    // The return value is left unchecked; what counts here is that the SPS is still handed out and
    // that no start code was written for the PPS that failed.
    shorter.GetAVCCInfo(cut.data(), uint32_t(cut.size()));
    EXPECT_EQ(ToHex({shorter.GetCodecData(), shorter.GetCodecLength()}), ToHex(Hex("0000000167640016")));
}

TEST(SampleTables, EsdsDescriptorsAreReadWithinTheirLengths)
{
    // The descriptors after the esds box's version and flags; each case replaces some of them.
    const std::string es = "03"            // ES_DescrTag
                           "19";           // length
    const std::string esFields = "0001"    // ES_ID
                                 "00";     // flags
    // The length 0x11 = 17 covers the 13 bytes of fields listed here and the 4 bytes of the
    // decoder-specific descriptor nested behind them. The ES length 0x19 = 25 is made up the same
    // way: 3 bytes of fields, 19 for this descriptor with its tag and length, and 3 for the SL
    // descriptor.
    const std::string config = "04"        // DecoderConfigDescrTag
                               "11"        // length
                               "40"        // objectTypeIndication
                               "15"        // streamType, upStream, reserved
                               "000000"    // bufferSizeDB
                               "00000000"  // maxBitrate
                               "00000000"; // avgBitrate
    const std::string specific = "05"      // DecSpecificInfoTag
                                 "02"      // length
                                 "1190";   // AudioSpecificConfig
    const std::string sl = "06"            // SLConfigDescrTag
                           "01"            // length
                           "02";           // predefined
    // A child must fit inside its parent. An ES length of 0x13 = 19 cannot hold 3 + 19 bytes, so
    // the call fails with no object type. A bad decoder-specific descriptor costs only the
    // configuration: the result is still 0. The cut box ends after the object type was read, so
    // 0x40 remains although the result is -1. In the four-byte form each byte carries seven bits
    // and its top bit says that another follows, so 80 80 80 19 is again 25.
    const struct {
        const char* name;
        std::string descriptors;
        int32_t result;
        uint8_t objectType;
        std::string configHex; // empty: no configuration taken
    } cases[] = {
        {"well formed", es + esFields + config + specific + sl, 0, 0x40, "1190"},
        {"lengths in four bytes", "0380808019" + esFields + "0480808011" + config.substr(4) + specific + sl, 0, 0x40,
         "1190"},
        {"ES descriptor too short", "0313" + esFields + config + specific + sl, -1, 0, ""},
        {"configuration past the box", es + esFields + config + "0509" + "1190", 0, 0x40, ""},
        // The SL descriptor's bytes are not the configuration's.
        {"configuration past its parent descriptor", es + esFields + config + "0504" + "1190" + sl, 0, 0x40, ""},
        {"box cut in the decoder configuration", es + esFields + config.substr(0, 10), -1, 0x40, ""},
        {"no decoder configuration", es + esFields + "0502" + "1190", -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes box = FullBox("esds", c.descriptors);
        CStsdBox stsd;
        EsdsInfo info;
        EXPECT_EQ(stsd.GetESDSInfo(box.data(), &info, uint32_t(box.size())), c.result);
        EXPECT_EQ(info.objectType, c.objectType);
        // A null pointer, not just a length of zero, tells that no configuration was taken.
        EXPECT_EQ(info.config != nullptr, !c.configHex.empty());
        if (info.config) {
            EXPECT_EQ(ToHex({info.config, info.configLength}), ToHex(Hex(c.configHex)));
        }
    }
}

// An 'mp4v' entry stands for every codec of the MPEG-4 systems: its esds's object type names the one it carries,
// also where the descriptor ends without decoder-specific information, as MPEG-2 video's does.
TEST(SampleTables, TheObjectTypeOfAnMp4vEntryNamesItsCodec)
{
    // Builds the nested descriptors from the inside out, since each length depends on what lies
    // within. The lengths are half the number of hex digits, so the strings must hold no blanks.
    // Without specific data the decoder configuration has 13 bytes (0D) and the ES descriptor 3 +
    // 2 + 13 + 3 = 21 (15).
    auto esds = [](const std::string& objectType, const std::string& specific) {
        const std::string config = objectType + // objectTypeIndication
                                   "11"         // streamType 4 (visual), upStream, reserved
                                   "000000"     // bufferSizeDB
                                   "00000000"   // maxBitrate
                                   "00000000"   // avgBitrate
                                   + specific;
        const std::string es = "0001" // ES_ID
                               "00"   // flags
                               "04" +
                               ToHex(Bytes{uint8_t(config.size() / 2)}) + config +
                               "06"
                               "01"
                               "02";
        return FullBox("esds", "03" + ToHex(Bytes{uint8_t(es.size() / 2)}) + es);
    };
    // Every entry below has the format 'mp4v', so only the object type can tell them apart. Where
    // there is no esds at all, the entry counts as MPEG-4 Visual.
    const struct {
        const char* name;
        Bytes boxes; // behind the entry's fields
        uint32_t encodeType;
    } cases[] = {
        {"MPEG-4 Visual with its configuration",
         esds("20", "05"
                    "04"
                    "000001B0"),
         kEncodeMpeg4},
        {"MPEG-2 video, no decoder-specific information", esds("61", ""), kEncodeMpeg2},
        {"Motion JPEG, no decoder-specific information", esds("6C", ""), kEncodeMjpeg},
        {"no esds", {}, kEncodeMpeg4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed fields of a visual entry take 86 bytes and the boxes follow them. The size is
        // written below as three zero bytes and one computed byte, so the total must stay under
        // 256; the largest here is 86 + 41 = 127.
        const uint32_t size = 86 + uint32_t(c.boxes.size());
        const Bytes entry = Testing::Join({Hex("000000" + ToHex(Bytes{uint8_t(size)}) + // size
                                               "6D703476"                               // format 'mp4v'
                                               "000000000000"                           // reserved
                                               "0001"                                   // data_reference_index
                                               "0000 0000"                              // pre_defined, reserved
                                               "00000000 00000000 00000000"             // pre_defined
                                               "00B0"                                   // width 176
                                               "0090"                                   // height 144
                                               "00480000 00480000"                      // resolutions
                                               "00000000"                               // reserved
                                               "0001"                                   // frame_count
                                               + std::string(64, '0') +                 // compressorname
                                               "0018"                                   // depth
                                               "FFFF"),                                 // pre_defined
                                           c.boxes});
        const Bytes stsd = FullBox("stsd", "00000001" + ToHex(entry));
        CStsdBox reader;
        // The entry must be taken first; without that, the encode type checked next would say
        // nothing about the object type.
        ASSERT_TRUE(reader.Parse(stsd.data(), uint32_t(stsd.size()), 0).taken);
        EXPECT_EQ(reader.GetEncodeType(), c.encodeType);
    }
}

// The parameter sets come in arrays by NAL unit type, each with a count and then a two-byte length
// before every unit. The reader flattens them in file order into start-coded units, here 4 + 3 + 4
// + 2 = 13 bytes.
TEST(SampleTables, HevcConfigurationBecomesStartCodedParameterSets)
{
    const std::string fixed = "01"                               // configurationVersion
                              "01"                               // general_profile_space, tier, profile_idc
                              "60000000"                         // general_profile_compatibility_flags
                              "B00000000000"                     // general_constraint_indicator_flags
                              "5D"                               // general_level_idc
                              "F000"                             // min_spatial_segmentation_idc
                              "FC"                               // parallelismType
                              "FD"                               // chromaFormat
                              "F8F8"                             // bitDepthLuma, bitDepthChroma
                              "0000"                             // avgFrameRate
                              "0F";                              // lengthSizeMinusOne 3
    const std::string arrays = "02"                              // numOfArrays
                               "20"                              // NAL_unit_type VPS
                               "0001"                            // numNalus
                               "0003"                            // nalUnitLength
                               "400C01"                          // VPS
                               "21"                              // NAL_unit_type SPS
                               "0001"                            // numNalus
                               "0002"                            // nalUnitLength
                               "4201";                           // SPS
    // Eight hex digits are the four bytes that FullBox already supplies as zeros. Leaving them out
    // keeps every later field in its place, with numOfArrays at byte 30, behind the 8-byte box
    // header and the 22 fixed bytes.
    const Bytes box = FullBox("hvcC", fixed.substr(8) + arrays); // the version and flags stand for the first bytes
    CStsdBox stsd;
    ASSERT_EQ(stsd.GetHVCCInfo(box.data(), uint32_t(box.size())), 0);
    EXPECT_EQ(ToHex({stsd.GetCodecData(), stsd.GetCodecLength()}), ToHex(Hex("00000001400C01000000014201")));

    // An SPS that claims more than is there keeps the VPS.
    Bytes cut = box;
    // The box ends with the two SPS bytes, so the third byte from the end is the low byte of the
    // SPS length. It now claims 9 bytes where 2 follow.
    cut[cut.size() - 3] = 0x09; // nalUnitLength of the SPS
    CStsdBox shorter;
    shorter.GetHVCCInfo(cut.data(), uint32_t(cut.size()));
    EXPECT_EQ(ToHex({shorter.GetCodecData(), shorter.GetCodecLength()}), ToHex(Hex("00000001400C01")));
}

// Four kinds of code are mapped to the same set of encode types: video and audio sample entry
// formats, wave format tags, and MPEG-4 object types. The entry formats are passed as the number
// that their four characters make when read big-endian, so 'avc1' is 0x61766331.
TEST(SampleTables, EncodeTypesOfSampleEntriesAndObjectTypes)
{
    EXPECT_EQ(VideoFourccToEncodeType(0x61766331), uint32_t(kEncodeH264B)); // avc1
    EXPECT_EQ(VideoFourccToEncodeType(0x68766331), uint32_t(kEncodeH265));  // hvc1
    EXPECT_EQ(VideoFourccToEncodeType(0x78647666), uint32_t(kEncodeMpeg2)); // xdvf
    EXPECT_EQ(VideoFourccToEncodeType(0x61763031), 54u);                    // av01
    EXPECT_EQ(AudioFourccToEncodeType(0x6D703461), uint32_t(kEncodeAac));   // mp4a
    EXPECT_EQ(WaveTagToEncodeType(0x0055), kEncodeMp3);
    EXPECT_EQ(AudioObjectTypeToEncodeType(0x6B), kEncodeMpegAudioUnknownLayer);
    EXPECT_EQ(AudioObjectTypeToEncodeType(0x69), uint32_t(kEncodeMpegAudio));
    // For 0x40 this mapping gives 0 and not kEncodeAac; that type comes from the 'mp4a' entry
    // format checked above.
    EXPECT_EQ(AudioObjectTypeToEncodeType(0x40), 0u);
    EXPECT_EQ(VideoObjectTypeToEncodeType(0x20), uint32_t(kEncodeMpeg4));
}

} // namespace
} // namespace Korvel::Sievra
