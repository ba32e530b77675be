#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"

#include "../../MPEG-2/Collect.h"
#include "support/ChunkBuilder.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

#include <algorithm>

namespace Korvel::Sievra {
namespace {

using Testing::Collect;
using Testing::Got;
using Testing::Joined;

Bytes Unit(uint8_t kind, uint64_t offset, ByteView payload)
{
    Bytes unit = {'M', 'P', '4', 'D'};
    const uint32_t length = uint32_t(payload.size() + 20);
    for (int i = 0; i < 4; ++i)
        unit.push_back(uint8_t(length >> (8 * i)));
    unit.push_back(kind);
    for (int i = 0; i < 7; ++i)
        unit.push_back(uint8_t(offset >> (8 * i)));
    unit.insert(unit.end(), 4, 0);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

/// The top-level box of `type`.
ByteView FindBox(ByteView file, std::string_view type)
{
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t size = (uint32_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(file.data() + at + 4), 4) == type)
            return file.subspan(at, size);
        if (size < 8)
            break;
        at += size;
    }
    return {};
}

void Send(CMP4VODStream& analyzer, CLogicData& buffer, Collect& frames, const Bytes& unit, uint32_t expected = 0)
{
    Bytes own = unit;
    buffer.InputData(own.data(), uint32_t(own.size()));
    EXPECT_EQ(analyzer.ParseData(&buffer, &frames), expected);
}

/// Sends the file's data from `from` on in units of `unitSize`.
void SendData(CMP4VODStream& analyzer, CLogicData& buffer, Collect& frames, ByteView file, size_t unitSize,
              size_t from = 0)
{
    for (size_t at = from; at < file.size(); at += unitSize)
        Send(analyzer, buffer, frames, Unit(0, at, file.subspan(at, std::min(unitSize, file.size() - at))));
}

TEST(MP4VODStream, FfmpegFileInUnitsOfAnySizeGivesTheSourceFrames)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "mp4", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 44100) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -b:a 64k -f mp4");
    const Bytes file = Korvel::Testing::ReadFile(path);
    const ByteView moov = FindBox(file, "moov");
    ASSERT_FALSE(moov.empty());
    const auto packets = Korvel::Testing::Probe(path, "packet=pts_time,size,flags", "-select_streams v");
    // Each track's edit list applies, and the times are raised by the sound's priming, which falls before 0.
    const auto sound = Korvel::Testing::Probe(path, "packet=pts_time", "-select_streams a -read_intervals %+#1");
    ASSERT_FALSE(sound.empty());
    const double priming = -std::min(0.0, std::stod(sound[0].at("pts_time")));
    EXPECT_GT(priming, 0.020);
    const Bytes audio =
        Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia("aac", "-i " + path + " -map 0:a -c copy -f adts"));
    const std::string h264 = Korvel::Testing::MakeMedia("h264", "-i " + path + " -map 0:v -c copy -f h264");
    for (size_t unitSize : {size_t(7), size_t(4096), file.size()}) {
        SCOPED_TRACE(unitSize);
        CMP4VODStream analyzer;
        CLogicData buffer;
        Collect frames;
        Send(analyzer, buffer, frames, Unit(0, 0, ByteView(file).first(100)), 6); // data before the movie box
        // The movie box in three units, then a fourth that is ignored.
        const size_t third = moov.size() / 3;
        Send(analyzer, buffer, frames, Unit(1, 0, moov.first(third)));
        Send(analyzer, buffer, frames, Unit(1, 0, moov.subspan(third, third)));
        Send(analyzer, buffer, frames, Unit(1, 0, moov.subspan(2 * third)));
        Send(analyzer, buffer, frames, Unit(1, 0, moov));
        SendData(analyzer, buffer, frames, file, unitSize);
        const std::vector<Got> pictures = frames.Of(kFrameVideo);
        ASSERT_EQ(pictures.size(), packets.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i].timestamp, (std::stod(packets[i].at("pts_time")) + priming) * 1000, 1.0) << i;
            EXPECT_EQ(IsKeyOrJpegSubType(pictures[i].subType), packets[i].at("flags")[0] == 'K') << i;
            EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth);
        }
        EXPECT_EQ(Korvel::Testing::PictureChecksums(Korvel::Testing::TempFile("vod.h264", Joined(pictures)), "-f h264"),
                  Korvel::Testing::PictureChecksums(h264));
        EXPECT_EQ(Joined(frames.Of(kFrameAudio)), audio);

        // A jump back to the start of the file: everything again from the first key frame.
        Collect again;
        SendData(analyzer, buffer, again, file, unitSize);
        EXPECT_EQ(Joined(again.Of(kFrameVideo)), Joined(pictures));
        // A jump into the middle: from the next key frame on, the same bytes as the first pass.
        Collect middle;
        SendData(analyzer, buffer, middle, file, unitSize, file.size() / 2);
        const std::vector<Got> tail = middle.Of(kFrameVideo);
        ASSERT_FALSE(tail.empty());
        EXPECT_TRUE(IsKeyOrJpegSubType(tail[0].subType));
        EXPECT_EQ(tail.back().body, pictures.back().body);
    }
}

