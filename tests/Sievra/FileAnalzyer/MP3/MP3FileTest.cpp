/*
 * Runs the MP3 analyzer over encoded clips, plain noise and damaged data, and checks what it
 * indexes against an independent list of frames. A parse reports entries and summaries to a sink;
 * the same analyzer is then asked for frames by number, by time or in sequence. Those fetches rest
 * on the index that the parse built, so the parse has to come first. They also read the file on
 * disk again, so it must keep its contents until the last fetch.
 */
#include "FileAnalzyer/MP3/MP3File.h"
#include "FileAnalzyer/IndexedFrames.h"

#include "../../Packed.h"
#include "../AudioIndexSink.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

using Indexed = Testing::AudioIndexed;
using Sink = Testing::AudioIndexSink<uint32_t(kEncodeMp3), uint32_t(QZ_STREAM_MP3)>;

uint32_t Parse(CMP3File& analyzer, const std::string& path, Sink& sink)
{
    // This pointer ends with the call, yet the tests go on fetching frames from the analyzer, so
    // those reads must not depend on it.
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

TEST(MP3File, IndexesFfmpegFramesAfterAnId3TagAndReadsThemBack)
{
    struct Case {
        int sampleRate;
        int channels;
        bool tag;
    };
    // Between them the cases cover stereo and mono, files with and without a tag, and both frame
    // sizes, 1152 and 576 samples.
    for (const Case& c : {Case{44100, 2, true}, Case{22050, 1, false}, Case{48000, 1, true}}) {
        SCOPED_TRACE(c.sampleRate);
        const T::Clip clip = T::AudioClip(T::AudioCodec::Mp3, 1, c.sampleRate, c.channels);
        Bytes whole = clip.Whole();
        // The last four header bytes hold the tag size, seven bits to a byte: 02 01 is 2 * 128 + 1
        // = 257, the number of random bytes that follow. With the ten header bytes the first frame
        // starts at 267.
        const Bytes tag = T::Join({T::Hex("49 44 33 03 00 00 00 00 02 01"), T::RandomBytes(257)});
        if (c.tag)
            whole = T::Join({tag, whole});
        const size_t start = c.tag ? tag.size() : 0;
        // A last frame cut short is not indexed.
        const Bytes cut = T::Copy(ByteView(whole).first(whole.size() - 5));
        const std::string path = T::TempFile("clip.mp3", cut);

        CMP3File analyzer;
        Sink sink;
        ASSERT_EQ(Parse(analyzer, path, sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size() - 1);
        // Layer III frames carry 1152 samples in MPEG-1 (32000 Hz and up) and 576 at the lower
        // rates.
        const uint32_t samples = c.sampleRate >= 32000 ? 1152 : 576;
        uint64_t position = start;
        for (uint32_t i = 0; i < sink.entries.size(); ++i) {
            const Indexed& entry = sink.entries[i];
            EXPECT_EQ(entry.position, position) << i;
            EXPECT_EQ(entry.length, clip.frames[i].data.size()) << i;
            EXPECT_EQ(entry.sampleRate, uint32_t(c.sampleRate));
            EXPECT_EQ(entry.channels, uint32_t(c.channels));
            EXPECT_EQ(entry.sequence, i + 1);
            // The time is that of the frame's end, taken from the running sample count so that
            // rounding does not pile up: at 44100 Hz the first frame gives 26 ms and the ninth
            // 235, not 9 * 26 = 234.
            EXPECT_EQ(entry.timestamp, uint64_t(i + 1) * samples * 1000 / c.sampleRate) << i;
            position += entry.length;
        }
        ASSERT_EQ(sink.infos.size(), 2u);
        EXPECT_EQ(sink.infos[1].audioFrameCount, sink.entries.size());
        EXPECT_EQ(sink.infos[1].isMp3, 1);
        uint32_t percent = 0;
        analyzer.GetProcess(&percent);
        EXPECT_EQ(percent, 100u);

        IndexInfo entry{};
        FrameInfo frame{};
        // Index numbers count from 0 while sequences count from 1, so entry 3 is the frame with
        // sequence 4.
        entry.index = 3;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
        EXPECT_TRUE(std::ranges::equal(ByteView(frame.frameData, frame.frameDataLength), clip.frames[3].data));
        // One entry by its number comes with its frame read.
        IndexInfo one{};
        FrameInfo oneFrame{};
        ASSERT_EQ(analyzer.GetOneIndex(5, &one, &oneFrame, nullptr), 0u);
        EXPECT_TRUE(std::ranges::equal(ByteView(oneFrame.frameData, oneFrame.frameDataLength), clip.frames[5].data));

        EXPECT_EQ(analyzer.SeekByTime(1000), uint32_t(-1));
        ASSERT_EQ(analyzer.SeekByTime(0), 0u);
        uint64_t at = 0;
        ASSERT_EQ(analyzer.GetNextFrame(&at, &frame, nullptr), 0u);
        EXPECT_EQ(at, start);
        EXPECT_TRUE(std::ranges::equal(ByteView(frame.frameData, frame.frameDataLength), clip.frames[0].data));

        // Bytes that are gone once the file has been indexed are reported, not handed out stale.
        CMP3File again;
        Sink other;
        ASSERT_EQ(Parse(again, path, other), 0u);
        // After the loop, position is the end of the last indexed frame, so this cuts ten bytes
        // off that frame.
        std::filesystem::resize_file(path, position - 10);
        entry.index = other.entries.size() - 1;
        EXPECT_EQ(again.GetFrameByIndex(&entry, &frame, nullptr), 13u);
    }
}

// libmp3lame begins a file with a frame that describes it ("Info" at a constant bit rate, "Xing" at a variable one,
// after side information whose size depends on version and channels): its frames of sound are those ffprobe lists.
TEST(MP3File, TheEncodersInfoFrameIsNoFrameOfSound)
{
    // The three settings put the marker at different offsets: after the 4-byte header come 32
    // bytes of side information for MPEG-1 stereo, 17 for MPEG-1 mono and 9 for MPEG-2 mono.
    for (const char* options : {"-ar 44100 -ac 2 -b:a 128k", "-ar 32000 -ac 1 -q:a 4", "-ar 22050 -ac 1 -b:a 32k"}) {
        SCOPED_TRACE(options);
        const std::string path =
            T::MakeMedia("mp3", T::ToneInput(1, 48000) + options + " -c:a libmp3lame -id3v2_version 0 -f mp3");
        std::vector<std::pair<uint64_t, uint32_t>> expected;
        for (const T::ProbeRow& row : T::Probe(path, "packet=pos,size"))
            expected.emplace_back(std::stoull(row.at("pos")), uint32_t(std::stoul(row.at("size"))));
        ASSERT_GT(expected.size(), 10u);
        // No ID3v2 tag is written, so only the info frame can push the first packet away from
        // offset 0.
        ASSERT_GT(expected[0].first, 0u) << "the info frame comes first";
        CMP3File analyzer;
        Sink sink;
        ASSERT_EQ(Parse(analyzer, path, sink), 0u);
        std::vector<std::pair<uint64_t, uint32_t>> indexed;
        for (const Indexed& entry : sink.entries)
            indexed.emplace_back(entry.position, entry.length);
        EXPECT_EQ(indexed, expected);
        ASSERT_FALSE(sink.entries.empty());
        EXPECT_EQ(sink.entries[0].sequence, 1u);
    }
}

TEST(MP3File, ReportsItsDurationInSeconds)
{
    const T::Clip clip = T::AudioClip(T::AudioCodec::Mp3, 3, 44100, 2);
    CMP3File analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, T::TempFile("three.mp3", clip.Whole()), sink), 0u);
    ASSERT_EQ(sink.infos.size(), 2u);
    // The tolerance admits 2 to 4, which still rules out a value in milliseconds.
    EXPECT_NEAR(double(sink.infos[1].duration), 3.0, 1.0);
}

