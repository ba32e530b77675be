// Every standard source and the native stream, converted through the flat interface to every target that can
// carry its codecs, as an application converts a recording. ffmpeg is the judge: the target decodes to the
// source's pictures, none missing, shown in order over the source's span, its sound has the source's pitch and
// length, and it starts where it starts in the source, against the pictures. GStreamer judges again each target whose
// container it reads, through that container's own demuxer: players built on it forgive less than ffmpeg does.
#include "TableConvert.h"
#include "support/Gstreamer.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"
#include "support/RtpCapture.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

namespace Korvel::Testing {
namespace {

enum Codec : uint32_t {
    kH264 = 1 << 0,
    kH265 = 1 << 1,
    kAac = 1 << 2,
    kMp2 = 1 << 3, ///< MPEG audio layer II
    kMp3 = 1 << 4, ///< MPEG audio layer III
    kPcm = 1 << 5,
};
constexpr uint32_t kVideo = kH264 | kH265;
constexpr uint32_t kSound = kAac | kMp2 | kMp3 | kPcm;

constexpr double kSeconds = 1;
constexpr double kFrameRate = 25; ///< of the pattern input
constexpr int kToneRate = 44100;
constexpr double kToneFrequency = 440;

struct Source {
    const char* name;
    uint32_t codecs;
    std::function<std::string()> make;
    /// What ffmpeg decodes the source's pictures and sound from, where it cannot read the source itself.
    std::function<std::string()> pictureReference = nullptr;
    std::function<std::string()> soundReference = nullptr;
};

void PrintTo(const Source& source, std::ostream* out)
{
    *out << source.name;
}

struct Target {
    const char* name;
    int32_t type;
    /// What the target keeps of a source, its writer's codecs and what the converter re-encodes into them, as far
    /// as ffmpeg can judge it: G.711, which ffmpeg does not find in a program stream, does not count.
    uint32_t carries;
    /// GStreamer's demuxer of the container, where GStreamer reads ffmpeg's own file of the same kind; and the
    /// codecs it reads there (it takes no H.265 from AVI).
    const char* demuxer = nullptr;
    uint32_t demuxed = kH264 | kH265;
    /// Whether a source without pictures gives a file: the file writers begin with a video key frame.
    bool soundAlone = true;
    /// A native-format target, which ffmpeg cannot read: it is judged after a second conversion to TS.
    bool native = false;
    /// ffmpeg's input options for the pictures; a short probe keeps it from decoding sound it mistypes.
    const char* pictureOptions = "";
    /// The container times pictures in decoding order: ffmpeg shows a reordered picture later than its time by the
    /// delay, with its own file as well, where GStreamer shows it at its time. GStreamer reads ffmpeg's own file of a
    /// reordered source wrongly (AVI: the sound as early as the pictures) or not at all (ASF: it takes ffmpeg's H.264
    /// parameter sets for a decoder configuration), so ffmpeg alone judges the sound's lead there, by when it shows
    /// the first picture and when the tone is heard: silence in front of the sound is no sound.
    bool decodingTimes = false;
    /// The writer puts silence in front of sound that begins after the pictures (AVI, which has no other way to start
    /// a stream late): both judges then time the sound by when it is first heard.
    bool silencesLateSound = false;
    /// The writer times pictures by their count in decoding order, whatever times they carry (QX): a reordered
    /// source's pictures then come out of the decoder with times that go back, as the variant has them.
    bool countsPictures = false;
};

/// Pairs that do not convert yet, each for a reason that a test elsewhere should pin once it is mended.
struct OpenFault {
    const char* source;
    const char* target;
    const char* reason;
};

std::string Av(const std::string& video, const std::string& audio, const std::string& format)
{
    return PatternInput(kSeconds) + ToneInput(kSeconds, kToneRate) + "-ac 1 " + video + " " + audio + " -f " + format;
}

const std::string kX264 = "-c:v libx264 -bf 0 -g 25";
const std::string kX265 = "-c:v libx265 -x265-params log-level=error:bframes=0:keyint=25";
// Recorders that reorder pictures: B pictures that other B pictures refer to.
const std::string kX264Reordered = "-c:v libx264 -bf 3 -g 25";

std::string ProgramStream()
{
    const Bytes stream = ReadFile(MakeMedia("vob", Av(kX264, "-c:a mp2", "vob")));
    return TempFile("mapped.ps", WithStreamMap(stream));
}

/// The clip's pictures as native frames, with the tone as native AAC frames between them in time order.
std::string NativeFile()
{
    const Clip video = VideoClip(VideoCodec::H264, kSeconds);
    const Clip audio = AudioClip(AudioCodec::Aac, kSeconds, kToneRate, 1);
    std::vector<KvavFrame> pictures = KvavFrames(video, VideoCodec::H264);
    Bytes stream;
    size_t next = 0;
    for (KvavFrame& picture : pictures) {
        const uint32_t time = (picture.sequence - 1) * 40;
        picture.milliseconds = uint16_t(time);
        for (; next < audio.frames.size() && next * 1024 * 1000 / kToneRate <= time; ++next) {
            KvavFrame sound;
            sound.kind = Kav::kKindAudio;
            sound.sequence = uint32_t(next);
            sound.milliseconds = uint16_t(next * 1024 * 1000 / kToneRate);
            sound.Record(AudioRecord(1, 26, Kav::SampleRateIndex(kToneRate)));
            sound.payload = audio.frames[next].data;
            Append(stream, sound.Build());
        }
        Append(stream, picture.Build());
    }
    return TempFile("native.kav", stream);
}

/// Sources with B pictures.
constexpr const char* kReordered =
    "ts_bframes mp4_bframes mov_bframes mp4_fragments flv_bframes avi_bframes avi_bframes_from_mp4 "
    "avi_late_pictures_from_mp4 h264_bframes";

const Source kSources[] = {
    {"ts", kH264 | kAac, [] { return MakeMedia("ts", Av(kX264, "-c:a aac", "mpegts")); }},
    {"ts_bframes", kH264 | kAac, [] { return MakeMedia("ts", Av(kX264Reordered, "-c:a aac", "mpegts")); }},
    {"ts_h265", kH265 | kMp2, [] { return MakeMedia("ts", Av(kX265, "-c:a mp2", "mpegts")); }},
    {"ps", kH264 | kMp2, ProgramStream},
    {"mp4", kH264 | kAac, [] { return MakeMedia("mp4", Av(kX264, "-c:a aac", "mp4")); }},
    {"mov", kH264 | kAac, [] { return MakeMedia("mov", Av(kX264, "-c:a aac", "mov")); }},
    {"mp4_bframes", kH264 | kAac, [] { return MakeMedia("mp4", Av(kX264Reordered, "-c:a aac", "mp4")); }},
    {"mov_bframes", kH264 | kAac, [] { return MakeMedia("mov", Av(kX264Reordered, "-c:a aac", "mov")); }},
    // The sound's edit list begins with an empty edit: it starts 200 ms after the pictures.
    {"mp4_late_sound", kH264 | kAac,
     [] {
         return MakeMedia("mp4", PatternInput(kSeconds) + "-itsoffset 0.2 " + ToneInput(kSeconds, kToneRate) +
                                     "-ac 1 " + kX264 + " -c:a aac -f mp4");
     }},
    // Fragments and no edit list: the pictures are shown from their first composition offset on, after the sound,
    // whose first sample lasts until then.
    {"mp4_fragments", kH264 | kAac,
     [] {
         return MakeMedia("mp4", Av(kX264Reordered,
                                    "-c:a aac -use_editlist 0 -movflags "
                                    "frag_keyframe+empty_moov+default_base_moof",
                                    "mp4"));
     }},
    {"flv", kH264 | kAac, [] { return MakeMedia("flv", Av(kX264, "-c:a aac", "flv")); }},
    {"flv_bframes", kH264 | kAac, [] { return MakeMedia("flv", Av(kX264Reordered, "-c:a aac", "flv")); }},
    {"avi", kH264 | kMp3, [] { return MakeMedia("avi", Av(kX264, "-c:a libmp3lame", "avi")); }},
    // An MP4 copied into AVI as it stands: its H.264 keeps the length prefixes, and its parameter sets are in the
    // stream format's configuration record alone.
    {"avi_from_mp4", kH264 | kAac,
     [] {
         const std::string mp4 = MakeMedia("mp4", Av(kX264, "-c:a aac", "mp4"));
         return MakeMedia("avi", "-i " + Quoted(mp4) + " -c copy -f avi");
     }},
    // AVI and the raw stream keep no presentation times: the B pictures' places come from their order counts.
    {"avi_bframes", kH264 | kAac, [] { return MakeMedia("avi", Av(kX264Reordered, "-c:a aac", "avi")); }},
    // An MP4 with B pictures copied into AVI by ffmpeg, which counts the stream in the codec's ticks: an empty chunk
    // follows each picture.
    {"avi_bframes_from_mp4", kH264 | kAac,
     [] {
         const std::string mp4 = MakeMedia("mp4", Av("-c:v libx264 -bf 2 -g 25", "-c:a aac", "mp4"));
         return MakeMedia("avi", "-i " + Quoted(mp4) + " -c copy -f avi");
     }},
    // The same with pictures that start 200 ms after the sound. ffmpeg writes a stream's first chunk first whatever
    // its time: the lead lies only in the empty chunks between the first picture and the second.
    {"avi_late_pictures_from_mp4", kH264 | kAac,
     [] {
         const std::string mp4 =
             MakeMedia("mp4", Av("-c:v libx264 -bf 2 -g 25 -vf setpts=PTS+0.2/TB", "-c:a aac", "mp4"));
         return MakeMedia("avi", "-i " + Quoted(mp4) + " -c copy -f avi");
     }},
    {"asf", kH264 | kAac, [] { return MakeMedia("asf", Av(kX264, "-c:a aac", "asf")); }},
    // A recorder whose pictures start 200 ms after its sound, from time 0.
    {"flv_late_pictures", kH264 | kAac,
     [] { return MakeMedia("flv", Av(kX264 + " -vf setpts=PTS+0.2/TB", "-c:a aac", "flv")); }},
    {"h264", kH264, [] { return VideoClip(VideoCodec::H264, kSeconds).path; }},
    {"h264_bframes", kH264, [] { return MakeMedia("h264", PatternInput(kSeconds) + kX264Reordered + " -f h264"); }},
    {"h265", kH265, [] { return VideoClip(VideoCodec::H265, kSeconds).path; }},
    {"adts", kAac, [] { return AudioClip(AudioCodec::Aac, kSeconds, kToneRate, 1).path; }},
    {"mp3", kMp3, [] { return AudioClip(AudioCodec::Mp3, kSeconds, kToneRate, 1).path; }},
    {"wav", kPcm, [] { return MakeMedia("wav", ToneInput(kSeconds, 16000) + "-c:a pcm_s16le"); }},
    {"kav", kH264 | kAac, NativeFile, [] { return VideoClip(VideoCodec::H264, kSeconds).path; },
     [] { return AudioClip(AudioCodec::Aac, kSeconds, kToneRate, 1).path; }},
};

constexpr const char* kShortProbe = "-probesize 32 -analyzeduration 0";
// The QX variant writes no system header, so ffmpeg's program-stream probe scores low on its first 2 KiB, and its
// MP4 probe may win: the pack start code 00 00 01 BA reads as an atom of 442 bytes, and x264's option text in the
// first picture ("fast_pskip=1") can put a 'skip' tag just there. A QX reader knows what it reads.
constexpr const char* kQxOptions = "-f mpeg -probesize 32 -analyzeduration 0";

const Target kTargets[] = {
    {"ts", RX_TYPE_TS, kVideo | kSound, "tsdemux"},
    {"ps", RX_TYPE_PS, kVideo | kSound},
    {"mp4", RX_TYPE_MP4, kVideo | kSound, "qtdemux", kVideo, false},
    {"mp4_noseek", RX_TYPE_MP4_NOSEEK, kVideo | kSound, "qtdemux", kVideo, false},
    {"mp4_64", RX_TYPE_MP4_64, kVideo | kSound, "qtdemux", kVideo, false},
    {"mov", RX_TYPE_MOV, kVideo | kSound, "qtdemux", kVideo, false},
    {"mov_64", RX_TYPE_MOV_64, kVideo | kSound, "qtdemux", kVideo, false},
    {"flv", RX_TYPE_FLV, kH264 | kSound, "flvdemux", kVideo, false},
    {"asf", RX_TYPE_ASF, kH264 | kSound, "asfdemux", kVideo, false, false, "", true},
    {"avi", RX_TYPE_AVI, kVideo | kSound, "avidemux", kH264, false, false, "", true, true},
    {"wav", RX_TYPE_WAV, kSound},
    {"aac", RX_TYPE_AAC, kSound},
    {"mp3", RX_TYPE_MP3, kSound},
    {"kav", RX_TYPE_KAV, kVideo | kSound, nullptr, 0, true, true},
    {"qbav", RX_TYPE_QBAV, kVideo | kSound, nullptr, 0, true, true},
    {"zrav", RX_TYPE_ZRAV, kVideo | kSound, nullptr, 0, true, true},
    {"kvps", RX_TYPE_KVPS, kVideo | kSound},
    {"tamorps", RX_TYPE_TAMORPS, kVideo | kAac | kMp2},
    {"tamorts", RX_TYPE_TAMORTS, kVideo | kAac | kMp2, "tsdemux"},
    {"ostrats", RX_TYPE_OSTRATS, kVideo | kSound, "tsdemux"}, // its writer takes AAC: the rest is re-encoded
    // G.711 sound only, whose stream types ffmpeg takes for layer II.
    {"qxps", RX_TYPE_QXPS, kH264, nullptr, 0, false, false, kQxOptions, false, false, true},
    {"vindops", RX_TYPE_VINDOPS, kVideo, nullptr, 0, false, false, kShortProbe},
};

// None at present; a pair that stops converting for a known reason is listed here with it.
constexpr std::array<OpenFault, 0> kOpenFaults{};

bool Names(std::string_view list, std::string_view name)
{
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(' ', at), list.size());
        if (list.substr(at, end - at) == name)
            return true;
        at = end + 1;
    }
    return false;
}

