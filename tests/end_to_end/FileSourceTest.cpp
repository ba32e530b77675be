#include "Remuxo/Remuxo.h"
#include "Remuxo/RemuxoComponent.h"
#include "TableConvert.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/PesTimes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace Korvel::Testing {
namespace {

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    if (!(origin == 1 && offset == 0))
        std::fseek(file, long(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    std::fwrite(data, 1, length, file);
}

// Converts the file `source` into `target` on the job's own thread, with its progress followed to the end.
void ConvertWhole(const std::string& source, int32_t type, const std::string& target)
{
    std::FILE* file = std::fopen(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int64_t handle = 0;
    ASSERT_EQ(RX_OpenFileEx(type, source.c_str(), WritePlaced, file, &handle), RX_OK);
    ASSERT_EQ(RX_StartTransform(handle), RX_OK);
    uint32_t percent = 0;
    for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
        ASSERT_EQ(RX_GetProcess(handle, &percent), RX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    std::fclose(file);
}

TEST(FileSource, AWholeMp4FileConvertsOnItsOwnThreadWithProgressToTheEnd)
{
    const std::string source =
        MakeMedia("mp4", PatternInput(2) + " " + ToneInput(2, 16000) + " -c:v libx264 -bf 0 -g 25 -c:a aac -ac 1");
    const std::string target = TempPath("whole.ts");
    ConvertWhole(source, RX_TYPE_TS, target);
    EXPECT_EQ(PictureChecksums(target), PictureChecksums(source));
    EXPECT_NEAR(double(DecodeSound(target).size()), double(DecodeSound(source).size()), 16000 * 0.2);
}

// A phone's recording is turned by its track's display matrix, which the MP4 and QuickTime targets keep.
TEST(FileSource, TheDisplayRotationOfAnMp4ReachesMp4AndQuickTimeTargets)
{
    const std::string plain = MakeMedia("mp4", PatternInput(1) + " -c:v libx264 -g 25");
    for (const int degrees : {90, 180, 270}) {
        const std::string source =
            MakeMedia("mp4", "-i " + plain + " -c copy -metadata:s:v rotate=" + std::to_string(degrees));
        const std::string rotation =
            Probe(source, "stream_side_data=rotation", "-select_streams v").at(0).at("rotation");
        for (const auto& [type, extension] : {std::pair{RX_TYPE_MP4, "mp4"}, std::pair{RX_TYPE_MOV, "mov"}}) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees to " + extension);
            const std::string target = TempPath(std::string("rotated.") + extension);
            ConvertWhole(source, type, target);
            const auto rows = Probe(target, "stream_side_data=rotation", "-select_streams v");
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].count("rotation") ? rows[0].at("rotation") : "none", rotation);
            EXPECT_EQ(PictureChecksums(target), PictureChecksums(source));
        }
    }
}

// A file job's conversion of `source` into `target`; false when the job cannot be opened, with its last error.
bool ConvertByJob(const std::string& source, const char* type, const std::string& target, uint32_t* error)
{
    using namespace Korvel::Remuxo;
    initRemuxoComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFileToFile::IFactory>("FileToFile");
    auto job = Component::makeComponentObject(factory->create("", type));
    Component::setLastError(0);
    if (!job || !job->open(source.c_str(), target.c_str())) {
        *error = Component::getLastError();
        return false;
    }
    EXPECT_TRUE(job->startTransform([](int) { return true; }));
    unsigned percent = 0;
    for (int wait = 0; wait < 2000 && job->getProcess(percent) && percent < 100; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(percent, 100u);
    job->close();
    return true;
}

// A "nimbo://" file is opened, typed and read through the storage adapter (the tests' stand-in serves the local
// file named by its path): it converts through both faces as the local file does, and one that the adapter cannot
// open is refused at the open. A transport stream, read as a stream locally, goes through the file parser's index
// when stored: the sound before its first timed sound PES is timed back from that PES on both roads.
TEST(FileSource, AStorageFileConvertsThroughTheAdapterAsTheLocalFileDoes)
{
    const std::string mp4 = MakeMedia("mp4", PatternInput(2) + " " + ToneInput(2, 44100) + " -c:v libx264 -c:a aac");
    const std::string wav = MakeMedia("wav", ToneInput(1, 16000) + " -c:a pcm_s24le");
    const std::string ts = TempFile(
        "untimed_sound.ts", WithoutSoundPts(ReadFile(MakeMedia("ts", PatternInput(2) + " " + ToneInput(2, 48000) +
                                                                         " -c:v libx264 -c:a mp2 -f mpegts")),
                                            3));
    const std::string storage = "nimbo://user:secret@store:9000";
    struct Case {
        std::string source;
        int32_t type;
        const char* name;
    };
    for (const Case& c : {Case{mp4, RX_TYPE_TS, "ts"}, Case{wav, RX_TYPE_WAV, "wav"}, Case{ts, RX_TYPE_PS, "ps"}}) {
        SCOPED_TRACE(c.source);
        // The local WAV is fed by the caller; the stored one, which only the parsing library can read, is parsed
        // whole on its thread.
        const std::variant<Bytes, std::string> local = ConvertFile(c.source, c.type);
        ASSERT_TRUE(std::holds_alternative<Bytes>(local)) << std::get<std::string>(local);
        const std::string stored = TempPath(std::string("stored.") + c.name);
        ConvertWhole(storage + c.source, c.type, stored);
        EXPECT_EQ(ReadFile(stored), std::get<Bytes>(local));
        const std::string byJob = TempPath(std::string("job.") + c.name);
        uint32_t error = 0;
        ASSERT_TRUE(ConvertByJob(storage + c.source, c.name, byJob, &error)) << error;
        EXPECT_EQ(ReadFile(byJob), std::get<Bytes>(local));
    }
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenFileEx(RX_TYPE_TS, (storage + "/missing").c_str(), WritePlaced, nullptr, &handle),
              RX_NOT_SUPPORTED);
    uint32_t error = 0;
    EXPECT_FALSE(ConvertByJob(storage + "/missing", "ts", TempPath("missing.ts"), &error));
    EXPECT_EQ(error, uint32_t(RX_NOT_SUPPORTED));
}

} // namespace
} // namespace Korvel::Testing