TEST(MP3File, InputWithoutAudioOrATag)
{
    CMP3File analyzer;
    Sink sink;
    EXPECT_EQ(analyzer.ParseFile(nullptr, &sink), uint32_t(QZ_BAD_PARAMETER));
    // A frame header starts with 0xFF, which this filling never contains. The analyzer is the one
    // that has just refused a null file, so that refusal must leave it usable.
    const std::string path = T::TempFile("noise.mp3", Bytes(5000, 0x11));
    EXPECT_EQ(Parse(analyzer, path, sink), 9u);
    EXPECT_TRUE(sink.entries.empty());
}

TEST(MP3File, DamagedFilesFinishWithWhatTheyIndexed)
{
    const Bytes whole = T::AudioClip(T::AudioCodec::Mp3, 0.5).Whole();
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        const std::string path = T::TempFile("damaged.mp3", T::Damaged(whole, seed));
        CMP3File analyzer;
        Sink sink;
        const uint32_t result = Parse(analyzer, path, sink);
        EXPECT_TRUE(result == 0 || result == 9) << seed;
        // Whatever the damage left, an announced frame must also be fetchable; with nothing
        // indexed the loop does not run.
        for (uint32_t i = 0; i < sink.entries.size(); ++i) {
            IndexInfo entry{};
            entry.index = i;
            FrameInfo frame{};
            EXPECT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << seed << " " << i;
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
