// Each open either delivers what the target type promises or is refused: no handle takes input to deliver nothing.
#include "Remuxo/Remuxo.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace Korvel::Testing {
namespace {

/// How an outside reader knows the target's output: ffprobe's format name, or the native format's magic.
struct Promise {
    int32_t type;
    std::string judge; ///< A format name of ffprobe; "magic:XXXX" for the native formats; "rtp" for RTP packets;
                       ///< "" for raw payloads.
};

const Promise kPromises[] = {
    {0, "mpegts"},      {1, "mpeg"},        {2, "rtp"},   {3, "mov,mp4"},  {4, "mpeg"},        {5, "mpeg"},
    {6, "flv"},         {7, "asf"},         {8, "asf"},   {9, "flv"},      {10, "mov,mp4"},    {11, "magic:KVAV"},
    {12, "magic:KVAV"}, {13, "avi"},        {14, "avi"},  {17, "mov,mp4"}, {18, "mov,mp4"},    {19, "mov,mp4"},
    {20, "wav"},        {21, "mpeg"},       {22, "mpeg"}, {23, "mpeg"},    {24, "mpegts"},     {25, ""},
    {26, "mpegts"},     {28, "mpegts"},     {29, "aac"},  {30, "mp3"},     {31, "magic:QBAV"}, {32, "magic:QBAV"},
    {33, "magic:ZRAV"}, {34, "magic:ZRAV"},
};

const Promise* PromiseOf(int32_t type)
{
    const auto* found = std::ranges::find(kPromises, type, &Promise::type);
    return found == std::end(kPromises) ? nullptr : found;
}

bool IsKavTarget(int32_t type)
{
    return type == 11 || type == 12 || (type >= 31 && type <= 34);
}

/// What a conversion delivered, each piece in its place.
struct Sink {
    Bytes bytes;
    size_t position = 0;
};

void Data(const uint8_t* data, uint32_t length, void* user)
{
    auto& sink = *static_cast<Sink*>(user);
    sink.bytes.insert(sink.bytes.end(), data, data + length);
}

void Place(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    auto& sink = *static_cast<Sink*>(user);
    sink.position = origin == 0 ? size_t(offset) : sink.position + size_t(offset);
    if (sink.bytes.size() < sink.position + length)
        sink.bytes.resize(sink.position + length);
    std::copy(data, data + length, sink.bytes.begin() + ptrdiff_t(sink.position));
    sink.position += length;
}

void Frame(const RX_FRAME_INFO*, const uint8_t* data, uint32_t length, void* user)
{
    Data(data, length, user);
}

/// RTP output is framed as over a stream connection, each packet behind its 16-bit length; a packet is judged by
/// its fixed header, version 2, as every receiver checks first.
void ExpectRtp(ByteView stream)
{
    size_t packets = 0;
    while (!stream.empty()) {
        ASSERT_GE(stream.size(), 2u);
        const size_t length = size_t(stream[0]) << 8 | stream[1];
        ASSERT_GE(length, 12u);
        ASSERT_LE(length, stream.size() - 2);
        EXPECT_EQ(stream[2] >> 6, 2);
        stream = stream.subspan(2 + length);
        ++packets;
    }
    EXPECT_GT(packets, 50u);
}

void ExpectKept(const Sink& sink, const Promise& promise, const std::string& name)
{
    ASSERT_FALSE(sink.bytes.empty());
    if (promise.judge == "rtp") {
        ExpectRtp(sink.bytes);
    } else if (promise.judge.starts_with("magic:")) {
        EXPECT_EQ(std::string(AsText(ByteView(sink.bytes).first(4))), promise.judge.substr(6));
    } else if (!promise.judge.empty()) {
        const std::string path = TempFile(name, sink.bytes);
        const std::vector<ProbeRow> rows = Probe(path, "format=format_name", "-v quiet");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].at("format_name").starts_with(promise.judge)) << rows[0].at("format_name");
    }
}

enum class Form { Open, Proc, File, FileEx };

/// One conversion of `stream` (also in the file `source`) through one open, fed in blocks.
struct Outcome {
    int32_t opened = -1;
    int32_t ended = -1; ///< RX_EndInput's answer
    bool fileMade = false;
    Sink sink;
};

