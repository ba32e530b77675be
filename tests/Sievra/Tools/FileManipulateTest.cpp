#include "Tools/FileManipulate.h"

#include "NimboStandIn.h"
#include "Sievra/Sievra.h"
#include "Tools/NimboUrl.h"
#include "Tools/QZThread.h"
#include "platform/Module.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

TEST(FileAccess, NamesThatCannotBeOpenedGiveTheNullFile)
{
    const std::string path = Testing::TempFile("local.bin", Testing::RandomBytes(100));
    const struct {
        const char* what;
        const char* name;
        uint32_t mode;
    } cases[] = {{"null name", nullptr, 0},
                 {"missing file", "/nonexistent/file", 0},
                 {"mode 5", path.c_str(), 5},
                 {"storage name to be written", "nimbo://u:p@h:1/f", 1}};
    for (const auto& entry : cases) {
        const CQZSmartPtr file = CreateFileManipulate(entry.name, entry.mode, 0);
        ASSERT_TRUE(file) << entry.what;
        EXPECT_FALSE(file->IsOpen()) << entry.what;
        EXPECT_EQ(file->GetFileName(), "Null") << entry.what;
        EXPECT_EQ(file->GetLength(), 1u) << entry.what;
        uint8_t byte = 0;
        EXPECT_LE(file->Read(&byte, 1), 0) << entry.what;
    }
}

TEST(FileAccess, LocalFile)
{
    const Bytes data = Testing::RandomBytes(5000);
    const std::string path = Testing::TempFile("local.bin", data);
    const CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetLength(), data.size());
    Bytes read(6000);
    EXPECT_EQ(file->Read(read.data(), 6000), 5000);
    EXPECT_TRUE(file->Seek(1000, 0));
    EXPECT_TRUE(file->Seek(10, 5)); // an unknown origin does not move
    EXPECT_FALSE(file->Seek(-10, 0));
    EXPECT_EQ(file->Tell(), 1000u);
    EXPECT_EQ(file->Read(read.data(), 1), 1);
    EXPECT_EQ(read[0], data[1000]);

    const CQZSmartPtr copy = file;
    EXPECT_TRUE(file->Close());
    EXPECT_FALSE(copy->Close());
    EXPECT_FALSE(copy->Seek(0, 0));
}

TEST(FileAccess, StorageNames)
{
    NimboUrl url;
    ASSERT_TRUE(ParseNimboUrl("nimbo://u:p@h:9/f", &url));
    EXPECT_EQ(url.user, "u");
    EXPECT_EQ(url.password, "p");
    EXPECT_EQ(url.host, "h");
    EXPECT_EQ(url.port, 9u);
    EXPECT_EQ(url.path, "f");
    // The password may hold colons and at signs; the host may not.
    ASSERT_TRUE(ParseNimboUrl("nimbo://user:pa:ss@wd@store:8080/dir/clip.mp4", &url));
    EXPECT_EQ(url.password, "pa:ss@wd");
    EXPECT_EQ(url.host, "store");
    EXPECT_EQ(url.path, "dir/clip.mp4");
    for (const char* bad : {"nimbo://u:p@h:9", "nimbo://:p@h:9/f", "file://u:p@h:9/f", "nimbo://u:p@h:/f"}) {
        NimboUrl untouched;
        untouched.host = "kept";
        EXPECT_FALSE(ParseNimboUrl(bad, &untouched)) << bad;
        EXPECT_EQ(untouched.host, "kept") << bad;
    }
    EXPECT_EQ(LoggedName("nimbo://user:pa:ss@wd@store:8080/dir/clip.mp4"), "nimbo://user:***@store:8080/dir/clip.mp4");
}

class StorageAdapter : public testing::Test {
protected:
    void SetUp() override
    {
        m_library = Platform::LoadModuleLibrary("NimboAdapter64.dll");
        ASSERT_NE(m_library, nullptr) << "the stand-in adapter is built beside the tests";
        m_setFile = reinterpret_cast<StandInSetFile>(Platform::GetLibraryProc(m_library, "standInSetFile"));
        m_getLog = reinterpret_cast<StandInGetLog>(Platform::GetLibraryProc(m_library, "standInGetLog"));
        ASSERT_TRUE(m_setFile && m_getLog);
    }
    void TearDown() override { Platform::FreeLibrary(m_library); }

    void SetFile(ByteView data, std::vector<int32_t> steps = {})
    {
        m_setFile(data.data(), uint32_t(data.size()), steps.data(), uint32_t(steps.size()));
    }
    const StandInLog& Log() const { return *m_getLog(); }

    Platform::LibraryHandle m_library = nullptr;
    StandInSetFile m_setFile = nullptr;
    StandInGetLog m_getLog = nullptr;
};

