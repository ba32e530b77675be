// Many handles at once on many threads, as a recorder server uses the library; run under ThreadSanitizer too.
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Korvel::Testing {
namespace {

/// What one handle converts, and what it gives when it runs alone.
struct Job {
    int32_t sourceType;
    int32_t targetType;
    const Bytes* stream;
    Bytes alone;
};

struct Output {
    Bytes bytes;
};

void Placed(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    Bytes& bytes = static_cast<Output*>(user)->bytes;
    if (origin == 1 && offset == 0) {
        bytes.insert(bytes.end(), data, data + length);
        return;
    }
    if (bytes.size() < offset + length)
        bytes.resize(offset + length);
    std::copy(data, data + length, bytes.begin() + ptrdiff_t(offset));
}

void Frame(const RX_FRAME_INFO*, const uint8_t* data, uint32_t length, void* user)
{
    Bytes& bytes = static_cast<Output*>(user)->bytes;
    bytes.insert(bytes.end(), data, data + length);
}

/// One conversion in progress, fed a block at a time.
struct Running {
    const Job* job = nullptr;
    int64_t handle = 0;
    size_t fed = 0;
    Output output;
};

constexpr size_t kBlock = 997;

bool Open(Running& running)
{
    const bool raw = running.job->targetType == RX_TYPE_RAW;
    return RX_OpenProc(running.job->sourceType, running.job->targetType, raw ? nullptr : Placed, raw ? Frame : nullptr,
                       &running.output, &running.handle) == RX_OK;
}

/// Feeds the next block; false once the input has ended and the handle is closed.
bool Step(Running& running, std::string& failure)
{
    const Bytes& stream = *running.job->stream;
    if (running.fed < stream.size()) {
        const size_t length = std::min(kBlock, stream.size() - running.fed);
        const int32_t result = RX_InputData(running.handle, stream.data() + running.fed, int32_t(length));
        running.fed += length;
        if (result != RX_OK && failure.empty())
            failure = "input gave " + std::to_string(result);
        return true;
    }
    const int32_t ended = RX_EndInput(running.handle);
    const int32_t closed = RX_Close(running.handle);
    if ((ended != RX_OK || closed != RX_OK) && failure.empty())
        failure = "end gave " + std::to_string(ended) + ", close " + std::to_string(closed);
    return false;
}

Bytes RunAlone(const Job& job)
{
    Running running{.job = &job};
    EXPECT_TRUE(Open(running));
    std::string failure;
    while (Step(running, failure)) {
    }
    EXPECT_EQ(failure, "");
    return running.output.bytes;
}

TEST(ThreadedHandles, AThousandHandlesOnEightThreadsGiveTheBytesOfEachAlone)
{
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    const Bytes h264 = clip.Whole();
    const Bytes native = KvavStream(clip, VideoCodec::H264);
    std::vector<Job> jobs = {
        {22, RX_TYPE_TS, &h264, {}},         {22, RX_TYPE_PS, &h264, {}},
        {22, RX_TYPE_FLV_STREAM, &h264, {}}, {8, RX_TYPE_KAV_STREAM, &native, {}},
        {0, RX_TYPE_TS, &native, {}},        {0, RX_TYPE_RAW, &native, {}},
        {22, RX_TYPE_RAW, &h264, {}},        {8, RX_TYPE_ZRAV_STREAM, &native, {}},
    };
    for (Job& job : jobs) {
        job.alone = RunAlone(job);
        ASSERT_FALSE(job.alone.empty()) << job.sourceType << " to " << job.targetType;
        ASSERT_EQ(RunAlone(job), job.alone) << "a conversion alone is repeatable";
    }

    constexpr int kThreads = 8;
    constexpr int kHandlesPerThread = 125;
    constexpr size_t kOpenAtOnce = 3;
    std::atomic<int> mismatches{0};
    std::atomic<int> converted{0};
    std::mutex failureMutex;
    std::string firstFailure;
    auto fail = [&](const std::string& text) {
        ++mismatches;
        const std::lock_guard lock(failureMutex);
        if (firstFailure.empty())
            firstFailure = text;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread keeps a few handles open and feeds them in turn, so that opens and closes fall between
            // the inputs of the others, here and on the other threads.
            std::deque<std::unique_ptr<Running>> open;
            int started = 0;
            while (started < kHandlesPerThread || !open.empty()) {
                while (open.size() < kOpenAtOnce && started < kHandlesPerThread) {
                    auto running = std::make_unique<Running>();
                    running->job = &jobs[size_t(t + started++) % jobs.size()];
                    if (Open(*running))
                        open.push_back(std::move(running));
                    else
                        fail("open failed");
                }
                std::unique_ptr<Running> running = std::move(open.front());
                open.pop_front();
                std::string failure;
                if (Step(*running, failure)) {
                    if (!failure.empty())
                        fail(failure);
                    open.push_back(std::move(running));
                    continue;
                }
                if (!failure.empty())
                    fail(failure);
                else if (running->output.bytes != running->job->alone)
                    fail("target " + std::to_string(running->job->targetType) + " differs from the conversion alone");
                ++converted;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0) << firstFailure;
    EXPECT_EQ(converted.load(), kThreads * kHandlesPerThread);
}

void OpenWhileHeld(const RX_FRAME_INFO*, const uint8_t*, uint32_t, void* user)
{
    auto* opened = static_cast<std::atomic<bool>*>(user);
    // Holds this handle's call until another thread has opened a handle, or gives up after a while.
    for (int wait = 0; wait < 500 && !opened->load(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ThreadedHandles, AnOpenDoesNotWaitForACallOnAnotherHandle)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 0.2).Whole();
    std::atomic<bool> opened{false};
    int64_t busy = 0;
    ASSERT_EQ(RX_OpenProc(22, RX_TYPE_RAW, nullptr, OpenWhileHeld, &opened, &busy), RX_OK);
    std::thread feeder([&] { RX_InputData(busy, stream.data(), int32_t(stream.size())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the feeder is inside its first callback
    const auto start = std::chrono::steady_clock::now();
    int64_t other = 0;
    ASSERT_EQ(RX_Open(RX_TYPE_TS, nullptr, nullptr, &other), RX_OK);
    opened = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(other, busy);
    feeder.join();
    EXPECT_EQ(RX_Close(other), RX_OK);
    EXPECT_EQ(RX_Close(busy), RX_OK);
}

struct FileTarget {
    std::FILE* file = nullptr;
    int64_t handle = 0;
    std::atomic<int32_t> closeResult{-1};
};

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    auto* target = static_cast<FileTarget*>(user);
    int32_t unset = -1;
    if (target->closeResult.compare_exchange_strong(unset, -2))
        target->closeResult = RX_Close(target->handle);
    if (!(origin == 1 && offset == 0))
        std::fseek(target->file, long(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    std::fwrite(data, 1, length, target->file);
}

TEST(ThreadedHandles, TheFileThreadsCallbackCannotCloseItsOwnHandle)
{
    const std::string source = MakeMedia("mp4", PatternInput(1) + " -c:v libx264 -bf 0 -g 10");
    const std::string path = TempPath("closing.ts");
    FileTarget target;
    target.file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(target.file, nullptr);
    ASSERT_EQ(RX_OpenFileEx(RX_TYPE_TS, source.c_str(), WritePlaced, &target, &target.handle), RX_OK);
    ASSERT_EQ(RX_StartTransform(target.handle), RX_OK);
    uint32_t percent = 0;
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(RX_GetProcess(target.handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(target.closeResult.load(), RX_WRONG_MODE);
    EXPECT_EQ(RX_EndInput(target.handle), RX_OK);
    EXPECT_EQ(RX_Close(target.handle), RX_OK);
    std::fclose(target.file);
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(source));
}

} // namespace
} // namespace Korvel::Testing
