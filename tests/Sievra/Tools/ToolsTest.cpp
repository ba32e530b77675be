#include "Tools/QZPlatform.h"
#include "Tools/QZTools.h"
#include "Tools/StreamTypeName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Korvel::Sievra {
namespace {

TEST(StreamTypeName, NamesAreExact)
{
    struct Case {
        const char* name;
        uint32_t type;
    };
    const Case cases[] = {{"UNKNOWN", 0}, {"PS", 7},    {"PSSTD", 7}, {"KVAV", 8},  {"KVSTD", 8}, {"3GP", 15},
                          {"MOV", 15},    {"MP4", 15},  {"H263", 22}, {"H264", 22}, {"AVC", 22},  {"HEVC", 23},
                          {"KAER", 148},  {"IFV", 140}, {"h264", 0},  {"PS ", 0},   {"", 0},      {"QBAV", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetStreamTypeByName(c.name), c.type) << '"' << c.name << '"';
}

/// The six fields that `date -u ARGUMENTS` prints.
QZ_TIME RunDate(const std::string& arguments)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("date -u " + arguments).c_str(), "r"), pclose);
    QZ_TIME time{};
    EXPECT_TRUE(pipe) << arguments;
    if (pipe) {
        EXPECT_EQ(std::fscanf(pipe.get(), "%u %u %u %u %u %u", &time.year, &time.month, &time.day, &time.hour,
                              &time.minute, &time.second),
                  6)
            << arguments;
    }
    return time;
}

TEST(ParserTools, AddSecondsToTimeAgreesWithDate)
{
    struct Case {
        const char* start;
        uint32_t seconds;
    };
    const Case cases[] = {
        {"2020-02-28 23:59:59", 1},       {"2021-02-28 23:59:59", 1},        {"2021-12-31 23:59:59", 1},
        {"1900-02-28 12:00:00", 86400},   {"2021-01-01 00:00:00", 8640000},  {"2023-11-30 10:20:30", 4000000000u},
        {"2024-01-31 23:00:00", 2678400}, {"2000-02-29 00:00:00", 31536000},
    };
    for (const Case& c : cases) {
        const std::string format = " +'%Y %m %d %H %M %S'";
        QZ_TIME time = RunDate("-d '" + std::string(c.start) + "'" + format);
        const QZ_TIME expected =
            RunDate("-d '" + std::string(c.start) + " UTC + " + std::to_string(c.seconds) + " seconds'" + format);
        QZ_TIME out{};
        AddSecondsToTime(&out, c.seconds, &time);
        for (const QZ_TIME& got : {out, time}) {
            EXPECT_EQ(got.year, expected.year) << c.start << " + " << c.seconds;
            EXPECT_EQ(got.month, expected.month) << c.start << " + " << c.seconds;
            EXPECT_EQ(got.day, expected.day) << c.start << " + " << c.seconds;
            EXPECT_EQ(got.hour, expected.hour) << c.start << " + " << c.seconds;
            EXPECT_EQ(got.second, expected.second) << c.start << " + " << c.seconds;
        }
    }
}

TEST(ParserTools, Codes)
{
    uint32_t packed = (21u << 26) | (12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | 58u;
    QZ_TIME time{};
    UnpackKvTime(&time, &packed);
    EXPECT_EQ(time.year, 2021u);
    EXPECT_EQ(time.month, 12u);
    EXPECT_EQ(time.day, 31u);
    EXPECT_EQ(time.hour, 23u);
    EXPECT_EQ(time.minute, 59u);
    EXPECT_EQ(time.second, 58u);
    packed = 0;
    UnpackKvTime(&time, &packed);
    EXPECT_EQ(time.year, 2000u);
    EXPECT_EQ(time.month, 0u);

    EXPECT_EQ(FormatTagToEncodeType(7), 10u);
    EXPECT_EQ(FormatTagToEncodeType(6), 14u);
    EXPECT_EQ(FormatTagToEncodeType(17), 13u);
    EXPECT_EQ(FormatTagToEncodeType(3), 0u);
    EXPECT_EQ(MapTransferCharacteristics(16), 6);
    EXPECT_EQ(MapColourPrimaries(9), 4);
    EXPECT_EQ(MapMatrixCoefficients(2), 0);

    uint8_t code[] = {'v', 'i', 'D', 's', 0xE1};
    ToUpper(code, 5);
    EXPECT_EQ(std::string(code, code + 4), "VIDS");
    EXPECT_EQ(code[4], 0xE1);

    QZ_TIME epoch{};
    QZ_TIME unix{};
    Mp4TimeToQzTime(&epoch, 2082844800);
    Mp4TimeToQzTime(&unix, 0);
    EXPECT_EQ(std::memcmp(&epoch, &unix, sizeof epoch), 0);
    QZ_TIME january{};
    TimeToQzTime(&january, 864000);
    EXPECT_EQ(QzTimeToTime(&january), 864000) << "round trip through local time, outside daylight saving time";
}

TEST(ParserPlatform, LibraryNamesAndLevels)
{
    EXPECT_EQ(LoadDllLibrary("x"), nullptr);
    EXPECT_EQ(LoadDllLibrary("/nowhere/Name.DLL"), nullptr);
    EXPECT_EQ(LoadDllLibrary("/nowhere/Name.dll"), nullptr);
    EXPECT_EQ(LoadDllLibrary(nullptr), nullptr);
    EXPECT_STREQ(LevelName(3), "warn");
    EXPECT_STREQ(LevelName(7), "hidden");
    EXPECT_STREQ(LevelName(8), "");
    char directory[256];
    GetModuleDirectory(nullptr, directory, sizeof directory);
    EXPECT_EQ(directory[std::strlen(directory) - 1], '/');
}

} // namespace
} // namespace Korvel::Sievra
