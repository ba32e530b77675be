#include "FileAnalzyer/MP4/MP4File.h"
#include "Sievra/Sievra.h"

#include "Sievra/Tools/NimboStandIn.h"
#include "Tools/NimboFile.h"
#include "platform/Module.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace Korvel::Sievra {
namespace {

using namespace Korvel::Testing;

struct Captured {
    uint32_t type;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t timestamp;
    uint32_t state;
    uint8_t track;
    uint64_t position;
    uint64_t number;
    Bytes bytes;
    uint32_t length;
};

Captured Capture(const IndexInfo& index, const FrameInfo& frame)
{
    Captured c{frame.frameType,      frame.subType, frame.encodeType,
               frame.timestamp,      frame.valid,   frame.currentChannel,
               index.framePosition,  index.index,   {},
               frame.frameDataLength};
    const uint8_t* data = frame.frameData;
    if (data)
        c.bytes.assign(data, data + c.length);
    return c;
}

class Collector : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        frames.push_back(Capture(*index, *frame));
        return refuseAfter && frames.size() >= refuseAfter ? -1 : 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    std::vector<Captured> frames;
    std::vector<FileInfo> infos;
    size_t refuseAfter = 0;
};

struct Parsed {
    std::unique_ptr<CMP4File> file = std::make_unique<CMP4File>();
    Collector sink;
    uint32_t result = 0;
};

Parsed Parse(const std::string& path, bool time = false)
{
    Parsed parsed;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    parsed.result = time ? parsed.file->ParseFileTime(file.Get(), &parsed.sink, 1, 0)
                         : parsed.file->ParseFile(file.Get(), &parsed.sink);
    return parsed;
}

// ffprobe's packets of one stream in file order: position, size, key flag and time in ms. Every track is shown at
// its presentation times, its edit list applied (a sound's priming falls before 0), and all are raised alike so that
// the earliest is at 0.
struct Packet {
    uint64_t position;
    uint32_t size;
    bool key;
    double time;
};

std::map<int, std::vector<Packet>> ProbePackets(const std::string& path)
{
    std::map<int, std::vector<Packet>> streams;
    double earliest = 0;
    for (const ProbeRow& row : Probe(path, "packet=stream_index,pos,size,flags,pts_time")) {
        const double time = std::stod(row.at("pts_time")) * 1000;
        earliest = std::min(earliest, time);
        streams[std::stoi(row.at("stream_index"))].push_back(
            {std::stoull(row.at("pos")), uint32_t(std::stoul(row.at("size"))), row.at("flags").find('K') == 0, time});
    }
    for (auto& [stream, packets] : streams)
        for (Packet& packet : packets)
            packet.time -= earliest;
    return streams;
}

