#include "ParserMethod/ParserCreator.h"
#include "Sievra/Sievra.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::Hex;
using Testing::Join;

enum class End { Open, Finished };

/// Feeds `data` in blocks to one detector, as the stream coordinator does, until it answers; with End::Finished the
/// input then ends.
uint32_t Detect(ByteView data, size_t block = SIZE_MAX, End end = End::Finished)
{
    CParserCreator creator;
    CLogicData buffer;
    const std::vector<Bytes> pieces = Testing::Pieces(data, std::min(block, data.size()));
    for (const Bytes& piece : pieces) {
        buffer.InputData(piece.data(), uint32_t(piece.size()));
        if (const uint32_t type = creator.GetAnalyType(&buffer))
            return type;
    }
    if (end == End::Open)
        return 0;
    static constexpr uint8_t kNothing = 0;
    buffer.InputData(&kNothing, 0);
    return creator.FinishAnalyType(&buffer);
}

Bytes Text(std::string_view text)
{
    return Testing::Copy(AsBytes(text));
}

Bytes Filler(size_t size)
{
    return Bytes(size, 0x33);
}

Bytes Repeat(ByteView unit, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i) {
        Append(out, unit);
        Append(out, Filler(5));
    }
    return out;
}

Bytes Le32(uint32_t value)
{
    Bytes out(4);
    StoreU32LE(out.data(), value);
    return out;
}

Bytes Le16(uint16_t value)
{
    Bytes out(2);
    StoreU16LE(out.data(), value);
    return out;
}

/// A frame header of the native formats that passes its check.
Bytes NativeHeader(std::string_view tag)
{
    Bytes header = Join({AsBytes(tag), Hex("80 00 00 00 00 00 00 00"), Le32(100), Filler(7)});
    uint8_t sum = 0;
    for (uint8_t byte : header)
        sum = uint8_t(sum + byte);
    header.push_back(sum);
    return header;
}

/// A header of the older native formats: `headerLength` bytes with a 24-bit length at `field`, then the body.
Bytes LegacyPacket(uint8_t code, uint32_t headerLength, uint32_t field)
{
    Bytes packet = Join({Hex("00 00 01"), Bytes{code}, Filler(headerLength - 4)});
    StoreU32LE(packet.data() + field, 4);
    return Join({packet, Hex("00 00 00 01"), Hex("00 00 01 FA"), Filler(16)});
}

Bytes ImkhHeader(uint16_t kind, uint16_t codec)
{
    return Join({Text("IMKH"), Filler(4), Le16(kind), Le16(codec), Filler(28)});
}

struct HandBuilt {
    const char* row;
    Bytes input;
    uint32_t type;
};

