/*
 * Prints diagnostics to standard error: a banner line with a tag and a level word, followed either
 * by the codec's support lines or by one message. The support text lives in constant arrays, one
 * per codec, and a table ties each array to a tag prefix. ReportError goes through Banner and then
 * writes its message, so both share one header format. The arrays are only printed here, so
 * editing them changes what a reader is told and not what a codec accepts. No state is kept
 * between calls.
 */
#include "Diagnostics.h"

#include <array>
#include <span>

namespace Korvel::AudioCodec {

namespace {

// Returns string literals, so the result is never null and needs no freeing. The parameter is a
// plain int, so values outside BannerLevel can arrive; 7, for example, gives "unknown".
const char* LevelWord(int level)
{
    switch (level) {
    case kBannerError: return "error";
    case kBannerSupport: return "supportting";
    case kBannerWarning: return "warning";
    case kBannerInfo: return "info";
    case kBannerDebug: return "debug";
    default: return "unknown";
    }
}

// The frame-size line holds a full-width parenthesis pair, in GBK: A3 A8 and A3 A9.
constexpr const char* kOpusLines[] = {
    "frequency        : 8000 12000 16000 24000 48000Hz                             !!!\n",
    "channels         : 1(mono)                        2(stereo)                   !!!\n",
    "depth            : 16bits                                                     !!!\n",
    "offset           : 2(mono)                        4(stereo)                   !!!\n",
    "bitrate          : MIN(6000Hz)                    MAX(510000)                 !!!\n",
    "packet_loss_perc : MIN(0%)                        MAX(100%)                   !!!\n",
    "bitrate_Mode     : 0(vbr)                         1(abr)                      !!!\n",
    ("frame_size       : 25\xA3\xA8"
     "2.5ms\xA3\xA9 50(5ms) 100(10ms) 200(20ms) 400(40ms) 600(60ms)!!!\n"),
    "complexity       : 0   1   2   3   4   5   6   7   8   9   10                 !!!\n",
    "bandwitch        : 0(NB)  1(MB)  2(WB)  3(SWB)  4(FB) 5(AUTO)                 !!!\n",
    "variable_duration: 0(closed)                      1(open)                     !!!\n",
    "inbandfec        : 0(closed)                      1(open)                     !!!\n",
    "dtx              : 0(closed)                      1(open)                     !!!\n",
    "mode             : 0(voip)   1(audio)  2(RESTRICTED_LOWDELAY)                 !!!\n",
};

// Entries are printed in array order and each carries its own newline, because fputs adds none.
// The second bitrate entry continues the one above it, so the two must stay together. The offset
// is in bytes per sample across all channels: 6 channels of 16 bits give 12.
constexpr const char* kAacLines[] = {
    "frequency    : 8000 11025 12000 16000 22050 24000 32000 44100 48000 64000Hz                  !!!\n",
    "channels     : 1-6                                                                           !!!\n",
    "depth        : 16bits                                                                        !!!\n",
    "offset       : channels*2                                                                    !!!\n",
    "bitrate      : 8000-384000,larger than the frequency and less than six times of the frequency!!!\n",
    "               general suggest two times of the frequency                                    !!!\n",
    "profile      : 0(AAC-LC)      1(AAC-MAIN)      3(AAC-LTP)                                    !!!\n",
    "block_swithc : 0(normal)      1(noshort)       2(nolong)                                     !!!\n",
};

// Each bitrate list belongs to the frequency entry before it, so the order of the entries carries
// meaning.
constexpr const char* kMp3Lines[] = {
    "frequency and bitrate:                                     !!!\n",
    "when frequency is      8000 11025 12000 16000 22050 24000Hz!!!\n",
    "bitrate support                                            !!!\n",
    "8000  16000 24000 32000  40000  48000  56000               !!!\n",
    "64000 80000 96000 112000 128000 144000 160000bps           !!!\n",
    "when frequency is      32000 441000 48000Hz                !!!\n",
    "bitrate support                                            !!!\n",
    "32000  40000  48000  56000  64000  80000  96000            !!!\n",
    "112000 128000 160000 192000 224000 256000 320000bps        !!!\n",
    "ctrl_mode : 0(normal)        1(lumo)                       !!!\n",
    "channels : 1(mono)        2(stereo)                        !!!\n",
    "depth    : 16bits\t\t\t\t\t\t\t               !!!\n",
    "offset   : 2(mono) \t\t  4(stereo)\t\t\t               !!!\n",
};

constexpr const char* kMp2Lines[] = {
    "frequency and bitrate:                             !!!\n",
    "when frequency support 16000 22050 24000Hz         !!!\n",
    "bitrate support                                    !!!\n",
    "8000  16000 24000 32000  40000  48000  56000       !!!\n",
    "64000 80000 96000 112000 128000 144000 160000bps   !!!\n",
    "when frequency support 32000 441000 48000Hz        !!!\n",
    "bitrate support                                    !!!\n",
    "32000  48000  56000  64000  80000  96000  112000   !!!\n",
    "128000 160000 192000 224000 256000 320000 384000bps!!!\n",
    "channels : 1(mono)        2(stereo)                !!!\n",
    "depth    : 16bits\t\t\t\t\t\t\t       !!!\n",
    "offset   : 2(mono)\t\t  4(stereo)\t\t\t       !!!\n",
};

// The speech codecs' lines for the PCM format.
constexpr const char* kMonoLine = "channels : 1                         !!!\n";
// Together with the mono line this fixes the offset below: 1 channel of 16 bits is 2 bytes, the
// same values that SetMonoPcm stores.
constexpr const char* kDepthLine = "depth    : 16bits                    !!!\n";
constexpr const char* kOffsetLine = "offset   : 2                         !!!\n";

// The bitrates depend on the frequency, so each group names its frequency first. The shared PCM
// lines are padded to the width of this block, which keeps the closing marks aligned.
constexpr const char* kG7221Lines[] = {
    "frequency: 16000 32000Hz             !!!\n",
    kMonoLine,
    kDepthLine,
    kOffsetLine,
    "bitrate  : when frequency=16000      !!!\n",
    "\t       16000 24000 32000      bps!!!\n",
    "           when frequency=32000      !!!\n",
    "\t       24000 32000 48000      bps!!!\n",
    "format   : 0(little)      1(big)     !!!\n",
    "standard : 0(PACKED)                 !!!\n",
};

constexpr const char* kG722Lines[] = {
    "frequency: 16000Hz                   !!!\n", kMonoLine, kDepthLine, kOffsetLine,
    "bitrate  : 48000 56000 64000bps      !!!\n",
};

// Shared by the g723, g729, g726 and g711 lists; the g722 and g7221 lists state their own
// frequencies.
constexpr const char* kNarrowbandLine = "frequency: 8000Hz                    !!!\n";

constexpr const char* kG7231Lines[] = {
    kNarrowbandLine, kMonoLine, kDepthLine, kOffsetLine, "bitrate  : 5300       6300        bps!!!\n",
};

constexpr const char* kG729Lines[] = {
    kNarrowbandLine,
    kMonoLine,
    kDepthLine,
    kOffsetLine,
    "bitrate  : 16000bps                  !!!\n",
    "vad_mode : 0(closed)      1(open)    !!!\n",
};

constexpr const char* kG726Lines[] = {
    kNarrowbandLine,
    kMonoLine,
    kDepthLine,
    kOffsetLine,
    "bitrate  : 16000 24000 32000 40000bps!!!\n",
    "format   : 0(little)      1(big)     !!!\n",
    "standard : 0(ITU)         1(ffmpeg)  !!!\n",
};

constexpr const char* kG711Lines[] = {
    kNarrowbandLine,
    kMonoLine,
    kDepthLine,
    kOffsetLine,
    "bitrate  : 64000bps                  !!!\n",
    "format   : 0(g711a)      1(g711u)    !!!\n",
};

// Pairs a tag prefix with the lines to print. The span owns nothing: it points into the arrays
// above, which have static storage and so outlive every use, and it lets lists of different
// lengths share one table.
struct SupportLines {
    std::string_view tagPrefix;
    std::span<const char* const> lines;
};

// "g7221" comes before "g722" so that the longer prefix wins.
constexpr SupportLines kSupport[] = {
    {"OPUS", kOpusLines}, {"AAC", kAacLines},    {"MP3", kMp3Lines},   {"MP2", kMp2Lines},   {"g7221", kG7221Lines},
    {"g722", kG722Lines}, {"g723", kG7231Lines}, {"g729", kG729Lines}, {"g726", kG726Lines}, {"g711", kG711Lines},
};

} // namespace

// Prints the header for any level, and the support lines only at kBannerSupport. A tag that
// matches no prefix, an empty one included, gets the header alone.
void Banner(std::string_view tag, int level)
{
    // The banner line "[%s] [%s]:\n"; the tag is a view, so its length goes with it.
    std::fprintf(stderr, "[%.*s] [%s]:\n", int(tag.size()), tag.data(), LevelWord(level));
    // ReportError relies on this early return: its message must follow the header directly, with
    // no support lines between.
    if (level != kBannerSupport)
        return;
    for (const SupportLines& codec : kSupport) {
        // The comparison is case-sensitive and looks only at the start of the tag, so "g7231"
        // finds the "g723" row while "G711" finds none.
        if (tag.starts_with(codec.tagPrefix)) {
            for (const char* line : codec.lines)
                std::fputs(line, stderr);
            // Stops at the first match. Without this, "g7221" would go on to match "g722" as well
            // and print both lists.
            return;
        }
    }
}

// The message must not be null and must bring its own newline. With tag "AAC" the output is "[AAC]
// [error]:" on one line and the message on the next.
void ReportError(std::string_view tag, const char* message)
{
    Banner(tag, kBannerError);
    // Written with fputs and not as a format string, so a percent sign in the message is printed
    // as it stands.
    std::fputs(message, stderr);
}

} // namespace Korvel::AudioCodec
