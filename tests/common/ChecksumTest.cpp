#include "common/Crc32.h"
#include "common/DebugDump.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Korvel {
namespace {

TEST(Crc32, GivesTheStandardCheckValues)
{
    EXPECT_EQ(Crc32(AsBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(AsBytes("6789"), Crc32(AsBytes("12345"))), 0xCBF43926u);
    EXPECT_EQ(Crc32Mpeg(AsBytes("123456789")), 0x0376E6E7u);
    EXPECT_EQ(Crc32(ByteView()), 0u);
}

TEST(DebugDump, StartsAfreshOncePastItsLimit)
{
    const std::string directory = std::filesystem::path(Testing::TempPath("dump")).parent_path();
    CDbgStreamSave dump;
    const Bytes chunk(60, 0xAB);
    dump.writeData(chunk.data(), 60); // not enabled yet: nothing happens
    ASSERT_TRUE(dump.Open(0x1234, directory, 1, 100));
    EXPECT_NE(dump.Path().find("//CDbgStreamSave_1_0x1234_"), std::string::npos) << dump.Path();
    std::vector<uintmax_t> sizes;
    for (int i = 0; i < 3; ++i) {
        dump.writeData(chunk.data(), 60);
        sizes.push_back(std::filesystem::file_size(dump.Path()));
    }
    EXPECT_EQ(sizes, (std::vector<uintmax_t>{60, 120, 60}));
}

} // namespace
} // namespace Korvel