TEST_F(StorageAdapter, OpensWithTheConnectionAndPathOfTheName)
{
    const Bytes data = Testing::RandomBytes(5000);
    SetFile(data);
    const CQZSmartPtr file = CreateFileManipulate("nimbo://user:pa:ss@wd@store:8080/dir/clip.mp4", 0, 0);
    ASSERT_TRUE(file->IsOpen());
    EXPECT_STREQ(Log().host, "store");
    EXPECT_EQ(Log().port, 8080u);
    EXPECT_STREQ(Log().user, "user");
    EXPECT_STREQ(Log().password, "pa:ss@wd");
    EXPECT_STREQ(Log().path, "dir/clip.mp4");
    EXPECT_EQ(file->GetFileName(), "nimbo://user:pa:ss@wd@store:8080/dir/clip.mp4");
    EXPECT_EQ(file->GetLength(), data.size());
    EXPECT_TRUE(file->Seek(1000, 0));
    EXPECT_EQ(file->Tell(), 0u); // the position is not tracked
    EXPECT_EQ(file->Write(data.data(), 10), 0u);

    const CQZSmartPtr missing = CreateFileManipulate("nimbo://u:p@h:1/missing", 0, 0);
    EXPECT_EQ(missing->GetFileName(), "Null");

    const int32_t opens = Log().opens;
    CreateFileManipulate("nimbo://u:p@h:1/f", 1, 0);
    EXPECT_EQ(Log().opens, opens); // not asked for a file it could not write
}

TEST_F(StorageAdapter, ReadsWaitForDataAndStopAtTheEnd)
{
    const Bytes data = Testing::RandomBytes(8000);
    SetFile(data, {1000, 0, 3096});
    const CQZSmartPtr file = CreateFileManipulate("nimbo://u:p@h:1/f", 0, 0);
    Bytes read(4096);
    EXPECT_EQ(file->Read(read.data(), 4096), 4096);
    EXPECT_EQ(read, Testing::Copy(Slice(ByteView(data), 0, 4096)));

    SetFile(data, {1000, -1});
    Bytes more(4096);
    EXPECT_EQ(file->Read(more.data(), 4096), 1000);
    EXPECT_FALSE(file->IsOpen()); // the failure closed the file

    SetFile(data, {500, -2});
    const CQZSmartPtr stopped = CreateFileManipulate("nimbo://u:p@h:1/f", 0, 0);
    EXPECT_EQ(stopped->Read(more.data(), 4096), 500);
    EXPECT_TRUE(stopped->IsOpen());

    // A read asking past the end gets what is left and keeps the file open: the adapter would answer the rest as a
    // failure and close it.
    SetFile(data);
    const CQZSmartPtr tail = CreateFileManipulate("nimbo://u:p@h:1/f", 0, 0);
    ASSERT_TRUE(tail->Seek(7000, 0));
    EXPECT_EQ(tail->Read(more.data(), 4096), 1000);
    EXPECT_EQ(Testing::Copy(ByteView(more).first(1000)), Testing::Copy(Slice(ByteView(data), 7000, 1000)));
    EXPECT_EQ(tail->Read(more.data(), 4096), 0);
    ASSERT_TRUE(tail->IsOpen());
    ASSERT_TRUE(tail->Seek(-8000, 2));
    EXPECT_EQ(tail->Read(more.data(), 10), 10);
    EXPECT_EQ(Testing::Copy(ByteView(more).first(10)), Testing::Copy(Slice(ByteView(data), 0, 10)));

    // An answer of more bytes than were asked for ends the read with what came before it.
    SetFile(data, {1000, INT32_MAX});
    const CQZSmartPtr lying = CreateFileManipulate("nimbo://u:p@h:1/f", 0, 0);
    EXPECT_EQ(lying->Read(more.data(), 4096), 1000);
}

TEST_F(StorageAdapter, NoLogLineShowsThePassword)
{
    SetFile(Testing::RandomBytes(100));
    Platform::LogChannel& channel = TessalyLogChannel();
    channel.SetConsole();
    channel.SetLevel(Platform::kLogHidden);
    testing::internal::CaptureStdout();
    const QZHandle handle = QZ_CreateFileParser("nimbo://user:s3cr3t@store:8080/clip.mp4", nullptr, nullptr);
    const QZHandle named = QZ_CreateFileHandle(0, "nimbo://user:s3cr3t@store:8080/clip.mp4");
    QZ_Destroy(named);
    const std::string output = testing::internal::GetCapturedStdout();
    channel.SetLevel(Platform::kLogFatal);
    EXPECT_EQ(handle, 0u); // no file analyzer reads the type
    EXPECT_NE(output.find("nimbo://user:***@store:8080/clip.mp4"), std::string::npos) << output;
    EXPECT_EQ(output.find("s3cr3t"), std::string::npos) << output;
}

class IdleThread : public CQZThread {
protected:
    uint32_t InsideThreadProc() override { return 0; }
};

TEST(ParserThread, StoppingAThreadThatNeverRan)
{
    IdleThread thread;
    EXPECT_EQ(thread.StopThread(), 0u);
    EXPECT_EQ(thread.StopThread(), 0u);
    EXPECT_FALSE(thread.IsThreadRunning());
    EXPECT_TRUE(thread.StartThread());
    EXPECT_EQ(thread.StopThread(), 0u);
    EXPECT_FALSE(thread.IsThreadRunning());
}

} // namespace
} // namespace Korvel::Sievra
