#include "FileAnalzyer/PS/PSFile.h"

#include "../../MPEG-2/PlacedFrames.h"
#include "../IndexedFrames.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/RecorderStreams.h"

#include <cstdio>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;

const Bytes kPackHeader = Korvel::Testing::PsPack();

std::string MakePs(Korvel::Testing::VideoCodec codec, double seconds = 2)
{
    return Korvel::Testing::MakeMedia("mpg", Korvel::Testing::PatternInput(seconds) +
                                                 Korvel::Testing::ToneInput(seconds, 48000) +
                                                 Korvel::Testing::VideoOptions(codec) + " -c:a mp2 -b:a 64k -f vob");
}

uint8_t VideoId(const Bytes& stream)
{
    for (size_t at = 0; at + 4 <= stream.size(); ++at)
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && (stream[at + 3] & 0xF0) == 0xE0)
            return stream[at + 3];
    return 0xE0;
}

/// ffmpeg writes no stream map: a pack with one goes in front. H.264 and MPEG audio, the CRC left zero; the video
/// entry carries `videoInfo` as its descriptors.
Bytes WithMap(const Bytes& stream, ByteView videoInfo = {}, uint8_t videoType = 0x1B)
{
    Bytes entries = {videoType, VideoId(stream), 0x00, uint8_t(videoInfo.size())};
    entries.insert(entries.end(), videoInfo.begin(), videoInfo.end());
    Append(entries, Hex("03 C0 00 00"));
    Bytes body = Hex("80 01 00 00");
    body.push_back(0);
    body.push_back(uint8_t(entries.size()));
    Append(body, entries);
    Append(body, Bytes(4, 0));
    Bytes map = Hex("00 00 01 BC 00");
    map.push_back(uint8_t(body.size()));
    Append(map, body);
    return Join({kPackHeader, map, stream});
}

Testing::IndexSink Index(CPSFile& analyzer, const std::string& path)
{
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    EXPECT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    return sink;
}

Bytes JoinedVideo(const std::vector<Testing::Indexed>& frames)
{
    Bytes joined;
    for (const Testing::Indexed& frame : frames)
        if (frame.frameType == kFrameVideo)
            joined.insert(joined.end(), frame.body.begin(), frame.body.end());
    return joined;
}

TEST(PSFile, IndexesAudioOfAFileWithoutAStreamMapAndFetchesItAgain)
{
    // ffmpeg writes no stream map: its video gives no frames here, its audio does.
    const std::string path = MakePs(Korvel::Testing::VideoCodec::Mpeg2);
    CPSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_EQ(sink.summary.audioFrameCount, sink.frames.size());
    EXPECT_EQ(sink.summary.videoFrameCount, 0u);
    EXPECT_EQ(sink.summary.duration, 0u);
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
    // An audio frame is its PES, from the pack start when it is the pack's first.
    const Bytes file = Korvel::Testing::ReadFile(path);
    IndexInfo index{};
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    ASSERT_EQ(analyzer.GetFrameByIndex(&index, &frame, &ext), 0u);
    const FrameInfo f = frame;
    const uint64_t at = sink.frames[0].framePosition;
    ASSERT_LE(at + f.frameDataLength, file.size());
    EXPECT_EQ(Bytes(f.frameData, f.frameData + f.frameDataLength),
              Bytes(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + f.frameDataLength)));
    EXPECT_EQ(LoadU32BE(f.frameData), kPackStartCode);
}

TEST(PSFile, WithAStreamMapVideoIsIndexedAndEveryFrameFetchedAgainIsTheDeliveredOne)
{
    const std::string source = MakePs(Korvel::Testing::VideoCodec::H264);
    const std::string path = Korvel::Testing::TempFile("mapped.mpg", WithMap(Korvel::Testing::ReadFile(source)));
    const auto packets = Korvel::Testing::Probe(source, "packet=size,flags", "-select_streams v");
    CPSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    EXPECT_EQ(sink.summary.videoFrameCount, packets.size());
    EXPECT_GT(sink.summary.audioFrameCount, 0u);
    EXPECT_EQ(sink.summary.frameCount, sink.frames.size());
    uint32_t keys = 0;
    for (const auto& packet : packets)
        keys += packet.at("flags").starts_with('K');
    EXPECT_EQ(sink.summary.keyFrameCount, keys);
    EXPECT_EQ(sink.summary.duration, 2u);
    // ffmpeg starts frames inside PES packets: each one fetched again must be cut at the same place.
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
    const std::string joined = Korvel::Testing::TempFile("joined.h264", JoinedVideo(sink.frames));
    EXPECT_EQ(Korvel::Testing::PictureChecksums(joined, "-f h264"), Korvel::Testing::PictureChecksums(source));
}

