#include "platform/File.h"
#include "platform/IniFile.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace Korvel::Platform {
namespace {

using namespace Testing;

// Small writes are gathered in the buffer; large ones go to the file together with what is buffered before them.
TEST(LargeFile, WritesOfAnySizeAndSeeksBackGiveTheSameBytesAsOneWrite)
{
    const Bytes expected = RandomBytes(1000000, 7);
    const std::string path = TempPath("file.bin");
    {
        CLfsFile file;
        ASSERT_TRUE(file.Open(path, CLfsFile::kWrite));
        ASSERT_TRUE(file.Write(expected.data(), 16)); // rewritten below
        static constexpr size_t kSizes[] = {1000, 20000, 37, 70000, 16384, 16383, 65536, 100};
        size_t at = 16;
        for (size_t turn = 0; at < expected.size(); ++turn) {
            const size_t size = std::min(kSizes[turn % std::size(kSizes)], expected.size() - at);
            ASSERT_TRUE(file.Write(&expected[at], size));
            at += size;
            ASSERT_EQ(file.Position(), at);
        }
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

    CLfsFile full;
    ASSERT_TRUE(full.Open("/dev/full", CLfsFile::kWrite));
    EXPECT_TRUE(full.Write(expected.data(), 10));
    EXPECT_FALSE(full.Write(expected.data(), 100000));
    EXPECT_TRUE(full.Close());
}

// Pieces go out as their joined bytes would: below the write-through size through the buffer, above it in calls of
// many parts (more than one call's worth here), behind buffered bytes or after a seek away from them.
TEST(LargeFile, PiecesGiveTheBytesOfTheirJoinedWrite)
{
    const Bytes expected = RandomBytes(300000, 11);
    const std::string path = TempPath("pieces.bin");
    // Each row: the sizes of the pieces of one write, taken from `expected` one after the other.
    const std::vector<std::vector<size_t>> writes = {
        {4, 0, 30000, 4, 700},         // large: the buffer is empty
        {10, 20},                      // small: buffered
        {4, 5000, 4, 40000},           // large, behind the buffered bytes
        std::vector<size_t>(200, 100), // 200 parts: several calls
        {16383},                       // just below the write-through size
        {1, 16383},                    // just at it
        {0},                           // nothing
    };
    {
        CLfsFile file;
        ASSERT_TRUE(file.Open(path, CLfsFile::kWrite));
        ASSERT_TRUE(file.Write(expected.data(), 64)); // rewritten below through pieces
        size_t at = 64;
        for (const std::vector<size_t>& sizes : writes) {
            std::vector<CLfsFile::Piece> pieces;
            for (size_t size : sizes) {
                pieces.push_back({&expected[at], size});
                at += size;
            }
            ASSERT_TRUE(file.Write(pieces));
            ASSERT_EQ(file.Position(), at);
        }
        ASSERT_TRUE(file.Write(&expected[at], expected.size() - at));
        ASSERT_TRUE(file.Seek(0));
        const CLfsFile::Piece head[] = {{expected.data(), 32}, {&expected[32], 32}};
        ASSERT_TRUE(file.Write(head));
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadFile(path), expected);

    CLfsFile full;
    ASSERT_TRUE(full.Open("/dev/full", CLfsFile::kWrite));
    const CLfsFile::Piece large[] = {{expected.data(), 4}, {expected.data(), 100000}};
    EXPECT_FALSE(full.Write(large));
}

// Reads that jump about shrink the buffer's fills and sequential ones grow them again; whatever the pattern, every
// read gives the file's bytes.
TEST(LargeFile, ReadsInAnyPatternGiveTheFilesBytes)
{
    const Bytes expected = RandomBytes(3000000, 11);
    const std::string path = TempFile("read.bin", expected);
    CLfsFile file;
    ASSERT_TRUE(file.Open(path, CLfsFile::kRead));
    auto check = [&](uint64_t at, size_t length) {
        Bytes got(length);
        ASSERT_TRUE(file.Seek(int64_t(at)));
        const size_t available = size_t(std::min<uint64_t>(length, expected.size() - at));
        ASSERT_EQ(file.Read(got.data(), length), int64_t(available)) << at << " " << length;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(available), expected.begin() + ptrdiff_t(at)))
            << at << " " << length;
    };
    // Interleaved samples taken in time order: a small one ahead of the large ones before it.
    for (uint64_t at = 0; at + 200000 < expected.size(); at += 120000) {
        check(at + 100000, 700);
        check(at, 40000);
        check(at + 40000, 30000);
        check(at + 70000, 9000);
    }
    // Samples in file order, a small one in front of each large one.
    for (uint64_t at = 200000; at + 50000 < expected.size(); at += 40500) {
        check(at, 500);
        check(at + 500, 40000);
    }
    // Then small reads front to back, a read over the end, and small reads backwards.
    for (uint64_t at = 0; at < 300000; at += 1000)
        check(at, 1000);
    check(expected.size() - 10, 100);
    for (int64_t at = 200000; at >= 0; at -= 7000)
        check(uint64_t(at), 5000);
}

// The kernel copies slowly into memory that lies a few bytes ahead of the file's bytes within a page, and into a
// file's page a few bytes ahead of the memory; such reads and writes go through a buffer of the file's own. Wherever
// the memory lies, the bytes are the file's.
TEST(LargeFile, ReadsAndWritesGiveTheFilesBytesWhereverTheMemoryLies)
{
    constexpr size_t kPage = 4096;
    // Each row: how far the copy's destination lies ahead of its source within a page, and the length of the copy;
    // longer than the bounce buffer, near its least length, below the write-through size, and copies that go
    // straight.
    struct Row {
        size_t ahead;
        size_t length;
    };
    static constexpr Row kRows[] = {{1, 20000}, {16, 150000}, {31, 4096},    {63, 70000},
                                    {17, 9000}, {64, 30000},  {2048, 20000}, {0, 17000}};
    size_t total = 0;
    for (const Row& row : kRows)
        total += 10 + row.length;
    const Bytes expected = RandomBytes(total, 5);
    Bytes memory(150000 + 2 * kPage);
    // The place in `memory` that lies `residue` bytes into a page.
    const auto place = [&](uint64_t residue) {
        return memory.data() + (residue - reinterpret_cast<uintptr_t>(memory.data())) % kPage;
    };
    const std::string path = TempPath("placed.bin");
    {
        CLfsFile file;
        ASSERT_TRUE(file.Open(path, CLfsFile::kWrite));
        uint64_t at = 0;
        for (const Row& row : kRows) {
            // A short piece first, queued in front of the placed one.
            const uint64_t placedAt = at + 10;
            uint8_t* const from = place(placedAt - row.ahead);
            std::copy_n(&expected[placedAt], row.length, from);
            const CLfsFile::Piece pieces[] = {{&expected[at], 10}, {from, row.length}};
            ASSERT_TRUE(file.Write(pieces));
            at = placedAt + row.length;
            ASSERT_EQ(file.Position(), at);
        }
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadFile(path), expected);

    CLfsFile file;
    ASSERT_TRUE(file.Open(path, CLfsFile::kRead));
    uint64_t at = 0;
    for (const Row& row : kRows) {
        uint8_t* const to = place(at + row.ahead);
        ASSERT_EQ(file.Read(to, row.length + 10), int64_t(row.length + 10)) << row.ahead;
        EXPECT_TRUE(std::equal(to, to + row.length + 10, expected.begin() + ptrdiff_t(at))) << row.ahead;
        at += row.length + 10;
    }
    EXPECT_EQ(file.Read(memory.data(), 1), 0);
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