// Recorders write a second or more of a track at a time: here a second of pictures, then two seconds of sound,
// then the next second of pictures. The sound chunk goes out merged by time with the pictures after it.
TEST(MP4VODStream, ASoundChunkIsMergedByTimeWithTheChunkAfterIt)
{
    const std::string path = Korvel::Testing::TempPath("chunked.mp4");
    Korvel::Testing::RunCommand(
        "gst-launch-1.0 -q videotestsrc num-buffers=75 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
        "x264enc key-int-max=10 bframes=0 ! h264parse ! mp4mux interleave-time=1000000000 name=m ! filesink "
        "location=" +
        path +
        " audiotestsrc num-buffers=130 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 "
        "! avenc_aac ! aacparse ! m.");
    const Bytes file = Korvel::Testing::ReadFile(path);
    // The layout, as ffprobe reads it: each packet's stream and time, in file order.
    std::vector<std::pair<uint64_t, std::pair<bool, uint32_t>>> layout;
    for (const auto& row : Korvel::Testing::Probe(path, "packet=stream_index,pts_time,pos"))
        layout.push_back({std::stoull(row.at("pos")),
                          {row.at("stream_index") == "1", uint32_t(std::stod(row.at("pts_time")) * 1000 + 1e-6)}});
    std::sort(layout.begin(), layout.end());
    size_t firstSound = 0;
    while (firstSound < layout.size() && !layout[firstSound].second.first)
        ++firstSound;
    size_t nextPictures = firstSound;
    while (nextPictures < layout.size() && layout[nextPictures].second.first)
        ++nextPictures;
    size_t end = nextPictures;
    while (end < layout.size() && !layout[end].second.first)
        ++end;
    ASSERT_GT(nextPictures - firstSound, 40u) << "no long sound chunk";
    ASSERT_GT(end - nextPictures, 10u);

    CMP4VODStream analyzer;
    CLogicData buffer;
    Collect frames;
    Send(analyzer, buffer, frames, Unit(1, 0, FindBox(file, "moov")));
    SendData(analyzer, buffer, frames, file, 4096);
    std::vector<std::pair<bool, uint32_t>> got;
    for (const Got& frame : frames.got)
        got.push_back({frame.frameType == kFrameAudio, frame.timestamp});
    // Before the sound chunk, file order; the two chunks together, in time order (sound first at a tie).
    std::vector<std::pair<bool, uint32_t>> expected;
    for (size_t i = 0; i < firstSound; ++i)
        expected.push_back(layout[i].second);
    std::vector<std::pair<bool, uint32_t>> merged;
    for (size_t i = firstSound; i < end; ++i)
        merged.push_back(layout[i].second);
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first && !b.first);
    });
    expected.insert(expected.end(), merged.begin(), merged.end());
    ASSERT_GE(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_NEAR(double(got[i].second), double(expected[i].second), 1.0) << i;
    }
    // Nothing is lost or doubled by the merging.
    EXPECT_EQ(frames.got.size(), layout.size());
}