// One input for each row that ffmpeg's files do not reach. Each starts with filler, so that rows bound to the
// first byte stay out of the way, unless the row itself is about the first byte.
std::vector<HandBuilt> HandBuiltInputs()
{
    const Bytes f = Filler(3);
    const Bytes groupHeader =
        Join({Le32(1), Le32(0), Le32(0), Le32(4096), Le32(4096), Le16(176), Le16(144), Le32(4097), Filler(20)});
    const Bytes blockHeader = Join({Le16(4099), Filler(14), Le32(1000)});
    Bytes f0Chain = f;
    for (int i = 0; i < 14; ++i)
        Append(f0Chain, Join({Hex("00 00 01 F0 33 33"), Le16(4), Filler(4)}));
    return {
        {"KVII at the first byte", Join({Text("KVII"), Filler(40)}), QZ_STREAM_KVAV},
        {"KVAV", Join({f, NativeHeader("KVAV"), f}), QZ_STREAM_KVAV},
        {"QBAV", Join({f, NativeHeader("qbav"), f}), QZ_STREAM_QBAV},
        {"ZRAV", Join({f, NativeHeader("ZRAV"), f}), QZ_STREAM_ZRAV},
        {"an older native code first", Join({Hex("00 00 01 FA"), Filler(40)}), QZ_STREAM_OLD_NATIVE},
        {"older native FB, 16-byte header", Join({f, LegacyPacket(0xFB, 16, 12)}), QZ_STREAM_OLD_NATIVE},
        {"older native FA, 8-byte header", Join({f, LegacyPacket(0xFA, 8, 4)}), QZ_STREAM_OLD_NATIVE},
        {"older native FD, 8-byte header", Join({f, LegacyPacket(0xFD, 8, 4)}), QZ_STREAM_OLD_NATIVE},
        {"older native FB, 20-byte header", Join({f, LegacyPacket(0xFB, 20, 12)}), QZ_STREAM_OLD_NATIVE},
        {"KVPT", Join({f, Text("KVPT"), Le32(3), Filler(3), Text("KVPT"), f}), QZ_STREAM_OLD_NATIVE},
        {"00 00 01 F2", Join({f, Repeat(Hex("00 00 01 F2"), 6)}), QZ_STREAM_OLD_NATIVE},
        {"00 00 01 F0", f0Chain, QZ_STREAM_OLD_NATIVE},
        {"SSAV", Join({f, Text("SSAV"), Filler(17), Le32(2), Filler(2), Text("SSAV")}), 149},
        {"FF FF FF FF", Join({f, Repeat(Join({Hex("FF FF FF FF"), Le32(3)}), 3)}), 152},
        {"4HKH", Join({Text("4HKH"), Filler(40)}), QZ_STREAM_HIKPRIV},
        {"NWJK", Join({f, Text("NWJK"), Filler(7), Hex("62"), Filler(4)}), QZ_STREAM_LIYUAN},
        {"PNAV", Join({f, NativeHeader("PNAV"), f}), QZ_STREAM_PNAV},
        {"####", Join({f, Text("####"), Hex("00 00 00 08"), Text("####"), Filler(5)}), 154},
        {"57 13 00 00", Join({f, Repeat(Hex("57 13 00 00"), 6)}), QZ_STREAM_H3C},
        {"HHDV", Join({Text("HHDV"), Filler(40)}), QZ_STREAM_HUANGHE},
        {"00 00 01 0E", Join({f, Hex("00 00 01 0E"), Filler(8), Le32(0x06070809), Filler(24), Le32(0x0A0B0C0D), f}),
         QZ_STREAM_HUANGHE},
        {"DALI", Join({f, Text("DALIMP4"), f}), QZ_STREAM_DALI},
        {"55 AA AA 55", Join({f, Repeat(Hex("55 AA AA 55"), 6)}), QZ_STREAM_DALI},
        {"LVFF", Join({f, Text("LVFF"), f, Text("lvf "), f}), QZ_STREAM_LVFF},
        {"pu80", Join({f, Repeat(Text("pu80"), 3)}), QZ_STREAM_PU8000},
        {"01 00 00 00", Join({f, Le32(1), Le32(1), Filler(8), Le32(2), Filler(6), Le32(1), Le32(1), Filler(16)}),
         QZ_STREAM_PU8000},
        {"STAR then FGGF", Join({f, Text("STAR"), f, Hex("46 47 47 46"), f}), QZ_STREAM_STAR},
        {"three STAR", Join({f, Repeat(Text("STAR"), 3)}), QZ_STREAM_STAR},
        {"JVS", Join({f, Repeat(Text("JVS!"), 6)}), QZ_STREAM_ZWSJ},
        {"MDVRX", Join({f, Text("MDVRX"), f}), QZ_STREAM_MDVRX},
        {"MDVR", Join({f, Text("MDVR!"), f}), QZ_STREAM_H264},
        {"MDVR at the end", Join({f, Text("MDVR")}), QZ_STREAM_H264},
        {"00 0D 53 54", Join({f, Hex("00 0D 53 54"), Le32(4), Filler(28), Hex("00 0D 53 54")}), QZ_STREAM_SANLI},
        {"LAUNCHDIGITAL", Join({f, Text("LAUNCHDIGITAL"), Filler(47)}), QZ_STREAM_LANGCHI},
        {"GUID", Join({f, Hex("11 d2 d3 ab ba a9 cf 11 8e e6 00 c0 0c 20 53 65"), f}), QZ_STREAM_IFV},
        {"10 00 09 02", Join({f, Repeat(Hex("10 00 09 02"), 3), Repeat(Hex("90 00 09 02"), 2)}), QZ_STREAM_DVR},
        {"00 00 00 02", Join({f, Hex("00 00 00 02"), Filler(16), Le32(0), Filler(8), Hex("00 01 A0 00")}),
         QZ_STREAM_TDWY},
        {"IMKH 1", Join({f, ImkhHeader(1, 0)}), QZ_STREAM_HIKPRIV},
        {"IMKH 2", Join({f, ImkhHeader(2, 0)}), QZ_STREAM_HIKPS},
        {"IMKH 5", Join({f, ImkhHeader(5, 0)}), QZ_STREAM_MP4},
        {"IMKH 6", Join({f, ImkhHeader(6, 0)}), QZ_STREAM_ASF},
        {"IMKH MPEG-4", Join({f, ImkhHeader(0, 3)}), QZ_STREAM_MPEG4},
        {"IMKH H.264", Join({f, ImkhHeader(0, 0x100)}), QZ_STREAM_H264},
        {"group and block", Join({f, groupHeader, blockHeader, f}), QZ_STREAM_HIKPRIV},
        {"KAER", Join({Text("KAER"), Filler(40)}), QZ_STREAM_KAER},
        {"AAAA", Join({f, Bytes(8, 'A'), Filler(64)}), 157},
        {"HBGK", Join({Text("HBGKIPCB"), f, Hex("68 00 62 FF"), f}), 158},
        {"HBGK between two codes", Join({f, Hex("68 00 62 FF"), Text("HBGKSTREAMV30"), Hex("68 00 62 FF"), f}), 158},
        {"DB 1F 9D BF", Join({f, Hex("DB 1F 9D BF"), f}), 159},
        {"JPEG segments to the scan",
         Join({f,
               Hex("FF D8"),             // SOI
               Hex("FF FE 00 04 33 33"), // COM, length 4
               Hex("FF DB 00 03 33"),    // DQT, length 3
               Hex("FF C0 00 02"),       // SOF0, length 2
               Hex("FF DA"),             // SOS
               f}),
         QZ_STREAM_MJPEG},
        {"MP4D", Join({Text("MP4D"), Filler(4), Hex("01"), Filler(11), Filler(4), Text("moov"), f}),
         QZ_STREAM_MP4_FRAGMENT},
    };
}

