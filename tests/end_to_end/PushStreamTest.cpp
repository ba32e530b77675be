/*
 * Runs the program at PUSH_STREAM through the shell, feeding it a generated transport stream on
 * standard input, and compares the files it writes with that source. Streams reduces a probe of
 * either file to one row a stream in a common order, so the test can compare the rows by position.
 * Field reads single values out of those rows, and picture checksums then show that the pictures
 * themselves came through.
 */
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Korvel::Testing {
namespace {

// A key that the row lacks reads as empty, so a width missing from the sound rows of both files
// compares equal instead of throwing as at() would.
std::string Field(const ProbeRow& row, const std::string& key)
{
    const auto found = row.find(key);
    return found == row.end() ? std::string() : found->second;
}

/// One row a stream, audio first; a transport stream's program lists its streams a second time.
std::vector<ProbeRow> Streams(const std::string& path)
{
    std::vector<ProbeRow> streams;
    for (const ProbeRow& row :
         Probe(path, "stream=index,codec_type,codec_name,width,height,sample_rate,nb_read_frames", "-count_frames"))
        if (std::ranges::none_of(streams, [&](const ProbeRow& kept) { return kept.at("index") == row.at("index"); }))
            streams.push_back(row);
    std::ranges::sort(streams, {}, [](const ProbeRow& row) { return row.at("codec_type"); });
    return streams;
}

TEST(PushStream, TheCExampleConvertsATransportStreamToProgramStreamAndMp4)
{
    const std::string source = MakeMedia("ts", PatternInput(2) + " " + ToneInput(2, 16000) +
                                                   " -c:v libx264 -bf 0 -g 25 -c:a aac -ac 1 -f mpegts");
    const std::vector<ProbeRow> expected = Streams(source);
    ASSERT_EQ(expected.size(), 2u);
    for (const auto& [type, extension] : {std::pair{1, "ps"}, std::pair{3, "mp4"}}) {
        const std::string target = TempPath(std::string("pushed.") + extension);
        const CommandResult run = RunCommand(Quoted(PUSH_STREAM) + " " + std::to_string(type) + " " + Quoted(target) +
                                             " < " + Quoted(source));
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<ProbeRow> streams = Streams(target);
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(streams.size(), expected.size()) << extension;
        for (size_t i = 0; i < streams.size(); ++i)
            for (const char* key : {"codec_type", "codec_name", "width", "height", "sample_rate", "nb_read_frames"})
                EXPECT_EQ(Field(streams[i], key), Field(expected[i], key))
                    << extension << " stream " << i << " " << key;
        EXPECT_EQ(PictureChecksums(target), PictureChecksums(source)) << extension;
    }
}

} // namespace
} // namespace Korvel::Testing
