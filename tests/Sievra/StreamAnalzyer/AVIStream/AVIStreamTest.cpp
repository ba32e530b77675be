#include "StreamAnalzyer/AVIStream/AVIStream.h"

#include "../../MPEG-2/Collect.h"
#include "common/ByteWriter.h"
#include "support/ChunkBuilder.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

#include <cmath>
#include <optional>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::Feed;
using Testing::Got;
using Testing::Joined;

struct AviRecipe {
    const char* name;
    Korvel::Testing::VideoCodec video;
    std::string audio;
    std::string videoFormat; ///< the muxer that writes the video track bare
    std::string audioFormat;
    uint32_t videoEncode;
    uint32_t audioEncode;
    std::string rate = "25";
};

const AviRecipe kRecipes[] = {
    {"H.264 and AAC", Korvel::Testing::VideoCodec::H264, "-c:a aac -b:a 64k", "h264", "adts", kEncodeH264, kEncodeAac},
    {"MPEG-4 and PCM at 12.5 frames a second", Korvel::Testing::VideoCodec::Mpeg4, "-c:a pcm_s16le", "m4v", "s16le",
     kEncodeMpeg4, kEncodePcm16, "12.5"},
    {"Motion JPEG and G.711", Korvel::Testing::VideoCodec::Jpeg, "-c:a pcm_mulaw", "mjpeg", "mulaw", kEncodeMjpeg,
     kEncodeG711U},
};

TEST(AVIStream, FfmpegFilesGiveTheFramesFfprobeCountsAtAnyBlockSize)
{
    for (const AviRecipe& recipe : kRecipes) {
        const std::string path = Korvel::Testing::MakeMedia(
            "avi", Korvel::Testing::PatternInput(2, "176x144", recipe.rate) + Korvel::Testing::ToneInput(2, 44100) +
                       Korvel::Testing::VideoOptions(recipe.video) + " " + recipe.audio + " -f avi");
        const Bytes whole = Korvel::Testing::ReadFile(path);
        const auto packets = Korvel::Testing::Probe(path, "packet=dts,size,flags", "-select_streams v");
        const auto base = Korvel::Testing::Probe(path, "stream=time_base", "-select_streams v");
        const std::string timeBase = base.at(0).at("time_base");
        const uint64_t numerator = std::stoull(timeBase.substr(0, timeBase.find('/')));
        const uint64_t denominator = std::stoull(timeBase.substr(timeBase.find('/') + 1));
        const Bytes audio = Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia(
            recipe.audioFormat, "-i " + path + " -map 0:a -c copy -f " + recipe.audioFormat));
        std::vector<Got> reference;
        for (size_t blockSize : {whole.size(), size_t(7), size_t(10240)}) {
            SCOPED_TRACE(std::string(recipe.name) + ", blocks of " + std::to_string(blockSize));
            CAVIStream analyzer;
            const Testing::Collect frames = Feed(analyzer, whole, blockSize);
            const std::vector<Got> pictures = frames.Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), packets.size());
            for (size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_EQ(pictures[i].body.size(), std::stoul(packets[i].at("size"))) << i;
                EXPECT_EQ(pictures[i].timestamp,
                          (std::stoull(packets[i].at("dts")) - std::stoull(packets[0].at("dts"))) * numerator * 1000 /
                              denominator)
                    << i;
                EXPECT_EQ(IsKeyOrJpegSubType(pictures[i].subType), packets[i].at("flags")[0] == 'K') << i;
                EXPECT_EQ(pictures[i].encodeType, recipe.videoEncode);
                EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth);
                EXPECT_EQ(pictures[i].frameSeq, i + 1);
                EXPECT_EQ(pictures[i].streamType, uint32_t(QZ_STREAM_AVI));
            }
            const std::vector<Got> sounds = frames.Of(kFrameAudio);
            ASSERT_FALSE(sounds.empty());
            EXPECT_EQ(Joined(sounds), audio);
            EXPECT_EQ(sounds[0].samplesPerSec, 44100u);
            EXPECT_EQ(sounds[0].encodeType, recipe.audioEncode);
            if (reference.empty()) {
                reference = pictures;
                const std::string out = Korvel::Testing::TempFile("avi-video." + recipe.videoFormat, Joined(pictures));
                EXPECT_EQ(Korvel::Testing::PictureChecksums(out, "-f " + recipe.videoFormat),
                          Korvel::Testing::PictureChecksums(path));
            } else {
                for (size_t i = 0; i < pictures.size(); ++i)
                    EXPECT_EQ(pictures[i].body, reference[i].body) << i;
            }
        }
    }
}

