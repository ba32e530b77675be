/*
 * Makes short transport streams with ffmpeg, lets CTSFile index them into a sink, and checks the
 * announced frames against ffprobe's packets, the file's own bytes and a second fetch. Parsing
 * comes first, because the fetches take their frame numbers from what the sink recorded. The same
 * analyzer object must serve both steps, since it is what a fetch is asked of. The other cases
 * cover a file with two programs, a byte range, refused handles, fetching in the middle of a
 * parse, and damaged input.
 */
#include "FileAnalzyer/TS/TSFile.h"

#include "../IndexedFrames.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"

#include <cstdio>

#include <set>

namespace Korvel::Sievra {
namespace {

// The extra options follow the codec settings and precede the output format, so they can add
// stream maps and programs. The pattern is input 0 and the tone input 1.
std::string MakeTs(const std::string& extra = "", double seconds = 2)
{
    return Korvel::Testing::MakeMedia("ts", Korvel::Testing::PatternInput(seconds) +
                                                Korvel::Testing::ToneInput(seconds, 48000) +
                                                Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264) +
                                                " -c:a aac -b:a 64k " + extra + " -f mpegts");
}

// The file handle is local and gone once this returns, so later fetches cannot lean on the
// caller's handle. A failed parse is reported but does not stop the test, which goes on with
// whatever the sink received.
Testing::IndexSink Index(CTSFile& analyzer, const std::string& path)
{
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    EXPECT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    return sink;
}

// Joins the low 5 bits of the packet's second byte with its third byte into the 13-bit PID: bytes
// 47 41 00 give 0x01 << 8 | 0x00 = 0x100. The mask drops the three flag bits above the PID. At
// least three bytes must remain from the given offset.
uint16_t PidAt(const Bytes& file, uint64_t at)
{
    return uint16_t((file[at + 1] & 0x1F) << 8 | file[at + 2]);
}

TEST(TSFile, IndexesEveryFrameAndFetchesTheSamePayloadAgain)
{
    const std::string path = MakeTs();
    const auto packets = Korvel::Testing::Probe(path, "packet=size,flags", "-select_streams v");
    CTSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    uint32_t video = 0, audio = 0;
    Bytes joined;
    for (const Testing::Indexed& frame : sink.frames) {
        if (frame.frameType == kFrameVideo) {
            EXPECT_EQ(frame.body.size(), std::stoul(packets[video].at("size"))) << video;
            joined.insert(joined.end(), frame.body.begin(), frame.body.end());
            ++video;
        }
        audio += frame.frameType == kFrameAudio;
    }
    EXPECT_EQ(video, packets.size());
    EXPECT_GT(audio, 0u);
    EXPECT_EQ(sink.summary.videoFrameCount, video);
    EXPECT_EQ(sink.summary.audioFrameCount, audio);
    EXPECT_EQ(sink.summary.frameCount, video + audio);
    // In seconds, matching the default length MakeTs uses.
    EXPECT_EQ(sink.summary.duration, 2u);
    uint32_t keys = 0;
    for (const auto& packet : packets)
        keys += packet.at("flags").starts_with('K');
    EXPECT_EQ(sink.summary.keyFrameCount, keys);
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
    // Equal sizes do not prove equal content, so the joined bodies are decoded as a bare H.264
    // stream and must give the same pictures as the container.
    EXPECT_EQ(Korvel::Testing::PictureChecksums(Korvel::Testing::TempFile("joined.h264", joined), "-f h264"),
              Korvel::Testing::PictureChecksums(path));
}

TEST(TSFile, AFrameFetchedAgainIsItsPacketsWithTheTablesMetBeforeIt)
{
    const std::string path = MakeTs("", 1);
    const Bytes file = Korvel::Testing::ReadFile(path);
    CTSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    // With two frames or more, the middle one differs from the first: 2 / 2 = 1.
    ASSERT_GE(sink.frames.size(), 2u);
    for (size_t k : {size_t(0), sink.frames.size() / 2}) {
        IndexInfo index{};
        index.index = sink.frames[k].number;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        ASSERT_EQ(analyzer.GetFrameByIndex(&index, &frame, &ext), 0u);
        const FrameInfo f = frame;
        // The loop below reads packet headers at whole-packet steps, so a partial packet at the
        // end could make it read past the data.
        ASSERT_EQ(f.frameDataLength % kTsPacketSize, 0u);
        std::set<uint16_t> pids;
        for (uint32_t at = 0; at < f.frameDataLength; at += kTsPacketSize) {
            ASSERT_EQ(f.frameData[at], 0x47);
            pids.insert(uint16_t((f.frameData[at + 1] & 0x1F) << 8 | f.frameData[at + 2]));
        }
        // The first frame begins with the PAT, then the PMT; every frame holds one elementary PID besides.
        if (k == 0) {
            EXPECT_EQ(PidAt(Bytes(f.frameData, f.frameData + kTsPacketSize), 0), 0u);
            // The set merges repeated PIDs, so the count stays 3 however many packets the frame
            // spans.
            EXPECT_EQ(pids.size(), 3u);
        }
        EXPECT_GE(pids.size(), 1u);
        // The frame's first own packet is the file's at the recorded position.
        const uint64_t at = sink.frames[k].framePosition;
        ASSERT_LE(at + kTsPacketSize, file.size());
        const Bytes recorded(file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + kTsPacketSize));
        bool found = false;
        // Searched packet by packet, since tables may stand ahead of the frame's own packets.
        for (uint32_t in = 0; in < f.frameDataLength && !found; in += kTsPacketSize)
            found = Bytes(f.frameData + in, f.frameData + in + kTsPacketSize) == recorded;
        EXPECT_TRUE(found);
    }
}

