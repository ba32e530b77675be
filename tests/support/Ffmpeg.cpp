/*
 * Runs ffmpeg and ffprobe as shell commands and turns their text or raw output into checksums,
 * samples, rows and times. MakeMedia keeps its files in a cache that parallel tests share, while
 * the other calls only read the file they are given. Probe supplies the times for both sound lead
 * measures: SoundLead compares packets, and HeardSoundLead compares decoded frames and then looks
 * for the tone in the samples from DecodeSound.
 */
#include "support/Ffmpeg.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

namespace Korvel::Testing {

namespace {

// At this log level a good run leaves standard error empty, which OutputOf demands.
const std::string kFfmpeg = "ffmpeg -nostdin -v error ";

std::vector<std::string> SplitText(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in{std::string(text)};
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

} // namespace

std::string MakeMedia(const std::string& extension, const std::string& arguments)
{
    // The name comes from the arguments, so changed arguments make a new file, while the same ones
    // find the old file even after ffmpeg itself has changed.
    const std::string stem = MEDIA_CACHE "/" + std::to_string(std::hash<std::string>()(arguments));
    const std::string path = stem + "." + extension;
    if (FileExists(path))
        return path;

    // Tests run in parallel, so the file appears under its name only once it is whole.
    std::filesystem::create_directories(MEDIA_CACHE);
    // The random number keeps apart the drafts of processes making the same file. The extension
    // stays last because ffmpeg chooses the container by it.
    const std::string draft = stem + "-" + std::to_string(std::random_device()()) + "." + extension;
    const CommandResult result = RunCommand(kFfmpeg + arguments + " " + Quoted(draft));
    if (result.status != 0)
        throw std::runtime_error("ffmpeg " + arguments + " failed:\n" + result.errors);
    // A hard link never replaces an existing name. If another process was first, this link fails,
    // the error is dropped and the file already there is returned.
    std::error_code alreadyMade;
    std::filesystem::create_hard_link(draft, path, alreadyMade);
    std::filesystem::remove(draft);
    return path;
}

std::string PatternInput(double seconds, const std::string& size, const std::string& rate)
{
    return "-f lavfi -i testsrc2=d=" + std::to_string(seconds) + ":s=" + size + ":r=" + rate + " ";
}

std::string ToneInput(double seconds, int sampleRate, int frequency)
{
    return "-f lavfi -i sine=d=" + std::to_string(seconds) + ":r=" + std::to_string(sampleRate) +
           ":f=" + std::to_string(frequency) + " ";
}

std::vector<std::string> PictureChecksums(const std::string& path, const std::string& inputOptions)
{
    // The pictures are numbered anew, so that the verdict is on their content alone.
    const Bytes report = OutputOf(kFfmpeg + "-threads 1 " + inputOptions + " -i " + Quoted(path) +
                                  " -map 0:v:0 -vf setpts=N/TB -vsync passthrough -f framemd5 -");
    std::vector<std::string> checksums;
    for (const std::string& line : SplitText(AsText(report), '\n')) {
        // Header lines start with '#'. In the others the checksum is the last column, after the
        // last space.
        if (!line.starts_with('#'))
            checksums.push_back(line.substr(line.rfind(' ') + 1));
    }
    return checksums;
}

Pcm DecodeSound(const std::string& path, const std::string& inputOptions, const std::string& outputOptions)
{
    // The samples are timed anew by their count, so the result says nothing of when the sound
    // starts in the file. HeardSoundLead gets that from Probe.
    return ToPcm(OutputOf(kFfmpeg + inputOptions + " -i " + Quoted(path) + " -map 0:a:0 -af asetpts=N/SR/TB " +
                          outputOptions + " -f s16le -"));
}

std::vector<ProbeRow> Probe(const std::string& path, const std::string& entries, const std::string& options)
{
    const Bytes report =
        OutputOf("ffprobe -v error " + options + " -show_entries " + entries + " -of compact " + Quoted(path));
    // The compact writer starts each line with its section's name: "packet=pos,size" gives
    // "packet|", and "stream_tags=language" is cut at the underscore to give "stream|".
    const std::string section = entries.substr(0, entries.find_first_of("=_:")) + "|";
    std::vector<ProbeRow> rows;
    for (const std::string& line : SplitText(AsText(report), '\n')) {
        if (!line.starts_with(section))
            continue;
        ProbeRow& row = rows.emplace_back();
        for (const std::string& field : SplitText(line, '|')) {
            // The section name has no equals sign and is passed over. Only the first sign splits,
            // so a value may contain others.
            if (const size_t equals = field.find('='); equals != std::string::npos)
                row[field.substr(0, equals)] = field.substr(equals + 1);
        }
    }
    return rows;
}

double HeardSoundLead(const std::string& path)
{
    // The earliest time is sought over the first 16 packets' frames, since the first row need not
    // have a time or the lowest one.
    const auto earliest = [&path](const char* stream) {
        std::optional<double> first;
        for (const ProbeRow& frame : Probe(path, "frame=best_effort_timestamp_time",
                                           std::string("-read_intervals %+#16 -select_streams ") + stream)) {
            const std::string& time = frame.at("best_effort_timestamp_time");
            if (time != "N/A" && (!first || std::stod(time) < *first))
                first = std::stod(time);
        }
        if (!first)
            throw std::runtime_error(std::string("ffmpeg decodes no timed frame of ") + stream + " in " + path);
        return *first;
    };
    constexpr int kRate = 16000;
    const Pcm sound = DecodeSound(path, "", "-ac 1 -ar " + std::to_string(kRate));
    // Samples up to 1000 of 32767 count as silence, which passes over the faint noise a lossy
    // codec may leave before the tone.
    const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t sample) { return std::abs(sample) > 1000; });
    if (loud == sound.end())
        throw std::runtime_error("no tone is heard in " + path);
    // Mono sound makes the index a count of sampling moments. With the picture at 0.5 s, the sound
    // at 0.1 s and 1600 quiet samples (0.1 s), the lead is 0.3 s. It is negative when the tone
    // comes after the picture.
    return earliest("v:0") - earliest("a:0") - double(loud - sound.begin()) / kRate;
}