// ffmpeg copies H.264 that carries timing information into AVI in the codec's ticks, half a frame: an empty chunk
// follows each picture. The pictures come out at the MP4's presentation times, from where ffmpeg shows the first
// one: as many frames after its chunk as the stream declares it reorders (two), and a frame is still a frame apart.
// ffmpeg writes the first picture first whatever its time, so pictures that start after the sound have their lead
// only in the empty chunks before the second picture; the first one is shown after them.
TEST(AVIStream, BPicturesCopiedInTicksComeOutAtTheirPresentationTimes)
{
    using namespace Korvel::Testing;
    struct Case {
        const char* name;
        const char* video;
    };
    const Case cases[] = {
        {"pictures with the sound", ""},
        {"pictures 200 ms after the sound", "-vf setpts=PTS+0.2/TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp4 = MakeMedia("mp4", PatternInput(1) + ToneInput(1, 48000) + "-c:v libx264 -bf 2 -g 25 " +
                                                     c.video + " -c:a aac -f mp4");
        const std::string path = MakeMedia("avi", "-i " + mp4 + " -c copy -f avi");
        const auto packets = Probe(mp4, "packet=pts_time", "-select_streams v");
        ASSERT_EQ(Probe(path, "stream=time_base", "-select_streams v").at(0).at("time_base"), "1/50");
        std::optional<double> first;
        for (const ProbeRow& frame :
             Probe(path, "frame=best_effort_timestamp_time", "-read_intervals %+#16 -select_streams v")) {
            const std::string& time = frame.at("best_effort_timestamp_time");
            if (time != "N/A")
                first = std::min(first.value_or(1e9), std::stod(time));
        }
        ASSERT_TRUE(first);
        const Bytes whole = ReadFile(path);
        for (size_t blockSize : {size_t(10240), size_t(7)}) {
            SCOPED_TRACE("blocks of " + std::to_string(blockSize));
            CAVIStream analyzer;
            const std::vector<Got> pictures = Feed(analyzer, whole, blockSize).Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), packets.size());
            bool reordered = false;
            for (size_t i = 0; i < pictures.size(); ++i) {
                const double shown = std::stod(packets[i].at("pts_time")) - std::stod(packets[0].at("pts_time"));
                EXPECT_EQ(pictures[i].timestamp, uint32_t(std::lround((shown + *first) * 1000))) << i;
                // Writers that time pictures by their count take the pictures' rate, not the chunks'.
                EXPECT_EQ(pictures[i].frameRate, 25u) << i;
                reordered = reordered || (i > 0 && pictures[i].timestamp < pictures[i - 1].timestamp);
            }
            EXPECT_TRUE(reordered);
        }
        // Cut before the second picture: the first one, and the sound after it, are delivered at the end of the
        // input all the same.
        const size_t cut = std::stoul(Probe(path, "packet=pos", "-select_streams v").at(1).at("pos")) - 8;
        size_t sounds = 0;
        for (const ProbeRow& packet : Probe(path, "packet=pos", "-select_streams a"))
            sounds += std::stoul(packet.at("pos")) < cut ? 1 : 0;
        CAVIStream analyzer;
        const Testing::Collect frames = Feed(analyzer, ByteView(whole).first(cut), 10240);
        EXPECT_EQ(frames.Of(kFrameVideo).size(), 1u);
        EXPECT_EQ(frames.Of(kFrameAudio).size(), sounds);
    }
}