Outcome Convert(Form form, int32_t type, ByteView stream, const std::string& source)
{
    Outcome outcome;
    const std::string target = TempPath("target." + std::to_string(type));
    int64_t handle = 0;
    switch (form) {
    case Form::Open: outcome.opened = RX_Open(type, Data, &outcome.sink, &handle); break;
    case Form::Proc: outcome.opened = RX_OpenProc(0, type, Place, Frame, &outcome.sink, &handle); break;
    case Form::File: outcome.opened = RX_OpenFile(type, target.c_str(), uint32_t(target.size()), &handle); break;
    case Form::FileEx: outcome.opened = RX_OpenFileEx(type, source.c_str(), Place, &outcome.sink, &handle); break;
    }
    outcome.fileMade = std::filesystem::exists(target);
    if (outcome.opened != RX_OK) {
        EXPECT_EQ(handle, 0);
        return outcome;
    }
    // Both sources are fed by the caller, also from a source file: neither is parsed as a whole file.
    for (const Bytes& block : Pieces(stream, 4096)) {
        const int32_t result = RX_InputData(handle, block.data(), int32_t(block.size()));
        EXPECT_TRUE(result == RX_OK || result == RX_PARSER_FAILED) << result; // 4 while the type is detected
    }
    outcome.ended = RX_EndInput(handle);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    if (form == Form::File && std::filesystem::exists(target))
        outcome.sink.bytes = ReadFile(target);
    return outcome;
}

struct Source {
    std::string name;
    Bytes stream;
    std::string path;
    bool native;
};

/// Two seconds of pictures and sound in a transport stream, and a native recording for the native targets.
const std::vector<Source>& Sources()
{
    static const std::vector<Source> sources = [] {
        const std::string ts = MakeMedia("ts", PatternInput(2) + " " + ToneInput(2, 16000) +
                                                   " -c:v libx264 -bf 0 -g 10 -c:a aac -ac 1 -f mpegts");
        const Bytes kav = KvavStream(VideoClip(VideoCodec::H264, 2), VideoCodec::H264);
        return std::vector<Source>{{"ts", ReadFile(ts), ts, false}, {"kav", kav, TempFile("source.kav", kav), true}};
    }();
    return sources;
}

/// What one open answers for each target type 0 to 35: refused at the open, delivering only native frames passed
/// through (other sources end with 2), or delivering what the type promises.
struct OpenTable {
    Form form;
    std::set<int32_t> refused;
    std::set<int32_t> nativeOnly;
};

void ExpectTable(const OpenTable& table)
{
    for (int32_t type = 0; type <= 35; ++type) {
        for (const Source& source : Sources()) {
            if (source.native && !IsKavTarget(type))
                continue;
            SCOPED_TRACE("type " + std::to_string(type) + " from " + source.name);
            const Outcome outcome = Convert(table.form, type, source.stream, source.path);
            if (table.refused.contains(type)) {
                EXPECT_EQ(outcome.opened, RX_NOT_SUPPORTED);
                EXPECT_FALSE(outcome.fileMade) << "a refused open makes no file";
                continue;
            }
            ASSERT_EQ(outcome.opened, RX_OK);
            if (source.native) {
                // Native frames pass through byte for byte, headers and trailers included.
                EXPECT_EQ(outcome.ended, RX_OK);
                EXPECT_EQ(outcome.sink.bytes, source.stream);
            } else if (table.nativeOnly.contains(type)) {
                EXPECT_EQ(outcome.ended, RX_NOT_SUPPORTED) << "nothing was delivered";
                EXPECT_TRUE(outcome.sink.bytes.empty());
            } else {
                EXPECT_EQ(outcome.ended, RX_OK);
                const Promise* promise = PromiseOf(type);
                ASSERT_NE(promise, nullptr) << "opened, but delivers nothing";
                ExpectKept(outcome.sink, *promise, "output." + std::to_string(type));
            }
        }
    }
}

TEST(OpenTables, RxOpenDeliversEachTargetItTakesToTheDataCallback)
{
    // Files that need seeking or a callback this open has not, the targets of the packaging component, and raw
    // frames, which need a frame callback; the file forms of the native format carry only native frames.
    ExpectTable({Form::Open, {3, 6, 7, 10, 13, 15, 16, 17, 18, 19, 20, 25, 27, 29, 30, 35}, {11, 31, 33}});
}