/// A HIK video descriptor of 176 × 144, progressive, the 2-bit field 2, a frame every 3600 ticks of 90 kHz.
Bytes HikVideo176x144()
{
    return Join({
        Hex("42"),       // descriptor_tag
        Hex("0E"),       // descriptor_length
        Hex("00 00"),    // a 16-bit field
        Hex("00 00"),    // the date
        Hex("00 B0"),    // width
        Hex("00 90"),    // height
        Hex("C0"),       // progressive, the 2-bit field 2, a flag and three bits
        Hex("00 00"),    // two bytes
        Hex("00 1C 20"), // frame duration 3600 in 23 bits, a bit 0
    });
}

// Read on from the start after the file was dated, each frame comes with the offset of the pack it begins in, so
// that a read resumed there loses none of it; and reading starts at the first frame.
TEST(PSFile, SequentialReadingGivesEachFrameThePackItBeginsIn)
{
    const Testing::PlacedStream placed = Testing::PlacedFrames();
    const std::string path = Korvel::Testing::TempFile("placed.ps", placed.stream);
    CPSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFileTime(file.Get(), &sink, 0, 0), 0u);
    std::vector<Testing::Placed> frames;
    uint64_t position = 0;
    FrameInfo frame{};
    while (analyzer.GetNextFrame(&position, &frame, nullptr) == 0)
        frames.push_back({frame.frameType, position});
    EXPECT_EQ(frames, placed.frames);
}

TEST(PSFile, AHikVideoDescriptorGivesTheRateTheVideoInfoByteAndTheFlavour)
{
    // 176 × 144, progressive, the 2-bit field 2, a frame every 3600 ticks of 90 kHz.
    const Bytes hikVideo = HikVideo176x144();
    const std::string source = MakePs(Korvel::Testing::VideoCodec::H264, 1);
    const std::string path = Korvel::Testing::TempFile("hik.mpg", WithMap(Korvel::Testing::ReadFile(source), hikVideo));
    CPSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    uint32_t video = 0;
    for (const Testing::Indexed& frame : sink.frames) {
        const FrameInfo f = frame.record;
        EXPECT_EQ(uint32_t{f.streamType}, uint32_t(QZ_STREAM_HIKPS));
        if (f.frameType != kFrameVideo)
            continue;
        ++video;
        EXPECT_EQ(uint32_t{f.frameRate}, 25u);
        EXPECT_EQ(uint32_t{f.field130}, 2u);
    }
    EXPECT_GT(video, 0u);
}

/// A video PES of the private codec: priority as given, a PTS of `pts` and the boundary mark byte `mark` (bit 1
/// clear: a frame's first piece, bit 0 clear: its last).
Bytes PrivatePes(uint32_t pts, uint8_t mark, bool priority, size_t length, uint8_t fill)
{
    Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0, 0, uint8_t(priority ? 0x88 : 0x80), 0x80, 0x06};
    pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(uint8_t(pts >> 22));
    pes.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
    pes.push_back(uint8_t(pts >> 7));
    pes.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
    pes.push_back(mark);
    pes.insert(pes.end(), length, fill);
    StoreU16BE(pes.data() + 4, uint16_t(pes.size() - 6));
    return pes;
}

