// ffmpeg as the maker of standard input and the outside judge of our output. Each call throws when ffmpeg is
// missing, fails or reports an error.
#pragma once

#include "support/Files.h"
#include "support/Sound.h"

#include <map>

namespace Korvel::Testing {

/// The path of the file that `ffmpeg ARGUMENTS file.EXTENSION` makes. It is kept between runs: do not change it.
std::string MakeMedia(const std::string& extension, const std::string& arguments);

/// Input arguments for a moving test pattern and for a sine tone.
std::string PatternInput(double seconds = 1, const std::string& size = "176x144", const std::string& rate = "25");
std::string ToneInput(double seconds = 1, int sampleRate = 8000, int frequency = 440);

/// A checksum for each picture that the file decodes to, in display order.
std::vector<std::string> PictureChecksums(const std::string& path, const std::string& inputOptions = "");

/// The first sound track as interleaved samples, at its own rate unless `outputOptions` say otherwise.
Pcm DecodeSound(const std::string& path, const std::string& inputOptions = "", const std::string& outputOptions = "");

/// How long the first sound comes before the first picture, in seconds, as ffprobe times the file's packets: the
/// earliest presentation time among the first packets of each, every edit list applied (an encoder's priming, which
/// an edit list holds back, starts the sound that much before the pictures).
double SoundLead(const std::string& path);

/// How long the tone is heard before the first picture is shown, in seconds, as ffmpeg decodes the file: the earliest
/// time among the first decoded pictures, less the first decoded sound's time and the samples before the tone
/// sounds. Silence that a container carries in front of the sound counts as none, and a picture that the decoder
/// shows later than its packet's time counts as late.
double HeardSoundLead(const std::string& path);

using ProbeRow = std::map<std::string, std::string>;

/// One row for each stream, packet or frame of `ffprobe OPTIONS -show_entries ENTRIES`, for example
/// Probe(path, "stream=codec_name,width", "-select_streams v").
std::vector<ProbeRow> Probe(const std::string& path, const std::string& entries, const std::string& options = "");

} // namespace Korvel::Testing
