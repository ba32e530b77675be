#include "FileAnalzyer/ASF/AsfFile.h"

#include "../../Packed.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Indexed {
    uint64_t position;
    uint32_t frameType, subType, length, timestamp, sequence;
    Bytes data;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        entries.push_back({index->framePosition, frame->frameType, frame->subType, frame->frameDataLength,
                           frame->timestamp, frame->frameSeq,
                           frame->frameData ? T::Copy(ByteView(frame->frameData, frame->frameDataLength)) : Bytes()});
        return answer;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    int answer = 0;
    std::vector<Indexed> entries;
    std::vector<FileInfo> infos;
};

uint32_t Parse(CASFFile& analyzer, const std::string& path, Sink& sink)
{
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

const std::string& AsfPath()
{
    static const std::string path =
        T::MakeMedia("asf", T::PatternInput(2) + " " + T::ToneInput(2, 44100) + " -c:v mpeg4 -g 10 -c:a aac -b:a 64k");
    return path;
}

// Every ffprobe packet is one frame of ours, in file order per stream: MPEG-4 key frames carry the stream's codec
// data in front, AAC frames an ADTS header; times step as ffprobe's (ours keep the preroll). Frames read back by
// index have the bytes delivered while parsing.
TEST(ASFFile, FramesMatchFfprobesPacketsAndReadBackTheSame)
{
    const std::string& path = AsfPath();
    const size_t codecData =
        std::stoul(T::Probe(path, "stream=extradata_size", "-select_streams v")[0]["extradata_size"]);
    CASFFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, path, sink), 0u);
    std::vector<Indexed> video, audio;
    for (const Indexed& e : sink.entries)
        (e.frameType == kFrameVideo ? video : audio).push_back(e);

    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const bool isVideo = kind[0] == 'v';
        const auto rows = T::Probe(path, "packet=size,flags,pts_time", std::string("-select_streams ") + kind);
        const std::vector<Indexed>& ours = isVideo ? video : audio;
        ASSERT_EQ(ours.size(), rows.size());
        const double firstTime = std::stod(rows[0].at("pts_time"));
        for (size_t i = 0; i < rows.size(); ++i) {
            const bool key = rows[i].at("flags")[0] == 'K';
            const size_t size = std::stoul(rows[i].at("size")) + (isVideo ? (key ? codecData : 0) : 7);
            EXPECT_EQ(ours[i].length, size) << i;
            EXPECT_EQ(ours[i].data.size(), size) << i;
            EXPECT_EQ(ours[i].sequence, i + 1);
            const double step = (std::stod(rows[i].at("pts_time")) - firstTime) * 1000;
            EXPECT_NEAR(double(ours[i].timestamp - ours[0].timestamp), step, 1.0) << i;
            if (isVideo)
                EXPECT_EQ(ours[i].subType, key ? 0u : 1u) << i;
            else
                EXPECT_EQ(T::ToHex(ByteView(ours[i].data).first(2)), "FF F1") << i;
        }
    }
    ASSERT_EQ(sink.infos.size(), 1u);
    EXPECT_EQ(Get(sink.infos[0].videoFrameCount), uint32_t(video.size()));
    EXPECT_EQ(Get(sink.infos[0].audioFrameCount), uint32_t(audio.size()));
    EXPECT_EQ(Get(sink.infos[0].duration), 2u);
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);

    for (uint32_t i = 0; i < sink.entries.size(); i += 7) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = i;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << i;
        EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), sink.entries[i].data) << i;
        // A picture carries the stream's codec data beside it.
        if (sink.entries[i].frameType == kFrameVideo) {
            EXPECT_EQ(uint32_t{frame.sideDataLength}, codecData) << i;
            EXPECT_NE(Get(frame.sideData), nullptr) << i;
        }
    }
    EXPECT_EQ(analyzer.SeekByTime(0), 0u);
    EXPECT_EQ(analyzer.SeekByTime(1000), uint32_t(-1));

    // Bytes that are gone once the file has been indexed are reported as a short read, not handed out stale.
    const std::string cut = T::TempFile("short.asf", T::ReadFile(path));
    CASFFile again;
    Sink other;
    ASSERT_EQ(Parse(again, cut, other), 0u);
    const uint32_t gone = uint32_t(other.entries.size() / 4);
    std::filesystem::resize_file(cut, other.entries[gone].position);
    for (uint32_t i : {gone, uint32_t(0)}) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = i;
        EXPECT_EQ(again.GetFrameByIndex(&entry, &frame, nullptr), i == gone ? 13u : 0u) << i;
    }

    // The video frames joined decode to the file's pictures.
    Bytes joined;
    for (const Indexed& e : video)
        Append(joined, e.data);
    EXPECT_EQ(T::PictureChecksums(T::TempFile("asf.m4v", joined), "-f m4v"), T::PictureChecksums(path));
}

