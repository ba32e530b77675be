// Drives the MP4 writer through the flat interface and keeps what it writes, as a file would.
#pragma once

#include "Wrapton/Wrapton.h"

#include "support/Clips.h"

#include <string>
#include <vector>

namespace Korvel::Wrapton::Testing {

using namespace Korvel::Testing;

/// The output of one writer. A sink that keeps headers only counts sample bytes and keeps the rest, so that files
/// past 4 GiB can be checked in little memory.
struct Mp4Output {
    Bytes file;
    std::vector<uint64_t> positions; ///< Of every chunk, in order.
    bool headersOnly = false;
    uint64_t end = 0; ///< The end of the data, counted also when bytes are not kept.
    /// The small chunks that a headers-only sink keeps, with their positions, in order.
    std::vector<std::pair<uint64_t, Bytes>> kept;
    /// For an output that is offered samples in pieces: whether it refuses them, and how many chunks it took so.
    bool refusePieces = false;
    size_t pieceChunks = 0;
};

/// Frame records for the writer; everything not given is 0.
WTFrameInfo VideoFrame(ByteView data, uint32_t encodeType, uint32_t subType, uint32_t timestamp = 0,
                       uint32_t frameRate = kClipFrameRate);
WTFrameInfo AudioFrame(ByteView data, uint32_t encodeType, uint32_t sampleRate, uint32_t channels,
                       uint32_t timestamp = 0, uint32_t bitsPerSample = 16);

class Mp4Writer {
public:
    /// `reserved` is the head space for the movie box.
    explicit Mp4Writer(uint32_t packageType, uint32_t reserved = 0, bool headersOnly = false);
    ~Mp4Writer();

    uint32_t Input(const WTFrameInfo& frame);
    uint32_t Finish();
    WTHandle Handle() const { return m_handle; }
    Mp4Output& Output() { return m_output; }
    /// The file written so far, in a temporary file with `extension`.
    std::string Save(const std::string& extension) const;

private:
    WTHandle m_handle = nullptr;
    Mp4Output m_output;
};

/// The per-sample values of an 'stts' or 'ctts' box: its runs expanded.
std::vector<uint32_t> Expanded(ByteView box);

/// Sub type of an H.264 or H.265 access unit from its first slice: 0 key, 1 predicted, 2 bidirectional.
uint32_t SubTypeOf(VideoCodec codec, ByteView accessUnit, bool key);

/// Encode type of the frame record for each clip codec.
uint32_t EncodeTypeOf(VideoCodec codec);
uint32_t EncodeTypeOf(AudioCodec codec);

/// Pictures with B pictures in decoding order, stamped as a transport stream stamps them: `times` holds each
/// picture's presentation time in ms, and `source` the transport stream that ffmpeg made.
struct ReorderedClip {
    std::string source;
    Clip video;
    std::vector<uint32_t> times;
};
ReorderedClip MakeReorderedClip(VideoCodec codec, const std::string& options);

/// A file cut where the backup was taken, completed as a caller does it: the backup at its position, then the
/// media size patched, which the backup leaves alone. The forward-only form has a media box per sample and needs no
/// patch.
Bytes CompleteWithBackup(Bytes cut, const WTBackupInfo& backup, bool patchMediaSize);

/// The file's top-level boxes, in order, by type.
std::vector<std::string> TopLevelBoxes(ByteView file);

/// When a writer's pictures and sound begin, and how much later than its own time each sound frame arrives.
struct Arrival {
    const char* name;
    uint32_t packageType;
    uint32_t pictureStart; ///< ms
    uint32_t soundStart;   ///< ms
    int32_t soundDelay;    ///< ms that the sound arrives after the pictures of its time; below 0, before them
};

/// What FeedArrival gave the writer: its pictures, how many sound frames, and the writer's first answer that was
/// not 0 (or 0).
struct Arrived {
    Clip video;
    size_t sounds = 0;
    uint32_t result = 0;
};

/// Feeds 1.6 s of H.264 pictures and of stereo AAC at 44.1 kHz to `writer` in the order in which they arrive.
Arrived FeedArrival(Mp4Writer& writer, const Arrival& arrival);

/// What FeedReordered gave the writer, and how long the sound's tone is heard before the pictures are shown in the
/// source, in seconds.
struct ArrivedReordered {
    ReorderedClip clip;
    double heardLead = 0;
    uint32_t result = 0;
};

/// Feeds H.264 pictures with B pictures in decoding order, stamped with their presentation times, and stereo AAC at
/// 44.1 kHz that starts `soundLeadMs` before the first picture is shown, by their times.
ArrivedReordered FeedReordered(Mp4Writer& writer, uint32_t soundLeadMs);

} // namespace Korvel::Wrapton::Testing
