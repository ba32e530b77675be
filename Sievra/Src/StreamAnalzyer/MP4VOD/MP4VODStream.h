// An MP4 file that arrives as a stream of "MP4D" units, one unit a call: first the file's movie box, then pieces
// of the file, each tagged with its offset in the file. The movie box gives every sample's offset and size; the
// pieces are cut into frames by them, whatever the pieces' sizes. A piece at an unexpected offset (a seek) starts
// again at the next key frame.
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
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return false; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return false; }

private:
    struct Sample {
        uint64_t offset; ///< 0: unusable
        uint32_t size;
        bool key;
        FrameInfo frame; ///< as the movie box describes it
    };

    uint32_t MoovUnit(const uint8_t* payload, uint32_t length);
    uint32_t DataUnit(uint64_t offset, const uint8_t* payload, uint32_t length);
    /// The first key frame at or after `offset`; -1 when there is none.
    int64_t FindKeyFrame(uint64_t offset) const;
    void DeliverSample(const Sample& sample);

    std::vector<uint8_t> m_moov;
    uint32_t m_moovSize = 0;
    bool m_moovParsed = false;
    CMoovBox m_box;
    std::vector<uint8_t> m_videoConfig;
    std::vector<uint8_t> m_audioConfig;
    std::vector<Sample> m_samples;
    std::vector<uint32_t> m_keyFrames; ///< indexes of the key samples, in file order
    int64_t m_current = -1;
    int64_t m_key = -1;              ///< the key frame that a new start waits for
    std::vector<uint8_t> m_assembly; ///< the bytes of the current sample received so far
    uint64_t m_expected = 0;
    bool m_started = false;
    std::vector<std::vector<uint8_t>> m_out; ///< frames handed out in this call
};

} // namespace Korvel::Sievra
