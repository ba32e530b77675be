// The road that the conversion service never takes: frames of the parsing library's flat interface handed to the
// packaging library's file component, which alone writes Matroska and 3GP. ffmpeg and GStreamer judge them, as in
// TableTest.
#include "Sievra/Sievra.h"
#include "Sievra/SievraComponent.h"
#include "Wrapton/WraptonComponent.h"
#include "support/Gstreamer.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace Korvel::Testing {
namespace {

using namespace Sievra;
using Wrapton::AttrMap;
using Wrapton::IFilePackage;

constexpr double kSeconds = 1;

/// The component's codes for the parsing library's encode types; 0 for none.
int64_t ComponentCodec(uint32_t encodeType)
{
    switch (encodeType) {
    case 2:
    case 4:
    case 8: return 2; // H.264
    case 12: return 5;
    case 26: return 33; // AAC
    case 31: return 38; // MPEG audio
    default: return 0;
    }
}

/// Parses `source` as a stream and writes its frames into a `container` file; the number of frames refused.
Component::TComPtr<IFilePackage> OpenPackage(const std::string& container, const std::string& path)
{
    Wrapton::RegisterPackagingComponents();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFilePackage::IFactory>("FilePackage");
    if (!factory)
        throw std::runtime_error("no FilePackage factory");
    auto package = Component::makeComponentObject(factory->create(container));
    if (!package->open(path.c_str()))
        throw std::runtime_error("cannot open " + path);
    return package;
}

size_t Package(const std::string& source, const std::string& container, const std::string& path)
{
    auto package = OpenPackage(container, path);
    size_t refused = 0;
    const QZHandle parser = QZ_CreateSievra(1 << 20);
    auto drain = [&] {
        for (QZ_FRAME_INFO frame{}; QZ_GetOneFrame(parser, &frame) == QZ_OK; frame = {}) {
            const int64_t codec = ComponentCodec(frame.encodeType);
            if ((frame.frameType != 1 && frame.frameType != 2) || codec == 0)
                continue;
            AttrMap attributes{{"encodetype", codec}, {"timestamp", int64_t(frame.timestamp)}};
            if (frame.frameType == 1) {
                attributes.insert({{"frametype", 'V'},
                                   {"framesubtype", frame.subType == 0 ? 1 : 2},
                                   {"width", frame.width},
                                   {"height", frame.height},
                                   {"rate", frame.frameRate}});
            } else {
                attributes.insert({{"frametype", 'A'},
                                   {"samplespersec", frame.samplesPerSec},
                                   {"bitspersample", frame.bitsPerSample},
                                   {"channels", frame.channels}});
            }
            if (!package->InputData(frame.body, frame.bodyLength, attributes))
                ++refused;
        }
    };
    for (const Bytes& block : Pieces(ReadFile(source), 10240)) {
        QZ_ParseData(parser, block.data(), uint32_t(block.size()));
        drain();
    }
    QZ_FlushBuffer(parser);
    drain();
    QZ_Destroy(parser);
    if (!package->close())
        throw std::runtime_error("cannot close " + path);
    return refused;
}

TEST(TableComponent, MatroskaAnd3gpFilesHoldTheSourcesPicturesAndSound)
{
    const std::string av = PatternInput(kSeconds) + ToneInput(kSeconds, 44100) + "-ac 1 -c:v libx264 -bf 0 -g 25 ";
    struct Row {
        const char* name;
        std::string source;
        std::vector<const char*> containers; ///< Matroska takes H.264 and AAC only.
    };
    const Row rows[] = {
        {"ts", MakeMedia("ts", av + "-c:a aac -f mpegts"), {"mkv", "3gp"}},
        {"ts_h265_mp2",
         MakeMedia("ts", PatternInput(kSeconds) + ToneInput(kSeconds, 44100) +
                             "-ac 1 -c:v libx265 -x265-params log-level=error:bframes=0:keyint=25 -c:a mp2 -f mpegts"),
         {"3gp"}},
        {"flv", MakeMedia("flv", av + "-c:a aac -f flv"), {"mkv", "3gp"}},
        {"h264", VideoClip(VideoCodec::H264, kSeconds).path, {"mkv", "3gp"}},
    };
    for (const auto& [name, source, containers] : rows) {
        const std::vector<std::string> pictures = PictureChecksums(source);
        const bool sound = std::string_view(name) != "h264";
        const Pcm tone = sound ? DecodeSound(source, "", "-ac 1 -ar 16000") : Pcm();
        for (const char* container : containers) {
            SCOPED_TRACE(std::string(name) + " to " + container);
            const std::string path = TempPath(std::string(name) + "." + container);
            EXPECT_EQ(Package(source, container, path), 0u) << "frames refused";
            EXPECT_EQ(PictureChecksums(path), pictures);
            // GStreamer, through the container's own demuxer, is the second judge.
            const bool h265 = std::string_view(name) == "ts_h265_mp2";
            const std::string demuxer = std::string_view(container) == "mkv" ? "matroskademux" : "qtdemux";
            EXPECT_EQ(GstDecode(path, demuxer, h265, sound).pictures, pictures) << "GStreamer";
            if (sound) {
                const Pcm got = DecodeSound(path, "", "-ac 1 -ar 16000");
                EXPECT_NEAR(Pitch(got, 16000), Pitch(tone, 16000), 2);
                EXPECT_NEAR(double(got.size()) / 16000, double(tone.size()) / 16000, 0.2);
            }
        }
    }
}

/// Reads `source` whole through the file parser component and hands each frame's entries, as they come, to a
/// `container` file; the number of frames refused. The frames arrive on the parser's own thread.
size_t PackageFile(const std::string& source, const std::string& container, const std::string& path)
{
    auto package = OpenPackage(container, path);
    // The callback's state outlives the parser, whose thread may still call it until the parser is gone.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    size_t refused = 0;
    initSievraComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFileParser::IFactory>("FileParser");
    if (!factory)
        throw std::runtime_error("no FileParser factory");
    auto parser = Component::makeComponentObject(factory->create("UNKNOWN"));
    if (!parser->open(source.c_str()))
        throw std::runtime_error("cannot open " + source);
    const bool started = parser->parse([&](DescriptionMap& entries, ISievraData& data) {
        std::lock_guard lock(mutex);
        if (entries["frametype"] == 'V' || entries["frametype"] == 'A') {
            if (!package->InputData(data.getBodyBuffer(), data.getBodyLen(), entries))
                ++refused;
        } else if (!entries.contains("fileindex") && entries["process"] == 100) {
            // The call after the last frame.
            ended = true;
            done.notify_all();
        }
        return true;
    });
    if (!started)
        throw std::runtime_error("cannot parse " + source);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }))
        throw std::runtime_error("the parse of " + source + " does not end");
    lock.unlock();
    parser->close();
    if (!package->close())
        throw std::runtime_error("cannot close " + path);
    return refused;
}

