// A file indexed whole can be read frame by frame afterwards, from its start or from where a seek put the reader:
// each reader that reads on after indexing hands out the frames of its index, in their order, with their types,
// times and payloads, and a frame fetched by index in between does not move it.
#include "ParserMethod/ParserCreator.h"
#include "Tools/FileManipulate.h"

#include "IndexedFrames.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/KvavBuilder.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Read {
    uint64_t position;
    uint32_t frameType, subType, timestamp;
    Bytes body;

    bool KeyPicture() const { return frameType == kFrameVideo && subType == kSubKey; }
};

Read Took(uint64_t position, const FrameInfo& frame)
{
    return {position, frame.frameType, frame.subType, frame.timestamp,
            Bytes(frame.body, frame.body + frame.bodyLength)};
}

struct ReaderCase {
    const char* name;
    uint32_t streamType;
    /// Makes the file to read.
    std::string (*make)();
    /// Whether its reader cuts the file again from any offset, rather than walking its index.
    bool seeksAnyOffset;
    /// What the first GetNextFrame after indexing answers: 0 when frames follow. The TS and PS readers end each
    /// parse stopped (6), so that a second parse returns at once; an MP4 reader knows the order of its frames only
    /// after dating the file (19).
    uint32_t afterIndexing = 0;
};

void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string Av(const std::string& extension, const std::string& output)
{
    return T::MakeMedia(extension, T::PatternInput(2) + T::ToneInput(2, 48000) + "-c:v libx264 -bf 0 -g 25 " + output);
}

/// ffmpeg writes no stream map; with one in front the video, stream 0xE2 in ffmpeg's numbering, is known as H.264.
std::string PsFile()
{
    const Bytes map = T::Join({
        T::Hex("00 00 01 BC"), // packet_start_code_prefix, map_stream_id
        T::Hex("00 12"),       // program_stream_map_length
        T::Hex("80"),          // current_next_indicator, version
        T::Hex("01"),          // reserved, marker_bit
        T::Hex("00 00"),       // program_stream_info_length
        T::Hex("00 08"),       // elementary_stream_map_length
        T::Hex("1B E2 00 00"), // stream_type H.264, elementary_stream_id, elementary_stream_info_length
        T::Hex("03 C0 00 00"), // stream_type MPEG audio, elementary_stream_id, elementary_stream_info_length
        T::Hex("00 00 00 00"), // CRC_32
    });
    const Bytes stream = T::ReadFile(Av("mpg", "-c:a mp2 -f vob"));
    return T::TempFile("read_after_parse.mpg", T::Join({T::PsPack(), map, stream}));
}

std::string KvavFile()
{
    return T::TempFile("read_after_parse.kvav",
                       T::KvavStream(T::VideoClip(T::VideoCodec::H264, 2), T::VideoCodec::H264));
}

const ReaderCase kReaders[] = {
    {"Ts", QZ_STREAM_TS, [] { return Av("ts", "-c:a aac -f mpegts"); }, true, 6},
    {"Ps", QZ_STREAM_PS, PsFile, true, 6},
    {"Flv", QZ_STREAM_FLV, [] { return Av("flv", "-c:a aac -f flv"); }, true},
    {"Kvav", QZ_STREAM_KVAV, KvavFile, true},
    {"Mp4", QZ_STREAM_MP4, [] { return Av("mp4", "-c:a aac -f mp4"); }, false, 19},
    {"Asf", QZ_STREAM_ASF, [] { return Av("asf", "-c:a aac -f asf"); }, false},
    {"Avi", QZ_STREAM_AVI, [] { return Av("avi", "-c:a mp3 -f avi"); }, false},
};

class ReadAfterParse : public testing::TestWithParam<ReaderCase> {
protected:
    /// Reads frames until the reader answers otherwise, which `end` receives.
    std::vector<Read> ReadOn(uint32_t* end)
    {
        std::vector<Read> frames;
        for (;;) {
            uint64_t position = 0;
            FrameInfo frame{};
            *end = m_analyzer->GetNextFrame(&position, &frame, nullptr);
            if (*end != 0 || frames.size() > 10000)
                return frames;
            frames.push_back(Took(position, frame));
        }
    }

