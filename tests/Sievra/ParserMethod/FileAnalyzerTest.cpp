#include "ParserMethod/FileAnalyzer.h"

#include "HandleMgr.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Korvel::Sievra {
namespace {

constexpr uint32_t kFrameSize = 100;

// What the stand-in file analyzer was given.
struct Given {
    std::vector<uint32_t> keyTypes;
    std::vector<std::pair<uint32_t, int>> params; ///< (type, option byte or -1)
    uint32_t pauseMs = 0;
    uint32_t lookupMs = 0; ///< How long a progress query takes.
};
Given g_given;
std::atomic<int> g_analyzers{0};

/// Reports every 100 bytes of the file as a frame.
class StubFileAnalyzer : public IFileAnalzyer {
public:
    StubFileAnalyzer() { ++g_analyzers; }
    ~StubFileAnalyzer() override { --g_analyzers; }
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override
    {
        m_length = file->GetLength();
        Bytes block(kFrameSize);
        for (;;) {
            if (m_stop)
                return 0;
            const int32_t got = file->Read(block.data(), kFrameSize);
            if (got <= 0)
                return 0;
            FrameInfo frame{};
            frame.frameType = kFrameVideo;
            frame.body = frame.frameData = block.data();
            frame.bodyLength = frame.frameDataLength = uint32_t(got);
            IndexInfo index{};
            index.framePosition = m_read;
            m_read += uint64_t(got);
            sink->OnIndex(&index, &frame, nullptr);
            if (g_given.pauseMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(g_given.pauseMs));
        }
    }
    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    uint32_t GetProcess(uint32_t* percent) override
    {
        if (g_given.lookupMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_given.lookupMs));
        *percent = m_length ? uint32_t(m_read.load() * 100 / m_length) : 0;
        return 0;
    }
    uint32_t GetFrameByIndex(IndexInfo*, FrameInfo*, ExtKVAVIFrameInfo*) override { return 0; }
    uint32_t Stop() override
    {
        m_stop = true;
        return 0;
    }
    uint32_t GetOneIndex(uint32_t, IndexInfo*, FrameInfo*, ExtKVAVIFrameInfo*) override { return 0; }
    uint32_t GetIndexCount(uint32_t, uint32_t* count) override
    {
        *count = 0;
        return 0;
    }
    uint32_t GetAllIndex(uint32_t, IndexInfo*, FrameInfo*, int32_t, uint32_t*) override { return 0; }
    uint32_t SetKey(uint32_t keyType, const uint8_t*, uint32_t) override
    {
        g_given.keyTypes.push_back(keyType);
        return 0;
    }
    uint32_t SetParam(uint32_t type, const void* data, uint32_t) override
    {
        g_given.params.emplace_back(type, data ? *static_cast<const uint8_t*>(data) : -1);
        return 0;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_read{0};
    uint64_t m_length = 0;
};

IFileAnalzyer* MakeStub(uint32_t streamType)
{
    return streamType == QZ_STREAM_TS || streamType == QZ_STREAM_H264 ? new StubFileAnalyzer() : nullptr;
}

// What the index callback saw.
struct Calls {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Bytes> frames;
    std::vector<uint32_t> progress;
    int finalCalls = 0;
    QZHandle handle = 0;               ///< Asked about from inside the callback, when set.
    bool destroyOnFirstFrame = false;  ///< The callback destroys its own handle.
    uint32_t slowCallbackMs = 0;       ///< Each frame's callback takes this long.
    std::atomic<int> inCallback{0};    ///< Below 0 once the test has destroyed the handle.
    std::atomic<int> lateCallbacks{0}; ///< Callbacks that began or ended after that.

    void WaitForEnd()
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [this] { return finalCalls > 0; }));
    }
};