TEST(AVIStream, AHeaderListLongAfterTheFileHeaderIsFoundAsTheBytesTrickleIn)
{
    // 12 MiB in which the search for the header list finds nothing, pushed as a live source pushes: each block
    // must be searched once, not the whole stretch again with every block.
    const std::string path = Korvel::Testing::MakeMedia(
        "avi", Korvel::Testing::PatternInput(1, "176x144") +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::Mpeg4) + " -f avi");
    const Bytes whole = Korvel::Testing::ReadFile(path);
    const Bytes stretched = Join({ByteView(whole).first(12), Bytes(12u << 20, 0xEE), ByteView(whole).subspan(12)});
    CAVIStream plain;
    const std::vector<Got> expected = Feed(plain, whole, whole.size()).Of(kFrameVideo);
    ASSERT_FALSE(expected.empty());
    CAVIStream analyzer;
    const std::vector<Got> pictures = Feed(analyzer, stretched, 1400).Of(kFrameVideo);
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].body, expected[i].body) << i;
        EXPECT_EQ(pictures[i].timestamp, expected[i].timestamp) << i;
        EXPECT_EQ(pictures[i].encodeType, uint32_t(kEncodeMpeg4)) << i;
    }
}

Bytes Chunk(std::string_view code, ByteView body)
{
    const uint32_t size = uint32_t(body.size());
    Bytes chunk(code.begin(), code.end());
    chunk.insert(chunk.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (size & 1)
        chunk.push_back(0);
    return chunk;
}

TEST(AVIStream, HandBuiltChunks)
{
    // A bare movi list with no header: every chunk is taken; an odd chunk keeps its pad byte out of the frame, a
    // size that runs into the next chunk is cut at its code, and idx1 without OpenDML ends the stream.
    Bytes wrong = Chunk("00dc", Hex("0102030405"));
    wrong[4] = 9;
    const Bytes stream =
        Join({Hex("4c495354000000006d6f7669"), Chunk("00dc", Hex("aabbcc")), wrong, Chunk("01wb", Hex("1122")),
              Chunk("JUNK", Hex("3030646300000000")), Chunk("00dc", Hex("77")), Chunk("idx1", Hex("3030646310000000")),
              Chunk("00dc", Hex("88")), Hex("0000000000")});
    for (size_t blockSize : {stream.size(), size_t(1), size_t(6)}) {
        SCOPED_TRACE(blockSize);
        CAVIStream analyzer;
        const Testing::Collect frames = Feed(analyzer, stream, blockSize);
        ASSERT_EQ(frames.got.size(), 4u);
        EXPECT_EQ(frames.got[0].body, Hex("aabbcc"));
        EXPECT_EQ(frames.got[1].body.size(), 5u + 1u); // its pad byte
        EXPECT_EQ(frames.got[2].frameType, uint32_t(kFrameAudio));
        EXPECT_EQ(frames.got[3].body, Hex("77"));
    }
}

/// A stream header of `type` at `rate` frames a second, laid out a field to a line.
Bytes StreamHeader(std::string_view type, std::string_view handler, uint32_t rate = 25)
{
    ByteWriter out;
    out.Text(type);     // fccType
    out.Text(handler);  // fccHandler
    out.U32LE(0);       // dwFlags
    out.U16LE(0);       // wPriority
    out.U16LE(0);       // wLanguage
    out.U32LE(0);       // dwInitialFrames
    out.U32LE(1);       // dwScale
    out.U32LE(rate);    // dwRate
    out.Zeros(56 - 28); // dwStart .. rcFrame
    return Korvel::Testing::Copy(out.View());
}

/// A bitmap header of 176 x 144 (or the given width) with the compression `fourcc`.
Bytes BitmapHeader(std::string_view fourcc, uint32_t width = 176)
{
    ByteWriter out;
    out.U32LE(40);    // biSize
    out.U32LE(width); // biWidth
    out.U32LE(144);   // biHeight
    out.U16LE(1);     // biPlanes
    out.U16LE(24);    // biBitCount
    out.Text(fourcc); // biCompression
    out.Zeros(20);    // biSizeImage .. biClrImportant
    return Korvel::Testing::Copy(out.View());
}

TEST(AVIStream, ATagInsideAChunksBytesIsNoChunk)
{
    using Korvel::Testing::MakeChunk;
    using Korvel::Testing::MakeList;
    // Before the real format comes a padding chunk whose bytes look like another format, and the stream's name
    // spells an OpenDML index. Neither is a chunk of the stream list.
    const Bytes decoy = MakeChunk("strf", {BitmapHeader("XVID", 999)});
    const Bytes header = MakeList(
        "hdrl", {MakeChunk("avih", {Bytes(56, 0)}),
                 MakeList("strl", {MakeChunk("strh", {StreamHeader("vids", "WMV1")}), MakeChunk("JUNK", {decoy}),
                                   MakeChunk("strf", {BitmapHeader("WMV1")}), MakeChunk("strn", {AsBytes("indx")})})});
    const Bytes movi = MakeList("movi", {MakeChunk("00dc", {Hex("FFD8FFD9")}), MakeChunk("00dc", {Hex("FFD8FFD9")})});
    // Without an OpenDML index the legacy index ends the stream: the chunk after it is not a frame.
    const Bytes file = Join({MakeList("AVI ", {header, movi}, "RIFF"), MakeChunk("idx1", {Bytes(16, 0)}),
                             MakeChunk("00dc", {Hex("FFD8FFD9")}), Hex("0000000000")});
    for (size_t blockSize : {file.size(), size_t(5)}) {
        SCOPED_TRACE(blockSize);
        CAVIStream analyzer;
        const std::vector<Got> pictures = Feed(analyzer, file, blockSize).Of(kFrameVideo);
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].encodeType, 40u); // WMV1, which has no parser here: every picture a key frame
        EXPECT_EQ(pictures[0].width, 176u);
        EXPECT_EQ(pictures[1].timestamp, 40u);
    }
}

