// Sound PES before a stream's first timed PES in whole transport-stream and program-stream files: the file parser
// times them back from that PES, as the stream analyzers do, and indexes the frames that come meanwhile after them.
#include "FileAnalzyer/PS/PSFile.h"
#include "FileAnalzyer/TS/TSFile.h"

#include "../MPEG-2/Collect.h"
#include "../MPEG-2/MpegBuild.h"
#include "../MPEG-2/SoundPairs.h"
#include "IndexedFrames.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/PesTimes.h"
#include "support/RecorderStreams.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

enum class Container { kTs, kPs };

std::unique_ptr<CRangedFile> FileParser(Container container)
{
    if (container == Container::kTs)
        return std::make_unique<CTSFile>();
    return std::make_unique<CPSFile>();
}

std::unique_ptr<IStreamAnalzyer> StreamAnalyzer(Container container)
{
    if (container == Container::kTs)
        return std::make_unique<CTSStream>();
    return std::make_unique<CPSStream>();
}

Testing::IndexSink Index(IFileAnalzyer& analyzer, const std::string& path)
{
    Testing::IndexSink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    EXPECT_EQ(analyzer.ParseFile(file.Get(), &sink), 0u);
    return sink;
}

/// Sound alone of stream type `streamType`, the PES with `payloads` stamped `ptses`: in a transport stream each PES
/// in packets of PID 0x101, in a program stream each in a pack of its own after a pack with the stream map.
Bytes SoundStream(Container container, uint8_t streamType, const std::vector<Bytes>& payloads,
                  const std::vector<std::optional<uint64_t>>& ptses)
{
    if (container == Container::kPs) {
        Bytes stream = T::Join({T::PsPack(), Testing::StreamMap(0x1B, streamType)});
        for (size_t k = 0; k < payloads.size(); ++k)
            Append(stream, T::Join({T::PsPack(), T::PsPes(0xC0, payloads[k], ptses[k])}));
        return stream;
    }
    constexpr uint16_t kPid = 0x101;
    Bytes stream = T::Join(
        {Testing::Packet(0, true, 0, Testing::AfterPointer(Testing::PatSection())),
         Testing::Packet(0x1000, true, 0, Testing::AfterPointer(Testing::MapSection(kPid, {}, {{streamType, kPid}})))});
    uint8_t counter = 0;
    for (size_t k = 0; k < payloads.size(); ++k) {
        const Bytes pes = T::PsPes(0xC0, payloads[k], ptses[k]);
        for (size_t at = 0; at < pes.size(); at += 176)
            Append(stream, Testing::Packet(kPid, at == 0, counter++,
                                           ByteView(pes).subspan(at, std::min<size_t>(176, pes.size() - at))));
    }
    return stream;
}

/// The same, one frame pair to a PES.
Bytes SoundStream(Container container, const Testing::SoundPair& sound,
                  const std::vector<std::optional<uint64_t>>& ptses)
{
    return SoundStream(container, sound.streamType, std::vector<Bytes>(ptses.size(), sound.frames), ptses);
}

// The lead is timed back from the first PTS by the frames' own durations, the whole line later where it would begin
// below 0; past the hold's bound, or without a timed PES, it stays at 0. Fetched again by index, each frame gives the
// sound it was indexed with.
TEST(UntimedSoundFiles, SoundBeforeTheFirstTimedPesIsIndexedTimedBackFromIt)
{
    for (Container container : {Container::kTs, Container::kPs}) {
        for (const Testing::SoundPair& sound : Testing::SoundPairs()) {
            for (const Testing::SoundLead& c : Testing::SoundLeads()) {
                SCOPED_TRACE(std::string(container == Container::kTs ? "TS, " : "PS, ") + sound.name + ": " + c.name);
                const std::string path =
                    T::TempFile("lead.bin", SoundStream(container, sound, Testing::LeadPtses(c, sound.ticks)));
                const std::unique_ptr<CRangedFile> analyzer = FileParser(container);
                const Testing::IndexSink sink = Index(*analyzer, path);
                std::vector<uint32_t> stamps;
                for (const Testing::Indexed& frame : sink.frames) {
                    EXPECT_EQ(frame.frameType, uint32_t(kFrameAudio));
                    EXPECT_EQ(frame.body, sound.frames);
                    stamps.push_back(frame.record.timestamp);
                }
                EXPECT_EQ(stamps, Testing::LeadStamps(c, sound.ticks));
                Testing::ExpectFetchesMatch(*analyzer, sink.frames);
            }
        }
    }
}