int OnIndex(void*, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t percent, void* user)
{
    auto& calls = *static_cast<Calls*>(user);
    if (calls.handle) {
        uint32_t value = 0;
        QZ_GetProcess(calls.handle, &value);
    }
    std::lock_guard lock(calls.mutex);
    if (!frame) {
        EXPECT_EQ(index, nullptr);
        EXPECT_EQ(percent, 100u);
        ++calls.finalCalls;
        calls.done.notify_all();
        return 0;
    }
    EXPECT_EQ(calls.finalCalls, 0) << "a frame after the end";
    if (calls.inCallback.load() < 0)
        ++calls.lateCallbacks;
    if (calls.slowCallbackMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(calls.slowCallbackMs));
    if (calls.inCallback.load() < 0)
        ++calls.lateCallbacks;
    calls.frames.emplace_back(frame->body, frame->body + frame->bodyLength);
    calls.progress.push_back(percent);
    if (calls.destroyOnFirstFrame && calls.frames.size() == 1)
        QZ_Destroy(calls.handle);
    return 0;
}

class FileParser : public testing::Test {
protected:
    void SetUp() override
    {
        g_given.pauseMs = 0;
        g_given.lookupMs = 0;
        g_given.keyTypes.clear();
        g_given.params.clear();
    }
};

TEST_F(FileParser, ReportsEveryFrameThenEndsOnceAtOneHundred)
{
    // Slow enough that the second start comes while the first parse runs: after it, a new parse may start.
    g_given.pauseMs = 5;
    const Bytes data = Testing::RandomBytes(10 * kFrameSize + 37);
    const std::string path = Testing::TempFile("frames.bin", data);
    Calls calls;
    {
        CFileAnalyzer parser(&MakeStub);
        ASSERT_EQ(parser.OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, &calls), QZ_OK);
        EXPECT_EQ(parser.StartParse(&OnIndex, nullptr, &calls), QZ_BAD_PARAMETER); // once only
        calls.WaitForEnd();
    }
    std::vector<Bytes> expected;
    for (size_t offset = 0; offset < data.size(); offset += kFrameSize)
        expected.push_back(Testing::Copy(Slice(ByteView(data), offset, kFrameSize)));
    EXPECT_EQ(calls.frames, expected);
    EXPECT_EQ(calls.finalCalls, 1);
    EXPECT_TRUE(std::is_sorted(calls.progress.begin(), calls.progress.end()));
}

TEST_F(FileParser, AnEmptySliceParsesNothingAndStillEnds)
{
    const std::string path = Testing::TempFile("frames.bin", Testing::RandomBytes(1000));
    Calls calls;
    CFileAnalyzer parser(&MakeStub);
    parser.SetSlice(0, 0);
    ASSERT_EQ(parser.OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, &calls), QZ_OK);
    calls.WaitForEnd();
    EXPECT_TRUE(calls.frames.empty());
    EXPECT_EQ(calls.finalCalls, 1);
    parser.StopThread();
    EXPECT_EQ(parser.GetLastError(), QZ_OK);
}

TEST_F(FileParser, KeysAndParametersReachTheAnalyzerAlsoWhenTheTypeWasGiven)
{
    const std::string path = Testing::TempFile("frames.bin", Testing::RandomBytes(300));
    const Bytes key(16, 1);
    QZ_KEY_INFO record{};
    record.key = key.data();
    record.keyLength = uint32_t(key.size());
    const uint8_t option = 3;
    Calls calls;
    CFileAnalyzer parser(&MakeStub);
    EXPECT_EQ(parser.SetKey(9, reinterpret_cast<const uint8_t*>(&record), sizeof record), QZ_OK);
    EXPECT_EQ(parser.SetKey(5, key.data(), 16), QZ_BAD_PARAMETER);
    EXPECT_EQ(parser.SetKey(10, reinterpret_cast<const uint8_t*>(&record), sizeof record - 1), QZ_BAD_PARAMETER);
    parser.SetParam(QZ_PARAM_FILE_10, nullptr, 0);
    parser.SetParam(QZ_PARAM_FILE_ACCESS, &option, 1);
    ASSERT_EQ(parser.OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, &calls), QZ_OK);
    calls.WaitForEnd();
    EXPECT_EQ(g_given.keyTypes, std::vector<uint32_t>(10, 9));
    EXPECT_EQ(g_given.params, (std::vector<std::pair<uint32_t, int>>{{10, -1}, {12, 3}}));
}