TEST(AVIStream, TheFrameRateIsThePicturesOwnWhereEmptyChunksLieBetweenThem)
{
    using Korvel::Testing::MakeChunk;
    using Korvel::Testing::MakeList;
    // A writer that counts the stream at twice its pictures' rate leaves an empty chunk after each picture; a
    // dropped picture alone leaves the spacing of the others as it is.
    struct Case {
        const char* name;
        std::vector<bool> pictures; ///< chunk by chunk: a picture or an empty chunk
        uint32_t rate;              ///< of the pictures after the first
        std::vector<uint32_t> times;
    };
    const Case cases[] = {
        {"a picture in every chunk", {true, true, true, true}, 50, {0, 20, 40, 60}},
        {"an empty chunk after each picture",
         {true, false, true, false, true, false, true, false},
         25,
         {0, 40, 80, 120}},
        {"one picture dropped", {true, true, false, true, true}, 50, {0, 20, 60, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes header = MakeList("hdrl", {MakeChunk("avih", {Bytes(56, 0)}),
                                               MakeList("strl", {MakeChunk("strh", {StreamHeader("vids", "MJPG", 50)}),
                                                                 MakeChunk("strf", {BitmapHeader("MJPG")})})});
        Bytes chunks;
        for (bool picture : c.pictures) {
            const Bytes chunk = MakeChunk("00dc", {picture ? Hex("FFD8FFD9") : Bytes()});
            chunks.insert(chunks.end(), chunk.begin(), chunk.end());
        }
        const Bytes file =
            Join({MakeList("AVI ", {header, MakeList("movi", {chunks})}, "RIFF"), MakeChunk("idx1", {Bytes(16, 0)})});
        CAVIStream analyzer;
        const std::vector<Got> pictures = Feed(analyzer, file, file.size()).Of(kFrameVideo);
        ASSERT_EQ(pictures.size(), c.times.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].timestamp, c.times[i]) << i;
            if (i > 0) { // the first picture has nothing to be spaced from
                EXPECT_EQ(pictures[i].frameRate, c.rate) << i;
            }
        }
    }
}

