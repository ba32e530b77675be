/*
 * End-to-end tests of handles in the C interface: what a callback may do to its own handle, how
 * handle numbers run out and return, which dump files a handle writes, and when an MP4 target
 * moves on to a second file. Each test opens a handle, feeds it a generated clip and closes it.
 * Frame and output callbacks reach the test's state through the user pointer, so that state has to
 * outlive the handle.
 */
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace Korvel::Testing {
namespace {

struct Reentry {
    int64_t handle = 0;
    int frames = 0;
    // Stays -1 if the callback never runs, so a missing callback cannot pass for a refused close.
    int32_t closeResult = -1;
};

void CloseFromCallback(const RX_FRAME_INFO*, const uint8_t*, uint32_t, void* user)
{
    auto* reentry = static_cast<Reentry*>(user);
    // The post-increment lets only the first frame try to close; later frames are just counted,
    // which is how the test sees that the handle survived the refusal.
    if (reentry->frames++ == 0)
        reentry->closeResult = RX_Close(reentry->handle);
}

TEST(Handles, ACallbackCannotCloseItsOwnHandle)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 1).Whole();
    Reentry reentry;
    ASSERT_EQ(RX_OpenProc(22, RX_TYPE_RAW, nullptr, CloseFromCallback, &reentry, &reentry.handle), RX_OK);
    // The checks follow without RX_EndInput, so the frames must have been delivered by the time
    // this call returns.
    EXPECT_EQ(RX_InputData(reentry.handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(reentry.closeResult, RX_WRONG_MODE);
    EXPECT_GT(reentry.frames, 1) << "the handle goes on working";
    EXPECT_EQ(RX_Close(reentry.handle), RX_OK);
}

void CountFrame(const RX_FRAME_INFO*, const uint8_t*, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
}

TEST(Handles, AFullTableRefusesTheNextOpenAndAFreedNumberIsTakenAgain)
{
    int frames = 0;
    std::vector<int64_t> handles;
    // Opens until the first refusal. Each pass has a fresh handle variable, so the failed attempt
    // adds nothing to the list.
    for (int64_t handle = 0; RX_OpenProc(22, RX_TYPE_RAW, nullptr, CountFrame, &frames, &handle) == RX_OK;)
        handles.push_back(handle);
    ASSERT_EQ(handles.size(), 4095u);
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 4095);
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(22, RX_TYPE_RAW, nullptr, CountFrame, &frames, &handle), RX_NO_HANDLE);
    EXPECT_EQ(RX_Open(RX_TYPE_TS, nullptr, nullptr, &handle), RX_NO_HANDLE);
    // Neither refused open may leave a number behind in the caller's variable.
    EXPECT_EQ(handle, 0);

    // Frees a number in the middle of the full table. It is then the only free one, so the next
    // open has to return 100.
    ASSERT_EQ(RX_Close(100), RX_OK);
    ASSERT_EQ(RX_OpenProc(22, RX_TYPE_RAW, nullptr, CountFrame, &frames, &handle), RX_OK);
    EXPECT_EQ(handle, 100);
    const Bytes stream = VideoClip(VideoCodec::H264, 0.4).Whole();
    // The lowest number, the reused one and the highest.
    for (const int64_t used : {int64_t(1), int64_t(100), int64_t(4095)}) {
        // All handles share this one counter, so it restarts for each.
        frames = 0;
        EXPECT_EQ(RX_InputData(used, stream.data(), int32_t(stream.size())), RX_OK);
        EXPECT_EQ(RX_EndInput(used), RX_OK);
        // 0.4 s at 25 pictures a second is 10 frames, counted after RX_EndInput so that a frame
        // held back until then is included.
        EXPECT_EQ(frames, 10) << "handle " << used << " works";
    }
    // The list still contains 100, so this closes the reopened handle too.
    for (const int64_t open : handles)
        EXPECT_EQ(RX_Close(open), RX_OK);
}

void Collect(const uint8_t* data, uint32_t length, uint64_t, int32_t, void* user)
{
    Bytes& bytes = *static_cast<Bytes*>(user);
    // Ignores offset and origin, so it suits only output that is written front to back.
    bytes.insert(bytes.end(), data, data + length);
}

/// The dump files in a directory, by the kind in their names: 0 input, 1 output.
std::map<int, std::vector<Bytes>> Dumps(const std::filesystem::path& directory)
{
    std::map<int, std::vector<Bytes>> dumps;
    // Directory order is unspecified, so the order of dumps within a kind means nothing.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // The prefix is 15 characters long, which puts the kind digit at index 15.
        if (name.rfind("CDbgStreamSave_", 0) == 0)
            dumps[name[15] - '0'].push_back(ReadFile(entry.path().string()));
    }
    return dumps;
}