double SoundLead(const std::string& path)
{
    // Packets, not decoded frames: ffmpeg's decoder drops the priming that an MP4 edit list marks and starts the
    // sound after it, while the same priming carried into a container that cannot mark it is decoded. By their
    // packets both start where the container places them, as GStreamer's demultiplexers time them.
    const auto start = [&path](const char* stream) {
        double earliest = 0;
        bool found = false;
        bool decodingTimes = false;
        for (const ProbeRow& packet :
             Probe(path, "packet=pts_time,dts_time", std::string("-read_intervals %+#16 -select_streams ") + stream)) {
            // A container that gives no presentation time (AVI) gives the decoding time.
            const std::string& pts = packet.at("pts_time");
            // One packet without a presentation time is enough to mark the whole stream as timed
            // by decoding.
            decodingTimes = decodingTimes || pts == "N/A";
            const std::string& time = pts == "N/A" ? packet.at("dts_time") : pts;
            // With reordered pictures the first packet need not be the first shown, so the minimum
            // is taken.
            if (time != "N/A" && (!found || std::stod(time) < earliest))
                earliest = std::stod(time);
            found = found || time != "N/A";
        }
        return std::pair(earliest, decodingTimes);
    };
    const auto [video, decodingTimes] = start("v:0");
    // Pictures timed by their decoding alone are shown where the decoder places them: as many frames later as the
    // stream reorders.
    double shown = video;
    // The minimum starts afresh from the decoded frames: if the first packet has decoding time 0
    // and the decoder shows its first picture at 0.04, `shown` becomes 0.04.
    if (decodingTimes) {
        bool found = false;
        for (const ProbeRow& frame :
             Probe(path, "frame=best_effort_timestamp_time", "-read_intervals %+#16 -select_streams v:0")) {
            const std::string& time = frame.at("best_effort_timestamp_time");
            if (time != "N/A" && (!found || std::stod(time) < shown))
                shown = std::stod(time);
            found = found || time != "N/A";
        }
    }
    return shown - start("a:0").first;
}

} // namespace Korvel::Testing