/// Each unit behind its big-endian length of `size` bytes.
Bytes LengthPrefixed(std::initializer_list<Bytes> units, size_t size = 4)
{
    Bytes out;
    for (const Bytes& unit : units) {
        for (size_t i = size; i-- > 0;)
            out.push_back(uint8_t(unit.size() >> (8 * i)));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes StartCodes(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& unit : units)
        out.insert(out.end(), {0, 0, 0, 1}), out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

TEST(AVIStream, LengthPrefixedH264IsDeliveredWithStartCodes)
{
    using Korvel::Testing::MakeChunk;
    using Korvel::Testing::MakeList;
    const Bytes sps = Hex("6742C01EDA0B04"), pps = Hex("68CE3C80");
    const Bytes idr = Hex("6588840021"), slice = Hex("419A0203");
    // A slice of 300 bytes: its 4-byte length begins 00 00 01, as a start code does.
    Bytes large = Hex("419A");
    large.resize(300, 0x5A);
    /// The configuration record with 2-byte lengths (lengthSizeMinusOne 1) or 4-byte ones.
    const auto record = [&](uint8_t lengthSize) {
        return Join({Hex("0142C01E"), Bytes{uint8_t(0xFC | (lengthSize - 1)), 0xE1}, Hex("0007"), sps, Hex("01"),
                     Hex("0004"), pps});
    };
    struct Case {
        const char* name;
        Bytes extra; ///< after the bitmap header
        std::vector<Bytes> chunks;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"a record, 4-byte lengths",
         record(4),
         {LengthPrefixed({idr}), LengthPrefixed({large, slice}), LengthPrefixed({sps, pps, idr})},
         {StartCodes({sps, pps, idr}), StartCodes({large, slice}), StartCodes({sps, pps, idr})}},
        {"a record, 2-byte lengths and zeros at the end",
         record(2),
         {Join({LengthPrefixed({idr}, 2), Hex("0000")}), LengthPrefixed({slice, large}, 2)},
         {StartCodes({sps, pps, idr}), StartCodes({slice, large})}},
        // No record: a chunk whose 4-byte lengths walk it exactly is converted; nothing is put in front.
        {"lengths without a record",
         {},
         {LengthPrefixed({idr}), LengthPrefixed({slice})},
         {StartCodes({idr}), StartCodes({slice})}},
        // Start codes stay as they are, beside a record as well: their lengths would not walk the chunk.
        {"start codes",
         {},
         {StartCodes({sps, pps, idr}), Join({Hex("000001"), slice})},
         {StartCodes({sps, pps, idr}), Join({Hex("000001"), slice})}},
        {"start codes beside a record",
         record(4),
         {StartCodes({idr}), StartCodes({slice})},
         {StartCodes({idr}), StartCodes({slice})}},
    };
    for (const Case& test : cases) {
        Bytes chunks;
        for (const Bytes& chunk : test.chunks)
            chunks = Join({chunks, MakeChunk("00dc", {chunk})});
        const Bytes header =
            MakeList("hdrl", {MakeChunk("avih", {Bytes(56, 0)}),
                              MakeList("strl", {MakeChunk("strh", {StreamHeader("vids", "H264")}),
                                                MakeChunk("strf", {BitmapHeader("H264"), test.extra})})});
        const Bytes file = Join({MakeList("AVI ", {header, MakeList("movi", {chunks})}, "RIFF"), Hex("0000000000")});
        for (size_t blockSize : {file.size(), size_t(7)}) {
            SCOPED_TRACE(std::string(test.name) + ", blocks of " + std::to_string(blockSize));
            CAVIStream analyzer;
            const std::vector<Got> pictures = Feed(analyzer, file, blockSize).Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), test.expected.size());
            for (size_t i = 0; i < pictures.size(); ++i)
                EXPECT_EQ(pictures[i].body, test.expected[i]) << i;
        }
    }
}

TEST(AVIStream, EncodeTypesFromFourccAndFormatTag)
{
    const std::pair<const char*, uint32_t> videos[] = {{"h264", 2},  {"XVID", 1},  {"gtm4", 1}, {"MJPG", 3},
                                                       {"Y8  ", 52}, {"hvc1", 12}, {"ABCD", 0}};
    for (const auto& [name, type] : videos) {
        const uint32_t fourcc =
            (uint32_t(uint8_t(name[0])) << 24) | (uint8_t(name[1]) << 16) | (uint8_t(name[2]) << 8) | uint8_t(name[3]);
        EXPECT_EQ(CAVIStream::GetVideoEncodeType(fourcc), type) << name;
    }
    EXPECT_EQ(CAVIStream::GetVideoEncodeType(0), 52u);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0xFF), 26u);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x6C75), 22u);
    EXPECT_EQ(CAVIStream::GetAudioEncodeType(0x1234), 0u);
}

TEST(AVIStream, CutAndDamagedFilesEndCleanly)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "avi", Korvel::Testing::PatternInput(1) + Korvel::Testing::ToneInput(1, 44100) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -f avi");
    const Bytes whole = Korvel::Testing::ReadFile(path);
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        CAVIStream analyzer;
        Feed(analyzer, Korvel::Testing::Damaged(whole, seed), 997);
        CAVIStream cut;
        Feed(cut, ByteView(whole).first(whole.size() * seed / 31), 4096);
    }
}

} // namespace
} // namespace Korvel::Sievra