// A PES may begin with the rest of a frame begun in the one before: the sound it brings is that of the frames that
// begin in it, whether it is timed back from the first PTS or follows the last one.
TEST(UntimedSoundFiles, PesThatCutTheFramesAreTimedByTheFramesThatBeginInThem)
{
    constexpr uint64_t kBase = 90045;
    // Twelve frames of 96 bytes cut into PES at these offsets; each PES is timed as the first frame that begins in
    // it: the lead before the one PTS, the others after it.
    const std::vector<size_t> cuts = {0, 150, 300, 450, 600, 800, 1152};
    const std::vector<size_t> firstFrames = {0, 2, 4, 5, 7, 9};
    constexpr size_t kTimed = 3;
    for (Container container : {Container::kTs, Container::kPs}) {
        for (const Testing::SoundPair& sound : {Testing::SoundPairs()[0], Testing::SoundPairs()[1]}) {
            SCOPED_TRACE(std::string(container == Container::kTs ? "TS, " : "PS, ") + sound.name);
            const uint64_t frameTicks = sound.ticks / 2;
            ASSERT_EQ(sound.frames.size(), 2 * 96u);
            Bytes sounds;
            for (size_t k = 0; k < 6; ++k)
                Append(sounds, sound.frames);
            std::vector<Bytes> payloads;
            std::vector<std::optional<uint64_t>> ptses(firstFrames.size());
            std::vector<uint32_t> expected;
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                payloads.emplace_back(sounds.begin() + ptrdiff_t(cuts[k]), sounds.begin() + ptrdiff_t(cuts[k + 1]));
                expected.push_back(uint32_t((kBase + firstFrames[k] * frameTicks) / 90));
            }
            ptses[kTimed] = kBase + firstFrames[kTimed] * frameTicks;
            const Bytes stream = SoundStream(container, sound.streamType, payloads, ptses);
            const std::unique_ptr<CRangedFile> file = FileParser(container);
            std::vector<uint32_t> indexed;
            for (const Testing::Indexed& frame : Index(*file, T::TempFile("cut.bin", stream)).frames)
                indexed.push_back(frame.record.timestamp);
            EXPECT_EQ(indexed, expected);
            const std::unique_ptr<IStreamAnalzyer> analyzer = StreamAnalyzer(container);
            std::vector<uint32_t> streamed;
            for (const Testing::Got& frame : Testing::Feed(*analyzer, stream, 100).got)
                streamed.push_back(frame.timestamp);
            EXPECT_EQ(streamed, expected);
        }
    }
}

std::string Av(const std::string& options)
{
    return T::PatternInput(2) + T::ToneInput(2, 48000) + "-c:v libx264 -bf 0 -g 25 " + options;
}

/// GStreamer's program stream of an MP4 with AAC: its times begin at 0 with the first picture, and its first sound
/// PES, the encoder's priming before that picture, carries no PTS.
std::string GstreamerPs()
{
    const std::string mp4 = T::MakeMedia("mp4", Av("-c:a aac"));
    const std::string path = T::TempPath("untimed_gstreamer.ps");
    const T::CommandResult made = T::RunCommand("gst-launch-1.0 -q filesrc location=" + T::Quoted(mp4) +
                                                " ! qtdemux name=d d.video_0 ! queue ! h264parse ! mpegpsmux name=m"
                                                " ! filesink location=" +
                                                T::Quoted(path) + " d.audio_0 ! queue ! aacparse ! m.");
    EXPECT_EQ(made.status, 0) << made.errors;
    return path;
}

/// ffmpeg's program stream, which has no map, behind a pack with one: H.264 as stream 0xE2, ffmpeg's number for it,
/// and MPEG audio.
std::string FfmpegPs()
{
    const Bytes vob = T::ReadFile(T::MakeMedia("vob", Av("-c:a mp2 -f vob")));
    return T::TempFile("untimed_ffmpeg.ps",
                       T::Join({T::PsPack(), Testing::StreamMap(0x1B, 0x03, {}, {}, {}, 0xE2), vob}));
}

struct MuxedCase {
    const char* name;
    Container container;
    std::string (*make)();
    size_t untimed; ///< The sound PES whose PTS is taken out.
    /// Timed back by the frames that begin in each PES, the lead gets the times that were taken out.
    bool regained;
    /// The lead lies below the first picture's time of 0: the whole line moves later.
    bool lineMoves = false;
};

const MuxedCase kMuxed[] = {
    {"ffmpeg's TS", Container::kTs, [] { return T::MakeMedia("ts", Av("-c:a mp2 -f mpegts")); }, 3, true},
    {"ffmpeg's TS from 0", Container::kTs,
     [] { return T::MakeMedia("ts", Av("-c:a mp2 -muxdelay 0 -muxpreload 0 -f mpegts")); }, 3, true},
    // Its PES cut the sound frames anywhere: most begin with the rest of a frame.
    {"ffmpeg's PS", Container::kPs, FfmpegPs, 3, true},
    {"GStreamer's PS", Container::kPs, GstreamerPs, 0, false, true},
};

