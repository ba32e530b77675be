// An MP4 file that arrives as a stream of "MP4D" units, one unit a call: first the file's movie box, then pieces
// of the file, each tagged with its offset in the file. The movie box gives every sample's offset and size; the
// pieces are cut into frames by them, whatever the pieces' sizes. A piece at an unexpected offset (a seek) starts
// again at the next key frame. Recorders write a track's samples in chunks of a second or more, so a chunk of sound
// is merged by time with the chunk after it before its frames go out.
#pragma once

#include "FileAnalzyer/MP4/MoovBox.h"
#include "StreamAnalyzer.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CMP4VODStream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_MP4_FRAGMENT; }

    /// A movie box larger than this is refused.
    static constexpr uint32_t kMaxMoovSize = 64u << 20;
    static constexpr uint32_t kHeaderSize = 20;

protected:
    bool IsSyncCode(uint32_t) override { return false; }
    /// The record of the current sample, over the bytes that are about to be handed out.
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo* frame, ExtKVAVIFrameInfo*) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return false; }

private:
    struct VodFrameEntry {
        uint64_t offset; ///< 0: unusable
        uint32_t size;
        bool key;
        uint32_t chunkSamples;  ///< of the run of the track's samples that lie back to back in the file
        uint32_t chunkPosition; ///< counted from 0
        FrameInfo frame;        ///< as the movie box describes it
    };

    /// The frames of a sound chunk and the chunk after it, gathered to go out in time order.
    struct Sorting {
        bool active = false;
        size_t end = 0;   ///< the sample index that closes the gathering
        size_t split = 0; ///< records before it are the sound chunk's
        size_t splitIndex = 0;
        std::vector<FrameInfo> records;
        std::vector<uint32_t> offsets; ///< of each record's bytes in `bytes`
        std::vector<uint8_t> bytes;
    };

    uint32_t MoovUnit(const uint8_t* payload, uint32_t length);
    uint32_t FrameParser(uint64_t offset, const uint8_t* payload, uint32_t length);
    /// The first key frame at or after `offset`; -1 when there is none.
    int64_t FindKeyFrame(uint64_t offset) const;
    /// The sample's bytes as they go out: start codes for unit lengths, and the parameter sets or ADTS header that
    /// a frame needs in front.
    void AddFrame(const VodFrameEntry& sample, std::vector<uint8_t>& out);
    void DeliverSample(const VodFrameEntry& sample);
    /// Marks the table's runs of back-to-back samples of one track.
    void MarkChunks();
    /// Moves to the next sample; a gathering closes when it passes its last one.
    void NextSample();
    /// Merges the gathered records by time and hands them out; an unfinished gathering ("Error!") goes nowhere.
    void SortAndSendData(bool complete);
    std::vector<uint8_t> m_moov;
    uint32_t m_moovSize = 0;
    bool m_moovParsed = false;
    CMoovBox m_box;
    std::vector<uint8_t> m_videoConfig;
    std::vector<uint8_t> m_audioConfig;
    std::vector<VodFrameEntry> m_samples;
    std::vector<uint32_t> m_keyFrames; ///< indexes of the key samples, in file order
    int64_t m_current = -1;
    int64_t m_key = -1;              ///< the key frame that a new start waits for
    std::vector<uint8_t> m_assembly; ///< the bytes of the current sample received so far
    uint64_t m_expected = 0;
    bool m_started = false;
    std::vector<std::vector<uint8_t>> m_out; ///< frames handed out in this call
    ByteView m_pending;                      ///< the bytes that BuildFrame describes
    Sorting m_sorting;
};

} // namespace Korvel::Sievra
