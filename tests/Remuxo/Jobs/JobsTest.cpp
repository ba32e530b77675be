// The three jobs of the object face, created through the component framework and judged by ffprobe.
#include "FileToFileImpl.h"
#include "StreamToFileImpl.h"
#include "StreamToStreamImpl.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace Korvel::Remuxo {
namespace {

using Component::CComponentHelper;
using Component::TComPtr;
using namespace Testing;

template <typename Interface>
TComPtr<Interface> Create(const char* factoryName, const std::string& source, const std::string& target)
{
    initRemuxoComponentLibrary();
    auto* factory = CComponentHelper::getComponentFactory<typename Interface::IFactory>(factoryName);
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(source, target) : nullptr);
}

TComPtr<IFileToFile> FileJob(const std::string& source, const std::string& target)
{
    return Create<IFileToFile>("FileToFile", source, target);
}

std::string SourceTs(double seconds = 1)
{
    return MakeMedia("ts", PatternInput(seconds) + ToneInput(seconds, 44100) + "-c:v libx264 -g 25 -c:a aac");
}

size_t FrameCount(const std::string& path, const std::string& stream = "v")
{
    const auto rows = Probe(path, "stream=nb_read_packets", "-count_packets -select_streams " + stream);
    return rows.empty() ? 0 : std::stoul(rows[0].at("nb_read_packets"));
}