const OpenFault* FindOpenFault(const Source& source, const Target& target)
{
    for (const OpenFault& fault : kOpenFaults)
        if (Names(fault.source, source.name) && Names(fault.target, target.name))
            return &fault;
    return nullptr;
}

/// Faults of one judge that are known and owned by work on those targets: shown, not failed, until it lands. A
/// fault is known when it begins with `fault`.
struct KnownFault {
    const char* source;
    const char* target;
    const char* fault;
    const char* reason;
};

// None at present; a fault that work on its targets owns is listed here with the reason, until that work lands.
const std::vector<KnownFault> kKnownFaults = {};

const KnownFault* FindKnownFault(const Source& source, const Target& target, std::string_view fault)
{
    for (const KnownFault& known : kKnownFaults)
        if (Names(known.source, source.name) && Names(known.target, target.name) && fault.starts_with(known.fault))
            return &known;
    return nullptr;
}

/// Sources with B pictures and the targets whose timing the table checks for them, with what is known to be open.
struct TimedPair {
    const char* source;
    const char* target;
    const char* open = nullptr;
};

const TimedPair kTimedPairs[] = {
    {"ts_bframes flv_bframes mp4_bframes mov_bframes mp4_fragments avi_bframes avi_bframes_from_mp4 "
     "avi_late_pictures_from_mp4 h264_bframes",
     "ts ps tamorts ostrats kvps tamorps"},
};