TEST(PSFile, PrivateVideoFramesFollowTheirBoundaryMarksAndComeBackWhole)
{
    // 176 × 144 progressive: the private codec takes its geometry from the HIK video descriptor.
    const Bytes hikVideo = HikVideo176x144();
    const Bytes stream =
        Join({PrivatePes(0, 0x01, true, 100, 0xA1), PrivatePes(0, 0x03, true, 50, 0xA2), kPackHeader,
              PrivatePes(0, 0x02, true, 30, 0xA3), kPackHeader, PrivatePes(3600, 0x00, true, 40, 0xB1), kPackHeader,
              PrivatePes(7200, 0x01, false, 60, 0xC1), PrivatePes(7200, 0x02, true, 20, 0xC2)});
    const std::string path = Korvel::Testing::TempFile("private.mpg", WithMap(stream, hikVideo, 0xB0));
    CPSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    ASSERT_EQ(sink.frames.size(), 3u);
    const size_t lengths[] = {180, 40, 80};
    // The first frame follows the map, the second the first frame, the third a PES without priority.
    const uint32_t subTypes[] = {0, 1, 2};
    for (size_t k = 0; k < 3; ++k) {
        const FrameInfo f = sink.frames[k].record;
        EXPECT_EQ(uint32_t{f.encodeType}, 129u);
        EXPECT_EQ(sink.frames[k].body.size(), lengths[k]);
        EXPECT_EQ(uint32_t{f.subType}, subTypes[k]) << k;
        EXPECT_EQ(uint32_t{f.width}, 176u);
        EXPECT_EQ(uint32_t{f.height}, 144u);
        EXPECT_EQ(uint32_t{f.deinterlace}, 0u);
        EXPECT_EQ(uint32_t{f.timestamp}, uint32_t(40 * k));
    }
    EXPECT_EQ(sink.frames[0].body.back(), 0xA3);
    EXPECT_EQ(sink.frames[2].body.front(), 0xC1);
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(PSFile, AudioOfASecondStreamIsTheSecondTrackAndPrivateStreamsAreSteppedOverWhole)
{
    const auto pes = [](uint8_t id, uint8_t fill) {
        const Bytes packet = Join({
            Hex("00 00 01"),       // packet_start_code_prefix
            Bytes{id},             // stream_id
            Hex("00 0D"),          // PES_packet_length
            Hex("80"),             // '10' and no flags
            Hex("80"),             // PTS_DTS_flags '10'
            Hex("05"),             // PES_header_data_length
            Hex("21 00 01 00 01"), // PTS 0 and its marker bits
            Bytes(5, fill),        // five samples
        });
        return packet;
    };
    // G.711 A-law on both streams; no map entry for 0xC1, which is audio by its id.
    const Bytes map = Join({
        Hex("00 00 01 BC"), // packet_start_code_prefix, map_stream_id
        Hex("00 0E"),       // program_stream_map_length
        Hex("80"),          // current_next_indicator, version
        Hex("01"),          // reserved, marker_bit
        Hex("00 00"),       // program_stream_info_length
        Hex("00 04"),       // elementary_stream_map_length
        Hex("90"),          // stream_type
        Hex("C0"),          // elementary_stream_id
        Hex("00 00"),       // elementary_stream_info_length
        Hex("00 00 00 00"), // CRC_32
    });
    // A private stream 1 packet is stepped over whole: the audio PES at the end of its payload, which a step by
    // the payload's length + 6 would land in front of, is none of the file's.
    const Bytes private1 = Join({Hex("00 00 01 BD 00 2A 80 80 14"), Bytes(20, 0xFF), pes(0xC0, 9)});
    const Bytes stream =
        Join({kPackHeader, map, kPackHeader, pes(0xC0, 1), private1, kPackHeader, pes(0xC1, 2), pes(0xC0, 3)});
    CPSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, Korvel::Testing::TempFile("tracks.mpg", stream));
    ASSERT_EQ(sink.frames.size(), 3u);
    const uint32_t tracks[][2] = {{1, 0}, {2, 1}, {2, 0}};
    for (size_t k = 0; k < 3; ++k) {
        const FrameInfo f = sink.frames[k].record;
        EXPECT_EQ((std::vector<uint32_t>{uint32_t{f.totalChannels}, uint32_t{f.currentChannel}}),
                  (std::vector<uint32_t>{tracks[k][0], tracks[k][1]}))
            << k;
        EXPECT_EQ(uint32_t{f.encodeType}, uint32_t(kEncodeG711A));
        EXPECT_EQ(uint32_t{f.samplesPerSec}, 8000u);
        EXPECT_EQ(sink.frames[k].body, Bytes(5, uint8_t(k + 1)));
    }
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(PSFile, ASliceIndexesOnlyThePacksThatEndInsideIt)
{
    const std::string source = MakePs(Korvel::Testing::VideoCodec::H264);
    const Bytes whole = WithMap(Korvel::Testing::ReadFile(source));
    const std::string path = Korvel::Testing::TempFile("slice.mpg", whole);
    // From the second half on: the stream map is not in the slice, so only audio is classified.
    const int64_t start = int64_t(whole.size() / 2);
    const int64_t length = int64_t(whole.size() / 4);
    CPSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseSlice(file.Get(), &sink, start, length), 0u);
    uint32_t progress = 0;
    analyzer.GetProcess(&progress);
    EXPECT_EQ(progress, 100u);
    EXPECT_EQ(sink.summaries, 0u);
    ASSERT_FALSE(sink.frames.empty());
    for (const Testing::Indexed& frame : sink.frames) {
        EXPECT_EQ(frame.frameType, uint32_t(kFrameAudio));
        EXPECT_GE(frame.framePosition, uint64_t(start));
        EXPECT_LT(frame.framePosition + frame.wholeLength, uint64_t(start + length));
    }
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
    // The slice's audio is that of the whole file at the same places.
    CPSFile full;
    const Testing::IndexSink all = Index(full, path);
    size_t matched = 0;
    for (const Testing::Indexed& frame : sink.frames)
        for (const Testing::Indexed& other : all.frames)
            matched += other.framePosition == frame.framePosition && other.body == frame.body;
    EXPECT_EQ(matched, sink.frames.size());
}

