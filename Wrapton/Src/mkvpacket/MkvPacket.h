// The writer of Matroska files (package type 13): one H.264 or MPEG-4 video track and one AAC track. The head of
// the file reserves room for the seek entries and the tracks, clusters of about one second follow as the frames
// come, and the tail writes the tracks, the cues and the final sizes over their places.
#pragma once

#include "../Log.h"
#include "../Package.h"
#include "../tool/CompositionTimes.h"
#include "../tool/WriterTools.h"
#include "MkvElements.h"

#include "common/ByteWriter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korvel::Wrapton {

class CMkvPacket : public CPackage {
public:
    CMkvPacket(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks) {}

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    uint32_t GetBackup(WTBackupInfo*) override { return WT_OK; }
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    struct CuePoint {
        uint64_t time;
        uint64_t clusterPosition;  ///< From the Segment data start.
        uint64_t relativePosition; ///< Of the block from the cluster's data start.
    };

    /// The EBML header, the Segment's head and the room kept for the seek entries and the tracks.
    void WriteHead();
    void InputVideo(const WTFrameInfo& frame);
    void InputAudio(const WTFrameInfo& frame);
    void OpenCluster(uint64_t time);
    void WriteClusterSize();
    /// Writes one SimpleBlock at `time` (ms) into the open cluster, or a new one when the time is too far from
    /// the cluster's for a block timecode; `cue` enters it in the cues.
    void WriteBlock(uint8_t track, uint64_t time, bool key, bool cue, ByteView payload);
    /// Writes again the times of the first pictures, once B pictures have shown how late pictures are and which is
    /// shown first.
    void RestampFirstBlocks();
    /// The picture with the 4-byte length of each unit in place of its start code.
    ByteView ParseAvcParams(ByteView data);
    /// The video track's codec private data (an AVCDecoderConfigurationRecord, built straight into bytes) from the
    /// first key picture's parameter sets.
    static Bytes WriteAvcConfig(ByteView keyPicture);
    /// The MPEG-4 configuration (visual object sequence to the first picture) in front of a key picture.
    static ByteView FindMpeg4Header(ByteView picture);
    /// The AAC track's AudioSpecificConfig from an ADTS header.
    static std::optional<std::array<uint8_t, 2>> GetAacConfig(ByteView adtsFrame);
    void WriteCues(ByteWriter& out) const;
    /// Writes the positions of Info, Tracks and Cues over the placeholder seek entries.
    void WriteSeekEntries(uint64_t tracksPosition, uint64_t cuesPosition);
    void WriteTrackEntries(ByteWriter& out);
    void Emit(ByteView bytes, uint64_t position);

    CWTMutex m_mutex;
    // Output is assembled in buffers from the create record's allocate and release.
    ByteWriter m_block{&m_storage};   ///< The head of a block or a cluster.
    ByteWriter m_picture{&m_storage}; ///< A picture in length-prefixed form.
    std::vector<ByteView> m_units;
    std::vector<CuePoint> m_cues;
    bool m_headerWritten = false;
    bool m_finished = false;
    uint64_t m_position = 0;

    // Video track.
    bool m_videoMade = false;
    uint32_t m_videoEncodeType = 0;
    Mkv::CTracks m_videoTrack;
    uint32_t m_timingRate = 0;
    uint64_t m_timeBaseMs = 0;
    uint64_t m_timeBaseCount = 0;
    uint64_t m_videoFrames = 0;
    uint64_t m_clusterFrames = 0; ///< Video frames in the open cluster.
    uint64_t m_lastKeyTime = 0;
    // B pictures with presentation timestamps: a block's time is its picture's decoding time (from the count) and
    // its composition time, less the composition time of the picture shown first.
    struct FirstBlock {
        uint64_t timecodeAt = 0; ///< File offset of the block's timecode.
        uint64_t decodeTime = 0;
        uint64_t clusterTime = 0;
        uint64_t shown = 0; ///< The time the block holds.
        size_t cue = SIZE_MAX;
    };
    CompositionTimes m_composition;
    std::vector<FirstBlock> m_firstBlocks;
    uint64_t m_earliest = 0; ///< Decoding and composition time of the first picture shown.
    uint64_t m_lastTimecodeAt = 0;

    // Audio track.
    bool m_audioMade = false;
    uint32_t m_sampleRate = 0;
    Mkv::CTracks m_audioTrack;
    uint64_t m_audioStart = 0;
    uint64_t m_audioSamples = 0;

    // The open cluster.
    Mkv::CClusters m_clusters;
    bool m_clusterOpen = false;
    uint64_t m_clusterStart = 0; ///< File offset of its ID.
    uint64_t m_clusterTime = 0;
    uint64_t m_clusterBytes = 0; ///< After its size field.
};

} // namespace Korvel::Wrapton