TEST(Detection, EachRowFromHandBuiltInput)
{
    for (const HandBuilt& row : HandBuiltInputs()) {
        EXPECT_EQ(Detect(row.input), row.type) << row.row;
        // Split anywhere, a probe waits for the bytes it reads, so the row still fires.
        if (row.type != QZ_STREAM_MDVRX) {
            EXPECT_EQ(Detect(row.input, 7), row.type) << row.row << ", in blocks of 7";
            EXPECT_EQ(Detect(row.input, 1), row.type) << row.row << ", byte by byte";
        }
    }
    // "MDVR" types the stream before the byte that would have made it another format arrives.
    EXPECT_EQ(Detect(Join({Filler(3), Text("MDVRX")}), 7), uint32_t(QZ_STREAM_H264));
}

TEST(Detection, RowsThatOnlyHoldAtTheFirstByteOrWithTheirWholeCheck)
{
    const struct {
        const char* what;
        Bytes input;
    } misses[] = {
        {"KVII later", Join({Filler(2), Text("KVII"), Filler(40)})},
        {"4HKH later", Join({Filler(2), Text("4HKH"), Filler(40)})},
        {"FLV later", Join({Filler(2), Text("FLV"), Filler(40)})},
        {"KAER later", Join({Filler(2), Text("KAER"), Filler(40)})},
        {"ID3 later", Join({Filler(2), Text("ID3"), Filler(40)})},
        {"KVAV with a bad checksum",
         [] {
             Bytes header = NativeHeader("KVAV");
             header.back() ^= 1;
             return Join({Filler(3), header});
         }()},
        {"five STAR-like codes short of the threshold", Join({Filler(3), Text("STAR"), Filler(3), Text("STAR")})},
        {"FGGF then STAR", Join({Filler(3), Hex("46 47 47 46"), Filler(3), Text("STAR")})},
        {"JPEG without JFIF", Join({Hex("FF D8 FF E0 00 10"), Text("Exif"), Filler(20)})},
        {"JFIF cut short", Hex("FF D8 FF E0 00 10 4A 46 49 46")},
        {"JPEG segments without a start of frame", Join({Filler(3), Hex("FF D8 FF FE 00 04 33 33 FF DA"), Filler(3)})},
        {"HBGK after the code", Join({Filler(3), Hex("68 00 62 FF"), Text("HBGKIPCB"), Filler(3)})},
    };
    for (const auto& miss : misses)
        EXPECT_EQ(Detect(miss.input), 0u) << miss.what;
}

