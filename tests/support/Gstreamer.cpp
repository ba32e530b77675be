#include "support/Gstreamer.h"

#include "support/Ffmpeg.h"

#include <regex>
#include <sstream>

namespace Korvel::Testing {

namespace {

double Seconds(const std::string& hours, const std::string& minutes, const std::string& seconds,
               const std::string& nanoseconds)
{
    return std::stod(hours) * 3600 + std::stod(minutes) * 60 + std::stod(seconds) + std::stod(nanoseconds) / 1e9;
}

/// The running time in seconds of every buffer that passes an identity element called `name`, by which a player
/// shows it: the verbose report has "NAME: last-message = chain ... pts: H:MM:SS.NNNNNNNNN, ..." for each buffer,
/// and the segment events before them, which place a stream's times (an MP4 edit that starts a track late does so
/// through the segment's base).
std::vector<std::optional<double>> BufferTimes(const std::string& report, const std::string& name)
{
    const std::regex chain("/GstIdentity:" + name +
                           ": last-message = chain .*pts: (none|(\\d+):(\\d+):(\\d+)\\.(\\d+))");
    const std::regex segment("/GstIdentity:" + name +
                             ": last-message = event .*type: segment .*base=\\(guint64\\)(\\d+), "
                             "offset=\\(guint64\\)\\d+, start=\\(guint64\\)(\\d+)");
    std::vector<std::optional<double>> times;
    double base = 0, start = 0;
    std::istringstream in(report);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, segment)) {
            base = std::stod(match[1]) / 1e9;
            start = std::stod(match[2]) / 1e9;
        } else if (std::regex_search(text, match, chain)) {
            if (match[1] == "none")
                times.emplace_back();
            else
                times.emplace_back(Seconds(match[2], match[3], match[4], match[5]) - start + base);
        }
    }
    return times;
}

/// The size in bytes of every buffer that passes an identity element called `name`, in the order of BufferTimes.
std::vector<size_t> BufferSizes(const std::string& report, const std::string& name)
{
    const std::regex chain("/GstIdentity:" + name + ": last-message = chain .*\\((\\d+) bytes,");
    std::vector<size_t> sizes;
    std::istringstream in(report);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, chain))
            sizes.push_back(std::stoul(match[1]));
    }
    return sizes;
}

/// The picture size that the decoded pictures leave the pipeline with, as ffmpeg writes one ("176x144").
std::string PictureSize(const std::string& report)
{
    const std::regex caps("GstIdentity:vid\\.GstPad:src: caps = video/x-raw, .*width=\\(int\\)(\\d+), "
                          "height=\\(int\\)(\\d+)");
    std::smatch match;
    if (!std::regex_search(report, match, caps))
        throw std::runtime_error("GStreamer decoded no picture size");
    return match[1].str() + "x" + match[2].str();
}

} // namespace

GstReading GstDecode(const std::string& path, const std::string& demuxer, bool h265, bool sound, bool hear)
{
    const std::string codec = h265 ? "h265" : "h264";
    const std::string raw = TempPath("pictures.yuv");
    // Sinks that neither wait for the clock nor for each other's preroll let one streaming thread feed both.
    std::string pipeline = "filesrc location=" + Quoted(path) + " ! " + demuxer + " name=d d. ! " + codec +
                           "parse ! avdec_" + codec +
                           " ! videoconvert ! video/x-raw,format=I420 ! identity "
                           "name=vid silent=false ! filesink async=false location=" +
                           Quoted(raw);
    if (sound)
        pipeline += " d. ! 'audio/mpeg;audio/x-raw;audio/x-alaw;audio/x-mulaw' ! identity name=aud silent=false ! "
                    "fakesink sync=false async=false";
    const CommandResult result = RunCommand("timeout 120 gst-launch-1.0 -v " + pipeline);
    const std::string report(AsText(result.output));
    if (result.status != 0 || result.errors.find("ERROR") != std::string::npos ||
        report.find("ERROR") != std::string::npos)
        throw std::runtime_error("GStreamer (" + demuxer + ") ended with " + std::to_string(result.status) + ":\n" +
                                 result.errors);

    GstReading reading;
    reading.pictureTimes = BufferTimes(report, "vid");
    if (!reading.pictureTimes.empty()) {
        reading.firstPicture = reading.pictureTimes.front();
        reading.pictures = PictureChecksums(raw, "-f rawvideo -pix_fmt yuv420p -video_size " + PictureSize(report));
    }
    if (sound) {
        const std::vector<std::optional<double>> sounds = BufferTimes(report, "aud");
        if (!sounds.empty())
            reading.firstSound = sounds.front();
        if (hear && reading.firstSound) {
            // The sound decoded on its own: a decoder beside the pictures' on one streaming thread can stall it.
            constexpr int kHearingRate = 16000;
            const std::string heard = TempPath("sound.raw");
            const CommandResult decoded = RunCommand(
                "timeout 120 gst-launch-1.0 -v filesrc location=" + Quoted(path) + " ! " + demuxer +
                " ! 'audio/mpeg;audio/x-raw;audio/x-alaw;audio/x-mulaw' ! decodebin ! audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,channels=1,rate=" +
                std::to_string(kHearingRate) +
                " ! identity name=aud silent=false ! filesink location=" + Quoted(heard));
            const std::string report = std::string(AsText(decoded.output));
            const std::vector<std::optional<double>> times = BufferTimes(report, "aud");
            const std::vector<size_t> sizes = BufferSizes(report, "aud");
            if (decoded.status != 0 || times.empty() || !times.front() || sizes.size() != times.size())
                throw std::runtime_error("GStreamer (" + demuxer + ") decoded no sound:\n" + decoded.errors);
            // Each sample is placed by the time of its buffer, so that a gap in the sound's times counts, as a player
            // keeps it; a buffer without a time follows the one before it.
            const Bytes raw = ReadFile(heard);
            double bufferTime = *times.front();
            for (size_t buffer = 0, begin = 0; buffer < sizes.size() && !reading.heardSound; ++buffer) {
                if (times[buffer])
                    bufferTime = *times[buffer];
                const size_t end = std::min(raw.size(), begin + sizes[buffer]);
                for (size_t at = begin; at + 1 < end; at += 2)
                    if (std::abs(int16_t(raw[at] | raw[at + 1] << 8)) > 1000) {
                        reading.heardSound = bufferTime + double((at - begin) / 2) / kHearingRate;
                        break;
                    }
                bufferTime += double(sizes[buffer] / 2) / kHearingRate;
                begin += sizes[buffer];
            }
        }
    }
    return reading;
}

} // namespace Korvel::Testing
