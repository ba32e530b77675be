// The writer of FLV files (package type 4) and FLV streams (package type 8). Nothing is written before the first
// video key frame; that frame comes behind the FLV header, the metadata and the decoder configuration, and the
// sound that came before it follows. Time 0 is the earlier of the first picture and the first sound, so that their
// offset stays; a file's first pictures wait a few seconds at most for the first sound, which may come after them
// with an earlier time, and for as many pictures as show how long B pictures delay the showing of the first. The
// file form ends with an end-of-sequence tag and writes the header and the metadata
// again at 0 with their final values.
#pragma once

#include "../Package.h"
#include "../tool/CompositionTimes.h"
#include "../tool/StartHold.h"
#include "../tool/WriterTools.h"

#include "common/ByteWriter.h"

#include <vector>

namespace Korvel::Wrapton {

class CFlvPacket : public CPackage {
public:
    CFlvPacket(uint32_t packageType, const PackageCallbacks* callbacks);

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo*, uint32_t) override { return WT_OK; }
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    /// The FLV header, metadata and decoder configuration that the file begins with, for position 0: kept from the
    /// first key picture on, also while it waits to be written, and refreshed by the tail.
    uint32_t GetBackup(WTBackupInfo* backup) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    struct Metadata {
        double duration = 0, width = 0, height = 0, videoDataRate = 0, frameRate = 0, videoCodecId = 0;
        double audioDataRate = 0, audioSampleRate = 0, audioSampleSize = 0;
        uint8_t stereo = 0;
        double audioCodecId = 0, fileSize = 0;
    };

    uint32_t InputVideo(const WTFrameInfo& frame);
    uint32_t InputAudio(const WTFrameInfo& frame);
    /// Composes the head, the metadata and the decoder configuration of the first key picture in the chunk, and
    /// keeps them as the backup when there is none yet.
    void ComposeStart(const WTFrameInfo& key);
    /// Writes what `ComposeStart` composes.
    void WriteStart(const WTFrameInfo& key);
    /// Keeps the backup of a head that is not written yet.
    void KeepBackup(const WTFrameInfo& key);
    /// Whether the first frames wait longer before the start; `rate` is the pictures' rate field.
    bool MayHold(uint32_t rate) const;
    /// Sets time 0 and writes the head and the frames held for the start.
    uint32_t Start();
    void WriteAudioTag(ByteView body, uint8_t soundByte, int packetType);
    /// FLV header and onMetaData tag.
    void WriteHead();
    void WriteSequenceHeader(const WTFrameInfo& key);
    /// The end-of-sequence tag, then the header and metadata again at 0 with their final values.
    void WriteTail();
    /// Starts a tag of `type` in the chunk, returning the offset of its body.
    size_t BeginTag(uint8_t type, uint64_t timestamp);
    void EndTag(size_t tagStart);
    /// Writes again the composition times of the first tags, once B pictures have shown how late pictures are.
    void RestampFirstTags();
    void Flush();

    const bool m_stream;
    // Output is assembled in buffers from the create record's allocate and release.
    ByteWriter m_chunk{&m_storage};
    ByteWriter m_backup{&m_storage};
    std::vector<ByteView> m_units;
    uint64_t m_position = 0;
    Metadata m_meta;
    bool m_headerWritten = false;
    StartHold m_held;
    bool m_started = false;
    uint32_t m_origin = 0;     ///< The timestamp that is time 0.
    uint64_t m_videoStart = 0; ///< The first picture's time in the output, after sound that leads it.
    bool m_audioTimed = false; ///< The first sound frame set the sound's clock.
    bool m_audioPresent = false;
    bool m_aacHeaderWritten = false;
    uint32_t m_videoEncodeType = 0;
    /// Decoding times of the pictures, from their count and their stabilised rate.
    struct VideoClock {
        StableFrameRate stableRate = {};
        uint32_t frameRate = 0;  ///< The stabilised rate of the frames.
        uint32_t timingRate = 0; ///< The rate that times the frames since baseCount.
        uint64_t baseMs = 0;     ///< The time reached when the timing rate last changed.
        uint64_t baseCount = 0;
        uint64_t frames = 0;

        VideoClock() { InitStableFrameRate(&stableRate); }
        /// Takes the next picture's rate field; a new rate times the frames from the time reached.
        void Rate(uint32_t frameRate);
        uint64_t Next() const;
    };
    /// The composition time of the first picture: how long its showing waits for the pictures that B pictures
    /// refer to, as the pictures held for the start tell it.
    uint32_t ReorderDelay() const;
    VideoClock m_clock;
    /// Where the pictures' decoding times begin: the first picture is shown at m_videoStart.
    uint64_t m_decodeStart = 0;
    /// How much later than the first sound's own time every sound tag is, so that a first picture that waits for
    /// its reordering can begin at 0.
    uint64_t m_soundShift = 0;
    bool m_haveAudioChannel = false;
    uint32_t m_audioChannel = 0;
    uint64_t m_audioTime = 0;
    double m_audioFraction = 0;
    uint32_t m_previousAudioDuration = 0;

    // B pictures with presentation timestamps: the tags' times are decoding times.
    struct FirstTag {
        uint64_t position = 0; ///< Of the composition time field.
        uint32_t written = 0;
    };
    CompositionTimes m_composition;
    std::vector<FirstTag> m_firstTags;
};

} // namespace Korvel::Wrapton