TEST(Detection, CountersCountEachOccurrenceOnceHoweverTheInputIsSplit)
{
    // One "ftyp" box alone is not enough, however often the detector is asked; a second box is.
    CParserCreator creator;
    CLogicData buffer;
    const Bytes box = Join({Filler(3), Text("ftyp"), Filler(10)});
    buffer.InputData(box.data(), uint32_t(box.size()));
    EXPECT_EQ(creator.GetAnalyType(&buffer), 0u);
    for (int call = 0; call < 3; ++call) {
        const Bytes more = Filler(4);
        buffer.InputData(more.data(), uint32_t(more.size()));
        EXPECT_EQ(creator.GetAnalyType(&buffer), 0u);
    }
    buffer.InputData(box.data(), uint32_t(box.size()));
    EXPECT_EQ(creator.GetAnalyType(&buffer), uint32_t(QZ_STREAM_MP4));

    // A "STAR" code, then a stream long enough to guess from, then an FGGF code: the two codes type the stream
    // whichever way it is split, as they do whole.
    const Bytes h264 = Testing::ReadFile(Testing::MakeMedia(
        "h264", Testing::PatternInput(2) + "-c:v libx264 -qp 51 -bf 0 -g 10 -x264-params info=0 -pix_fmt yuv420p"));
    const Bytes star = Join({Text("STAR"), Testing::Copy(Slice(ByteView(h264), 0, 9000)), Hex("46 47 47 46")});
    for (size_t block : {size_t(1), size_t(1400), size_t(4096), star.size()})
        EXPECT_EQ(Detect(star, block), uint32_t(QZ_STREAM_STAR)) << "blocks of " << block;
}

TEST(Detection, EachPositionIsJudgedOnceAndUndetectedBytesAreNotKept)
{
    // Codes of every kind, that no probe takes: each position of the stream is judged once however the bytes
    // arrive, and no more than the last three bytes wait for the next input.
    Bytes data;
    for (int i = 0; data.size() < 40000; ++i)
        Append(data, Join({Hex("00 00 01"), Bytes{uint8_t(0x40 + i % 3)}, Hex("00 00 01 C0 00 00 FF FF"),
                           Hex("FF FF FF FF 00 00 00 00"), Filler(i % 5)}));
    for (size_t block : {size_t(1), size_t(1400), data.size()}) {
        CParserCreator creator;
        CLogicData buffer;
        for (const Bytes& piece : Testing::Pieces(data, block)) {
            buffer.InputData(piece.data(), uint32_t(piece.size()));
            ASSERT_EQ(creator.GetAnalyType(&buffer), 0u);
        }
        EXPECT_EQ(creator.PositionsJudged(), data.size()) << "blocks of " << block;
        const Bytes next = Filler(1);
        buffer.InputData(next.data(), uint32_t(next.size()));
        EXPECT_LE(buffer.GetSize(), 4u) << "blocks of " << block;
    }
}

TEST(Detection, RepeatedPesHeadersDoNotHideTheSameHeaderWhereItsLengthMeetsACode)
{
    // A header repeated as damage, whose length points at no code, then the same header where it does: the
    // stream is a program stream however often the damage came first.
    Bytes data;
    for (int i = 0; i < 2000; ++i)
        Append(data, Hex("00 00 01 C0 00 04 11 22 33 44 55 55"));
    for (int i = 0; i < 3; ++i)
        Append(data, Hex("00 00 01 C0 00 04 11 22 33 44"));
    Append(data, Hex("00 00 01 B9"));
    for (size_t block : {SIZE_MAX, size_t(4096), size_t(7)})
        EXPECT_EQ(Detect(data, block), uint32_t(QZ_STREAM_PS)) << "blocks of " << block;
}