TEST(TSFile, EveryProgramIsFollowed)
{
    // Output stream 0 is the video and goes to program 1; stream 1 is the audio and goes to
    // program 2.
    const std::string path = MakeTs("-map 0:v -map 1:a -program program_num=1:st=0 -program program_num=2:st=1", 1);
    CTSFile analyzer;
    const Testing::IndexSink sink = Index(analyzer, path);
    std::set<uint32_t> programs;
    for (const Testing::Indexed& frame : sink.frames) {
        const FrameInfo f = frame.record;
        EXPECT_EQ(uint32_t{f.programCount}, 2u);
        EXPECT_EQ(uint32_t{f.totalChannels}, 1u);
        programs.insert(uint32_t{f.programNumber});
        EXPECT_EQ(uint32_t{f.programNumber}, f.frameType == kFrameVideo ? 1u : 2u);
    }
    // Without this, the check in the loop would also pass if one program's frames were missing
    // altogether.
    EXPECT_EQ(programs.size(), 2u);
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(TSFile, ASliceTakesOnlyThePacketsThatEndInsideIt)
{
    const std::string path = MakeTs();
    // The slice starts and ends on packet boundaries: it covers bytes 18800 up to 94000, so the
    // last packet that fits begins at 93812.
    const int64_t start = 188 * 100;
    const int64_t length = 188 * 400;
    CTSFile analyzer;
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseSlice(file.Get(), &sink, start, length), 0u);
    // A slice announces its frames but no summary, unlike a whole-file parse.
    EXPECT_EQ(sink.summaries, 0u);
    uint32_t progress = 0;
    analyzer.GetProcess(&progress);
    EXPECT_EQ(progress, 100u);
    // An empty sink would let the position checks below pass without testing anything.
    ASSERT_FALSE(sink.frames.empty());
    for (const Testing::Indexed& frame : sink.frames) {
        EXPECT_GE(frame.framePosition, uint64_t(start));
        EXPECT_LE(frame.framePosition + kTsPacketSize, uint64_t(start + length));
    }
    Testing::ExpectFetchesMatch(analyzer, sink.frames);
}

TEST(TSFile, AnEmptyHandleOrAFileThatCannotBeOpenedAgainIsRefused)
{
    CTSFile analyzer;
    Testing::IndexSink sink;
    EXPECT_EQ(analyzer.ParseFile(nullptr, &sink), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_EQ(analyzer.ParseSlice(nullptr, &sink, 0, 1000), uint32_t(QZ_BAD_PARAMETER));
    IndexInfo index{};
    EXPECT_EQ(analyzer.GetFrameByIndex(&index, nullptr, nullptr), uint32_t(QZ_BAD_PARAMETER));
    // The frames are read again through a second handle opened by name: a file gone from its directory has none.
    const std::string path = Korvel::Testing::TempFile("gone.ts", Korvel::Testing::RandomBytes(4096, 1));
    // The handle must be opened before the file is removed, so that the parse gets a valid one and
    // the refusal comes from opening by name.
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_TRUE(file);
    std::remove(path.c_str());
    EXPECT_EQ(analyzer.ParseFile(file.Get(), &sink), uint32_t(QZ_FILE_OPEN_ERROR));
    EXPECT_TRUE(sink.frames.empty());
}

TEST(TSFile, FramesFetchedWhileTheFileIsIndexedAreTheAnnouncedOnes)
{
    CTSFile analyzer;
    // Index would not do here, as it returns only when the whole parse is over.
    Testing::ExpectFetchesDuringParse(analyzer, MakeTs());
}

TEST(TSFile, DamagedFilesEndCleanly)
{
    const Bytes whole = Korvel::Testing::ReadFile(MakeTs("", 1));
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        // A new analyzer for each seed keeps state from one damaged file out of the next. Index
        // also expects the parse to return 0, so damage must not turn into an error code.
        CTSFile analyzer;
        const Testing::IndexSink sink =
            Index(analyzer, Korvel::Testing::TempFile("damaged.ts", Korvel::Testing::Damaged(whole, seed)));
        EXPECT_FALSE(sink.frames.empty());
        Testing::ExpectFetchesMatch(analyzer, sink.frames);
    }
}

} // namespace
} // namespace Korvel::Sievra
