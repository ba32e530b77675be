// Short elementary streams made by ffmpeg, cut into frames where ffprobe cuts them.
#pragma once

#include "support/Ffmpeg.h"

namespace Korvel::Testing {

struct ClipFrame {
    Bytes data;
    bool key = false;
};

struct Clip {
    std::string path; ///< The whole stream, in a file that ffmpeg reads without options.
    std::vector<ClipFrame> frames;

    Bytes Whole() const { return ReadFile(path); }
};

enum class VideoCodec { H264, H265, Mpeg4, Mpeg2, Jpeg };
enum class AudioCodec { Aac, Mp2, Mp3 };

constexpr uint32_t kClipWidth = 176;
constexpr uint32_t kClipHeight = 144;
constexpr uint32_t kClipFrameRate = 25;

/// ffmpeg's output options for video as cameras send it: no B frames, and every tenth frame a key frame that
/// repeats the parameter sets. `options` come last and override these.
std::string VideoOptions(VideoCodec codec, const std::string& options = "");

/// The test pattern at the size and rate above.
Clip VideoClip(VideoCodec codec, double seconds = 1, const std::string& options = "");

/// A tone of 440 Hz. AAC frames have their ADTS headers.
Clip AudioClip(AudioCodec codec, double seconds = 1, int sampleRate = 44100, int channels = 1);

/// Cuts any elementary stream file.
Clip ReadClip(const std::string& path);

} // namespace Korvel::Testing