// Files that ffmpeg makes, through the flat interface: the coordinator detects the type even where no analyzer
// exists for it yet.
struct Made {
    const char* what;
    const char* extension;
    std::string arguments;
    uint32_t type;
};

std::vector<Made> FfmpegFiles()
{
    using namespace Testing;
    const std::string video = PatternInput(2) + "-pix_fmt yuv420p -g 10 ";
    const std::string audio = ToneInput(2, 44100) + "-ac 1 ";
    return {
        {"PS", "mpg", video + "-c:v mpeg2video -f vob", QZ_STREAM_PS},
        {"ASF", "asf", video + "-c:v wmv2", QZ_STREAM_ASF},
        {"TS", "ts", video + "-c:v libx264", QZ_STREAM_TS},
        {"AVI", "avi", video + "-c:v mpeg4", QZ_STREAM_AVI},
        {"MP4", "mp4", video + "-c:v libx264", QZ_STREAM_MP4},
        {"WAV", "wav", audio, QZ_STREAM_WAV},
        {"FLV", "flv", video + "-c:v flv1", QZ_STREAM_FLV},
        {"MPEG-4", "m4v", video + "-c:v mpeg4 -bf 0 -f m4v", QZ_STREAM_MPEG4},
        {"H.264", "h264", video + "-c:v libx264 -bf 0", QZ_STREAM_H264},
        {"H.265", "hevc", video + "-c:v libx265 -x265-params log-level=none", QZ_STREAM_H265},
        {"MPEG-2", "m2v", video + "-c:v mpeg2video", QZ_STREAM_MPEG2},
        {"MP3", "mp3", audio + "-c:a libmp3lame", QZ_STREAM_MP3},
        {"MP3 without a tag", "mp3", audio + "-c:a libmp3lame -id3v2_version 0 -write_xing 0", QZ_STREAM_MP3},
        {"ADTS", "aac", audio + "-c:a aac -f adts", QZ_STREAM_AAC},
        {"Motion JPEG", "mjpeg", video + "-c:v mjpeg -pix_fmt yuvj420p", QZ_STREAM_MJPEG},
    };
}

uint32_t DetectThroughInterface(ByteView data, size_t block)
{
    const QZHandle handle = QZ_CreateSievra(1 << 20);
    for (size_t offset = 0; offset < data.size(); offset += block) {
        const Bytes piece = Testing::Copy(Slice(data, offset, block));
        const int32_t result = QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        if (result != QZ_TYPE_UNKNOWN)
            break;
    }
    QZ_FlushBuffer(handle);
    uint32_t type = 0;
    QZ_GetStreamType(handle, &type);
    QZ_Destroy(handle);
    return type;
}

TEST(Detection, FilesMadeByFfmpeg)
{
    for (const Made& made : FfmpegFiles()) {
        const Bytes data = Testing::ReadFile(Testing::MakeMedia(made.extension, made.arguments));
        EXPECT_EQ(DetectThroughInterface(data, 1 << 20), made.type) << made.what;
        EXPECT_EQ(DetectThroughInterface(data, 1000), made.type) << made.what << ", in blocks of 1000";
    }
}

/// Start codes ending in `codes`, each followed by `spacing` bytes of filler.
Bytes StartCodes(std::initializer_list<uint8_t> codes, size_t spacing = 400)
{
    Bytes out;
    for (uint8_t code : codes)
        Append(out, Join({Hex("00 00 01"), Bytes{code}, Filler(spacing)}));
    return out;
}