TEST_F(FileParser, TypeDetectedFromTheFile)
{
    const std::string path = Testing::MakeMedia("ts", Testing::PatternInput(1) + "-c:v libx264");
    Calls calls;
    CFileAnalyzer parser(&MakeStub);
    parser.SetTypeAndName(0, path.c_str());
    EXPECT_EQ(parser.GetStreamType(), uint32_t(QZ_STREAM_TS));
    ASSERT_EQ(parser.StartParse(&OnIndex, nullptr, &calls), QZ_OK);
    calls.WaitForEnd();
    // Detection rewound the file: parsing started at its first byte.
    const Bytes data = Testing::ReadFile(path);
    ASSERT_FALSE(calls.frames.empty());
    EXPECT_EQ(calls.frames[0], Testing::Copy(Slice(ByteView(data), 0, kFrameSize)));
}

TEST_F(FileParser, MissingEmptyAndUnsupportedFiles)
{
    const QZHandle missing = QZ_CreateFileHandle(0, "/nonexistent/file.ts");
    EXPECT_EQ(QZ_FileParser(missing, &OnIndex, nullptr, nullptr), QZ_FILE_OPEN_ERROR);
    EXPECT_EQ(QZ_Destroy(missing), QZ_OK);
    EXPECT_EQ(QZ_CreateFileParser("/nonexistent/file.ts", &OnIndex, nullptr), 0u);

    const QZHandle empty = QZ_CreateFileHandle(0, Testing::TempFile("empty.ts", {}).c_str());
    EXPECT_EQ(QZ_FileParser(empty, &OnIndex, nullptr, nullptr), QZ_TYPE_NOT_SUPPORTED);
    // An unsupported file reports itself finished, so that pollers end.
    uint32_t percent = 0;
    EXPECT_EQ(QZ_GetProcess(empty, &percent), QZ_OK);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(QZ_GetLastError(empty), QZ_TYPE_NOT_SUPPORTED);
    QZ_Destroy(empty);

    // A file whose type is given, but which no file analyzer reads: the H3C recorder format has none.
    const std::string flv = Testing::MakeMedia("flv", Testing::PatternInput(1) + "-c:v libx264");
    const QZHandle typed = QZ_CreateFileHandle(QZ_STREAM_H3C, flv.c_str());
    uint32_t type = 0;
    EXPECT_EQ(QZ_GetFileStreamType(typed, &type), QZ_OK);
    EXPECT_EQ(type, uint32_t(QZ_STREAM_H3C));
    EXPECT_EQ(QZ_FileParser(typed, &OnIndex, nullptr, nullptr), QZ_TYPE_NOT_SUPPORTED);
    QZ_Destroy(typed);
}

TEST_F(FileParser, DestroyedWhileItParsesAndWhileItsCallbackUsesTheHandle)
{
    g_given.pauseMs = 1;
    const std::string path = Testing::TempFile("long.bin", Testing::RandomBytes(2000 * kFrameSize));
    for (int round = 0; round < 3; ++round) {
        Calls calls;
        auto* parser = new CFileAnalyzer(&MakeStub);
        const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kFileParser);
        ASSERT_NE(handle, 0u);
        // The callback looks its own handle up while the handle is destroyed from here.
        calls.handle = handle;
        ASSERT_EQ(parser->OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, &calls), QZ_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 5 * round));
        EXPECT_EQ(QZ_Destroy(handle), QZ_OK);
        uint32_t percent = 0;
        EXPECT_EQ(QZ_GetProcess(handle, &percent), QZ_INVALID_HANDLE);
    }
    for (int wait = 0; wait < 5000 && g_analyzers > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_analyzers, 0);
}

TEST_F(FileParser, DestroyedByItsOwnCallback)
{
    g_given.pauseMs = 1;
    const std::string path = Testing::TempFile("long.bin", Testing::RandomBytes(5000 * kFrameSize));
    static Calls calls; // outlives the test, should the parser's thread outlive it
    calls.frames.clear();
    calls.progress.clear();
    calls.finalCalls = 0;
    auto* parser = new CFileAnalyzer(&MakeStub);
    const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kFileParser);
    calls.handle = handle;
    calls.destroyOnFirstFrame = true;
    ASSERT_EQ(parser->OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, &calls), QZ_OK);
    // The callback gives the last reference back on the parse thread: the parse stops, no further callback comes,
    // and the parser deletes itself once its thread has returned.
    for (int wait = 0; wait < 5000 && g_analyzers > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_analyzers, 0);
    uint32_t percent = 0;
    EXPECT_EQ(QZ_GetProcess(handle, &percent), QZ_INVALID_HANDLE);
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.frames.size(), 1u);
    EXPECT_EQ(calls.finalCalls, 0);
    calls.destroyOnFirstFrame = false;
}