/// Polls until the job reports 100; `seen` receives every value it showed.
void WaitForEnd(IFileToFile& job, std::vector<unsigned>* seen = nullptr)
{
    for (int i = 0; i < 6000; ++i) {
        unsigned percent = 0;
        job.getProcess(percent);
        if (seen)
            seen->push_back(percent);
        if (percent >= 100)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the conversion never ended";
}

TEST(JobNames, EachJobKnowsItsOwnNamesInLowerOrUpperCaseOnly)
{
    struct Case {
        JobKind job;
        const char* source;
        uint32_t sourceType;
        const char* target;
        int32_t targetType;
    };
    const Case cases[] = {
        {JobKind::FileToFile, "ts", 12, "mp4", 3},
        {JobKind::FileToFile, "TS", 12, "MP4", 3},
        {JobKind::FileToFile, "Ts", 0, "Mp4", -1},
        {JobKind::FileToFile, "qbav", 0, "mp3", 30},
        {JobKind::FileToFile, "dongyang", 0, "rtp", -1},
        {JobKind::StreamToFile, "dongyang", 153, "mp3", -1},
        {JobKind::StreamToFile, "RAW265", 23, "asf", 7},
        {JobKind::StreamToStream, "qbav", 8, "rtp", 2},
        {JobKind::StreamToStream, "zrav", 8, "asf", 8},
        {JobKind::StreamToStream, "hikps", 145, "mp4", -1},
        {JobKind::StreamToStream, "ps", 7, "KAV_PACKET", 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(SourceTypeByName(c.job, c.source), c.sourceType);
        EXPECT_EQ(TargetTypeByName(c.job, c.target), c.targetType);
    }
    // The jobs themselves use the tables.
    auto job = FileJob("ps", "KVPS");
    EXPECT_EQ(static_cast<CFileToFile*>(job.get())->sourceType(), 7u);
    EXPECT_EQ(static_cast<CFileToFile*>(job.get())->targetType(), 21);
}

TEST(JobNames, AudioEncodeValuesAreTranslatedAndUnknownOnesBecomeZero)
{
    const std::pair<int64_t, int64_t> cases[] = {{28, 14}, {33, 26}, {21, 7}, {40, 33}, {4, 0}, {26, 0}};
    for (auto [given, passed] : cases)
        EXPECT_EQ(TranslateAudioEncode(given), passed) << given;
}

TEST(JobInterfaces, ReservedEntriesFailWithNotProvided)
{
    auto file = FileJob("ts", "mp4");
    auto stream = Create<IStreamToFile>("StreamToFile", "ts", "mp4");
    auto pipe = Create<IStreamToStream>("StreamToStream", "ts", "ts");
    const std::vector<std::function<bool()>> calls = {
        [&] { return file->rev_func1(); },    [&] { return file->rev_func22(); }, [&] { return stream->rev_func1(); },
        [&] { return stream->rev_func22(); }, [&] { return pipe->rev_func1(); },  [&] { return pipe->rev_func20(); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        Component::setLastError(0);
        EXPECT_FALSE(calls[i]()) << i;
        EXPECT_EQ(Component::getLastError(), Component::kNotProvided) << i;
    }
    EXPECT_EQ(file->getVersion().text().rfind("Remuxo 1.3.31 54927 ", 0), 0u);
}

TEST(JobLibrary, RegistersEachFactoryOnceAndTheErrorTextsInGbk)
{
    initRemuxoComponentLibrary();
    auto* first = Component::getComponentFactory("FileToFile");
    initRemuxoComponentLibrary();
    EXPECT_EQ(Component::getComponentFactory("FileToFile"), first);
    EXPECT_STREQ(first->getServerName(), "Local");
    EXPECT_EQ(Component::getErrorMessage(1), "Can\xA1\xAFt Create Handle, seriously");
    EXPECT_EQ(Component::getErrorMessage(4), "Input Param Error, normal");
    EXPECT_STREQ(GetRemuxoComponentLibraryVersion(), RX_GetVersion());
}

TEST(JobLibrary, TheVersionTextIsReadFromSeveralThreadsAtOnce)
{
    // Judged by the thread sanitizer: each call used to write the text that the other threads were reading.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (std::strcmp(GetRemuxoComponentLibraryVersion(), RX_GetVersion()) != 0)
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FileToFile, ConvertsTsToMp4AndShowsOneHundredOnlyWhenTheTargetIsComplete)
{
    const std::string source = SourceTs();
    const std::string target = TempPath("whole.mp4");
    auto job = FileJob("ts", "mp4");
    ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
    std::vector<int> codes;
    ASSERT_TRUE(job->startTransform([&](int code) {
        codes.push_back(code);
        return true;
    }));
    std::vector<unsigned> seen;
    WaitForEnd(*job, &seen);
    // Read at the moment 100 shows, before close.
    EXPECT_EQ(FrameCount(target), FrameCount(source));
    EXPECT_GT(FrameCount(target, "a"), 0u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(job->close());
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(job->close());

    // The same object converts again after close, from 0.
    const std::string second = TempPath("again.mp4");
    ASSERT_TRUE(job->open(source.c_str(), second.c_str()));
    unsigned percent = 100;
    job->getProcess(percent);
    EXPECT_EQ(percent, 0u);
    ASSERT_TRUE(job->startTransform({}));
    WaitForEnd(*job);
    EXPECT_TRUE(job->close());
    EXPECT_EQ(FrameCount(second), FrameCount(source));
}

TEST(FileToFile, ConvertsMp4ToTs)
{
    const std::string source = MakeMedia("mp4", PatternInput(1) + ToneInput(1, 44100) + "-c:v libx264 -c:a aac");
    const std::string target = TempPath("from-mp4.ts");
    auto job = FileJob("", "ts");
    ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
    ASSERT_TRUE(job->startTransform({}));
    WaitForEnd(*job);
    EXPECT_TRUE(job->close());
    EXPECT_EQ(FrameCount(target), FrameCount(source));
}

TEST(FileToFile, CloseInMidRunLeavesAPlayableShorterFile)
{
    // A TS source is read block by block by the job's worker; an MP4 source is parsed whole on the parser's thread.
    const std::pair<std::string, std::string> cases[] = {
        {SourceTs(8), "mp4"},
        {MakeMedia("mp4", PatternInput(8) + ToneInput(8, 44100) + "-c:v libx264 -g 25 -c:a aac"), "ts"},
    };
    for (const auto& [source, type] : cases) {
        SCOPED_TRACE(type);
        const std::string target = TempPath("short." + type);
        auto job = FileJob("", type);
        ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
        ASSERT_TRUE(job->startTransform({}));
        // Close once some of the source is converted: in mid-run where conversion is slow enough to catch it
        // (as under the thread sanitizer), else at the end.
        unsigned percent = 0;
        for (int i = 0; i < 2000 && job->getProcess(percent) && percent < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(job->close());
        job->getProcess(percent);
        EXPECT_EQ(percent, 100u);
        // The container is complete (its tail is there); the last picture may be cut where the reading stopped.
        const size_t frames = FrameCount(target);
        EXPECT_GT(frames, 0u);
        EXPECT_LE(frames, FrameCount(source));
    }
}

TEST(FileToFile, IndexPiecesAtTheirPlacesRebuildTheFileWrittenByPath)
{
    const std::string source = SourceTs();
    const std::string byPath = TempPath("path.mp4");
    auto job = FileJob("ts", "mp4");
    ASSERT_TRUE(job->open(source.c_str(), byPath.c_str()));
    ASSERT_TRUE(job->startTransform({}));
    WaitForEnd(*job);
    ASSERT_TRUE(job->close());

    Bytes rebuilt;
    uint64_t position = 0;
    auto pieces = FileJob("ts", "mp4");
    ASSERT_TRUE(pieces->open(source.c_str(), [&](DescriptionMap& description, IRemuxoData& data) {
        const int64_t offset = description["fileoffset"];
        position = description["offsettype"] == 0 ? uint64_t(offset) : position + uint64_t(offset);
        if (rebuilt.size() < position + data.getLen())
            rebuilt.resize(position + data.getLen());
        std::memcpy(rebuilt.data() + position, data.getBuffer(), data.getLen());
        position += data.getLen();
        return true;
    }));
    ASSERT_TRUE(pieces->startTransform({}));
    WaitForEnd(*pieces);
    ASSERT_TRUE(pieces->close());
    const std::string rebuiltPath = TempFile("rebuilt.mp4", rebuilt);
    EXPECT_EQ(PictureChecksums(rebuiltPath), PictureChecksums(byPath));
}

TEST(FileToFile, RefusesToOpenTwiceAndLeavesTheRunningConversionAlone)
{
    const std::string source = SourceTs();
    const std::string target = TempPath("once.mp4");
    auto job = FileJob("ts", "mp4");
    ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
    Component::setLastError(0);
    EXPECT_FALSE(job->open(source.c_str(), TempPath("twice.mp4").c_str()));
    EXPECT_EQ(Component::getLastError(), 2u);
    ASSERT_TRUE(job->startTransform({}));
    WaitForEnd(*job);
    EXPECT_TRUE(job->close());
    EXPECT_EQ(FrameCount(target), FrameCount(source));
}

TEST(FileToFile, FailingCallsGiveTheirResults)
{
    auto job = FileJob("ts", "rtp");
    EXPECT_FALSE(job->startTransform({}));
    EXPECT_FALSE(job->close());
    EXPECT_FALSE(job->open(nullptr, "x.mp4"));
    Component::setLastError(0);
    EXPECT_FALSE(job->open(SourceTs().c_str(), TempPath("never.mp4").c_str()));
    EXPECT_NE(Component::getLastError(), 0u);
    EXPECT_FALSE(job->setParam("convertmode", 2));
    EXPECT_FALSE(job->setParam(nullptr, 1));
    EXPECT_TRUE(job->setParam("convertor_start_process", 100));
    int64_t value = -1;
    EXPECT_TRUE(job->getParam("not-stored", value));
    EXPECT_EQ(value, 0);
}

TEST(FileToFile, AFailedOpenSetsTheCodeOfItsCause)
{
    const std::string mpeg1 = MakeMedia("mpg", PatternInput(1) + "-pix_fmt yuv420p -c:v mpeg1video -f mpeg");
    const struct {
        const char* what;
        std::string source;
        const char* target;
        uint32_t code;
    } cases[] = {
        {"a missing source", "/nonexistent/source.ts", "mp4", RX_SOURCE_NOT_OPENED},
        {"an MPEG-1 system stream, which is not read", mpeg1, "mp4", RX_NOT_SUPPORTED},
        {"bytes of no format", TempFile("nothing.bin", Bytes(70000, 0x33)), "mp4", RX_NOT_SUPPORTED},
        {"an unknown target name", SourceTs(), "rtp", RX_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        auto job = FileJob("", c.target);
        Component::setLastError(0);
        EXPECT_FALSE(job->open(c.source.c_str(), TempPath("never.out").c_str())) << c.what;
        EXPECT_EQ(Component::getLastError(), c.code) << c.what;
        Component::setLastError(0);
        EXPECT_FALSE(job->open(c.source.c_str(), [](auto&, auto&) { return true; })) << c.what;
        EXPECT_EQ(Component::getLastError(), c.code) << c.what << ", with a callback";
    }
}

TEST(FileToFile, ConvertsSourcesTypedPastTheFirstMebibyteAndKaerRecordings)
{
    // Raw H.264 from a fast encoder whose pictures are near 1 MiB each: its format shows only after several.
    const std::string large = MakeMedia("h264", "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.32 -vf noise=alls=30:allf=t "
                                                "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 30 -bf 0");
    ASSERT_GT(ReadFile(large).size(), 5u << 20);
    // A Kaer recording, which has a file reader of its own but is converted as a stream.
    const Clip& clip = VideoClip(VideoCodec::H264, 1);
    Bytes kaer = Join({AsBytes(std::string_view("KAER")), RandomBytes(30, 1)});
    uint16_t number = 0;
    for (size_t i = 0; i < clip.frames.size(); ++i)
        kaer = Join({kaer, KaerPicture(number++, uint8_t(i * 4 % 100), clip.frames[i].data)});
    const struct {
        const char* what;
        std::string source;
        size_t pictures;
    } cases[] = {
        {"large pictures", large, FrameCount(large)},
        {"Kaer", TempFile("recording.kaer", kaer), clip.frames.size()},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.pictures, 5u) << c.what;
        const std::string target = TempPath("typed-late.mp4");
        auto job = FileJob("", "mp4");
        ASSERT_TRUE(job->open(c.source.c_str(), target.c_str())) << c.what << ": " << Component::getLastError();
        ASSERT_TRUE(job->startTransform({}));
        WaitForEnd(*job);
        EXPECT_TRUE(job->close());
        EXPECT_EQ(FrameCount(target), c.pictures) << c.what;
    }
}

// The job reads its source in large pieces and the parser keeps unfinished frames where they were read. Pictures of
// 20 to 200 KB span the blocks and the pieces, one source in several pieces; each arrives whole, as a decoder sees.
TEST(FileToFile, PicturesThatSpanTheSourceReadsArriveWhole)
{
    const std::string encoding = "-f lavfi -i testsrc2=s=640x360:r=25:d=2 -vf noise=alls=12:allf=t -pix_fmt yuv420p "
                                 "-c:v libx264 -preset ultrafast -qp 12 -g 10 -bf 0 ";
    const std::string raw = MakeMedia("h264", encoding);
    const std::string flv = MakeMedia("flv", encoding + "-f flv");
    ASSERT_GT(ReadFile(raw).size(), 3u << 20);
    // Pictures near 3 MB, each longer than all the memory the job reads into: what the parser keeps of one must be
    // taken over before the reads come round to its start again.
    const std::string huge =
        MakeMedia("flv", "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.2 -vf noise=alls=24:allf=t "
                         "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 4 -g 10 -bf 0 -f flv");
    ASSERT_GT(ReadFile(huge).size(), 10u << 20);
    const struct {
        std::string source;
        const char* type;
        size_t pictures;
    } cases[] = {{raw, "mp4", 50}, {flv, "ts", 50}, {huge, "ts", 5}};
    for (const auto& c : cases) {
        const std::string target = TempPath(std::string("spanning.") + c.type);
        auto job = FileJob("", c.type);
        ASSERT_TRUE(job->open(c.source.c_str(), target.c_str())) << c.source;
        ASSERT_TRUE(job->startTransform({}));
        WaitForEnd(*job);
        EXPECT_TRUE(job->close());
        const std::vector<std::string> pictures = PictureChecksums(c.source);
        EXPECT_EQ(pictures.size(), c.pictures) << c.source;
        EXPECT_EQ(PictureChecksums(target), pictures) << c.source << " to " << c.type;
    }
}

TEST(FileToFile, ASourceTheParserGivesUpOnStillEnds)
{
    // An ASF file cut inside its header object: the file parser reads the whole file on its own thread, gives up on
    // the header, and the job must still reach 100 instead of polling for ever.
    Bytes asf = ReadFile(MakeMedia("asf", PatternInput(1) + "-c:v mpeg4"));
    asf.resize(200);
    const std::string source = TempFile("cut-header.asf", asf);
    auto job = FileJob("", "ts");
    ASSERT_TRUE(job->open(source.c_str(), TempPath("from-cut.ts").c_str()));
    ASSERT_TRUE(job->startTransform({}));
    WaitForEnd(*job);
    EXPECT_TRUE(job->close());
}

TEST(FileToFile, AFullDeviceReachesTheExceptionCallbackWithSeven)
{
    auto job = FileJob("ts", "ts");
    ASSERT_TRUE(job->open(SourceTs(2).c_str(), "/dev/full"));
    std::atomic<int> code{0};
    ASSERT_TRUE(job->startTransform([&](int reported) {
        int none = 0;
        code.compare_exchange_strong(none, reported);
        return true;
    }));
    WaitForEnd(*job);
    job->close();
    EXPECT_EQ(code.load(), 7);
}

// An MP4 file begins with a picture: of sound alone it keeps nothing, and the caller hears so at the end.
TEST(FileToFile, ATargetThatTookNoFrameReachesTheExceptionCallbackWithFour)
{
    const std::string wav = MakeMedia("wav", ToneInput(0.5, 16000) + "-c:a pcm_s16le");
    for (const char* target : {"mp4", "ts"}) {
        auto job = FileJob("", target);
        ASSERT_TRUE(job->open(wav.c_str(), TempPath(std::string("sound.") + target).c_str()));
        std::vector<int> codes;
        ASSERT_TRUE(job->startTransform([&](int code) {
            codes.push_back(code);
            return true;
        }));
        WaitForEnd(*job);
        job->close();
        EXPECT_EQ(codes, std::string_view(target) == "mp4" ? std::vector<int>{4} : std::vector<int>{}) << target;
    }
}

// FLV carries no MPEG-4 Visual or MPEG-2 video. The caller hears 2 at the first picture, from a source read whole
// (MP4) and from one read in blocks (TS); nothing was converted, and no target file is left behind.
TEST(FileToFile, APictureCodecThatFlvDoesNotCarryIsReportedAtTheFirstPicture)
{
    const std::string sound = ToneInput(1, 44100) + "-c:a aac ";
    for (const std::string& source : {MakeMedia("mp4", PatternInput(1) + sound + "-c:v mpeg4"),
                                      MakeMedia("ts", PatternInput(1) + sound + "-c:v mpeg2video")}) {
        SCOPED_TRACE(source);
        const std::string target = TempPath("refused.flv");
        auto job = FileJob("", "flv");
        ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
        std::vector<int> codes;
        ASSERT_TRUE(job->startTransform([&](int code) {
            codes.push_back(code);
            return true;
        }));
        WaitForEnd(*job);
        job->close();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), RX_NOT_SUPPORTED);
        for (const int code : codes)
            EXPECT_TRUE(code == RX_NOT_SUPPORTED || code == RX_PARSER_FAILED) << code;
        EXPECT_FALSE(FileExists(target));
    }
}

TEST(FileToFile, ASecondStartWhileTheWorkerRunsIsRefusedAndKeepsItsCallback)
{
    // The first failed write reaches the callback on the worker, which is held there while the second start runs.
    auto job = FileJob("ts", "ts");
    ASSERT_TRUE(job->open(SourceTs(2).c_str(), "/dev/full"));
    std::atomic<bool> inCallback{false}, release{false};
    std::atomic<int> firstCalls{0}, secondCalls{0};
    ASSERT_TRUE(job->startTransform([&](int) {
        if (firstCalls++ == 0) {
            inCallback = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }));
    while (!inCallback)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Component::setLastError(0);
    EXPECT_FALSE(job->startTransform([&](int) {
        ++secondCalls;
        return true;
    }));
    EXPECT_EQ(Component::getLastError(), uint32_t(RX_NOT_SUPPORTED));
    release = true;
    WaitForEnd(*job);
    job->close();
    EXPECT_GE(firstCalls.load(), 1);
    EXPECT_EQ(secondCalls.load(), 0);
}

TEST(FileToFile, NoBackupIsTakenFromUnderTheFileThread)
{
    // An MP4 source is parsed whole on the parsing library's thread, which feeds the converter without the
    // handle's lock; the FLV writer's backup read its buffer while that thread grew it (the thread sanitizer saw
    // it). It has no backup to give until the parse has ended, and the conversion is not disturbed.
    const std::string source = MakeMedia("mp4", PatternInput(8) + ToneInput(8, 44100) + "-c:v libx264 -g 25 -c:a aac");
    const std::string target = TempPath("backup-while.flv");
    auto job = FileJob("", "flv");
    ASSERT_TRUE(job->open(source.c_str(), target.c_str()));
    ASSERT_TRUE(job->startTransform({}));
    // A backup counts as taken during the parse when the progress still shows less than 100 after it.
    unsigned percent = 0;
    int taken = 0;
    while (percent < 100) {
        TSharedPtr<IRemuxoData> data;
        DescriptionMap description;
        const bool backup = job->getbackup(data, description);
        job->getProcess(percent);
        taken += backup && percent < 100;
    }
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(job->close());
    EXPECT_EQ(FrameCount(target), FrameCount(source));
}

TEST(StreamToFile, PutAndCloseWriteACompleteTargetAndACopyTakesNoHandle)
{
    const Bytes stream = ReadFile(SourceTs());
    const std::string target = TempPath("pushed.mp4");
    auto job = Create<IStreamToFile>("StreamToFile", "ts", "mp4");
    ASSERT_TRUE(job->open(target.c_str()));
    std::vector<int> codes;
    EXPECT_TRUE(job->setExceptionProc([&](int code) {
        codes.push_back(code);
        return true;
    }));
    {
        // A copy must not close the original's conversion.
        auto* copy = new CStreamToFile(*static_cast<CStreamToFile*>(job.get()));
        EXPECT_TRUE(copy->close());
        copy->destroy();
    }
    for (const Bytes& piece : Pieces(stream, 4096))
        ASSERT_TRUE(job->put(piece.data(), uint32_t(piece.size())));
    EXPECT_TRUE(job->close());
    EXPECT_TRUE(job->close());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(FrameCount(target), FrameCount(SourceTs()));
    int64_t files = 0;
    EXPECT_TRUE(job->getParam("filecount", files));

    EXPECT_FALSE(job->put(stream.data(), 0));
    const uint8_t key[16] = {};
    EXPECT_FALSE(job->setExtInfo("encryptkey_aes", key, 0));
}

TEST(StreamToFile, CloseReportsATailThatCouldNotBeWritten)
{
    const Bytes stream = ReadFile(SourceTs());
    auto job = Create<IStreamToFile>("StreamToFile", "ts", "ts");
    ASSERT_TRUE(job->open("/dev/full"));
    std::vector<int> codes;
    job->setExceptionProc([&](int code) {
        codes.push_back(code);
        return true;
    });
    bool allPut = true;
    for (const Bytes& piece : Pieces(stream, 4096))
        allPut = job->put(piece.data(), uint32_t(piece.size())) && allPut;
    const bool closed = job->close();
    EXPECT_FALSE(allPut && closed);
    if (!closed) {
        EXPECT_EQ(Component::getLastError(), 7u);
    }
}

TEST(StreamToStream, GivesTsThatFfprobeReads)
{
    const Bytes stream = ReadFile(SourceTs());
    auto job = Create<IStreamToStream>("StreamToStream", "ts", "ts");
    Bytes output;
    for (const Bytes& piece : Pieces(stream, 8192)) {
        ASSERT_TRUE(job->put(piece.data(), uint32_t(piece.size())));
        TSharedPtr<IRemuxoData> data;
        while (job->get(data)) {
            output.insert(output.end(), data->getBuffer(), data->getBuffer() + data->getLen());
            EXPECT_FALSE(job->get(data));
        }
    }
    const std::string path = TempFile("piped.ts", output);
    // No end of input: the last frame may be missing.
    EXPECT_GE(FrameCount(path) + 1, FrameCount(SourceTs()));
}

TEST(StreamToStream, RtpComesOnePacketPerGetWithConsecutiveSequenceNumbers)
{
    const Bytes stream = ReadFile(SourceTs());
    auto job = Create<IStreamToStream>("StreamToStream", "ts", "rtp");
    // Each packet comes with its 16-bit length before it; sequences run per payload type.
    std::map<int, std::vector<uint16_t>> sequences;
    for (const Bytes& piece : Pieces(stream, 8192)) {
        ASSERT_TRUE(job->put(piece.data(), uint32_t(piece.size())));
        TSharedPtr<IRemuxoData> data;
        while (job->get(data)) {
            ASSERT_GE(data->getLen(), 14u);
            const auto* bytes = reinterpret_cast<const uint8_t*>(data->getBuffer());
            EXPECT_EQ(uint32_t(bytes[0] << 8 | bytes[1]), data->getLen() - 2);
            EXPECT_EQ(bytes[2] >> 6, 2);
            sequences[bytes[3] & 0x7F].push_back(uint16_t(bytes[4] << 8 | bytes[5]));
        }
    }
    ASSERT_FALSE(sequences.empty());
    EXPECT_GT(sequences.begin()->second.size(), 25u);
    for (const auto& [payloadType, numbers] : sequences)
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(uint16_t(numbers[i - 1] + 1), numbers[i]) << payloadType << " at " << i;
}

TEST(StreamToStream, ComponentTargetsAndUnknownTargetsRefuseWithTheirCodes)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    TSharedPtr<IRemuxoData> data;
    auto unknown = Create<IStreamToStream>("StreamToStream", "ts", "mp4");
    Component::setLastError(77);
    EXPECT_FALSE(unknown->put(bytes, 4));
    EXPECT_FALSE(unknown->get(data));
    EXPECT_EQ(Component::getLastError(), 77u);

    auto packets = Create<IStreamToStream>("StreamToStream", "ps", "kav_packet");
    EXPECT_FALSE(packets->put(bytes, 4));
    EXPECT_EQ(Component::getLastError(), 1u);
    Memory::CPacket invalid;
    Component::setLastError(77);
    EXPECT_FALSE(packets->put(invalid));
    EXPECT_EQ(Component::getLastError(), 77u);
    Memory::CPacket valid(16);
    EXPECT_FALSE(packets->put(valid));
    EXPECT_EQ(Component::getLastError(), 4u);
    EXPECT_FALSE(packets->open({}));
    EXPECT_TRUE(packets->open([](ConverCmptInfo&, Memory::CPacket&) { return true; }));
    EXPECT_FALSE(packets->setParam("Set_Audio_Encode", 28));
    int64_t value = 5;
    EXPECT_TRUE(packets->getParam("anything", value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(packets->putOneFrame(bytes, 4));

    auto tsNew = Create<IStreamToStream>("StreamToStream", "ts", "ts_new");
    EXPECT_FALSE(tsNew->put(bytes, 4));
    EXPECT_FALSE(tsNew->get(data));
}

TEST(StreamJobs, APutLongerThanTheConversionTakesIsRefusedNotDropped)
{
    // The conversion takes a signed 32-bit length; 2^31 bytes and more were cut to a negative length, read as
    // nothing, and the put answered true. The refusal comes before any byte is read.
    const uint8_t bytes[16] = {};
    const unsigned int tooLong = 0x80000000u;
    auto toFile = Create<IStreamToFile>("StreamToFile", "ts", "ts");
    ASSERT_TRUE(toFile->open(TempPath("long-put.ts").c_str()));
    auto toStream = Create<IStreamToStream>("StreamToStream", "ts", "ts");
    const std::vector<std::function<bool()>> puts = {[&] { return toFile->put(bytes, tooLong); },
                                                     [&] { return toStream->put(bytes, tooLong); }};
    for (size_t i = 0; i < puts.size(); ++i) {
        Component::setLastError(0);
        EXPECT_FALSE(puts[i]()) << i;
        EXPECT_EQ(Component::getLastError(), uint32_t(RX_PARSER_FAILED)) << i;
    }
}

TEST(DynamicBuffer, GrowsByDoublingThenBySteps)
{
    CRXDynamicBuffer buffer;
    const Bytes block(16384, 7);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(buffer.AppendWithGrowth(block.data(), uint32_t(block.size())), 0);
        if (capacities.empty() || capacities.back() != buffer.Capacity())
            capacities.push_back(buffer.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{16384, 32768, 65536, 131072, 262144, 327680, 393216}));
    EXPECT_EQ(buffer.Length(), 22u * 16384);
    EXPECT_EQ(buffer.AppendWithGrowth(nullptr, 1), 1);
}

} // namespace
} // namespace Korvel::Remuxo

namespace Korvel::Remuxo {
namespace {

void Ignore(const uint8_t*, uint32_t, uint64_t, int32_t, void*) {}

/// The flat face and the object face both get the backup of a target whose writer keeps one, although the MP4
/// writer answers with the backup's length and the FLV writer with 0.
TEST(Backup, BothFacesGetTheBackupOfMp4AndFlv)
{
    const Bytes stream = ReadFile(SourceTs());
    for (const auto& [type, name] : {std::pair{RX_TYPE_MP4, "mp4"}, std::pair{RX_TYPE_FLV, "flv"}}) {
        SCOPED_TRACE(name);
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(0, type, Ignore, nullptr, nullptr, &handle), RX_OK);
        EXPECT_EQ(RX_InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
        RX_BACKUP_INFO flat{};
        EXPECT_EQ(RX_GetBackup(handle, &flat), RX_OK);
        EXPECT_GT(flat.length, 0u);
        EXPECT_NE(flat.data, nullptr);
        EXPECT_EQ(RX_EndInput(handle), RX_OK);
        // The MP4 converter ends its writer with the tail: nothing is left to back up. (The FLV writer keeps its
        // header, rewritten with the final values.)
        RX_BACKUP_INFO after{};
        std::memset(&after, 0xA5, sizeof after);
        EXPECT_EQ(RX_GetBackup(handle, &after), RX_OK);
        if (type == RX_TYPE_MP4) {
            EXPECT_EQ(after.length, 0u);
            EXPECT_EQ(after.data, nullptr);
        }
        EXPECT_EQ(RX_Close(handle), RX_OK);

        auto job = Create<IStreamToFile>("StreamToFile", "ts", name);
        ASSERT_TRUE(job->open([](DescriptionMap&, IRemuxoData&) { return true; }));
        for (const Bytes& piece : Pieces(stream, 4096))
            ASSERT_TRUE(job->put(piece.data(), uint32_t(piece.size())));
        TSharedPtr<IRemuxoData> data;
        DescriptionMap description;
        ASSERT_TRUE(job->getbackup(data, description));
        ASSERT_TRUE(data);
        EXPECT_GT(data->getLen(), 0u);
        EXPECT_TRUE(description.contains("seekpos"));
        EXPECT_TRUE(job->close());
    }
}

// A program stream whose map names stream types that the parser does not know reports each through the info
// callback, video as 1 and sound as 2, with the type byte of the map.
TEST(StreamToStream, TheInfoCallbackHearsTheUnknownStreamTypesOfAProgramStreamMap)
{
    Bytes stream = PsOfClip();
    const Bytes known = Hex("08 1B E0 00 00 90 C0");
    const Bytes unknown = Hex("08 7F E0 00 00 7E C0");
    size_t replaced = 0;
    for (auto at = std::search(stream.begin(), stream.end(), known.begin(), known.end()); at != stream.end();
         at = std::search(at, stream.end(), known.begin(), known.end())) {
        std::copy(unknown.begin(), unknown.end(), at);
        ++replaced;
    }
    ASSERT_GT(replaced, 0u);
    auto job = Create<IStreamToStream>("StreamToStream", "ps", "ts");
    std::vector<std::pair<int, int>> heard;
    ASSERT_TRUE(job->setInfoProcCallback(
        [&heard](int type, char* data, int length, void*) {
            EXPECT_EQ(length, 1);
            heard.emplace_back(type, uint8_t(data[0]));
            return true;
        },
        nullptr));
    for (const Bytes& piece : Pieces(stream, 8192)) {
        job->put(piece.data(), uint32_t(piece.size()));
        TSharedPtr<IRemuxoData> data;
        while (job->get(data)) {
        }
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(std::ranges::find(heard, std::pair{1, 0x7F}), heard.end());
    EXPECT_NE(std::ranges::find(heard, std::pair{2, 0x7E}), heard.end());
    for (const auto& [type, value] : heard)
        EXPECT_TRUE((type == 1 && value == 0x7F) || (type == 2 && value == 0x7E)) << type << " " << value;
}

} // namespace
} // namespace Korvel::Remuxo