TEST(Detection, SlicesRisingInARowStopTheLaterGuesses)
{
    // Enough for the H.264 guess: a parameter-set pair and slices.
    EXPECT_EQ(Detect(StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41, 0x41, 0x41, 0x01, 0x03, 0x02})),
              uint32_t(QZ_STREAM_H264));
    // The same, ending in five steps of slice numbers that rise by one, all within the first 4 KiB: a broken MPEG-2
    // stream, not H.264.
    CParserCreator creator;
    CLogicData buffer;
    const Bytes rising =
        Join({StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41, 0x41, 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 200),
              Filler(2000)});
    buffer.InputData(rising.data(), uint32_t(rising.size()));
    EXPECT_EQ(creator.GetAnalyType(&buffer), 0u);
    // And for good: the same bytes without the run are no longer guessed either.
    const Bytes more = StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41});
    buffer.InputData(more.data(), uint32_t(more.size()));
    EXPECT_EQ(creator.GetAnalyType(&buffer), 0u);
}

TEST(Detection, DamagedInputInOddBlocks)
{
    // Lengths read from damaged data lead the probes anywhere; the sanitizer sees any read outside the blocks.
    std::vector<Bytes> inputs;
    for (const HandBuilt& row : HandBuiltInputs())
        inputs.push_back(row.input);
    for (const char* extension : {"ts", "mpg", "aac"}) {
        for (const Made& made : FfmpegFiles()) {
            if (std::string(made.extension) == extension) {
                const Bytes file = Testing::ReadFile(Testing::MakeMedia(made.extension, made.arguments));
                inputs.push_back(Testing::Copy(Slice(ByteView(file), 0, 40000)));
            }
        }
    }
    uint32_t seed = 1;
    for (const Bytes& input : inputs) {
        for (int round = 0; round < 4; ++round, ++seed) {
            const Bytes damaged = Testing::Damaged(input, seed);
            const uint32_t type = Detect(damaged, 1 + seed % 997);
            EXPECT_LE(type, 196u);
        }
    }
}

TEST(Detection, ElementaryStreamsAreGuessedFromFourKilobytesOn)
{
    // Small pictures, so that the first 4 KiB hold parameter sets and many slices.
    const Bytes h264 = Testing::ReadFile(Testing::MakeMedia(
        "h264", Testing::PatternInput(2) + "-c:v libx264 -qp 51 -bf 0 -g 10 -x264-params info=0 -pix_fmt yuv420p"));
    ASSERT_GT(h264.size(), 8192u);
    EXPECT_EQ(Detect(Slice(ByteView(h264), 0, 4095), SIZE_MAX, End::Open), 0u);
    // A probe near the end may wait for bytes still to come before the guess is made.
    EXPECT_EQ(Detect(Slice(ByteView(h264), 0, 8192), SIZE_MAX, End::Open), uint32_t(QZ_STREAM_H264));
    EXPECT_EQ(Detect(Slice(ByteView(h264), 0, 8192), 1, End::Open), uint32_t(QZ_STREAM_H264));
    // A shorter stream is guessed when its input ends.
    EXPECT_EQ(Detect(Slice(ByteView(h264), 0, 2000)), uint32_t(QZ_STREAM_H264));
}

// SVAC has no magic: from 4 KiB on, a sequence-parameter unit (type 7) followed by a picture-parameter unit (8) and
// more than five units in all of types 1 to 4 make the guess. The unit type is bits 2..5 of the byte after the start
// code; none of these bytes reads as H.264's or H.265's parameter sets.
TEST(Detection, SvacIsGuessedFromItsParameterPairAndSlices)
{
    auto unit = [](uint8_t type) { return Join({Hex("00 00 01"), Bytes{uint8_t(type << 2)}, Filler(60)}); };
    Bytes svac = Join({unit(7), unit(8)});
    Bytes noPair = Join({unit(8), unit(7)});
    for (int i = 0; i < 6; ++i) {
        Append(svac, unit(uint8_t(1 + i % 4)));
        Append(noPair, unit(uint8_t(1 + i % 4)));
    }
    svac.resize(4096, 0x33);
    noPair.resize(4096, 0x33);
    EXPECT_EQ(Detect(Slice(ByteView(svac), 0, 4095), SIZE_MAX, End::Open), 0u) << "not guessed before 4 KiB";
    EXPECT_EQ(Detect(svac), uint32_t(QZ_STREAM_SVAC));
    EXPECT_EQ(Detect(noPair), 0u) << "the parameter units in the wrong order";
}