// A stream has no file to hold a track's samples to: constant-size tables of a few bytes that claim two thousand
// million samples give a bounded table, and the real pictures at its start still come out.
TEST(MP4VODStream, AMovieBoxClaimingThousandsOfMillionsOfSamplesIsHeldToABoundedTable)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "mp4", Korvel::Testing::PatternInput(1) + Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) +
                   " -f mp4");
    Bytes file = Korvel::Testing::ReadFile(path);
    const size_t moovAt = size_t(FindBox(file, "moov").data() - file.data());
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    auto find = [&](std::string_view tag) {
        const auto at = std::search(file.begin() + ptrdiff_t(moovAt), file.end(), tag.begin(), tag.end());
        EXPECT_NE(at, file.end()) << tag;
        return size_t(at - file.begin());
    };
    constexpr uint32_t kClaimed = 0x7FFFFFF0;
    const size_t stsz = find("stsz");
    put32(stsz + 8, 1000); // every sample 1000 bytes
    put32(stsz + 12, kClaimed);
    const size_t stts = find("stts");
    put32(stts + 8, 1); // one entry for all of them
    put32(stts + 12, kClaimed);
    CMP4VODStream analyzer;
    CLogicData buffer;
    Collect frames;
    Send(analyzer, buffer, frames, Unit(1, 0, FindBox(file, "moov")));
    SendData(analyzer, buffer, frames, file, 4096);
    EXPECT_FALSE(frames.Of(kFrameVideo).empty());
}

// The first movie unit opens the box: its header must name a movie box of a size the analyzer will gather, in
// either size form. A refused header leaves the analyzer waiting for a movie box, so a good one still opens it.
TEST(MP4VODStream, TheFirstMovieUnitMustOpenAMovieBox)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "mp4", Korvel::Testing::PatternInput(1) + Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) +
                   " -f mp4");
    const Bytes file = Korvel::Testing::ReadFile(path);
    const ByteView moov = FindBox(file, "moov");
    ASSERT_FALSE(moov.empty());
    const ByteView body = moov.subspan(8);
    using Korvel::Testing::BoxSize;
    using Korvel::Testing::MakeBox;
    const Bytes wide = MakeBox("moov", {body}, BoxSize::Wide(16 + body.size()));
    struct Case {
        const char* name;
        Bytes first;
        uint32_t result;
    };
    const std::vector<Case> cases = {
        {"another box", MakeBox("free", {body}), 6},
        {"size below its header", MakeBox("moov", {body}, BoxSize::Given(7)), 6},
        {"header cut off", Bytes(moov.begin(), moov.begin() + 6), 6},
        {"larger than the analyzer gathers", MakeBox("moov", {body}, BoxSize::Given(CMP4VODStream::kMaxMoovSize + 1)),
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMP4VODStream analyzer;
        CLogicData buffer;
        Collect frames;
        Send(analyzer, buffer, frames, Unit(1, 0, c.first), c.result);
        Send(analyzer, buffer, frames, Unit(0, 0, ByteView(file).first(100)), 6); // still no movie box
        Send(analyzer, buffer, frames, Unit(1, 0, moov));
        SendData(analyzer, buffer, frames, file, 4096);
        EXPECT_EQ(frames.Of(kFrameVideo).size(), 25u);
    }
    // A 64-bit size, the header and the body in two units.
    CMP4VODStream analyzer;
    CLogicData buffer;
    Collect frames;
    Send(analyzer, buffer, frames, Unit(1, 0, ByteView(wide).first(20)));
    Send(analyzer, buffer, frames, Unit(1, 0, ByteView(wide).subspan(20)));
    SendData(analyzer, buffer, frames, file, 4096);
    EXPECT_EQ(frames.Of(kFrameVideo).size(), 25u);
}

TEST(MP4VODStream, DamagedUnitsEndCleanly)
{
    const std::string path = Korvel::Testing::MakeMedia(
        "mp4", Korvel::Testing::PatternInput(1) + Korvel::Testing::ToneInput(1, 44100) +
                   Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) + " -c:a aac -f mp4");
    const Bytes file = Korvel::Testing::ReadFile(path);
    const ByteView moov = FindBox(file, "moov");
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        CMP4VODStream analyzer;
        CLogicData buffer;
        Collect frames;
        Bytes unit = Unit(1, 0, Korvel::Testing::Damaged(moov, seed));
        buffer.InputData(unit.data(), uint32_t(unit.size()));
        analyzer.ParseData(&buffer, &frames);
        for (size_t at = 0; at < file.size(); at += 3000) {
            Bytes data = Korvel::Testing::Damaged(
                Unit(0, at, ByteView(file).subspan(at, std::min<size_t>(3000, file.size() - at))), seed + uint32_t(at));
            buffer.InputData(data.data(), uint32_t(data.size()));
            analyzer.ParseData(&buffer, &frames);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
