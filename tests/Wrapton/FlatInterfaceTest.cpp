#include "Package.h"
#include "Wrapton/Wrapton.h"
#include "platform/Log.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Korvel::Wrapton {
namespace {

/// A writer that records what reaches it.
class RecordingWriter : public CPackage {
public:
    explicit RecordingWriter(uint32_t packageType) : CPackage(packageType, nullptr) {}

    uint32_t Init() override { return 0; }
    uint32_t Deinit() override
    {
        ++deinits;
        return 0;
    }
    uint32_t InputHeader(const WTHeaderInfo*, uint32_t) override { return 0; }
    uint32_t InputData(const WTFrameInfo*, void*) override
    {
        ++frames;
        // Not zero, so a test can tell this code handed on unchanged from a result the interface
        // makes itself.
        return 5;
    }
    using CPackage::InputData;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return 0; }
    uint32_t GetLastFrameInfo(void*) override { return 0; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override { return tailResult; }
    uint32_t SetExtInfo(const void* data, uint32_t) override
    {
        // The length is ignored and the text read up to its terminator, so callers must pass a
        // terminated string.
        ext = static_cast<const char*>(data);
        return 1;
    }
    bool IsFrameSupported(const WTFrameInfo*) override { return true; }
    uint32_t GetPacketCapacityC(uint32_t, const WTCapacityInfo** entries, uint32_t* count) override
    {
        // Static, because the caller reads the table through the returned pointer after this call
        // has ended.
        static constexpr WTCapacityInfo kVideo[] = {{2, {}}, {12, {}}};
        *entries = kVideo;
        *count = 2;
        return 0;
    }
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override
    {
        return GetPacketCapacityC(kind, entries, count);
    }

    int frames = 0;
    int deinits = 0;
    uint32_t tailResult = 0;
    std::string ext;
};

TEST(FlatInterface, RefusesNullHandlesAndMismatchedFrameRecords)
{
    EXPECT_EQ(WT_InputFrame(nullptr, nullptr), WT_NO_HANDLE);
    EXPECT_EQ(WT_DestroyHandle(nullptr), WT_NO_HANDLE);
    RecordingWriter writer(kPackageKav);
    WTFrameInfo frame{};
    // One byte short of the record is enough to be refused, and the count below shows the writer
    // was never called.
    frame.size = sizeof frame - 1;
    EXPECT_EQ(WT_InputFrame(&writer, &frame), WT_BAD_ARGUMENT);
    EXPECT_EQ(WT_InputFrame(&writer, nullptr), WT_BAD_ARGUMENT);
    EXPECT_EQ(writer.frames, 0);
    frame.size = sizeof frame;
    EXPECT_EQ(WT_InputFrame(&writer, &frame), 5u) << "the writer's own code passes through";
}

TEST(FlatInterface, AFailedTailSkipsTheDeinitialisation)
{
    RecordingWriter writer(kPackageKav);
    writer.tailResult = 7;
    // Unlike a frame's result, the writer's 7 is not handed on: it comes out as WT_BAD_ARGUMENT.
    EXPECT_EQ(WT_CreateTailer(&writer, nullptr), WT_BAD_ARGUMENT);
    EXPECT_EQ(writer.deinits, 0);
    writer.tailResult = 0;
    EXPECT_EQ(WT_CreateTailer(&writer, nullptr), WT_OK);
    EXPECT_EQ(writer.deinits, 1);
}

TEST(FlatInterface, ParametersReachOnlyTheWritersThatTakeThem)
{
    RecordingWriter ps(kPackagePs), ts(kPackageTs);
    EXPECT_EQ(WT_SetParam(&ps, 3, "back_play", 1), WT_OK);
    EXPECT_EQ(ps.ext, "back_play");
    // Both writers answer WT_OK, so only the recorded text shows whether the parameter arrived.
    EXPECT_EQ(WT_SetParam(&ts, 0, "back_play", 1), WT_OK);
    EXPECT_EQ(ts.ext, "");
    EXPECT_EQ(WT_SetParam(&ts, 0, nullptr, 1), WT_BAD_ARGUMENT);

    WTRtpParam param{};
    uint32_t length = sizeof param;
    // The length goes in as the size of the record and comes back as 0, though the call succeeds.
    EXPECT_EQ(WT_GetParam(&ts, 0, &param, &length), WT_OK);
    EXPECT_EQ(length, 0u);

    const void* entries = nullptr;
    EXPECT_EQ(WT_GetPacketCapacity(&ts, 0, &entries, nullptr), WT_BAD_ARGUMENT);
    uint32_t count = 0;
    EXPECT_EQ(WT_GetPacketCapacity(&ts, 0, &entries, &count), WT_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(static_cast<const WTCapacityInfo*>(entries)[1].codec, 12u);
}

TEST(FlatInterface, TypesWithoutAWriterGetNoHandle)
{
    // The create record is filled in properly, so a null handle below comes from the type alone;
    // the last check turns this round with a known type and no record.
    const WTCreateParam create = {.size = sizeof(WTCreateParam)};
    for (uint32_t type : {7u, 23u, 29u, 1000u})
        EXPECT_EQ(WT_CreateHandle(type, &create), nullptr) << type;
    EXPECT_EQ(WT_CreateHandle(kPackageKav, nullptr), nullptr);
}

TEST(LogSetUp, LogsIntoTheFileItIsGivenAndHidesLevelSevenBelowIt)
{
    // Counts occurrences of the text, not lines, over the whole file so far; a file not yet made
    // counts as 0.
    auto lines = [](const std::string& path, const char* text) {
        const Bytes bytes = Testing::FileExists(path) ? Testing::ReadFile(path) : Bytes();
        const std::string log(bytes.begin(), bytes.end());
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    const std::string directory = Testing::TempPath("logs");
    std::filesystem::create_directories(directory);
    const std::string file = directory + "//Wrapton.log";

    // Console first, then a directory: the second set-up takes over.
    WT_CreatePrintLog(nullptr, 0, nullptr, 5);
    WT_CreatePrintLog(directory.c_str(), 0, nullptr, 6);
    WT_DestroyHandle(nullptr);
    WT_InputFrame(nullptr, nullptr); // level 7, above the stored level
    EXPECT_EQ(lines(file, "trace WRAPTON"), 1u);
    EXPECT_EQ(lines(file, "WT_DestroyHandle handle 0."), 1u);
    EXPECT_EQ(lines(file, "WT_InputFrame"), 0u);

    WT_CreatePrintLog(directory.c_str(), 0, nullptr, 7);
    // The same call left no trace at stored level 6; at 7 it adds the one debug entry.
    WT_InputFrame(nullptr, nullptr);
    EXPECT_EQ(lines(file, " debug WRAPTON"), 1u) << "level 7 passes on as level 6";

    // The conversion service's own log file is shared as it is.
    const std::string shared = directory + "/Remuxo.log";
    WT_CreatePrintLog(shared.c_str(), 0, nullptr, 5);
    WT_DestroyHandle(nullptr);
    EXPECT_EQ(lines(shared, "WT_DestroyHandle handle 0."), 1u);

    // The log set-up belongs to no object here and would carry over into later tests of the
    // process, so it is changed again at the end.
    Platform::LogFilter::SetLogFile("", 0);
    WT_CreatePrintLog(nullptr, 0, nullptr, 1);
}

} // namespace
} // namespace Korvel::Wrapton