/// An ADTS header whose frame is `length` bytes long; `privateBit` makes the probe refuse it.
Bytes AdtsHeader(uint32_t length, bool privateBit = false)
{
    return Bytes{0xFF,
                 0xF1,
                 uint8_t(0x50 | (privateBit ? 0x02 : 0)),
                 uint8_t(0x80 | ((length >> 11) & 3)),
                 uint8_t(length >> 3),
                 uint8_t((length & 7) << 5 | 0x1F),
                 0xFC};
}

TEST(Detection, AdtsRunsHoldAtTheirFifthFrameWhereverTheyAreEntered)
{
    // Four frames of 40 bytes, then a header of length 0 that ends the run: too few for the probe. With
    // `nested`, the first frame's payload holds three frames of 10 bytes that lead into the second frame of the
    // run: entered there the run has six frames.
    auto run = [](bool nested, bool badEnd) {
        Bytes first = Join({AdtsHeader(40), Filler(33)});
        if (nested) {
            for (size_t at = 10; at < 40; at += 10)
                std::copy_n(AdtsHeader(10).begin(), 7, first.begin() + ptrdiff_t(at));
        }
        Bytes out = Join({Filler(3), first});
        for (int frame = 1; frame < 4; ++frame)
            Append(out, Join({AdtsHeader(40), Filler(33)}));
        return Join({out, AdtsHeader(0, badEnd), Filler(20)});
    };
    EXPECT_EQ(Detect(run(false, false)), 0u);
    EXPECT_EQ(Detect(run(true, false)), uint32_t(QZ_STREAM_AAC));
    EXPECT_EQ(Detect(run(true, false), 7), uint32_t(QZ_STREAM_AAC));
    // A bad header after the fifth frame does not undo them.
    EXPECT_EQ(Detect(run(true, true)), uint32_t(QZ_STREAM_AAC));
    // A bad header before the fifth fails every walk that leads to it.
    Bytes badThird = run(true, false);
    badThird[3 + 80 + 2] |= 0x02;
    EXPECT_EQ(Detect(badThird), 0u);
}

TEST(Detection, AStreamThatLongMatchesNothingIsStillGuessed)
{
    // Access unit delimiters only: every guess looks at them, none takes them.
    Bytes delimiters;
    for (int i = 0; i < 100000; ++i)
        Append(delimiters, Hex("00 00 01 09 F0"));
    CParserCreator creator;
    CLogicData buffer;
    for (int round = 0; round < 4; ++round) {
        buffer.InputData(delimiters.data(), uint32_t(delimiters.size()));
        EXPECT_EQ(creator.GetAnalyType(&buffer), 0u);
        EXPECT_LE(buffer.GetSize(), delimiters.size() + 3);
    }
    const Bytes h264 = StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41});
    buffer.InputData(h264.data(), uint32_t(h264.size()));
    EXPECT_EQ(creator.GetAnalyType(&buffer), uint32_t(QZ_STREAM_H264));
}

TEST(Detection, Mpeg1SystemStreamsAreRefused)
{
    // ffmpeg's "mpeg" muxer writes the 12-byte pack headers of MPEG-1 systems.
    const Bytes mpeg1 = Testing::ReadFile(
        Testing::MakeMedia("mpg", Testing::PatternInput(1) + "-pix_fmt yuv420p -c:v mpeg1video -f mpeg"));
    for (size_t block : {size_t(1000), mpeg1.size()}) {
        CParserCreator creator;
        CLogicData buffer;
        for (const Bytes& piece : Testing::Pieces(mpeg1, block)) {
            buffer.InputData(piece.data(), uint32_t(piece.size()));
            ASSERT_EQ(creator.GetAnalyType(&buffer), 0u);
        }
        EXPECT_TRUE(creator.Refused()) << "blocks of " << block;
    }
    // Its program-stream cousin still detects.
    EXPECT_EQ(Detect(Testing::ReadFile(
                  Testing::MakeMedia("mpg", Testing::PatternInput(1) + "-pix_fmt yuv420p -c:v mpeg2video -f vob"))),
              uint32_t(QZ_STREAM_PS));
}

} // namespace
} // namespace Korvel::Sievra
