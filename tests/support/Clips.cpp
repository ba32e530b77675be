/*
 * Has ffmpeg make short streams and cuts them into frames at the packet positions that ffprobe
 * reports. The codec picks a recipe, which holds the file extension and the encoder's options, and
 * MakeMedia turns these into a file for ReadClip.
 */
#include "support/Clips.h"

#include "support/Input.h"

namespace Korvel::Testing {

namespace {

struct Recipe {
    const char* extension;
    const char* options;
};

// The rows keep the order of VideoCodec, whose value is the index: Mpeg2 is 3 and finds "m2v". A
// codec added to one must be added at the same place in the other.
constexpr Recipe kVideoRecipes[] = {
    {"h264", "-c:v libx264 -preset veryfast -sc_threshold 0 -x264-params repeat-headers=1"},
    {"hevc", "-c:v libx265 -preset ultrafast -x265-params "
             "log-level=none:bframes=0:keyint=10:open-gop=0:scenecut=0:repeat-headers=1:info=0:pools=none"},
    {"m4v", "-c:v mpeg4 -q:v 4"},
    {"m2v", "-c:v mpeg2video -q:v 4"},
    {"mjpeg", "-c:v mjpeg -pix_fmt yuvj420p -huffman default -q:v 6"},
};

constexpr Recipe kAudioRecipes[] = {
    {"aac", "-c:a aac"},
    {"mp2", "-c:a mp2 -b:a 64k"},
    {"mp3", "-c:a libmp3lame -write_xing 0 -id3v2_version 0"},
};

} // namespace

std::string VideoOptions(VideoCodec codec, const std::string& options)
{
    // ffmpeg takes the last of a repeated option, so the recipe's pixel format for mjpeg replaces
    // yuv420p, and the caller's options replace both.
    return std::string("-threads 1 -pix_fmt yuv420p -g 10 -bf 0 ") + kVideoRecipes[int(codec)].options + " " + options +
           " ";
}

Clip VideoClip(VideoCodec codec, double seconds, const std::string& options)
{
    const std::string format = codec == VideoCodec::Mpeg4 ? "-f m4v" : "";
    return ReadClip(
        MakeMedia(kVideoRecipes[int(codec)].extension, PatternInput(seconds) + VideoOptions(codec, options) + format));
}

Clip AudioClip(AudioCodec codec, double seconds, int sampleRate, int channels)
{
    const Recipe& recipe = kAudioRecipes[int(codec)];
    return ReadClip(MakeMedia(recipe.extension, ToneInput(seconds, sampleRate) + "-ac " + std::to_string(channels) +
                                                    " " + recipe.options));
}

Clip ReadClip(const std::string& path)
{
    Clip clip = {path, {}};
    const Bytes whole = clip.Whole();
    for (const ProbeRow& packet : Probe(path, "packet=pos,size,flags")) {
        // The slice points into `whole`, which ends with this function, so the frame gets a copy.
        const ByteView data = Slice(ByteView(whole), std::stoul(packet.at("pos")), std::stoul(packet.at("size")));
        clip.frames.push_back({Copy(data), packet.at("flags").starts_with('K')});
    }
    return clip;
}

} // namespace Korvel::Testing