bool StartsWithStartCode(const Bytes& bytes)
{
    return bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

const std::string kLongGop = "-g 12 -bf 2 ";

struct FileCase {
    const char* name;
    const char* extension;
    std::string arguments;
    uint32_t videoEncode;
    size_t audioTracks;
};

std::vector<FileCase> FileCases()
{
    const std::string av = PatternInput(2, "176x144", "25") + ToneInput(2, 44100);
    return {
        {"H264AacMoovLast", "mp4", av + "-c:v libx264 " + kLongGop + "-c:a aac", kEncodeH264B, 1},
        {"H264AacMoovFirst", "mp4", av + "-c:v libx264 " + kLongGop + "-c:a aac -movflags +faststart", kEncodeH264B, 1},
        {"H265AacMov", "mov", av + "-c:v libx265 -x265-params log-level=none:keyint=12 -c:a aac", kEncodeH265, 1},
        {"Mpeg4Mp3", "mp4", av + "-c:v mpeg4 -g 12 -c:a libmp3lame", kEncodeMpeg4, 1},
        {"MjpegMov", "mov", PatternInput(1, "176x144", "25") + "-c:v mjpeg", kEncodeMjpeg, 0},
        // A track time scale that makes the media header's duration 64 bits wide (version 1).
        {"WideMediaHeader", "mp4", PatternInput(5) + "-c:v libx264 -g 12 -video_track_timescale 1000000000",
         kEncodeH264B, 0},
        {"TwoAudioTracks", "mp4",
         av + ToneInput(2, 16000, 880) + "-map 0 -map 1 -map 2 -c:v libx264 " + kLongGop + "-c:a aac", kEncodeH264B, 2},
        // Recordings in fragments: one per key frame with absolute data offsets, the first of them described by
        // the movie box itself or not, and fragments of a fixed length (not starting at key frames) whose offsets
        // count from their own start.
        {"H264AacFragments", "mp4", av + "-c:v libx264 " + kLongGop + "-c:a aac -movflags +frag_keyframe+empty_moov",
         kEncodeH264B, 1},
        {"H264AacMovieThenFragments", "mp4", av + "-c:v libx264 " + kLongGop + "-c:a aac -movflags +frag_keyframe",
         kEncodeH264B, 1},
        {"H265AacFragmentsFromMoof", "mp4",
         av + "-c:v libx265 -x265-params log-level=none:keyint=12 -c:a aac -frag_duration 300000 "
              "-movflags +empty_moov+default_base_moof",
         kEncodeH265, 1},
    };
}

class Mp4Files : public testing::TestWithParam<FileCase> {};

TEST_P(Mp4Files, ReportEverySampleOnceAsFfprobeSeesIt)
{
    const FileCase& c = GetParam();
    const std::string path = MakeMedia(c.extension, c.arguments);
    Parsed parsed = Parse(path);
    ASSERT_EQ(parsed.result, 0u);
    uint32_t percent = 0;
    parsed.file->GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
    ASSERT_EQ(parsed.sink.infos.size(), 1u);

    auto streams = ProbePackets(path);
    ASSERT_EQ(streams.size(), 1 + c.audioTracks);
    std::vector<Captured> video, audio[2];
    for (const Captured& frame : parsed.sink.frames)
        (frame.type == kFrameVideo ? video : audio[frame.track]).push_back(frame);
    EXPECT_EQ(parsed.sink.infos[0].frameCount, parsed.sink.frames.size());

    auto compare = [&](std::vector<Captured> ours, std::vector<Packet> theirs, bool isVideo) {
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            const Captured& frame = ours[i];
            const Packet& packet = theirs[i];
            EXPECT_EQ(frame.position, packet.position) << i;
            EXPECT_NEAR(double(frame.timestamp), packet.time, 1.0) << i;
            uint32_t prefix = frame.length - packet.size;
            if (isVideo) {
                EXPECT_EQ(frame.subType == kSubKey || frame.subType == kSubJpeg, packet.key) << i;
                if (frame.subType != kSubKey) {
                    EXPECT_EQ(prefix, 0u) << i;
                }
            } else {
                EXPECT_EQ(prefix, frame.encodeType == kEncodeAac ? 7u : 0u) << i;
            }
            EXPECT_EQ(frame.bytes.size(), frame.length) << i;
        }
    };
    compare(video, streams[0], true);
    for (size_t t = 0; t < c.audioTracks; ++t)
        compare(audio[t], streams[int(1 + t)], false);

    for (const Captured& frame : video)
        EXPECT_EQ(frame.encodeType, c.videoEncode);
    if (c.videoEncode == kEncodeH264B || c.videoEncode == kEncodeH265) {
        for (const Captured& frame : video)
            EXPECT_TRUE(StartsWithStartCode(frame.bytes));
    }
}