TEST(Handles, DumpsTakeTheInputTheOutputOrBoth)
{
    const Bytes stream = VideoClip(VideoCodec::H264, 0.4).Whole();
    for (const uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE(kind);
        // A directory for each kind keeps one pass's dumps out of the next one's result.
        const std::filesystem::path directory = TempPath("dumps" + std::to_string(kind));
        std::filesystem::create_directories(directory);
        Bytes output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(22, RX_TYPE_PS, Collect, nullptr, &output, &handle), RX_OK);
        // A named string, because the dump record holds only a pointer into it; it lives until the
        // pass ends, beyond RX_Close.
        const std::string path = directory.string();
        const RX_DUMP_PARAM dump{path.c_str(), handle, kind, 1 << 24};
        // Set before any input, since the input dump is compared with the whole stream from its
        // first byte.
        ASSERT_EQ(RX_SetExtInfo(handle, "debug_write_file", &dump, sizeof dump), RX_OK);
        EXPECT_EQ(RX_InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
        EXPECT_EQ(RX_EndInput(handle), RX_OK);
        EXPECT_EQ(RX_Close(handle), RX_OK);
        std::map<int, std::vector<Bytes>> dumps = Dumps(directory);
        // Kind 0 dumps input, 1 output and 2 both. A missing key reads as an empty list, and input
        // must land in exactly one file.
        EXPECT_EQ(dumps[0], kind == 1 ? std::vector<Bytes>{} : std::vector<Bytes>{stream});
        // The converter dumps what it writes; the handle's own output dump sees nothing of a converted stream.
        const bool outputDumped = std::ranges::find(dumps[1], output) != dumps[1].end();
        EXPECT_EQ(outputDumped, kind != 0);
        EXPECT_EQ(dumps[1].empty(), kind == 0);
    }
}

// "mutiMode" (any key that begins so) puts an MP4 target in multi mode: a key frame of another picture size starts
// the next file, named after the target. With "convertratereset" a new frame rate alone starts none.
TEST(Handles, MultiModeKeysSplitAnMp4TargetAtEachChangeOfPictureSize)
{
    const std::string small = MakeMedia("h264", PatternInput(1) + "-c:v libx264 -bf 0 -f h264");
    const std::string faster = MakeMedia("h264", PatternInput(1, "176x144", "30") + "-c:v libx264 -bf 0 -f h264");
    const std::string large = MakeMedia("h264", PatternInput(1, "352x288") + "-c:v libx264 -bf 0 -f h264");
    Bytes stream;
    for (const std::string& part : {small, faster, large}) {
        const Bytes bytes = ReadFile(part);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const std::string directory = TempPath("multimode/x");
    // Clears files of an earlier run, as a leftover rec_1.mp4 or rec_2.mp4 would falsify the
    // checks below. Only the parent of the path is used; x is never created.
    std::filesystem::remove_all(std::filesystem::path(directory).parent_path());
    std::filesystem::create_directories(std::filesystem::path(directory).parent_path());
    const std::string target = std::filesystem::path(directory).parent_path() / "rec.mp4";
    int64_t handle = 0;
    ASSERT_EQ(RX_OpenFile(RX_TYPE_MP4, target.c_str(), uint32_t(target.size()), &handle), RX_OK);
    ASSERT_EQ(RX_SetParam(handle, "mutiMode_on", 0), RX_OK);
    ASSERT_EQ(RX_SetParam(handle, "convertratereset", 1), RX_OK);
    EXPECT_EQ(RX_InputData(handle, stream.data(), int32_t(stream.size())), RX_OK);
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);

    const std::string second = std::filesystem::path(target).parent_path() / "rec_1.mp4";
    ASSERT_TRUE(FileExists(second));
    // Three parts but two picture sizes: 176, 176 at the new rate, then 352, hence one split and
    // two files.
    EXPECT_FALSE(FileExists(std::filesystem::path(target).parent_path() / "rec_2.mp4"));
    EXPECT_EQ(Probe(target, "stream=width", "-select_streams v").at(0).at("width"), "176");
    EXPECT_EQ(Probe(second, "stream=width", "-select_streams v").at(0).at("width"), "352");
    EXPECT_EQ(PictureChecksums(second), PictureChecksums(large));
    // The first file holds both small parts, 25 pictures and 30, so 55 in all.
    EXPECT_EQ(PictureChecksums(target).size(), PictureChecksums(small).size() + PictureChecksums(faster).size());
}

} // namespace
} // namespace Korvel::Testing
