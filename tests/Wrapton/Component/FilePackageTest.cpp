// The file packaging component, fed with ffmpeg-made frames through attribute maps and judged by ffprobe.
#include "Component/FilePackage.h"
#include "Component/AttrMap.h"
#include "Wrapton/Wrapton.h"
#include "support/Clips.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

using namespace Testing;
using Component::TComPtr;

TComPtr<IFilePackage> Create(const std::string& name)
{
    initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFilePackage::IFactory>("FilePackage");
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

/// Feeds one second of H.264 and AAC, interleaved by time.
void Feed(IFilePackage& package, size_t videoFrames = SIZE_MAX)
{
    static const Clip video = VideoClip(VideoCodec::H264);
    static const Clip audio = AudioClip(AudioCodec::Aac);
    size_t a = 0;
    for (size_t v = 0; v < video.frames.size() && v < videoFrames; ++v) {
        const uint32_t time = uint32_t(v * 40);
        for (; a < audio.frames.size() && a * 1024 * 1000 / 44100 <= time; ++a) {
            AttrMap sound{{"frametype", 65},     {"encodetype", 33}, {"samplespersec", 44100},
                          {"bitspersample", 16}, {"channels", 1},    {"timestamp", int64_t(a * 1024 * 1000 / 44100)}};
            ASSERT_TRUE(package.InputData(audio.frames[a].data.data(), uint32_t(audio.frames[a].data.size()), sound));
        }
        AttrMap picture{{"frametype", 86},       {"framesubtype", video.frames[v].key ? 1 : 2},
                        {"encodetype", 2},       {"width", kClipWidth},
                        {"height", kClipHeight}, {"rate", kClipFrameRate},
                        {"timestamp", time}};
        ASSERT_TRUE(package.InputData(video.frames[v].data.data(), uint32_t(video.frames[v].data.size()), picture));
    }
}

size_t Packets(const std::string& path, const std::string& stream)
{
    const auto rows = Probe(path, "stream=codec_name,nb_read_packets", "-count_packets -select_streams " + stream);
    return rows.empty() ? 0 : std::stoul(rows[0].at("nb_read_packets"));
}

TEST(FilePackage, WritesEachContainerFromTheSameFrames)
{
    const Clip video = VideoClip(VideoCodec::H264);
    const std::vector<std::string> reference = PictureChecksums(video.path);
    for (const char* name : {"mp4", "mov", "3gp", "mp464", "mov64", "mp4noseek", "mkv", "avi", "flv", "asf"}) {
        SCOPED_TRACE(name);
        auto package = Create(name);
        const std::string path = TempPath(std::string("frames.") + name);
        ASSERT_TRUE(package->open(path.c_str()));
        Feed(*package);
        ASSERT_TRUE(package->close());
        EXPECT_EQ(Probe(path, "stream=codec_name", "-select_streams v").at(0).at("codec_name"), "h264");
        EXPECT_EQ(Packets(path, "v"), video.frames.size());
        EXPECT_GT(Packets(path, "a"), 40u);
        EXPECT_EQ(PictureChecksums(path), reference);
        if (std::string(name) == "mkv") {
            const CommandResult info = RunCommand("mkvinfo " + Quoted(path));
            EXPECT_EQ(info.status, 0) << info.errors;
        }
    }
}

TEST(FilePackage, WritesWavFilesThatDecodeToTheSoundGiven)
{
    struct Case {
        int64_t encodeCode;
        const char* codec;
        const char* rawFormat; ///< How ffmpeg reads the payload alone.
        int bits;
    };
    const Bytes pcm = ToBytes(Tone(440, 8000, 2));
    for (const Case c :
         {Case{30, "pcm_s16le", "s16le", 16}, Case{28, "pcm_alaw", "alaw", 8}, Case{31, "pcm_mulaw", "mulaw", 8}}) {
        SCOPED_TRACE(c.codec);
        // Every byte is a valid G.711 code: the tone's bytes serve as sound of either law.
        const Bytes payload = c.bits == 16 ? pcm : Bytes(pcm.begin(), pcm.begin() + long(pcm.size() / 2));
        const size_t frameBytes = size_t(c.bits) * 320 / 8;
        auto package = Create("wav");
        const std::string path = TempPath(std::string("sound-") + c.rawFormat + ".wav");
        ASSERT_TRUE(package->open(path.c_str()));
        for (size_t at = 0; at < payload.size(); at += frameBytes) {
            AttrMap sound{{"frametype", 65},       {"encodetype", c.encodeCode},
                          {"samplespersec", 8000}, {"bitspersample", c.bits},
                          {"channels", 1},         {"timestamp", int64_t(at / frameBytes * 40)}};
            ASSERT_TRUE(package->InputData(payload.data() + at, uint32_t(frameBytes), sound));
        }
        ASSERT_TRUE(package->close());
        const auto stream = Probe(path, "stream=codec_name,sample_rate,channels").at(0);
        EXPECT_EQ(stream.at("codec_name"), c.codec);
        EXPECT_EQ(stream.at("sample_rate"), "8000");
        const std::string raw = TempFile(std::string("sound.") + c.rawFormat, payload);
        const Pcm expected = DecodeSound(raw, std::string("-f ") + c.rawFormat + " -ar 8000 -ac 1");
        ASSERT_EQ(expected.size(), 16000u);
        EXPECT_EQ(DecodeSound(path), expected);
    }
}

TEST(FilePackage, ADelegatesPiecesAtTheirPlacesGiveTheFileOfThePathForm)
{
    const std::string path = TempPath("by-path.mp4");
    auto byPath = Create("mp4");
    ASSERT_TRUE(byPath->open(path.c_str()));
    Feed(*byPath);
    ASSERT_TRUE(byPath->close());

    Bytes rebuilt;
    uint64_t position = 0;
    auto byDelegate = Create("MP4");
    ASSERT_TRUE(byDelegate->open([&](AttrMap& parameters, IWraptonData& data) {
        const int64_t offset = parameters["fileoffset"];
        position = parameters["offsettype"] == 0 ? uint64_t(offset) : position + uint64_t(offset);
        if (rebuilt.size() < position + data.getLen())
            rebuilt.resize(position + data.getLen());
        std::memcpy(rebuilt.data() + position, data.getBuffer(), data.getLen());
        position += data.getLen();
        return true;
    }));
    Feed(*byDelegate);
    ASSERT_TRUE(byDelegate->close());
    const Bytes written = ReadFile(path);
    ASSERT_EQ(rebuilt.size(), written.size());
    // The movie box carries creation times, which may differ by a second.
    EXPECT_EQ(PictureChecksums(TempFile("rebuilt.mp4", rebuilt)), PictureChecksums(path));
}

TEST(FilePackage, AnMp4GivesItsMovieBoxAsBackupBetweenOpenAndCloseOnly)
{
    const std::string path = TempPath("backup.mp4");
    TSharedPtr<IWraptonData> backup;
    AttrMap where;
    auto package = Create("mp4");
    ASSERT_TRUE(package->open(path.c_str()));
    Feed(*package, 12);
    ASSERT_TRUE(package->GetBackup(backup, where));
    ASSERT_GE(backup->getLen(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup->getBuffer()) + 4, 4), "moov");
    EXPECT_EQ(where["seektype"], 0);
    EXPECT_GT(where["seekpos"], 0);
    ASSERT_TRUE(package->close());
    TSharedPtr<IWraptonData> after;
    EXPECT_FALSE(package->GetBackup(after, where));
}

