#include "platform/Log.h"
#include "support/Files.h"

#include <gtest/gtest.h>

namespace Korvel::Platform {
namespace {

TEST(Log, MasksPasswordsOfAddresses)
{
    EXPECT_EQ(MaskPasswords("open nimbo://admin:s3cr:et@host/file.kav now"),
              "open nimbo://admin:***@host/file.kav now");
    EXPECT_EQ(MaskPasswords("a://u:p@h b://v:q@i"), "a://u:***@h b://v:***@i");
    EXPECT_EQ(MaskPasswords("nimbo://host/file:1@x"), "nimbo://host/file:1@x");
    EXPECT_EQ(MaskPasswords("no address here: x@y"), "no address here: x@y");
}

TEST(Log, QualifiedNamesLoseTypesAndArguments)
{
    EXPECT_EQ(QualifiedName("int Korvel::Remuxo::CTransmuxManager::Open(int, std::map<int, int>)"),
              "Korvel::Remuxo::CTransmuxManager::Open");
    EXPECT_EQ(QualifiedName("Korvel::Remuxo::CTransmuxManager::CTransmuxManager()"),
              "Korvel::Remuxo::CTransmuxManager::CTransmuxManager");
    EXPECT_EQ(QualifiedName("std::vector<int> f<std::pair<int, int> >(int)"), "f<std::pair<int, int> >");
}

TEST(Log, FilterWritesOnlyLinesWithinItsLevel)
{
    const std::string path = Testing::TempPath("Remuxo.log");
    LogFilter::SetLogFile(path, 51200);
    LogFilter::setPrintLogLevel(4);
    LogChannel channel;
    channel.SetLevel(7);
    EXPECT_TRUE(channel.Enabled(kLogInfo));
    EXPECT_FALSE(channel.Enabled(kLogTrace));
    channel.Write(kLogInfo, "TESSALY", "File.cpp", "void Korvel::F()", 12, "Unknown", "kept %d\n", 1);
    channel.Write(kLogTrace, "TESSALY", "File.cpp", "void Korvel::F()", 13, "Unknown", "dropped\n");
    LogFilter::SetLogFile("", 0);
    LogFilter::setPrintLogLevel(1);
    const std::string text = std::string(AsText(Testing::ReadFile(path)));
    EXPECT_NE(text.find(" info TESSALY File.cpp:12 tid:"), std::string::npos) << text;
    EXPECT_NE(text.find(" Korvel::F kept 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

// The options come in pairs and in separate calls; a size alone leaves the file where it is, and an unknown option
// changes nothing.
TEST(Log, FilterOptionsSetThePathAndTheSizeThatStartsTheFileAfresh)
{
    const std::string path = Testing::TempPath("Options.log");
    const char* const pathOptions[] = {"-logpath", path.c_str()};
    LogFilter::setLogFilter(2, pathOptions);
    const char* const sizeOptions[] = {"-logsize", "1", "-unknown", "x", "-logpath"};
    LogFilter::setLogFilter(5, sizeOptions);
    LogFilter::setPrintLogLevel(4);
    LogChannel channel;
    channel.SetLevel(4);
    const std::string line(700, 'a');
    channel.Write(kLogInfo, "M", "File.cpp", "f", 1, "", "first %s\n", line.c_str());
    channel.Write(kLogInfo, "M", "File.cpp", "f", 2, "", "second %s\n", line.c_str());
    LogFilter::SetLogFile("", 0);
    LogFilter::setPrintLogLevel(1);
    const std::string old = std::string(AsText(Testing::ReadFile(path + ".old")));
    const std::string current = std::string(AsText(Testing::ReadFile(path)));
    EXPECT_NE(old.find("first"), std::string::npos) << old;
    EXPECT_EQ(current.find("first"), std::string::npos) << current;
    EXPECT_NE(current.find("second"), std::string::npos) << current;
}

TEST(Log, HiddenLinesNeedLevelSeven)
{
    LogChannel channel;
    channel.SetConsole();
    channel.SetLevel(6);
    EXPECT_FALSE(channel.Enabled(kLogHidden));
    channel.SetLevel(7);
    EXPECT_TRUE(channel.Enabled(kLogHidden));
}

} // namespace
} // namespace Korvel::Platform
