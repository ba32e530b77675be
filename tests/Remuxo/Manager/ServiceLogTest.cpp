/*
 * Sets the log up twice, first with no directory and then with one, and checks that a line logged
 * afterwards lands in Remuxo.log and not on standard output.
 */
#include "ServiceLog.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Korvel::Remuxo {
namespace {

TEST(ServiceLog, AFileSetUpAfterTheConsoleTakesTheLines)
{
    const std::string directory = std::filesystem::path(Testing::TempPath("log")).parent_path().string();
    ASSERT_EQ(CreatePrintLog(nullptr, 0, nullptr, 6), 0);
    ASSERT_EQ(CreatePrintLog(directory.c_str(), 0, nullptr, 6), 0);
    // Capturing starts after both setups, so the text searched below holds nothing they printed.
    testing::internal::CaptureStdout();
    RX_LOG(Platform::kLogError, "a line after the file was set up\n");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("a line after the file was set up"), std::string::npos) << console;
    const std::string file(AsText(Testing::ReadFile(directory + "/Remuxo.log")));
    EXPECT_NE(file.find("a line after the file was set up"), std::string::npos) << file;
}

} // namespace
} // namespace Korvel::Remuxo
