// Each open either delivers what the target type promises or is refused: no handle takes input to deliver nothing.
#include "Remuxo/Remuxo.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace Korvel::Testing {
namespace {

/// How an outside reader knows the target's output: ffprobe's format name, or the native format's magic.
struct Promise {
    int32_t type;
    std::string judge; ///< A format name of ffprobe; "magic:XXXX" for the native formats; "" for raw payloads.
};

const Promise kPromises[] = {
    {0, "mpegts"},      {1, "mpeg"},        {3, "mov,mp4"},  {4, "mpeg"},        {5, "mpeg"},        {6, "flv"},
    {7, "asf"},         {9, "flv"},         {10, "mov,mp4"}, {11, "magic:KVAV"}, {12, "magic:KVAV"}, {13, "avi"},
    {17, "mov,mp4"},    {18, "mov,mp4"},    {19, "mov,mp4"}, {20, "wav"},        {21, "mpeg"},       {23, "mpeg"},
    {24, "mpegts"},     {25, ""},           {26, "mpegts"},  {28, "mpegts"},     {31, "magic:QBAV"}, {32, "magic:QBAV"},
    {33, "magic:ZRAV"}, {34, "magic:ZRAV"},
};

const Promise* PromiseOf(int32_t type)
{
    const auto* found = std::ranges::find(kPromises, type, &Promise::type);
    return found == std::end(kPromises) ? nullptr : found;
}

void ExpectKept(const std::string& path, const Promise& promise)
{
    const Bytes bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    if (promise.judge.starts_with("magic:")) {
        EXPECT_EQ(std::string(AsText(ByteView(bytes).first(4))), promise.judge.substr(6));
    } else if (!promise.judge.empty()) {
        const std::vector<ProbeRow> rows = Probe(path, "format=format_name", "-v quiet");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].at("format_name").starts_with(promise.judge)) << rows[0].at("format_name");
    }
}

/// Feeds the stream in blocks; every call must succeed (4 while the source's type is detected).
void FeedAndEnd(int64_t handle, ByteView stream)
{
    for (const Bytes& block : Pieces(stream, 4096)) {
        const int32_t result = RX_InputData(handle, block.data(), int32_t(block.size()));
        EXPECT_TRUE(result == RX_OK || result == RX_PARSER_FAILED) << result;
    }
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
}

Bytes Source()
{
    return ReadFile(MakeMedia("ts", PatternInput(1) + " " + ToneInput(1, 16000) +
                                        " -c:v libx264 -bf 0 -g 10 -c:a aac -ac 1 -f mpegts"));
}

void Place(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    auto& out = *static_cast<std::pair<Bytes, size_t>*>(user);
    out.second = origin == 0 ? size_t(offset) : out.second + size_t(offset);
    if (out.first.size() < out.second + length)
        out.first.resize(out.second + length);
    std::copy(data, data + length, out.first.begin() + ptrdiff_t(out.second));
    out.second += length;
}

void Frame(const RX_FRAME_INFO*, const uint8_t* data, uint32_t length, void* user)
{
    auto& out = *static_cast<std::pair<Bytes, size_t>*>(user);
    out.first.insert(out.first.end(), data, data + length);
}

TEST(OpenTables, EveryTargetThatAFileOpenTakesIsWrittenToTheFile)
{
    const Bytes stream = Source();
    std::set<int32_t> refused;
    for (int32_t type = 0; type <= 35; ++type) {
        SCOPED_TRACE(type);
        const std::string path = TempPath("open-file." + std::to_string(type));
        int64_t handle = 0;
        const int32_t opened = RX_OpenFile(type, path.c_str(), uint32_t(path.size()), &handle);
        const Promise* promise = PromiseOf(type);
        if (opened != RX_OK) {
            EXPECT_EQ(opened, RX_NOT_SUPPORTED);
            EXPECT_EQ(handle, 0);
            EXPECT_FALSE(std::filesystem::exists(path)) << "a refused open makes no file";
            refused.insert(type);
            continue;
        }
        ASSERT_NE(promise, nullptr) << "opened, but delivers nothing";
        FeedAndEnd(handle, stream);
        ExpectKept(path, *promise);
    }
    // The stream forms without a file of their own, and the targets of the packaging component.
    EXPECT_EQ(refused, (std::set<int32_t>{2, 8, 9, 14, 15, 16, 22, 27, 29, 30, 35}));
}

TEST(OpenTables, EveryTargetThatACallbackOpenTakesReachesTheCallbacks)
{
    const Bytes stream = Source();
    std::set<int32_t> refused;
    for (int32_t type = 0; type <= 35; ++type) {
        SCOPED_TRACE(type);
        std::pair<Bytes, size_t> out;
        int64_t handle = 0;
        const int32_t opened = RX_OpenProc(0, type, Place, Frame, &out, &handle);
        if (opened != RX_OK) {
            EXPECT_EQ(opened, RX_NOT_SUPPORTED);
            refused.insert(type);
            continue;
        }
        const Promise* promise = PromiseOf(type);
        ASSERT_NE(promise, nullptr) << "opened, but delivers nothing";
        FeedAndEnd(handle, stream);
        ExpectKept(TempFile("open-proc." + std::to_string(type), out.first), *promise);
    }
    // RTP goes to a data callback, which this open has not.
    EXPECT_EQ(refused, (std::set<int32_t>{2, 8, 14, 15, 16, 22, 27, 28, 29, 30, 35}));
}

TEST(OpenTables, AKavStreamTargetWritesToAFileWhatItsCallbackGets)
{
    // Converter output as well as native frames passed through: the file holds the stream form byte for byte.
    const Bytes stream = Source();
    for (const int32_t type : {RX_TYPE_KAV_STREAM, RX_TYPE_QBAV_STREAM, RX_TYPE_ZRAV_STREAM}) {
        SCOPED_TRACE(type);
        std::pair<Bytes, size_t> byCallback;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(0, type, Place, Frame, &byCallback, &handle), RX_OK);
        FeedAndEnd(handle, stream);
        const std::string path = TempPath("kav-stream.file");
        ASSERT_EQ(RX_OpenFile(type, path.c_str(), uint32_t(path.size()), &handle), RX_OK);
        FeedAndEnd(handle, stream);
        EXPECT_FALSE(byCallback.first.empty());
        EXPECT_EQ(ReadFile(path), byCallback.first);
    }
}

} // namespace
} // namespace Korvel::Testing