const TimedPair* FindTimedPair(const Source& source, const Target& target)
{
    for (const TimedPair& pair : kTimedPairs)
        if (Names(pair.source, source.name) && Names(pair.target, target.name))
            return &pair;
    return nullptr;
}

/// A file's pictures as ffmpeg shows them by their own times, and the length of its pictures as ffprobe reads it: a
/// stream timed wrongly loses pictures to ffmpeg's timing, or lasts longer than its pictures.
struct Timing {
    size_t pictures = 0;
    double seconds = 0; ///< 0 where ffprobe gives none
};

Timing TimingOf(const std::string& path)
{
    Timing timing;
    const Bytes report = OutputOf("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0:v:0 -f framemd5 -");
    bool lineStart = true;
    for (uint8_t byte : report) {
        timing.pictures += lineStart && byte != '#' && byte != '\n' ? 1 : 0;
        lineStart = byte == '\n';
    }
    const std::vector<ProbeRow> video = Probe(path, "stream=duration", "-select_streams v:0");
    if (!video.empty() && video[0].contains("duration") && video[0].at("duration") != "N/A")
        timing.seconds = std::stod(video[0].at("duration"));
    return timing;
}

/// The pictures' times as ffmpeg shows them, each taken as the decoder hands it over: how long they span, and how
/// many come no later than the picture before. A reader whose frame rate says twice the pictures' own shows them
/// in half the time, which neither the pictures' checksums nor the first sound's lead notice.
struct Shown {
    double span = 0;
    size_t backwards = 0;
};