TEST_P(Mp4Files, DeliverFramesThatDecodeToTheSourcePictures)
{
    const FileCase& c = GetParam();
    const std::map<uint32_t, std::string> extensions = {
        {kEncodeH264B, "h264"}, {kEncodeH265, "hevc"}, {kEncodeMpeg4, "m4v"}, {kEncodeMjpeg, "mjpeg"}};
    const std::string path = MakeMedia(c.extension, c.arguments);
    Parsed parsed = Parse(path);
    Bytes joined;
    for (const Captured& frame : parsed.sink.frames)
        if (frame.type == kFrameVideo)
            joined.insert(joined.end(), frame.bytes.begin(), frame.bytes.end());
    ASSERT_FALSE(joined.empty());
    const std::string raw = TempFile("joined." + extensions.at(c.videoEncode), joined);
    EXPECT_EQ(PictureChecksums(raw), PictureChecksums(path));
}

TEST_P(Mp4Files, ServeEveryFrameAgainByIndexWithTheSameBytes)
{
    const FileCase& c = GetParam();
    Parsed parsed = Parse(MakeMedia(c.extension, c.arguments));
    const auto& frames = parsed.sink.frames;
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(parsed.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u) << i;
        const Captured again = Capture(entry, frame);
        EXPECT_EQ(again.number, i);
        EXPECT_EQ(again.position, frames[i].position) << i;
        EXPECT_EQ(again.subType, frames[i].subType) << i;
        EXPECT_EQ(again.timestamp, frames[i].timestamp) << i;
        EXPECT_TRUE(again.bytes == frames[i].bytes) << i;
    }
    IndexInfo entry{};
    FrameInfo frame{};
    EXPECT_EQ(parsed.file->GetOneIndex(uint32_t(frames.size()), &entry, &frame, nullptr), 14u);

    uint32_t all = 0, keys = 0, audio = 0;
    parsed.file->GetIndexCount(kIndexEverything, &all);
    parsed.file->GetIndexCount(kIndexKeyFrames, &keys);
    parsed.file->GetIndexCount(kIndexAudio, &audio);
    EXPECT_EQ(all, frames.size());
    EXPECT_EQ(keys, size_t(std::count_if(frames.begin(), frames.end(), [](const Captured& f) {
                  return f.type == kFrameVideo && f.subType == kSubKey;
              })));
    EXPECT_EQ(audio, size_t(std::count_if(frames.begin(), frames.end(),
                                          [](const Captured& f) { return f.type == kFrameAudio; })));
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4Files, testing::ValuesIn(FileCases()),
                         [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(Mp4File, JoinedAacFramesDecodeToTheSourceSound)
{
    const std::string path = MakeMedia("m4a", ToneInput(2, 44100) + "-c:a aac");
    Parsed parsed = Parse(path);
    ASSERT_EQ(parsed.result, 0u);
    Bytes joined;
    for (const Captured& frame : parsed.sink.frames) {
        ASSERT_EQ(frame.bytes.size(), frame.length);
        ASSERT_GE(frame.length, 7u);
        // Each frame is a whole ADTS frame: its length field counts the header.
        EXPECT_EQ(uint32_t((frame.bytes[3] & 3) << 11 | frame.bytes[4] << 3 | frame.bytes[5] >> 5), frame.length);
        joined.insert(joined.end(), frame.bytes.begin(), frame.bytes.end());
    }
    const Pcm ours = DecodeSound(TempFile("joined.aac", joined));
    const Pcm theirs = DecodeSound(path, "-ignore_editlist 1");
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

TEST(Mp4File, TheTrackMatrixGivesTheRotation)
{
    Bytes bytes = ReadFile(MakeMedia("mp4", PatternInput(1) + "-c:v libx264"));
    const char* type = "tkhd";
    const size_t tkhd = size_t(std::search(bytes.begin(), bytes.end(), type, type + 4) - bytes.begin()) - 4;
    ASSERT_EQ(bytes[tkhd + 8], 0); // version 0: the matrix follows 48 bytes into the box
    const struct {
        const char* matrix; // a, b, u, c, d in 16.16
        uint8_t code;
    } cases[] = {{"00000000 00010000 00000000 FFFF0000 00000000", 1},
                 {"FFFF0000 00000000 00000000 00000000 FFFF0000", 2},
                 {"00000000 FFFF0000 00000000 00010000 00000000", 3},
                 {"0000B505 0000B505 00000000 FFFF4AFB 0000B505", 0}}; // 45 degrees
    for (const auto& c : cases) {
        const Bytes matrix = Hex(c.matrix);
        std::copy(matrix.begin(), matrix.end(), bytes.begin() + ptrdiff_t(tkhd + 48));
        Parsed parsed;
        CQZSmartPtr file = CreateFileManipulate(TempFile("rotated.mp4", bytes).c_str(), 0, 0);
        ASSERT_EQ(parsed.file->ParseFile(file.Get(), &parsed.sink), 0u);
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(parsed.file->GetOneIndex(0, &entry, &frame, nullptr), 0u);
        EXPECT_EQ(uint8_t{frame.rotationAngle}, c.code) << c.matrix;
    }
}

TEST(Mp4File, ImaAdpcmIsDeliveredAChunkAtATime)
{
    const std::string path = MakeMedia("mov", PatternInput(1) + ToneInput(1, 22050) + "-c:v libx264 -c:a adpcm_ima_qt");
    Parsed parsed = Parse(path);
    ASSERT_EQ(parsed.result, 0u);
    std::set<uint64_t> starts;
    uint64_t theirBytes = 0;
    for (const ProbeRow& row : Probe(path, "packet=pos,size", "-select_streams a")) {
        starts.insert(std::stoull(row.at("pos")));
        theirBytes += std::stoul(row.at("size"));
    }
    uint64_t ourBytes = 0;
    size_t chunks = 0;
    for (const Captured& frame : parsed.sink.frames) {
        if (frame.type != kFrameAudio)
            continue;
        ++chunks;
        ourBytes += frame.length;
        EXPECT_EQ(frame.bytes.size(), frame.length); // the frame buffer grows past the largest sample
        EXPECT_TRUE(starts.count(frame.position)) << frame.position;
    }
    EXPECT_LT(chunks, starts.size());
    EXPECT_EQ(ourBytes, theirBytes);
}

TEST(Mp4File, ReadsSequentiallyAndSeeksByOffsetAfterTheTimeProbe)
{
    const std::string path = MakeMedia("mp4", PatternInput(2) + "-c:v libx264 " + kLongGop);
    Parsed plain = Parse(path);
    uint64_t position = 0;
    FrameInfo frame{};
    EXPECT_EQ(plain.file->GetNextFrame(&position, &frame, nullptr), uint32_t(kIndexEnd));

    Parsed parsed = Parse(path, true);
    ASSERT_EQ(parsed.result, 0u);
    const auto& frames = parsed.sink.frames;
    ASSERT_EQ(frames.size(), 50u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(parsed.file->GetNextFrame(&position, &frame, nullptr), 0u) << i;
        EXPECT_EQ(position, frames[i].position);
        EXPECT_TRUE(Capture(IndexInfo{}, frame).bytes == frames[i].bytes) << i;
    }
    EXPECT_EQ(parsed.file->GetNextFrame(&position, &frame, nullptr), uint32_t(kIndexEnd));

    EXPECT_EQ(parsed.file->SeekByTime(5), 0xFFFFFFFFu);
    ASSERT_EQ(parsed.file->SeekByTime(0), 0u);
    ASSERT_EQ(parsed.file->GetNextFrame(&position, &frame, nullptr), 0u);
    EXPECT_EQ(position, frames[0].position);

    const Captured& key = frames[24];
    ASSERT_EQ(key.subType, kSubKey);
    ASSERT_EQ(parsed.file->SeekByOffset(int64_t(key.position), 0), 0u);
    ASSERT_EQ(parsed.file->GetNextFrame(&position, &frame, nullptr), 0u);
    EXPECT_EQ(position, key.position);
    EXPECT_EQ(uint32_t{frame.subType}, uint32_t(kSubKey));
    EXPECT_EQ(parsed.file->SeekByOffset(int64_t(key.position) + 1, 0), uint32_t(kNotYet));
}

TEST(Mp4File, StopsDeliveringAudioDataWhenTheSinkRefusesButKeepsVideo)
{
    const std::string path = MakeMedia("mp4", PatternInput(1) + ToneInput(1, 44100) + "-c:v libx264 -c:a aac");
    Parsed parsed;
    parsed.sink.refuseAfter = 1;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(parsed.file->ParseFile(file.Get(), &parsed.sink), 0u);
    size_t audio = 0;
    for (size_t i = 1; i < parsed.sink.frames.size(); ++i) {
        const Captured& frame = parsed.sink.frames[i];
        if (frame.type == kFrameVideo) {
            EXPECT_EQ(frame.bytes.size(), frame.length);
        } else {
            ++audio;
            EXPECT_TRUE(frame.bytes.empty());
            EXPECT_GT(frame.length, 7u); // the header is still counted
        }
    }
    EXPECT_GT(audio, 0u);
}

TEST(Mp4File, FindsTheMovieBehindSeveralMediaBoxesFromTheEnd)
{
    // ftyp, mdat, mdat, moov: the second media box sends the search to the tail.
    const Bytes source = ReadFile(MakeMedia("mp4", PatternInput(1) + "-c:v libx264"));
    auto find = [&](const char* type) {
        return size_t(std::search(source.begin(), source.end(), type, type + 4) - source.begin()) - 4;
    };
    const size_t mdat = find("mdat");
    const Bytes extra = Hex("0000000C6D646174DEADBEEF");
    Bytes twoMdats(source.begin(), source.begin() + ptrdiff_t(mdat));
    twoMdats.insert(twoMdats.end(), extra.begin(), extra.end());
    twoMdats.insert(twoMdats.end(), source.begin() + ptrdiff_t(mdat), source.end());
    // The chunk offsets now point 12 bytes early; the frames are still found and described.
    Parsed shifted = Parse(TempFile("two-mdat.mp4", twoMdats));
    EXPECT_EQ(shifted.result, 0u);
    EXPECT_EQ(shifted.sink.frames.size(), 25u);

    Parsed none = Parse(TempFile("no-moov.mp4", Bytes(source.begin(), source.begin() + ptrdiff_t(find("moov")))));
    EXPECT_EQ(none.result, uint32_t(kMp4NoMoov));
    uint32_t percent = 0;
    none.file->GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
}

TEST(Mp4File, CutAndDamagedFilesEndInBoundedTime)
{
    const std::string av = PatternInput(1) + ToneInput(1, 44100) + "-c:v libx264 " + kLongGop + "-c:a aac ";
    for (const std::string movflags : {"+faststart", "+frag_keyframe+empty_moov"}) {
        SCOPED_TRACE(movflags);
        const std::string path = MakeMedia("mp4", av + "-movflags " + movflags);
        const Bytes source = ReadFile(path);
        const size_t full = Parse(path).sink.frames.size();
        for (size_t cut : {size_t(16), size_t(600), source.size() / 3, source.size() / 2, source.size() - 1}) {
            const auto started = std::chrono::steady_clock::now();
            Parsed parsed = Parse(TempFile("cut.mp4", Bytes(source.begin(), source.begin() + ptrdiff_t(cut))));
            EXPECT_LE(parsed.sink.frames.size(), full);
            // A cut sample never shows bytes that were not read.
            for (const Captured& frame : parsed.sink.frames) {
                if (frame.state == 17) {
                    EXPECT_TRUE(frame.bytes.empty());
                }
            }
            for (size_t i = 0; i < parsed.sink.frames.size(); ++i) {
                IndexInfo entry{};
                FrameInfo frame{};
                parsed.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << cut;
        }
        if (movflags.find("frag") != std::string::npos) {
            // A run that claims more samples than it holds is left out; the other runs still give theirs.
            Bytes claims = source;
            const char* trun = "trun";
            const size_t at = size_t(std::search(claims.begin(), claims.end(), trun, trun + 4) - claims.begin());
            ASSERT_LT(at + 12, claims.size());
            StoreU32BE(&claims[at + 8], 0xFFFFFF00);
            Parsed parsed = Parse(TempFile("claims.mp4", claims));
            EXPECT_EQ(parsed.result, 0u);
            EXPECT_GT(parsed.sink.frames.size(), 0u);
            EXPECT_LT(parsed.sink.frames.size(), full);
            // A run without records of its own may claim any count; it gets no more samples than the file has
            // bytes behind it.
            StoreU32BE(&claims[at + 4], 0);
            StoreU32BE(&claims[at + 8], 1u << 24);
            Parsed unbounded = Parse(TempFile("unbounded.mp4", claims));
            EXPECT_LT(unbounded.sink.frames.size(), claims.size());
        }
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            Parsed parsed = Parse(TempFile("damaged.mp4", Damaged(source, seed)));
            for (size_t i = 0; i < parsed.sink.frames.size(); ++i) {
                IndexInfo entry{};
                FrameInfo frame{};
                parsed.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr);
            }
        }
    }
}

TEST(Mp4File, AConstantSampleSizeGetsNoMoreSamplesThanTheFileHolds)
{
    // A size table that gives one size for every sample carries its count alone, and the time table's counts
    // are as free: nothing but the file's own size backs them.
    struct Case {
        const char* name;
        std::string arguments;
        bool bigChunks; // IMA ADPCM is delivered a chunk at a time: its chunks claim as many samples
    };
    const Case cases[] = {{"h264", PatternInput(1) + "-c:v libx264 -movflags +faststart", false},
                          {"ima", ToneInput(1, 22050) + "-c:a adpcm_ima_qt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes claims = ReadFile(MakeMedia(c.bigChunks ? "mov" : "mp4", c.arguments));
        auto box = [&](const char* type) {
            const size_t at = size_t(std::search(claims.begin(), claims.end(), type, type + 4) - claims.begin());
            EXPECT_LT(at + 28, claims.size());
            return at - 4;
        };
        const size_t stsz = box("stsz"), stts = box("stts"), stsc = box("stsc");
        StoreU32BE(&claims[stsz + 12], 1);          // every sample a byte long
        StoreU32BE(&claims[stsz + 16], 0xFFFFFFF0); // and four thousand million of them
        StoreU32BE(&claims[stts + 16], 0x7FFFFFF0);
        if (c.bigChunks)
            StoreU32BE(&claims[stsc + 20], 0xFFFFFFF0);

        struct Counter : IIndexCallBack {
            int OnIndex(IndexInfo*, FrameInfo* frame, ExtKVAVIFrameInfo*) override
            {
                longest = std::max<uint64_t>(longest, frame->frameDataLength);
                return ++frames, 0;
            }
            int OnFileInfo(FileInfo*) override { return 0; }
            size_t frames = 0;
            uint64_t longest = 0;
        } counter;
        CMP4File reader;
        CQZSmartPtr file = CreateFileManipulate(TempFile("constant.mp4", claims).c_str(), 0, 0);
        EXPECT_EQ(reader.ParseFile(file.Get(), &counter), 0u);
        EXPECT_GT(counter.frames, 0u);
        EXPECT_LE(counter.frames, claims.size());
        EXPECT_LE(counter.longest, claims.size());
    }
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(Mp4File, AStorageFileServesTheSameFramesByIndexAsTheLocalFile)
{
    const std::string path = MakeMedia("mp4", PatternInput(2) + ToneInput(2, 44100) + "-c:v libx264 " + kLongGop +
                                                  "-c:a aac -movflags +faststart");
    Parsed local = Parse(path);
    ASSERT_EQ(local.result, 0u);

    Platform::LibraryHandle library = Platform::LoadModuleLibrary(kStorageAdapterLibrary);
    ASSERT_NE(library, nullptr) << "the stand-in adapter is built beside the tests";
    auto setFile = reinterpret_cast<StandInSetFile>(Platform::GetLibraryProc(library, "standInSetFile"));
    ASSERT_NE(setFile, nullptr);
    const Bytes bytes = ReadFile(path);
    setFile(bytes.data(), uint32_t(bytes.size()), nullptr, 0);
    {
        Parsed stored = Parse("nimbo://user:secret@store:9000/clips/clip.mp4");
        ASSERT_EQ(stored.result, 0u);
        ASSERT_EQ(stored.sink.frames.size(), local.sink.frames.size());
        // During the parse a storage file's frames are only described; by index they come whole, in order.
        for (size_t i = 0; i < local.sink.frames.size(); ++i) {
            EXPECT_TRUE(stored.sink.frames[i].bytes.empty());
            IndexInfo entry{};
            FrameInfo frame{};
            ASSERT_EQ(stored.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u) << i;
            EXPECT_TRUE(Capture(entry, frame).bytes == local.sink.frames[i].bytes) << i;
        }
        // And out of order.
        for (size_t i : {size_t(40), size_t(3), size_t(77)}) {
            IndexInfo entry{};
            FrameInfo frame{};
            ASSERT_EQ(stored.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u) << i;
            EXPECT_TRUE(Capture(entry, frame).bytes == local.sink.frames[i].bytes) << i;
        }
    }
    Platform::FreeLibrary(library);
}

TEST(Mp4File, TheReadAheadWindowServesTheSameFramesByIndex)
{
    const std::string path =
        MakeMedia("mp4", PatternInput(2) + ToneInput(2, 44100) + "-c:v libx264 " + kLongGop + "-c:a aac");
    Parsed local = Parse(path);
    Parsed windowed;
    ASSERT_EQ(windowed.file->SetParam(QZ_PARAM_FILE_10, nullptr, 0), 0u);
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(windowed.file->ParseFile(file.Get(), &windowed.sink), 0u);
    ASSERT_EQ(windowed.sink.frames.size(), local.sink.frames.size());
    // In order, then a jump back and one ahead.
    std::vector<size_t> order(local.sink.frames.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    order.insert(order.end(), {5, 90, 91, 2});
    for (size_t i : order) {
        EXPECT_TRUE(windowed.sink.frames[i % local.sink.frames.size()].bytes.empty());
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(windowed.file->GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u) << i;
        EXPECT_TRUE(Capture(entry, frame).bytes == local.sink.frames[i].bytes) << i;
    }
}

TEST(Mp4File, ByIndexRequestsDuringTheParseSeeOnlyWholeFrames)
{
    const std::string path = MakeMedia("mp4", PatternInput(4) + ToneInput(4, 44100) + ToneInput(4, 8000) +
                                                  "-map 0 -map 1 -map 2 -c:v libx264 -c:a aac");
    Parsed reference = Parse(path);
    ASSERT_EQ(reference.result, 0u);
    const auto& expected = reference.sink.frames;

    CMP4File analyzer;
    Collector sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    std::atomic<bool> done{false};
    std::thread parser([&] {
        analyzer.ParseFile(file.Get(), &sink);
        done = true;
    });
    // Requests go on while the parse runs, and for a few rounds after it, so that some are always served.
    size_t served = 0;
    size_t after = 0;
    for (uint32_t i = 0; !done || after++ < 40; i = (i + 7) % uint32_t(expected.size())) {
        IndexInfo entry{};
        FrameInfo frame{};
        if (analyzer.GetOneIndex(i, &entry, &frame, nullptr) != 0)
            continue;
        ++served;
        EXPECT_TRUE(Capture(entry, frame).bytes == expected[i].bytes) << i;
    }
    parser.join();
    EXPECT_GT(served, 0u);
}

} // namespace
} // namespace Korvel::Sievra
