// The writer of MP4 and QuickTime files. Samples go out as they come, each at its place in the file; the movie box
// that indexes them is written at the end, into space reserved at the head when it fits there.
#pragma once

#include "Box/Movie.h"

#include "../Log.h"
#include "../Package.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace Korvel::Wrapton {

struct AudioFrameSplit;

class CMp4Packet : public CPackage {
public:
    CMp4Packet(uint32_t packageType, const PackageCallbacks* callbacks);

    uint32_t Init() override;
    uint32_t Deinit() override;
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t payloadList, const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t GetLastFrameInfo(void* description) override;
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    uint32_t SetExtInfo(const void* data, uint32_t length) override;
    /// The movie box as it would be if the file ended now, for the current end of the data.
    uint32_t GetBackup(WTBackupInfo* backup) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    /// The parameter that times video by frame rates and audio by frame lengths, ignoring timestamps.
    static constexpr char kIgnoreTimestampsKey[] = "wt_mp4_timestamp_framerate";

private:
    /// Per sound track: the last timestamp handed out, so that time never runs backwards within a clock.
    struct AudioClock {
        bool sourceTimestamps = false;
        bool haveLast = false;
        uint32_t last = 0;
        uint32_t next = 0; ///< Where the last frame ended.
    };

    /// The sound frames of one input on their way into a track.
    struct AudioInput {
        const WTFrameInfo& frame;
        AudioClock& clock;
        bool completing;   ///< The first frame was begun by the last input.
        uint64_t offsetMs; ///< From the input's stamp to the next frame's start.
    };

    uint32_t InputVideo(const WTFrameInfo& frame);
    /// Splits the input into its sound frames, completing one that the last input ended inside, and adds each to
    /// the frame's track.
    uint32_t InputAudio(const WTFrameInfo& frame);
    /// The frame's track, made and started by its first frame; null when there is none or it holds another codec.
    Mp4::Track* AudioTrackFor(const WTFrameInfo& frame);
    /// Adds one sound frame to the track and sends its sample.
    uint32_t AddAudioSample(Mp4::Track& track, const AudioFrameSplit& split, AudioInput& input);
    /// The timestamp of the input's next sound frame of `durationMs`.
    uint32_t AudioSampleTime(AudioInput& input, uint32_t durationMs);
    /// Keeps sound that comes before the first picture, which a file begins with, to write it behind that picture.
    void HoldAudio(const WTFrameInfo& frame);
    uint32_t InputExtension(const WTFrameInfo& frame);
    void StartVideo(const WTFrameInfo& frame);
    /// The size of the frame's sample in the file: H.264 and H.265 in length-prefixed form (their units found into
    /// m_units), other codecs as they are. 0 when nothing is left.
    size_t VideoSampleSize(const WTFrameInfo& record);
    /// Sends the sample of m_units, `size` bytes: as pieces where the output takes them, else converted into the
    /// work buffer.
    void EmitUnits(size_t size);
    bool EmitUnitsInPieces(size_t size);
    uint32_t AudioTimestamp(AudioClock& clock, uint32_t timestamp, uint32_t offsetMs);
    /// Whether `size` more bytes of samples still fit the file's offsets.
    bool Fits(uint64_t size) const;
    /// The file offset that the next sample's first byte gets.
    uint64_t NextSampleOffset() const;
    /// Sends one sample (in forward mode behind its own 'mdat' header). `sample` may lie in the work buffer, after
    /// the header room that EmitUnits keeps.
    void EmitSample(ByteView sample);
    void Emit(ByteView bytes, uint64_t position);
    void WriteMediaHeader(ByteWriter& out) const;
    /// The movie box into m_movieBytes.
    void WriteMovie();

    CWTMutex m_mutex;
    const Mp4::BoxMode m_mode;
    ByteWriter m_work;
    ByteWriter m_movieBytes;
    std::vector<ByteView> m_units;
    /// The pieces of a sample handed over unjoined, and the 4-byte lengths and forward-mode 'mdat' header that
    /// they point to.
    std::vector<WTOutputPiece> m_pieces;
    std::vector<std::array<uint8_t, 4>> m_lengths;
    std::array<uint8_t, 8> m_mediaHeader{}; ///< size and type
    std::unique_ptr<Mp4::Movie> m_movie;
    uint64_t m_position = 0;      ///< The end of the output so far.
    uint64_t m_freePosition = 0;  ///< Of the 'free' box that holds the reserved head space.
    uint64_t m_mediaPosition = 0; ///< Of the 'mdat' header.
    uint64_t m_mediaBytes = 0;    ///< Sample bytes in 'mdat'.
    uint32_t m_reserved = 0;      ///< Body length of the 'free' box.
    bool m_videoStarted = false;
    uint32_t m_videoCodec = 0;
    bool m_audioTracksMade = false;
    struct HeldAudio {
        WTFrameInfo frame;
        Bytes payload;
    };
    std::deque<HeldAudio> m_heldAudio;
    std::array<AudioClock, Mp4::kMaxAudioTracks> m_clocks;
    /// Per sound track: the start of a frame that the last input ended inside, for the next input to complete.
    std::array<std::vector<uint8_t>, Mp4::kMaxAudioTracks> m_audioCarry;
    bool m_creationTimeSet = false;
    bool m_rotationSet = false;
    bool m_ignoreTimestamps = false;
};

} // namespace Korvel::Wrapton