Shown ShownOf(const std::string& path, const std::string& inputOptions)
{
    const Bytes report = OutputOf("ffmpeg -nostdin -v error -threads 1 " + inputOptions + " -i " + Quoted(path) +
                                  " -map 0:v:0 -vsync passthrough -f framemd5 -");
    Shown shown;
    double tick = 0;
    std::optional<int64_t> first, previous;
    std::istringstream lines(std::string(report.begin(), report.end()));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#tb 0:")) {
            const size_t slash = line.find('/');
            tick = std::stod(line.substr(6, slash - 6)) / std::stod(line.substr(slash + 1));
        }
        // stream index, decoding time, presentation time, ...
        const size_t second = line.find(',', line.find(',') + 1);
        if (line.starts_with('#') || second == std::string::npos)
            continue;
        const int64_t pts = std::stoll(line.substr(second + 1));
        shown.backwards += previous && pts <= *previous ? 1 : 0;
        first = first ? first : pts;
        previous = pts;
    }
    shown.span = first ? double(*previous - *first) * tick : 0;
    return shown;
}

constexpr double kSpanTolerance = 0.05; ///< seconds; a picture lasts 0.04

/// The tone's pitch and length in seconds, as ffmpeg decodes the file.
std::pair<double, double> Sound(const std::string& path)
{
    constexpr int kRate = 16000;
    const Pcm sound = DecodeSound(path, "", "-ac 1 -ar " + std::to_string(kRate));
    return {Pitch(sound, kRate), double(sound.size()) / kRate};
}

