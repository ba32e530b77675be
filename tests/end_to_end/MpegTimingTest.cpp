// Conversions into transport and program streams, judged by ffmpeg and by GStreamer's own demultiplexers, which
// forgive less: every picture of the source arrives, unchanged, decoded a frame apart as the source decodes it, and
// the first sound keeps its place against the first picture.
#include "Remuxo/Remuxo.h"
#include "TableConvert.h"
#include "support/Ffmpeg.h"
#include "support/Gstreamer.h"
#include "support/PesTimes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace Korvel::Testing {
namespace {

constexpr double kSeconds = 4.8; // 120 pictures at 25 per second

std::string Av(const std::string& video, const std::string& audio, const std::string& format)
{
    return PatternInput(kSeconds) + ToneInput(kSeconds, 44100) + "-ac 1 -c:v libx264 -bf 0 -g 25 " + video + " " +
           audio + " -f " + format;
}

std::string PlainTs()
{
    return MakeMedia("ts", Av("", "-c:a aac", "mpegts"));
}

/// ffmpeg gathers 0.6 s of AAC into each PES, which states its length, and sends it about 0.6 s after the pictures
/// of its time.
std::string BundledSoundTs()
{
    return MakeMedia("ts", Av("", "-c:a aac -muxdelay 1.2 -pes_payload_size 20000", "mpegts"));
}

/// A native recording of an ffmpeg transport stream, written by the library's own KAV target.
std::string NativeRecording(const std::string& ts)
{
    const auto converted = ConvertFile(ts, RX_TYPE_KAV);
    if (const auto* failure = std::get_if<std::string>(&converted))
        throw std::runtime_error("KAV of " + ts + ": " + *failure);
    return TempFile(std::filesystem::path(ts).stem().string() + ".kav", std::get<Bytes>(converted));
}

std::string Mp4()
{
    return MakeMedia("mp4", Av("", "-c:a aac", "mp4"));
}

/// GStreamer's program stream of the MP4: its times begin at 0 with the first picture, and its first sound PES,
/// the encoder's priming 23 ms before that picture, carries no PTS.
std::string GstreamerPs()
{
    const std::string mp4 = Mp4();
    const std::string path = TempPath("gstreamer.ps");
    const CommandResult made = RunCommand(
        "gst-launch-1.0 -q filesrc location=" + Quoted(mp4) +
        " ! qtdemux name=d d.video_0 ! queue ! h264parse ! mpegpsmux name=m ! filesink location=" + Quoted(path) +
        " d.audio_0 ! queue ! aacparse ! m.");
    if (made.status != 0)
        throw std::runtime_error("GStreamer's program stream of " + mp4 + ": " + made.errors);
    return path;
}

/// The plain transport stream with the PTS of its first sound PES turned into stuffing: that PES is timed only by
/// the next one's.
std::string FirstSoundUntimedTs()
{
    return TempFile("first_sound_untimed.ts", WithoutSoundPts(ReadFile(PlainTs()), 1));
}

struct Source {
    const char* name;
    std::string (*make)();
    /// The source whose pictures and first-sound offset the output must show, when it is not the file itself.
    std::string (*reference)() = nullptr;
    /// GStreamer's parser and decoder of the pictures.
    const char* decoder = "h264parse ! avdec_h264";
};

const Source kSources[] = {
    // ffmpeg sends about 0.3 s of AAC in a PES, after the pictures of its time.
    {"ts", PlainTs},
    {"ts_bundled_sound", BundledSoundTs},
    // At a low rate it sends 0.4 s at once, and its pictures start 128 ms after the sound.
    {"ts_low_rate_sound",
     [] {
         return MakeMedia("ts", PatternInput(kSeconds) + ToneInput(kSeconds, 8000) +
                                    "-c:v libx264 -bf 0 -g 25 -c:a aac -b:a 16k -f mpegts");
     }},
    {"ts_large_times", [] { return MakeMedia("ts", Av("", "-c:a aac -output_ts_offset 4177", "mpegts")); }},
    {"ts_h265",
     [] {
         return MakeMedia("ts",
                          Av("-c:v libx265 -x265-params log-level=error:bframes=0:keyint=25", "-c:a mp2", "mpegts"));
     },
     nullptr, "h265parse ! avdec_h265"},
    {"flv", [] { return MakeMedia("flv", Av("", "-c:a aac", "flv")); }},
    // Starting at 0, with the pictures 200 ms after the sound.
    {"flv_pictures_late",
     [] {
         return MakeMedia("flv", "-itsoffset 0.2 " + PatternInput(kSeconds) + ToneInput(kSeconds, 44100) +
                                     "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a aac -f flv");
     }},
    // The sound's edit list holds back its encoder's priming: its first frame starts 23 ms before the pictures.
    {"mp4", Mp4},
    // B pictures, as x264 and x265 make them by default.
    {"mp4_bframes", [] { return MakeMedia("mp4", Av("-bf 3", "-c:a aac", "mp4")); }},
    {"mp4_h265_bframes",
     [] { return MakeMedia("mp4", Av("-c:v libx265 -bf 3 -x265-params log-level=error", "-c:a aac", "mp4")); }, nullptr,
     "h265parse ! avdec_h265"},
    {"mov_bframes", [] { return MakeMedia("mov", Av("-bf 3", "-c:a aac", "mov")); }},
    // The sound's edit list starts with an empty edit: it begins 200 ms after the pictures.
    {"mp4_sound_late",
     [] {
         return MakeMedia("mp4", PatternInput(kSeconds) + "-itsoffset 0.2 " + ToneInput(kSeconds, 44100) +
                                     "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a aac -f mp4");
     }},
    // Fragments without an edit list, at 10 pictures a second: the first picture is decoded at 0 and shown 200 ms
    // later, after the sound, whose first sample lasts until then.
    {"mp4_fragments_late_pictures",
     [] {
         return MakeMedia("mp4", PatternInput(12, "176x144", "10") + ToneInput(12, 44100) +
                                     "-ac 1 -c:v libx264 -bf 3 -g 25 -c:a aac -use_editlist 0 -movflags "
                                     "frag_keyframe+empty_moov+default_base_moof -f mp4");
     }},
    {"ts_bframes", [] { return MakeMedia("ts", Av("-bf 3", "-c:a aac", "mpegts")); }},
    // The pictures start 200 ms after the sound, whose first bundle comes after the pictures of its end.
    {"ts_pictures_late",
     [] {
         return MakeMedia("ts", "-itsoffset 0.2 " + PatternInput(kSeconds) + ToneInput(kSeconds, 44100) +
                                    "-ac 1 -c:v libx264 -bf 3 -g 25 -c:a aac -f mpegts");
     }},
    // The sound starts 31 ms after the pictures, a frame to a PES. The first picture's PES gives no length and
    // ends only where the next begins, so the sound sent before that is handed on ahead of the first picture.
    {"ts_sound_sent_early",
     [] {
         return MakeMedia("ts", PatternInput(kSeconds) + "-itsoffset 0.055 " + ToneInput(kSeconds, 44100) +
                                    "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a aac -pes_payload_size 0 -f mpegts");
     }},
    {"flv_bframes", [] { return MakeMedia("flv", Av("-bf 3", "-c:a aac", "flv")); }},
    {"avi", [] { return MakeMedia("avi", Av("", "-c:a libmp3lame", "avi")); }},
    {"ps", [] { return TempFile("timing.ps", WithStreamMap(ReadFile(MakeMedia("vob", Av("", "-c:a mp2", "vob"))))); }},
    // Sound before the first timed sound PES: timed back from it, and where the times begin at 0, with the whole
    // line moved later rather than the sound floored at 0.
    {"ts_first_sound_untimed", FirstSoundUntimedTs, PlainTs},
    {"ps_gstreamer_first_sound_untimed", GstreamerPs, Mp4},
    {"kav", [] { return NativeRecording(PlainTs()); }, PlainTs},
    // The KAV target of the bundled sound, judged through the transport and program streams made of it.
    {"kav_bundled_sound", [] { return NativeRecording(BundledSoundTs()); }, BundledSoundTs},
};

/// Whether GStreamer has the demultiplexer and the elements of `decoder`.
bool GstreamerHas(const char* demuxer, const std::string& decoder)
{
    std::string elements = decoder;
    std::replace(elements.begin(), elements.end(), '!', ' ');
    const std::string check =
        std::string("for e in ") + demuxer + " " + elements + "; do gst-inspect-1.0 $e >/dev/null 2>&1 || exit 1; done";
    return RunCommand(check).status == 0;
}

/// How the pictures are decoded, in decoding order as ffprobe reads them: the step from each decoding time to the
/// next and how long each picture waits from its decoding to its showing, in seconds. Empty where the container
/// gives no presentation times.
struct Decoding {
    std::vector<double> steps, waits;
};

Decoding DecodingOf(const std::string& path)
{
    Decoding out;
    double last = 0;
    for (const ProbeRow& packet : Probe(path, "packet=pts_time,dts_time", "-select_streams v:0")) {
        if (packet.at("pts_time") == "N/A" || packet.at("dts_time") == "N/A")
            return {};
        const double pts = std::stod(packet.at("pts_time")), dts = std::stod(packet.at("dts_time"));
        if (!out.waits.empty())
            out.steps.push_back(dts - last);
        out.waits.push_back(pts - dts);
        last = dts;
    }
    return out;
}

struct Target {
    const char* name;
    int32_t type;
    const char* demuxer;
    /// Frames by which each picture waits longer from its decoding to its showing than in the source: a program
    /// stream decodes every picture a frame earlier.
    uint32_t decodingLead;
};

constexpr Target kTargets[] = {{"ts", RX_TYPE_TS, "tsdemux", 0}, {"ps", RX_TYPE_PS, "mpegpsdemux", 1}};

/// The output decodes its pictures with the source's steps, and each waits as long to be shown as in the source and
/// the target's decoding lead more; reports the first picture where they differ.
void ExpectDecodingAsTheSource(const std::string& out, const Decoding& source, uint32_t lead)
{
    if (source.waits.empty())
        return;
    const Decoding written = DecodingOf(out);
    ASSERT_EQ(written.waits.size(), source.waits.size());
    const double leadSeconds = source.steps.empty() ? 0 : lead * source.steps.front();
    constexpr double kMs = 0.0015; // the library's frames carry milliseconds
    for (size_t i = 0; i < source.waits.size(); ++i) {
        ASSERT_NEAR(written.waits[i], source.waits[i] + leadSeconds, kMs) << "wait of picture " << i;
        if (i < source.steps.size()) {
            ASSERT_NEAR(written.steps[i], source.steps[i], kMs) << "decoding step after picture " << i;
        }
    }
}

class MpegTiming : public ::testing::TestWithParam<Source> {};

TEST_P(MpegTiming, EveryPictureArrivesDecodedAsInTheSourceAndTheFirstSoundKeepsItsPlace)
{
    const Source& source = GetParam();
    const std::string path = source.make();
    const std::string reference = source.reference ? source.reference() : path;
    const std::vector<std::string> pictures = PictureChecksums(reference);
    ASSERT_EQ(pictures.size(), 120u);
    const double offset = SoundLead(reference);
    const Decoding decoding = DecodingOf(reference);
    bool judgedByGstreamer = true;
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.name);
        const auto converted = ConvertFile(path, target.type);
        ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
        const std::string out =
            TempFile(std::string("timing.") + source.name + "." + target.name, std::get<Bytes>(converted));
        EXPECT_EQ(PictureChecksums(out), pictures);
        EXPECT_NEAR(SoundLead(out), offset, 0.020);
        ExpectDecodingAsTheSource(out, decoding, target.decodingLead);
        if (!GstreamerHas(target.demuxer, source.decoder)) {
            judgedByGstreamer = false;
            continue;
        }
        const GstReading shown =
            GstDecode(out, target.demuxer, std::string_view(source.decoder).starts_with("h265"), true);
        EXPECT_EQ(shown.pictures, pictures) << "GStreamer's pictures";
        ASSERT_TRUE(shown.firstPicture && shown.firstSound) << "GStreamer's times";
        EXPECT_NEAR(*shown.firstPicture - *shown.firstSound, offset, 0.020) << "GStreamer's first sound";
    }
    if (!judgedByGstreamer)
        GTEST_SKIP() << "GStreamer's demultiplexers or picture decoders are missing";
}