TEST_F(FileParser, NoCallbackAfterDestroyReturns)
{
    // A callback that is running when another thread destroys the handle has returned when the destruction does,
    // and none follows: the caller may free what its callbacks use at once.
    g_given.pauseMs = 0;
    const std::string path = Testing::TempFile("long.bin", Testing::RandomBytes(20000 * kFrameSize));
    for (int round = 0; round < 5; ++round) {
        auto calls = std::make_unique<Calls>();
        calls->slowCallbackMs = 1;
        auto* parser = new CFileAnalyzer(&MakeStub);
        const QZHandle handle = CHandleMgr::Instance().AllocHandle(parser, CHandleMgr::kFileParser);
        // The callback asks about its handle, and that query is slow: the destruction meets it most times.
        calls->handle = handle;
        g_given.lookupMs = 2;
        ASSERT_EQ(parser->OpenFile(QZ_STREAM_H264, path.c_str(), &OnIndex, nullptr, calls.get()), QZ_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round));
        EXPECT_EQ(QZ_Destroy(handle), QZ_OK);
        calls->inCallback.store(-1000); // a callback running or starting after this point fails the test
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(calls->lateCallbacks.load(), 0);
        calls.reset();
    }
    g_given.lookupMs = 0;
}

// What a whole-file parse handed to the index callback.
struct Indexed {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::vector<uint64_t> numbers;
    std::vector<uint32_t> types;
    std::vector<Bytes> bodies;
};

int KeepIndexed(void*, QZ_FRAME_INFO* frame, IndexInfo* index, uint32_t, void* user)
{
    auto& seen = *static_cast<Indexed*>(user);
    std::lock_guard lock(seen.mutex);
    if (!frame) {
        seen.ended = true;
        seen.done.notify_all();
        return 0;
    }
    seen.numbers.push_back(index->index);
    seen.types.push_back(frame->frameType);
    seen.bodies.emplace_back(frame->body, frame->body + frame->bodyLength);
    return 0;
}

size_t Count(const std::vector<uint32_t>& types, uint32_t type)
{
    return size_t(std::count(types.begin(), types.end(), type));
}

size_t StartCodes(const Bytes& data, uint8_t code)
{
    size_t count = 0;
    for (size_t i = 0; i + 4 <= data.size(); ++i)
        count += data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code;
    return count;
}