// Pictures that come while the lead waits wait with it: the file parser indexes every frame in the order, with the
// times and payloads, that the stream analyzer gives for the same bytes, and a frame fetched again by index is the
// one indexed.
TEST(UntimedSoundFiles, FramesThatWaitWithTheLeadAreIndexedAsTheStreamAnalyzerGivesThem)
{
    for (const MuxedCase& c : kMuxed) {
        SCOPED_TRACE(c.name);
        const std::string source = c.make();
        const Bytes untimed = T::WithoutSoundPts(T::ReadFile(source), c.untimed);
        const std::string path = T::TempFile("untimed.bin", untimed);
        const std::unique_ptr<CRangedFile> analyzer = FileParser(c.container);
        const Testing::IndexSink sink = Index(*analyzer, path);
        const std::unique_ptr<IStreamAnalzyer> stream = StreamAnalyzer(c.container);
        const std::vector<Testing::Got> streamed = Testing::Feed(*stream, untimed, 65536).got;
        ASSERT_EQ(sink.frames.size(), streamed.size());
        size_t sound = 0;
        for (size_t k = 0; k < streamed.size(); ++k) {
            const Testing::Indexed& frame = sink.frames[k];
            EXPECT_EQ(frame.frameType, streamed[k].frameType) << k;
            EXPECT_EQ(frame.record.timestamp, streamed[k].timestamp) << k;
            EXPECT_EQ(frame.body, streamed[k].body) << k;
            sound += frame.frameType == kFrameAudio;
        }
        EXPECT_GT(sound, c.untimed);
        const auto picture = std::find_if(sink.frames.begin(), sink.frames.end(),
                                          [](const Testing::Indexed& frame) { return frame.frameType == kFrameVideo; });
        ASSERT_NE(picture, sink.frames.end());
        // ffprobe's time of the first picture, which the moved line puts later.
        const auto first = T::Probe(path, "packet=pts", "-select_streams v -read_intervals %+#1");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(picture->record.timestamp > std::stoull(first[0].at("pts")) / 90, c.lineMoves);
        Testing::ExpectFetchesMatch(*analyzer, sink.frames);
        if (c.regained) {
            const std::unique_ptr<CRangedFile> timed = FileParser(c.container);
            const Testing::IndexSink reference = Index(*timed, source);
            ASSERT_EQ(reference.frames.size(), sink.frames.size());
            for (size_t k = 0; k < sink.frames.size(); ++k)
                EXPECT_EQ(sink.frames[k].record.timestamp, reference.frames[k].record.timestamp) << k;
        }
    }
}

struct Read {
    uint32_t frameType;
    uint32_t timestamp;
    Bytes body;
    uint64_t position;

    bool operator==(const Read&) const = default;
};

std::vector<Read> ReadOn(IFileAnalzyer& analyzer, size_t most)
{
    std::vector<Read> frames;
    uint64_t position = 0;
    FrameInfo frame{};
    while (frames.size() < most && analyzer.GetNextFrame(&position, &frame, nullptr) == 0)
        frames.push_back(
            {frame.frameType, frame.timestamp, Bytes(frame.body, frame.body + frame.bodyLength), position});
    return frames;
}

// A file dated from its head and tail and indexed on a second pass, then read from a frame in the middle, gives
// the frames that begin there and after it, in the order and with the times and positions that a read from the
// start gives them, and the times the index gave: the line the lead moved stays moved after a seek.
TEST(UntimedSoundFiles, ASeekIntoTheMiddleGivesTheTimesOfAReadFromTheStart)
{
    for (const MuxedCase& c : kMuxed) {
        SCOPED_TRACE(c.name);
        const std::string path = T::TempFile("untimed.bin", T::WithoutSoundPts(T::ReadFile(c.make()), c.untimed));
        const std::unique_ptr<CRangedFile> analyzer = FileParser(c.container);
        Testing::IndexSink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        ASSERT_EQ(analyzer->ParseFileTime(file.Get(), &sink, 1, 0), 0u);
        ASSERT_FALSE(sink.frames.empty());

        const std::unique_ptr<CRangedFile> indexed = FileParser(c.container);
        const Testing::IndexSink full = Index(*indexed, path);
        const auto fullFrame = [&](const Read& read) {
            return std::find_if(full.frames.begin(), full.frames.end(), [&](const Testing::Indexed& frame) {
                return frame.frameType == read.frameType && frame.body == read.body;
            });
        };

        // Into the middle first, then from the start.
        const uint64_t middle = sink.frames[sink.frames.size() / 2].framePosition;
        ASSERT_EQ(analyzer->SeekByOffset(int64_t(middle), 1), 0u);
        const std::vector<Read> fromMiddle = ReadOn(*analyzer, 40);
        ASSERT_EQ(analyzer->SeekByTime(0), 0u);
        const std::vector<Read> fromStart = ReadOn(*analyzer, 100000);
        ASSERT_FALSE(fromMiddle.empty());
        std::vector<Read> after;
        std::copy_if(fromStart.begin(), fromStart.end(), std::back_inserter(after),
                     [&](const Read& read) { return read.position >= middle; });
        after.resize(std::min(after.size(), fromMiddle.size()));
        EXPECT_EQ(fromMiddle, after);
        for (const Read& read : fromStart) {
            const auto found = fullFrame(read);
            ASSERT_NE(found, full.frames.end());
            EXPECT_EQ(found->record.timestamp, read.timestamp);
        }
        for (const Testing::Indexed& frame : sink.frames) {
            const auto found = fullFrame({frame.frameType, 0, frame.body, 0});
            ASSERT_NE(found, full.frames.end());
            EXPECT_EQ(found->record.timestamp, frame.record.timestamp);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
