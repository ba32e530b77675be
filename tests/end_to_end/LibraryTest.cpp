/*
 * Checks the built shared library from outside: the symbols and soname it exposes, and whether a
 * configuration file beside it turns on logging to standard output. Both tests run external
 * commands and search their text output. The logging test uses a separate program, so each run
 * loads the library afresh.
 */
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace Korvel::Testing {
namespace {

std::vector<std::string> Lines(const Bytes& output)
{
    std::vector<std::string> lines;
    std::istringstream in{std::string(AsText(output))};
    // getline drops the newline and still yields a last line without one; empty output gives no
    // lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Library, ExportsTheFlatInterfaceAndNothingOfItsLibraries)
{
    const std::vector<std::string> symbols =
        Lines(OutputOf("nm -D --defined-only " + Quoted(REMUXO_LIBRARY) + " | awk '$2 ~ /[TDBR]/ {print $3}'"));
    std::vector<std::string> flat;
    for (const std::string& symbol : symbols) {
        EXPECT_NE(symbol.rfind("QZ_", 0), 0u) << symbol;
        EXPECT_NE(symbol.rfind("WT_", 0), 0u) << symbol;
        if (symbol.rfind("RX_", 0) == 0)
            flat.push_back(symbol);
    }
    // Pins the size of the interface: adding or removing an exported RX_ function means changing
    // this number.
    EXPECT_EQ(flat.size(), 16u);
    const std::string dynamic(AsText(OutputOf("readelf -d " + Quoted(REMUXO_LIBRARY))));
    EXPECT_NE(dynamic.find("Library soname: [libRemuxo.so.1]"), std::string::npos) << dynamic;
}

TEST(Library, SendsItsLogToStandardOutputWhenTheConfigurationSaysSo)
{
    // A copy of the library with a configuration file beside it, loaded by a program of its own.
    const std::filesystem::path directory = std::filesystem::path(TempPath("lib")).parent_path();
    const std::filesystem::path library = directory / "libRemuxo.so.1";
    std::filesystem::copy_file(REMUXO_LIBRARY, library);
    const std::string program = Quoted(LOAD_LIBRARY) + " " + Quoted(library.string());
    // This run must come before the configuration file is written, as it shows that the library is
    // silent without one.
    const CommandResult quiet = RunCommand(program);
    ASSERT_EQ(quiet.status, 0) << quiet.errors;
    EXPECT_EQ(AsText(quiet.output).find("RX_Init"), std::string::npos);

    WriteFile((directory / "MediaConfig.ini").string(), AsBytes("[DEBUG]\nprintf=1\nloglevel=5\n"));
    const std::string output(AsText(RunCommand(program).output));
    EXPECT_NE(output.find(" trace Unknown "), std::string::npos) << output;
    EXPECT_NE(output.find("RX_Init.\n"), std::string::npos) << output;
}

} // namespace
} // namespace Korvel::Testing