// Each file class of the factory, reached through the flat interface from a file that another program wrote (or,
// for the native and recorder formats, from hand-built frames): the file is typed, every picture and sound frame that
// ffprobe counts is indexed, and each indexed frame fetched again by its number gives the same payload.
TEST(FileParserTable, EachFileClassIndexesAndFetchesTheFramesOfItsFormat)
{
    using namespace Korvel::Testing;
    const std::string av = PatternInput(2) + ToneInput(2, 48000);
    const Clip clip = VideoClip(VideoCodec::H264, 2);
    struct Case {
        const char* name;
        std::string path;
        uint32_t type;
        size_t pictures; ///< SIZE_MAX: as many as ffprobe counts.
        size_t sounds;
        bool counted = true; ///< The AAC reader's index answers no count.
    };
    const std::string m4v = MakeMedia("m4v", PatternInput(2) + "-c:v mpeg4 -f m4v");
    // The older native format: each MPEG-4 picture in a "KVPT" block, a code after the last.
    const Clip mpeg4 = VideoClip(VideoCodec::Mpeg4, 2);
    Bytes kvpt;
    for (const ClipFrame& frame : mpeg4.frames) {
        Bytes length(4);
        StoreU32LE(length.data(), uint32_t(frame.data.size()));
        kvpt = Join({kvpt, AsBytes("KVPT"), length, frame.data});
    }
    kvpt = Join({kvpt, Hex("FF FF FF FF")});
    const Case cases[] = {
        // Each sound frame in a PES of its own, as recorders write them.
        {"ts", MakeMedia("ts", av + "-c:v libx264 -c:a aac -pes_payload_size 0"), QZ_STREAM_TS, SIZE_MAX, SIZE_MAX},
        {"ps", TempFile("clip.ps", PsOfClip(clip)), QZ_STREAM_PS, clip.frames.size(), clip.frames.size() / 5},
        {"avi", MakeMedia("avi", av + "-c:v libx264 -c:a pcm_s16le"), QZ_STREAM_AVI, SIZE_MAX, SIZE_MAX},
        {"flv", MakeMedia("flv", av + "-c:v libx264 -c:a aac"), QZ_STREAM_FLV, SIZE_MAX, SIZE_MAX},
        {"adts", MakeMedia("aac", ToneInput(2, 48000) + "-c:a aac -f adts"), QZ_STREAM_AAC, 0, SIZE_MAX, false},
        {"mpeg-4", m4v, QZ_STREAM_MPEG4, StartCodes(ReadFile(m4v), 0xB6), 0},
        {"kvav", TempFile("clip.kav", KvavStream(clip, VideoCodec::H264)), QZ_STREAM_KVAV, clip.frames.size(), 0},
        {"qbav", TempFile("clip.qbav", KvavStream(clip, VideoCodec::H264, FourCC("QBAV"), FourCC("qbav"))),
         QZ_STREAM_QBAV, clip.frames.size(), 0},
        {"zrav", TempFile("clip.zrav", KvavStream(clip, VideoCodec::H264, FourCC("ZRAV"), FourCC("zrav"))),
         QZ_STREAM_ZRAV, clip.frames.size(), 0},
        {"kvpt", TempFile("clip.kvpt", kvpt), QZ_STREAM_OLD_NATIVE, mpeg4.frames.size(), 0},
        // A G.711 block rides in every fifth group.
        {"hik private", TempFile("clip.hik", HikPrivateStreamOfClip(clip)), QZ_STREAM_HIKPRIV, clip.frames.size(),
         clip.frames.size() / 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indexed seen;
        const QZHandle handle = QZ_CreateFileParser(c.path.c_str(), &KeepIndexed, &seen);
        ASSERT_NE(handle, 0u);
        {
            std::unique_lock lock(seen.mutex);
            ASSERT_TRUE(seen.done.wait_for(lock, std::chrono::seconds(30), [&] { return seen.ended; }));
        }
        uint32_t type = 0;
        EXPECT_EQ(QZ_GetFileStreamType(handle, &type), QZ_OK);
        EXPECT_EQ(type, c.type);
        const auto probed = [&](const char* kind) { return Probe(c.path, "packet=size", kind).size(); };
        EXPECT_EQ(Count(seen.types, kFrameVideo), c.pictures == SIZE_MAX ? probed("-select_streams v") : c.pictures);
        EXPECT_EQ(Count(seen.types, kFrameAudio), c.sounds == SIZE_MAX ? probed("-select_streams a") : c.sounds);
        uint32_t count = 7;
        EXPECT_EQ(QZ_GetIndexCount(handle, 0xFFFFFFFF, &count), QZ_OK);
        EXPECT_EQ(count, c.counted ? seen.numbers.size() : 7u);
        for (size_t i = 0; i < seen.numbers.size(); ++i) {
            IndexInfo entry{};
            ASSERT_EQ(QZ_GetOneIndex(handle, uint32_t(seen.numbers[i]), &entry, nullptr), QZ_OK) << i;
            QZ_FRAME_INFO frame{};
            ASSERT_EQ(QZ_GetFrameByIndex(handle, &entry, &frame), QZ_OK) << i;
            ASSERT_EQ(Bytes(frame.body, frame.body + frame.bodyLength), seen.bodies[i]) << i;
        }
        EXPECT_EQ(QZ_Destroy(handle), QZ_OK);
    }
}

} // namespace
} // namespace Korvel::Sievra