INSTANTIATE_TEST_SUITE_P(Sources, MpegTiming, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

struct RawFrame {
    uint32_t type;
    uint64_t pts;
};

void KeepFrame(const RX_FRAME_INFO* info, const uint8_t*, uint32_t, void* user)
{
    static_cast<std::vector<RawFrame>*>(user)->push_back({info->frameType, info->pts});
}

// Read back through the raw-frame target, a native recording keeps the first sound's place, and no sound frame
// repeats the time of the one before it (which a reader of the recording takes for a step back).
TEST(MpegTiming, NativeRecordingReadBackKeepsTheFirstSoundsPlace)
{
    const struct {
        const char* name;
        std::string (*make)();
        std::string (*reference)();
    } cases[] = {
        {"ts", PlainTs, PlainTs},
        {"GStreamer's ps, its first sound untimed before 0", GstreamerPs, Mp4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes native = ReadFile(NativeRecording(c.make()));
        std::vector<RawFrame> frames;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(0, RX_TYPE_RAW, nullptr, KeepFrame, &frames, &handle), RX_OK);
        const int32_t fed = RX_InputData(handle, native.data(), int32_t(native.size()));
        EXPECT_TRUE(fed == RX_OK || fed == RX_PARSER_FAILED) << fed;
        EXPECT_EQ(RX_EndInput(handle), RX_OK);
        EXPECT_EQ(RX_Close(handle), RX_OK);
        const auto first = [&](uint32_t type) {
            const auto found =
                std::find_if(frames.begin(), frames.end(), [&](const RawFrame& f) { return f.type == type; });
            return found == frames.end() ? -1.0 : double(found->pts) / 1000;
        };
        ASSERT_GE(first(1), 0.0);
        ASSERT_GE(first(2), 0.0);
        EXPECT_NEAR(first(1) - first(2), SoundLead(c.reference()), 0.020);
        std::optional<uint64_t> last;
        for (const RawFrame& frame : frames) {
            if (frame.type != 2)
                continue;
            if (last) {
                EXPECT_GT(frame.pts, *last);
            }
            last = frame.pts;
        }
    }
}

} // namespace
} // namespace Korvel::Testing