// H.264 keeps its parameter sets in the stream's codec data: each key frame gets them in front, and the frames,
// one per ffprobe packet with its key flag, decode as they are.
TEST(ASFFile, H264FramesDecodeToTheFilesPictures)
{
    const std::string path = T::MakeMedia("asf", T::PatternInput(2) + " -c:v libx264 -g 10 -bf 0");
    const size_t codecData = std::stoul(T::Probe(path, "stream=extradata_size")[0]["extradata_size"]);
    CASFFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, path, sink), 0u);
    const auto rows = T::Probe(path, "packet=size,flags");
    ASSERT_EQ(sink.entries.size(), rows.size());
    Bytes joined;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool key = rows[i].at("flags")[0] == 'K';
        EXPECT_EQ(sink.entries[i].length, std::stoul(rows[i].at("size")) + (key ? codecData : 0)) << i;
        EXPECT_EQ(sink.entries[i].subType, key ? 0u : 1u) << i;
        Append(joined, sink.entries[i].data);
    }
    EXPECT_EQ(T::PictureChecksums(T::TempFile("asf.h264", joined), "-f h264"), T::PictureChecksums(path));
}

TEST(ASFFile, ASinkThatSaysNoGetsFramesWithoutData)
{
    CASFFile analyzer;
    Sink sink;
    sink.answer = -1;
    ASSERT_EQ(Parse(analyzer, AsfPath(), sink), 0u);
    ASSERT_GT(sink.entries.size(), 10u);
    EXPECT_FALSE(sink.entries[0].data.empty());
    for (size_t i = 1; i < sink.entries.size(); ++i)
        EXPECT_TRUE(sink.entries[i].data.empty()) << i;
    IndexInfo entry{};
    FrameInfo frame{};
    entry.index = 5;
    ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
    EXPECT_EQ(uint32_t{frame.frameDataLength}, sink.entries[5].length);
}

TEST(ASFFile, CutAndDamagedFilesEndInBoundedTime)
{
    const Bytes whole = T::ReadFile(AsfPath());
    for (const size_t cut : {size_t(20), size_t(600), whole.size() / 2, whole.size() - 100}) {
        CASFFile analyzer;
        Sink sink;
        Parse(analyzer, T::TempFile("cut.asf", T::Copy(ByteView(whole).first(cut))), sink);
        for (uint32_t i = 0; i < sink.entries.size(); ++i) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = i;
            analyzer.GetFrameByIndex(&entry, &frame, nullptr);
        }
    }
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        Bytes damaged = whole;
        const Bytes noise = T::RandomBytes(damaged.size() / 40, seed);
        for (size_t i = 0; i < noise.size(); ++i)
            damaged[(i * 40 + seed * 11) % damaged.size()] = noise[i];
        CASFFile analyzer;
        Sink sink;
        Parse(analyzer, T::TempFile("damaged.asf", damaged), sink);
    }
}

} // namespace
} // namespace Korvel::Sievra