TEST(OpenTables, RxOpenProcDeliversEachTargetItTakesToTheCallbacks)
{
    // RTP goes to a data callback, which this open has not.
    ExpectTable({Form::Proc, {2, 8, 14, 15, 16, 22, 27, 28, 29, 30, 35}, {}});
}

TEST(OpenTables, RxOpenFileWritesEachTargetItTakesToTheFile)
{
    // The stream forms without a file of their own, and the targets of the packaging component.
    ExpectTable({Form::File, {2, 8, 9, 14, 15, 16, 22, 27, 29, 30, 35}, {}});
}

TEST(OpenTables, RxOpenFileExDeliversEachTargetItTakesToThePositionedCallback)
{
    // Stream forms that this open connects to no callback, the packaging component's targets, and raw frames; the
    // stream forms of the native format carry only native frames.
    ExpectTable({Form::FileEx, {2, 8, 9, 14, 15, 16, 22, 25, 27, 28, 35}, {12, 32, 34}});

    // A file parsed whole on the parsing library's thread is never native: nothing passes, and the end says so.
    const std::string mp4 =
        MakeMedia("mp4", PatternInput(2) + " " + ToneInput(2, 16000) + " -c:v libx264 -bf 0 -g 25 -c:a aac -ac 1");
    for (const int32_t type : {RX_TYPE_KAV_STREAM, RX_TYPE_QBAV_STREAM, RX_TYPE_ZRAV_STREAM}) {
        SCOPED_TRACE(type);
        Sink sink;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenFileEx(type, mp4.c_str(), Place, &sink, &handle), RX_OK);
        ASSERT_EQ(RX_StartTransform(handle), RX_OK);
        uint32_t percent = 0;
        for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
            ASSERT_EQ(RX_GetProcess(handle, &percent), RX_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(RX_EndInput(handle), RX_NOT_SUPPORTED);
        EXPECT_EQ(RX_Close(handle), RX_OK);
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST(OpenTables, ARefusedOpenAndANativeOnlyEndSayWhyInTheLog)
{
    const std::string directory = std::filesystem::path(TempPath("log")).parent_path().string();
    RX_CreatePrintLog(directory.c_str(), uint32_t(directory.size()), nullptr, 3, nullptr);
    const Source& source = Sources().front();
    EXPECT_EQ(Convert(Form::Open, RX_TYPE_FLV, source.stream, source.path).opened, RX_NOT_SUPPORTED);
    EXPECT_EQ(Convert(Form::Open, RX_TYPE_KAV, source.stream, source.path).ended, RX_NOT_SUPPORTED);
    RX_CreatePrintLog(nullptr, 0, nullptr, 1, nullptr);
    const std::string log(AsText(ReadFile(directory + "/Remuxo.log")));
    EXPECT_NE(log.find("eRXType 6 has no output through this open."), std::string::npos) << log;
    EXPECT_NE(log.find("eRXType 11 delivered nothing"), std::string::npos) << log;
}

/// The second of the precise wall clock, which the library reads.
std::time_t WallClockSecond()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

TEST(OpenTables, AKavStreamTargetWritesToAFileWhatItsCallbackGets)
{
    // Converter output as well as native frames passed through: the file holds the stream form byte for byte. The
    // frames of a source without a date carry the wall clock's second, so the pair is taken again when one
    // conversion ran into the next second. The seconds of time() come from a coarse clock that turns a few
    // milliseconds after the precise one: the pair counts only when neither turned while it ran.
    const auto earliestSecond = [] { return std::min(std::time(nullptr), WallClockSecond()); };
    const auto latestSecond = [] { return std::max(std::time(nullptr), WallClockSecond()); };
    const Source& source = Sources().front();
    for (const int32_t type : {RX_TYPE_KAV_STREAM, RX_TYPE_QBAV_STREAM, RX_TYPE_ZRAV_STREAM}) {
        SCOPED_TRACE(type);
        for (int attempt = 0;; ++attempt) {
            const std::time_t before = earliestSecond();
            const Outcome byCallback = Convert(Form::Proc, type, source.stream, source.path);
            const Outcome byFile = Convert(Form::File, type, source.stream, source.path);
            if (latestSecond() != before && attempt < 5)
                continue;
            EXPECT_FALSE(byCallback.sink.bytes.empty());
            EXPECT_EQ(byFile.sink.bytes, byCallback.sink.bytes);
            break;
        }
    }
}

} // namespace
} // namespace Korvel::Testing