TEST(PSFile, AnEmptyHandleOrAFileThatCannotBeOpenedAgainIsRefused)
{
    CPSFile analyzer;
    Testing::IndexSink sink;
    EXPECT_EQ(analyzer.ParseFile(nullptr, &sink), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_EQ(analyzer.ParseSlice(nullptr, &sink, 0, 1000), uint32_t(QZ_BAD_PARAMETER));
    IndexInfo index{};
    EXPECT_EQ(analyzer.GetFrameByIndex(&index, nullptr, nullptr), uint32_t(QZ_BAD_PARAMETER));
    // The frames are read again through a second handle opened by name: a file gone from its directory has none.
    const std::string path = Korvel::Testing::TempFile("gone.mpg", Korvel::Testing::RandomBytes(4096, 1));
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_TRUE(file);
    std::remove(path.c_str());
    EXPECT_EQ(analyzer.ParseFile(file.Get(), &sink), uint32_t(QZ_FILE_OPEN_ERROR));
    EXPECT_TRUE(sink.frames.empty());
}

TEST(PSFile, FramesFetchedWhileTheFileIsIndexedAreTheAnnouncedOnes)
{
    const std::string path = Korvel::Testing::TempFile(
        "during.mpg", WithMap(Korvel::Testing::ReadFile(MakePs(Korvel::Testing::VideoCodec::H264))));
    CPSFile analyzer;
    Testing::ExpectFetchesDuringParse(analyzer, path);
}

TEST(PSFile, FilesWithoutPacksAndDamagedFilesEndCleanly)
{
    CPSFile empty;
    const Testing::IndexSink none =
        Index(empty, Korvel::Testing::TempFile("nopacks.mpg", Korvel::Testing::RandomBytes(100000, 3)));
    EXPECT_TRUE(none.frames.empty());
    EXPECT_EQ(none.summaries, 1u);
    uint32_t progress = 0;
    empty.GetProcess(&progress);
    EXPECT_EQ(progress, 100u);

    const Bytes whole = WithMap(Korvel::Testing::ReadFile(MakePs(Korvel::Testing::VideoCodec::H264, 1)));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        CPSFile analyzer;
        const Testing::IndexSink sink =
            Index(analyzer, Korvel::Testing::TempFile("damaged.mpg", Korvel::Testing::Damaged(whole, seed)));
        EXPECT_FALSE(sink.frames.empty());
        Testing::ExpectFetchesMatch(analyzer, sink.frames);
    }
}

} // namespace
} // namespace Korvel::Sievra