TEST(FilePackage, FailingCallsGiveTheirCodes)
{
    AttrMap frame{{"frametype", 86}};
    const uint8_t byte = 0;
    TSharedPtr<IWraptonData> data;

    auto mixedCase = Create("Mkv");
    EXPECT_EQ(static_cast<CFilePackage*>(mixedCase.get())->packageType(), -1);
    EXPECT_FALSE(mixedCase->open(nullptr));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));
    EXPECT_FALSE(mixedCase->open(PackageDelegate{}));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtBadArgument));
    EXPECT_FALSE(mixedCase->InputData(&byte, 1, frame));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtNoWriter));

    auto mp4 = Create("mp4");
    EXPECT_FALSE(mp4->InputData(&byte, 1, frame));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtFileError));
    EXPECT_FALSE(mp4->open("/nonexistent/dir/x.mp4"));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtFileError));
    EXPECT_FALSE(mp4->rev_func1());
    EXPECT_EQ(Component::getLastError(), Component::kNotProvided);

    // After close, frames fail and a second close writes no second tail.
    size_t pieces = 0;
    ASSERT_TRUE(mp4->open([&](AttrMap&, IWraptonData&) { return ++pieces, true; }));
    ASSERT_TRUE(mp4->close());
    const size_t afterFirstClose = pieces;
    EXPECT_TRUE(mp4->close());
    EXPECT_EQ(pieces, afterFirstClose);
    EXPECT_FALSE(mp4->InputData(&byte, 1, frame));
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtFileError));
    EXPECT_FALSE(mp4->GetBackup(data, frame));
}