    /// The frames read are the index's, at its offsets.
    static void ExpectIndexed(const std::vector<Read>& read, const std::vector<Testing::Indexed>& indexed)
    {
        ASSERT_EQ(read.size(), indexed.size());
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].position, indexed[i].framePosition) << i;
            EXPECT_EQ(read[i].frameType, indexed[i].frameType) << i;
            EXPECT_EQ(read[i].timestamp, indexed[i].record.timestamp) << i;
            EXPECT_EQ(read[i].body, indexed[i].body) << i;
        }
    }

    std::unique_ptr<IFileAnalzyer> m_analyzer;
};

TEST_P(ReadAfterParse, ReadsTheIndexedFramesFromTheStartAndFromASeek)
{
    const ReaderCase& c = GetParam();
    const std::string path = c.make();
    m_analyzer.reset(CParserCreator::CreateFileAnalyzer(c.streamType));
    ASSERT_NE(m_analyzer, nullptr);
    Testing::IndexSink sink;
    {
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        ASSERT_EQ(m_analyzer->ParseFile(file.Get(), &sink), 0u);
    }
    ASSERT_GE(sink.frames.size(), 50u);

    FrameInfo frame{};
    if (c.afterIndexing != 0) {
        EXPECT_EQ(m_analyzer->GetNextFrame(nullptr, &frame, nullptr), c.afterIndexing);
        if (c.afterIndexing == 6) {
            // Still stopped: a second parse returns after its set-up, indexing nothing.
            Testing::IndexSink second;
            CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
            m_analyzer->ParseFile(file.Get(), &second);
            EXPECT_TRUE(second.frames.empty());
            EXPECT_EQ(m_analyzer->GetNextFrame(nullptr, &frame, nullptr), 6u);
        }
        return;
    }

    // From the start, to the end of the file, which is told again once the reader is there.
    uint32_t end = 0;
    const std::vector<Read> all = ReadOn(&end);
    EXPECT_EQ(end, 19u);
    ASSERT_NO_FATAL_FAILURE(ExpectIndexed(all, sink.frames));
    EXPECT_EQ(m_analyzer->GetNextFrame(nullptr, &frame, nullptr), 19u);

    // Frames fetched by index do not move the reader: right after a seek back to the start, and again in the middle.
    ASSERT_EQ(m_analyzer->SeekByTime(0), 0u);
    const size_t middle = all.size() / 2;
    std::vector<Read> again;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == 0 || i == middle)
            Testing::ExpectFetchesMatch(*m_analyzer, {sink.frames.back(), sink.frames.front()});
        uint64_t position = 0;
        if (m_analyzer->GetNextFrame(&position, &frame, nullptr) != 0)
            break;
        again.push_back(Took(position, frame));
    }
    ExpectIndexed(again, sink.frames);

    // From the offset of the last key picture, that picture and on to the end.
    if (c.seeksAnyOffset) {
        const auto key = std::find_if(all.rbegin(), all.rend(), [](const Read& r) { return r.KeyPicture(); });
        ASSERT_NE(key, all.rend());
        ASSERT_NE(key.base() - 1, all.begin());
        ASSERT_EQ(m_analyzer->SeekByOffset(int64_t(key->position), 1), 0u);
        const std::vector<Read> rest = ReadOn(&end);
        EXPECT_EQ(end, 19u);
        const auto picture = std::find_if(rest.begin(), rest.end(), [](const Read& r) { return r.KeyPicture(); });
        ASSERT_NE(picture, rest.end());
        EXPECT_EQ(picture->timestamp, key->timestamp);
        EXPECT_EQ(picture->body, key->body);
        EXPECT_EQ(rest.back().body, all.back().body);

        // A stop request is no end of the file: the reader says it was stopped.
        ASSERT_EQ(m_analyzer->SeekByTime(0), 0u);
        m_analyzer->Stop();
        EXPECT_EQ(m_analyzer->GetNextFrame(nullptr, &frame, nullptr), 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadAfterParse, testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Sievra
