// Reading files one frame after another from where a seek put the reader, on files that ffmpeg makes. TS and PS
// land a seek on the earliest key frame of the MiB before the place sought; FLV finds no key frames by itself and
// seeks only to an offset it is given; MP4 and ASF seek through their frame index, by exact offsets.
#include "FileAnalzyer/IndexList.h"
#include "ParserMethod/ParserCreator.h"
#include "Tools/FileManipulate.h"

#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo*, FrameInfo*, ExtKVAVIFrameInfo*) override { return 0; }
    int OnFileInfo(FileInfo*) override { return 0; }
};

struct Read {
    uint64_t position;
    uint32_t frameType, subType, timestamp;
    uint32_t length; ///< of the payload
};

constexpr uint64_t kSeekWindow = 1048576;

// A stream map in front of ffmpeg's program stream, which writes none: H.264 as stream 0xE2, ffmpeg's number for it.
Bytes WithStreamMap(const Bytes& stream)
{
    const Bytes map = T::Join({
        T::Hex("00 00 01 BC"), // packet_start_code_prefix, map_stream_id
        T::Hex("00 0E"),       // program_stream_map_length
        T::Hex("80"),          // current_next_indicator, version
        T::Hex("01"),          // reserved, marker_bit
        T::Hex("00 00"),       // program_stream_info_length
        T::Hex("00 04"),       // elementary_stream_map_length
        T::Hex("1B"),          // stream_type
        T::Hex("E2"),          // elementary_stream_id
        T::Hex("00 00"),       // elementary_stream_info_length
        T::Hex("00 00 00 00"), // CRC_32
    });
    return T::Join({T::PsPack(), map, stream});
}

struct SeekCase {
    const char* name;
    const char* extension;
    const char* format;
    uint32_t streamType;
    enum Kind { kKeyFrames, kOffsetsOnly, kIndex } kind;
    const char* open = nullptr; ///< what is known not to hold yet
};

class FileSeeks : public testing::TestWithParam<SeekCase> {
protected:
    std::unique_ptr<IFileAnalzyer> m_analyzer;

    std::vector<Read> ReadOn(size_t most = 1000)
    {
        std::vector<Read> frames;
        uint64_t position = 0;
        FrameInfo frame{};
        while (frames.size() < most && m_analyzer->GetNextFrame(&position, &frame, nullptr) == 0)
            frames.push_back({position, frame.frameType, frame.subType, frame.timestamp, frame.bodyLength});
        return frames;
    }
};

TEST_P(FileSeeks, SequentialReadingSeeksByOffsetAndByTime)
{
    const SeekCase& c = GetParam();
    if (c.open)
        GTEST_SKIP() << "[ OPEN ] " << c.open;
    // Four seconds at 25 large pictures a second, some 3 MiB, a key frame every 10.
    std::string path =
        T::MakeMedia(c.extension, T::PatternInput(4, "640x480") + " -c:v libx264 -qp 0 -bf 0 -g 10 -f " + c.format);
    if (c.streamType == QZ_STREAM_PS)
        path = T::TempFile("seek.mpg", WithStreamMap(T::ReadFile(path)));
    m_analyzer.reset(CParserCreator::CreateFileAnalyzer(c.streamType));
    ASSERT_NE(m_analyzer, nullptr);
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(m_analyzer->ParseFileTime(file.Get(), &sink, 0, 0), 0u);

    // From the start, every picture with its key flag, as ffprobe reads them.
    ASSERT_EQ(m_analyzer->SeekByTime(0), 0u);
    std::vector<Read> all = ReadOn();
    std::erase_if(all, [](const Read& r) { return r.frameType != kFrameVideo; });
    const auto packets = T::Probe(path, "packet=flags", "-select_streams v");
    ASSERT_EQ(all.size(), packets.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].subType == kSubKey, packets[i].at("flags")[0] == 'K') << i;
    ASSERT_GT(all[85].position, kSeekWindow + all[10].position);

    // An offset given as a frame's start is taken as it is.
    const Read& target = all[85];
    ASSERT_EQ(m_analyzer->SeekByOffset(int64_t(target.position), 1), 0u);
    std::vector<Read> next = ReadOn(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].position, target.position);

    // Otherwise the seek looks for a key frame.
    const uint32_t searched = m_analyzer->SeekByOffset(int64_t(target.position), 0);
    if (c.kind == SeekCase::kOffsetsOnly) {
        EXPECT_EQ(searched, uint32_t(-1));
    } else {
        ASSERT_EQ(searched, 0u);
        next = ReadOn(1);
        ASSERT_EQ(next.size(), 1u);
        if (c.kind == SeekCase::kIndex) {
            EXPECT_EQ(next[0].position, target.position);
            // The index knows frames only by their exact offsets.
            EXPECT_EQ(m_analyzer->SeekByOffset(int64_t(target.position + 1), 0), uint32_t(-1));
        } else {
            const auto earliest = std::find_if(all.begin(), all.end(), [&](const Read& r) {
                return r.subType == kSubKey && r.position + kSeekWindow >= target.position;
            });
            EXPECT_EQ(next[0].position, earliest->position);
            // The key frame alone, without the tail of the picture before it.
            EXPECT_EQ(next[0].length, earliest->length);
        }
    }

    // By time, to a key frame of the MiB before the picture of 3 s (picture 75, itself a key frame); the other
    // formats go back to the start only.
    const uint32_t timed = m_analyzer->SeekByTime(3000);
    if (c.kind == SeekCase::kKeyFrames) {
        ASSERT_EQ(timed, 0u);
        next = ReadOn();
        std::erase_if(next, [](const Read& r) { return r.frameType != kFrameVideo; });
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next[0].subType, uint32_t(kSubKey));
        EXPECT_LE(next[0].position, all[75].position);
        EXPECT_GE(next[0].position + kSeekWindow, all[65].position);
        const auto landed =
            std::find_if(all.begin(), all.end(), [&](const Read& r) { return r.position == next[0].position; });
        EXPECT_EQ(next.size(), size_t(all.end() - landed));
    } else {
        EXPECT_EQ(timed, uint32_t(-1));
    }
    ASSERT_EQ(m_analyzer->SeekByTime(0), 0u);
    next = ReadOn(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].position, all[0].position);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileSeeks,
                         testing::Values(SeekCase{"Ts", "ts", "mpegts", QZ_STREAM_TS, SeekCase::kKeyFrames},
                                         SeekCase{"Ps", "mpg", "vob", QZ_STREAM_PS, SeekCase::kKeyFrames},
                                         SeekCase{"Flv", "flv", "flv", QZ_STREAM_FLV, SeekCase::kOffsetsOnly},
                                         SeekCase{"Mp4", "mp4", "mp4", QZ_STREAM_MP4, SeekCase::kIndex},
                                         SeekCase{"Asf", "asf", "asf", QZ_STREAM_ASF, SeekCase::kIndex}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Sievra