constexpr double kLeadTolerance = 0.02; ///< seconds that the first sound may move against the first picture

/// What the source is judged against.
struct Reference {
    std::vector<std::string> pictures;
    Shown shown;
    std::pair<double, double> sound; ///< pitch and length
    double soundLead = 0;
    double heardLead = 0;   ///< by when the tone is first heard: for a reordered source or sound after the pictures
    std::string soundCodec; ///< as ffprobe names it
};

/// The codec of the first sound track, as ffprobe names it; empty without one.
std::string SoundCodecOf(const std::string& path)
{
    const std::vector<ProbeRow> streams = Probe(path, "stream=codec_name", "-select_streams a");
    return streams.empty() ? "" : streams[0].at("codec_name");
}

/// What a judge finds wrong, one fault a line, each beginning with what it is about.
using Faults = std::vector<std::string>;

/// What GStreamer finds wrong with a target that it reads.
Faults GstFaults(const Target& target, uint32_t carried, const std::string& output, const Reference& reference,
                 bool judgesLead, bool hears)
{
    try {
        const GstReading got = GstDecode(output, target.demuxer, carried & kH265, carried & kSound, hears);
        Faults faults;
        if (got.pictures != reference.pictures)
            faults.push_back("GStreamer pictures: " + std::to_string(got.pictures.size()) + " of " +
                             std::to_string(reference.pictures.size()) +
                             (got.pictures.size() == reference.pictures.size() ? " but different" : ""));
        if ((carried & kSound) && !got.firstSound)
            faults.push_back("GStreamer finds no sound");
        else if (hears && got.firstPicture &&
                 (!got.heardSound ||
                  std::abs(*got.firstPicture - *got.heardSound - reference.heardLead) > kLeadTolerance))
            faults.push_back("GStreamer: sound heard before the pictures by " +
                             (got.heardSound ? std::to_string(*got.firstPicture - *got.heardSound) : "never") +
                             " s of " + std::to_string(reference.heardLead));
        else if (!hears && judgesLead && (carried & kSound) && got.firstPicture && got.firstSound &&
                 std::abs(*got.firstPicture - *got.firstSound - reference.soundLead) > kLeadTolerance)
            faults.push_back("GStreamer: sound leads the pictures by " +
                             std::to_string(*got.firstPicture - *got.firstSound) + " s of " +
                             std::to_string(reference.soundLead));
        return faults;
    } catch (const std::exception& error) {
        return {std::string("GStreamer cannot read it: ") + error.what()};
    }
}

