// GStreamer as a second judge of our output, beside ffmpeg: players built on it read a file through the demuxer
// of its container and are less forgiving of a container's timing than ffmpeg is. Each call throws when
// gst-launch-1.0 is missing, fails, reports an error or does not finish.
#pragma once

#include "support/Files.h"

#include <optional>

namespace Korvel::Testing {

struct GstReading {
    /// A checksum for each picture that reached the end of the pipeline, in the form of PictureChecksums.
    std::vector<std::string> pictures;
    /// The running times in seconds (where a player shows them) of the first picture and of the first sound buffer,
    /// where there were any.
    std::optional<double> firstPicture;
    std::optional<double> firstSound;
    /// The running time of each picture, in the order the pictures left the pipeline (none where it had none).
    std::vector<std::optional<double>> pictureTimes;
    /// With `hear`: the running time at which the decoded sound is first louder than a whisper, so that silence in
    /// front of a sound does not count as its start; each sample is placed by the time of its buffer.
    std::optional<double> heardSound;
};

/// Reads `path` through `demuxer` (tsdemux, qtdemux, flvdemux, avidemux, asfdemux, matroskademux), decodes its
/// H.264 or H.265 pictures to I420 and, with `sound`, also times its sound track, which the file must then have;
/// with `hear` as well, decodes the sound and finds when it is first heard.
GstReading GstDecode(const std::string& path, const std::string& demuxer, bool h265 = false, bool sound = false,
                     bool hear = false);

} // namespace Korvel::Testing
