#include "platform/File.h"
#include "platform/IniFile.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Platform {
namespace {

using namespace Testing;

TEST(LargeFile, SmallWritesAndSeeksBackGiveTheSameBytesAsOneWrite)
{
    const Bytes expected = RandomBytes(1000000, 7);
    const std::string path = TempPath("file.bin");
    {
        CLfsFile file;
        ASSERT_TRUE(file.Open(path, CLfsFile::kWrite));
        ASSERT_TRUE(file.Write(expected.data(), 16)); // rewritten below
        for (size_t at = 16; at < expected.size(); at += 1000)
            ASSERT_TRUE(file.Write(&expected[at], std::min<size_t>(1000, expected.size() - at)));
        ASSERT_TRUE(file.Seek(0));
        ASSERT_TRUE(file.Write(expected.data(), 16));
        EXPECT_EQ(file.Length(), int64_t(expected.size()));
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadFile(path), expected);

    CLfsFile file;
    ASSERT_TRUE(file.Open(path, CLfsFile::kRead));
    Bytes tail(100);
    ASSERT_TRUE(file.Seek(-100, SeekOrigin::End));
    EXPECT_EQ(file.Read(tail.data(), 1000), 100);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.end() - 100));
    EXPECT_EQ(file.Read(tail.data(), 1), 0);
    EXPECT_FALSE(file.Write(tail.data(), 1));
    EXPECT_FALSE(file.Seek(-1));
}

TEST(LargeFile, SameFileSeesThroughOtherNames)
{
    const std::string path = TempFile("same.bin", Hex("01"));
    const std::string other = TempFile("other.bin", Hex("01"));
    EXPECT_TRUE(CLfsFile::SameFile(path, path.substr(0, path.rfind('/')) + "/./same.bin"));
    EXPECT_FALSE(CLfsFile::SameFile(path, other));
    EXPECT_FALSE(CLfsFile::SameFile(path, path + ".missing"));
}

TEST(IniFile, FindsKeysInTheirSectionOnly)
{
    const std::string path = TempFile("MediaConfig.ini", AsBytes("; comment\n[OTHER]\nprintf=0\n"
                                                                 "[DEBUG]\r\n printf = 1 \r\nloglevel=x5\n"));
    EXPECT_EQ(ReadIniInt(path, "debug", "PRINTF", 0), 1);
    EXPECT_EQ(ReadIniInt(path, "DEBUG", "loglevel", 1), 1);
    EXPECT_EQ(ReadIniString(path, "DEBUG", "missing", "none"), "none");
    EXPECT_EQ(ReadIniInt(path + ".missing", "DEBUG", "printf", 3), 3);
}

} // namespace
} // namespace Korvel::Platform