/// What is wrong with one conversion; empty when nothing is.
Faults Judge(const Source& source, const Target& target, const std::string& path, const Reference& reference,
             const Timing* timing)
{
    const uint32_t carried = source.codecs & target.carries;
    const bool reordered = target.decodingTimes && Names(kReordered, source.name);
    const bool silenced = target.silencesLateSound && reference.soundLead < 0;
    std::variant<Bytes, std::string> converted = ConvertFile(path, target.type);
    if (target.native && std::holds_alternative<Bytes>(converted))
        converted = ConvertFile(TempFile(std::string("native.") + target.name, std::get<Bytes>(converted)), RX_TYPE_TS);
    if (const auto* failure = std::get_if<std::string>(&converted))
        return {*failure};
    const std::string output = TempFile(std::string(source.name) + "." + target.name, std::get<Bytes>(converted));
    Faults faults;
    bool reencoded = false;
    try {
        if (carried & kVideo) {
            const std::vector<std::string> got = PictureChecksums(output, target.pictureOptions);
            if (got != reference.pictures)
                faults.push_back("pictures: " + std::to_string(got.size()) + " of " +
                                 std::to_string(reference.pictures.size()) +
                                 (got.size() == reference.pictures.size() ? " but different" : ""));
            const Shown shown = ShownOf(output, target.pictureOptions);
            if (std::abs(shown.span - reference.shown.span) > kSpanTolerance)
                faults.push_back("pictures span " + std::to_string(shown.span) + " s of " +
                                 std::to_string(reference.shown.span));
            if (shown.backwards > reference.shown.backwards && !target.countsPictures)
                faults.push_back(std::to_string(shown.backwards) + " picture times go back, of " +
                                 std::to_string(reference.shown.backwards));
        }
        if (timing) {
            const Timing got = TimingOf(output);
            if (got.pictures != timing->pictures)
                faults.push_back("timed pictures: " + std::to_string(got.pictures) + " of " +
                                 std::to_string(timing->pictures));
            const double seconds = double(reference.pictures.size()) / kFrameRate;
            if (std::abs(got.seconds - seconds) > 0.05)
                faults.push_back("pictures last " + std::to_string(got.seconds) + " s of " + std::to_string(seconds));
        }
        if (carried & kSound) {
            const auto [pitch, length] = Sound(output);
            if (std::abs(pitch - reference.sound.first) > 2)
                faults.push_back("pitch " + std::to_string(pitch) + " Hz");
            if (std::abs(length - reference.sound.second) > 0.2)
                faults.push_back("sound " + std::to_string(length) + " s of " + std::to_string(reference.sound.second));
        }
        // Sound that the target re-encodes starts with its new encoder's priming, which an edit list holds back
        // before the pictures: it is judged by when it is heard.
        reencoded = (carried & kSound) && SoundCodecOf(output) != reference.soundCodec;
        if ((carried & kVideo) && (carried & kSound) && (reordered || silenced || reencoded)) {
            const double lead = HeardSoundLead(output);
            if (std::abs(lead - reference.heardLead) > kLeadTolerance)
                faults.push_back("sound heard before the pictures by " + std::to_string(lead) + " s of " +
                                 std::to_string(reference.heardLead));
        } else if ((carried & kVideo) && (carried & kSound)) {
            const double lead = SoundLead(output);
            if (std::abs(lead - reference.soundLead) > kLeadTolerance)
                faults.push_back("sound leads the pictures by " + std::to_string(lead) + " s of " +
                                 std::to_string(reference.soundLead));
        }
    } catch (const std::exception& error) {
        const std::string what = error.what();
        faults.push_back("ffmpeg cannot read it: " + what.substr(what.find('\n') + 1));
    }
    if (target.demuxer && (carried & kVideo) && (carried & kVideo & target.demuxed) == (carried & kVideo))
        for (std::string& fault : GstFaults(target, carried, output, reference, !reordered,
                                            (silenced || (reencoded && !reordered)) && (carried & kSound)))
            faults.push_back(std::move(fault));
    return faults;
}