TEST(FilePackage, AFullDeviceFailsInputOrClose)
{
    auto package = Create("mp4");
    ASSERT_TRUE(package->open("/dev/full"));
    const Clip video = VideoClip(VideoCodec::H264);
    bool allWritten = true;
    for (const ClipFrame& frame : video.frames) {
        AttrMap picture{{"frametype", 86},
                        {"framesubtype", frame.key ? 1 : 2},
                        {"encodetype", 2},
                        {"width", kClipWidth},
                        {"height", kClipHeight}};
        allWritten = package->InputData(frame.data.data(), uint32_t(frame.data.size()), picture) && allWritten;
    }
    const bool closed = package->close();
    EXPECT_FALSE(allWritten && closed);
    EXPECT_EQ(Component::getLastError(), uint32_t(kWtFileError));
}

TEST(AttrMap, FillsTheRecordFromTheMapAndAddsTheThreeCodeKeys)
{
    AttrMap empty;
    WTFrameInfo frame{};
    AttrMapToFrameInfo(empty, frame);
    EXPECT_EQ(uint32_t{frame.size}, 268u);
    EXPECT_EQ(uint32_t{frame.subType}, 21u);
    EXPECT_EQ(empty, (AttrMap{{"encodetype", 0}, {"framesubtype", 0}, {"frametype", 0}}));

    AttrMap sound{{"frametype", 65}, {"encodetype", 33}, {"width", 1920}, {"bitrate", 64000}};
    WTFrameInfo audio{};
    AttrMapToFrameInfo(sound, audio);
    EXPECT_EQ(uint32_t{audio.frameType}, 2u);
    EXPECT_EQ(uint32_t{audio.encodeType}, 26u);
    EXPECT_EQ(uint32_t{audio.width}, 0u);
    EXPECT_EQ(uint32_t{audio.bitRate}, 64000u);

    AttrMap picture{{"frametype", 86}, {"width", (int64_t(1) << 32) + 80}, {"n_slice", 2}, {"m_slice", 3}};
    for (uint32_t n = 1; n <= 6; ++n)
        picture[MakeIndexedKey("blockpos_left_", n)] = 10 * n;
    picture["blockdata_offset_6"] = 600;
    WTFrameInfo video{};
    const auto grid = AttrMapToFrameInfo(picture, video);
    EXPECT_EQ(uint32_t{video.width}, 80u);
    ASSERT_EQ(uint32_t{video.gridFlag}, 1u);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid[0].left, 10);
    EXPECT_EQ(grid[5].left, 60);
    EXPECT_EQ(grid[5].dataOffset, 600u);
}

TEST(AttrMap, AGridWhoseCountDoesNotFitLeavesFlagAndPointerZero)
{
    for (auto [columns, rows] : {std::pair<int64_t, int64_t>{65536, 65536}, {0x10000001, 16}, {2, 0}}) {
        AttrMap picture{{"frametype", 86}, {"n_slice", columns}, {"m_slice", rows}};
        WTFrameInfo frame{};
        EXPECT_FALSE(AttrMapToFrameInfo(picture, frame)) << columns << "x" << rows;
        EXPECT_EQ(uint32_t{frame.gridFlag}, 0u);
        const uint8_t* entries = frame.gridEntries;
        EXPECT_EQ(entries, nullptr);
    }
}

TEST(AttrMap, ASummerDateReadsBackWithTheSameHourOnBothPaths)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    AttrMap map{{"frametype", 86}, {"year", 2024}, {"month", 7}, {"day", 1}, {"hour", 12}};
    WTFrameInfo fromMap{};
    AttrMapToFrameInfo(map, fromMap);
    CmptFrameInfo record{};
    record.frameType = 'V';
    record.year = 2024;
    record.month = 7;
    record.day = 1;
    record.hour = 12;
    WTFrameInfo fromRecord{};
    CmptFrameToFrameInfo(record, fromRecord);
    // 12:00 summer time in Central Europe is 10:00 UTC.
    EXPECT_EQ(uint32_t{fromMap.time}, 1719828000u);
    EXPECT_EQ(uint32_t{fromRecord.time}, 1719828000u);
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace Korvel::Wrapton