/// The presentation time of each picture, in decoding order, counted from the first picture shown, as ffprobe reads
/// the file: a source's sound may start before 0 (an encoder's priming), where a target raises all its tracks alike.
std::vector<double> PictureTimes(const std::string& path)
{
    std::vector<double> times;
    for (const ProbeRow& packet : Probe(path, "packet=pts_time", "-select_streams v:0"))
        times.push_back(std::stod(packet.at("pts_time")));
    const double first = times.empty() ? 0 : *std::min_element(times.begin(), times.end());
    for (double& time : times)
        time -= first;
    return times;
}

/// Each picture as ffmpeg decodes it, one a line, with its stream, duration, size and checksum: every picture that
/// its own time would make ffmpeg drop or repeat is missing or twice there. Its times are PictureTimes' to judge.
std::vector<std::string> TimedPictures(const std::string& path)
{
    const Bytes report =
        OutputOf("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0:v:0 -vsync passthrough -f framemd5 -");
    std::vector<std::string> lines;
    std::string line;
    for (const uint8_t byte : report) {
        if (byte != '\n') {
            line += char(byte);
            continue;
        }
        if (!line.empty() && line[0] != '#') {
            // stream, decoding time, presentation time, duration, size, checksum
            const size_t stream = line.find(','), times = line.find(',', line.find(',', stream + 1) + 1);
            lines.push_back(line.substr(0, stream) + line.substr(times));
        }
        line.clear();
    }
    return lines;
}

// ffmpeg's MP4 and MOV with B pictures that other B pictures refer to, read whole by the file parser: every picture
// keeps the source's presentation time in Matroska and 3GP.
TEST(TableComponent, FilesWithBPicturesKeepTheirPresentationTimes)
{
    const std::string sound = ToneInput(2, 44100) + "-ac 1 -c:a aac ";
    const std::string x264 = PatternInput(2) + sound + "-c:v libx264 -bf 3 -g 25 ";
    const std::string x265 = PatternInput(2) + sound + "-c:v libx265 -x265-params log-level=error:bframes=3:keyint=25 ";
    struct Row {
        const char* name;
        std::string source;
        bool h265;
        std::vector<const char*> containers; ///< Matroska carries no H.265.
    };
    const Row rows[] = {
        {"mp4", MakeMedia("mp4", x264 + "-f mp4"), false, {"mkv", "3gp"}},
        {"mov", MakeMedia("mov", x264 + "-f mov"), false, {"mkv", "3gp"}},
        {"mp4_h265", MakeMedia("mp4", x265 + "-tag:v hvc1 -f mp4"), true, {"3gp"}},
        {"mov_h265", MakeMedia("mov", x265 + "-tag:v hvc1 -f mov"), true, {"3gp"}},
    };
    for (const auto& [name, source, h265, containers] : rows) {
        const std::vector<double> times = PictureTimes(source);
        ASSERT_FALSE(std::is_sorted(times.begin(), times.end())) << name << ": the source has no B pictures";
        const std::vector<std::string> pictures = TimedPictures(source);
        const std::vector<std::string> checksums = PictureChecksums(source);
        for (const char* container : containers) {
            SCOPED_TRACE(std::string(name) + " to " + container);
            const std::string path = TempPath(std::string(name) + "_bframes." + container);
            EXPECT_EQ(PackageFile(source, container, path), 0u) << "frames refused";
            const std::vector<double> got = PictureTimes(path);
            ASSERT_EQ(got.size(), times.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], times[i], 0.0015) << "picture " << i;
            EXPECT_EQ(TimedPictures(path), pictures);
            const std::string demuxer = std::string_view(container) == "mkv" ? "matroskademux" : "qtdemux";
            EXPECT_EQ(GstDecode(path, demuxer, h265, true).pictures, checksums) << "GStreamer";
        }
    }
}

} // namespace
} // namespace Korvel::Testing