class Table : public testing::TestWithParam<Source> {};

TEST_P(Table, EachTargetThatCarriesTheCodecsDecodesToTheSourcesPicturesAndSound)
{
    const Source& source = GetParam();
    const std::string path = source.make();
    const bool video = source.codecs & kVideo;
    const bool sound = source.codecs & kSound;
    Reference reference;
    if (video) {
        const std::string pictures = source.pictureReference ? source.pictureReference() : path;
        reference.pictures = PictureChecksums(pictures);
        reference.shown = ShownOf(pictures, "");
    }
    if (sound) {
        const std::string heard = source.soundReference ? source.soundReference() : path;
        reference.sound = Sound(heard);
        reference.soundCodec = SoundCodecOf(heard);
    }
    if (video && sound) {
        // The native file starts both at 0, with the tone.
        reference.soundLead = source.soundReference ? 0 : SoundLead(path);
        reference.heardLead = source.soundReference ? 0 : HeardSoundLead(path);
    }
    if (video) {
        ASSERT_GE(reference.pictures.size(), size_t(kSeconds * 25) - 1);
    }
    if (sound) {
        ASSERT_NEAR(reference.sound.first, kToneFrequency, 2) << "the source itself";
    }
    for (const Target& target : kTargets) {
        const uint32_t carried = source.codecs & target.carries;
        // A target that would drop the pictures is no conversion of a video source.
        if (carried == 0 || (source.codecs & kVideo) != (carried & kVideo) || (!video && !target.soundAlone))
            continue;
        if (const OpenFault* open = FindOpenFault(source, target)) {
            std::cout << "[ OPEN     ] " << source.name << " to " << target.name << ": " << open->reason << "\n";
            continue;
        }
        const TimedPair* timed = FindTimedPair(source, target);
        if (timed && timed->open)
            std::cout << "[ OPEN     ] timing of " << source.name << " to " << target.name << ": " << timed->open
                      << "\n";
        const Timing timing = timed && !timed->open ? TimingOf(path) : Timing{};
        for (std::string fault : Judge(source, target, path, reference, timed && !timed->open ? &timing : nullptr)) {
            std::replace(fault.begin(), fault.end(), '\n', ' ');
            if (const KnownFault* known = FindKnownFault(source, target, fault))
                std::cout << "[ OPEN     ] " << source.name << " to " << target.name << ": " << fault << " ("
                          << known->reason << ")\n";
            else
                ADD_FAILURE() << source.name << " to " << target.name << ": " << fault;
        }
    }
}

/// RTP has no file form: a stream conversion takes the packets one by one, told the payload type and codec as a
/// receiver learns them from its SDP.
Bytes ConvertRtp(const std::vector<Bytes>& packets, int32_t targetType)
{
    PlacedOutput out;
    int64_t handle = 0;
    if (RX_OpenProc(20, targetType, PlacedOutput::Place, nullptr, &out, &handle) != RX_OK)
        return {};
    // The parser takes these keys whatever the converter answers of them (many say 4 for a key not theirs).
    RX_SetParam(handle, "parser_rtp_payload_type", 96);
    RX_SetParam(handle, "parser_rtp_encode_type", 4);
    RX_SetParam(handle, "parser_rtp_audio_payload_type", 127);
    bool ok = true;
    for (const Bytes& packet : packets)
        ok = RX_InputData(handle, packet.data(), int32_t(packet.size())) == RX_OK && ok;
    ok = RX_EndInput(handle) == RX_OK && ok;
    ok = RX_Close(handle) == RX_OK && ok;
    return ok ? std::move(out.bytes) : Bytes();
}

TEST(TableRtp, H264PacketsConvertToEachTargetThatCarriesPictures)
{
    const Clip clip = VideoClip(VideoCodec::H264, kSeconds);
    const std::vector<Bytes> packets = CaptureRtp("-i " + clip.path + " -c copy");
    ASSERT_GT(packets.size(), size_t(kSeconds * 25));
    const std::vector<std::string> pictures = PictureChecksums(clip.path);
    for (const Target& target : kTargets) {
        if (!(target.carries & kH264))
            continue;
        Bytes converted = ConvertRtp(packets, target.type);
        if (target.native && !converted.empty())
            converted = std::get<Bytes>(ConvertFile(TempFile("rtp.kav", converted), RX_TYPE_TS));
        if (converted.empty()) {
            ADD_FAILURE() << "rtp to " << target.name << ": the conversion failed or wrote nothing";
            continue;
        }
        const std::string output = TempFile(std::string("rtp.") + target.name, converted);
        EXPECT_EQ(PictureChecksums(output, target.pictureOptions), pictures) << "rtp to " << target.name;
    }
}

// Encoders hold back their last frames until the end of the input: every target that re-encodes a recording's
// sound gives all of it, to the last sample.
TEST(TableSound, ReencodedSoundEndsWhereTheSourcesDoes)
{
    const std::string wav = MakeMedia("wav", ToneInput(kSeconds, 16000) + "-c:a pcm_s16le");
    for (const Target& target : kTargets) {
        if (!(target.carries & kPcm) || !target.soundAlone || target.native)
            continue;
        const std::variant<Bytes, std::string> converted = ConvertFile(wav, target.type);
        if (const auto* failure = std::get_if<std::string>(&converted)) {
            ADD_FAILURE() << "wav to " << target.name << ": " << *failure;
            continue;
        }
        const std::string output = TempFile(std::string("whole.") + target.name, std::get<Bytes>(converted));
        EXPECT_GE(Sound(output).second, kSeconds - 0.01) << "wav to " << target.name;
    }
}

INSTANTIATE_TEST_SUITE_P(AllSources, Table, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Testing
