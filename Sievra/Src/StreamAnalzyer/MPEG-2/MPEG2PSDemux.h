// The program streams of one other maker's recorders, for that maker's stream analyzer: frames bounded by flags in
// their PES headers, the frame number in the pack header's stuffing, and the maker's descriptors in the stream map.
// Self-contained: it keeps its own buffers and shares nothing with the general PS analyzer.
#pragma once

#include "ESParse/ESParser.h"
#include "FrameInfo.h"
#include "common/Bytes.h"

#include <cstdint>
#include <memory>

namespace Korvel::Sievra {

/// Result codes of the demultiplexer.
enum PsDemuxResult : uint32_t {
    kPsDemuxOk = 0,
    kPsDemuxOtherKind = 0x80000001,
    kPsDemuxBadArgument = 0x80000003,
    kPsDemuxNoReference = 0x80000004,
    kPsDemuxFull = 0x80000005,
};

/// Receives each frame; the frame is valid only during the call.
class IPsDemuxOwner {
public:
    virtual ~IPsDemuxOwner() = default;
    virtual int32_t OnDemuxFrame(FrameInfo* frame) = 0;
};

class CMPEG2PSDemux {
public:
    /// Each input is one whole frame, or the input is continuous.
    enum Mode : uint32_t { kContinuous = 0, kWholeFrames = 1 };

    CMPEG2PSDemux();
    virtual ~CMPEG2PSDemux();

    /// Allocates the buffers; without them all input is dropped. Always 0.
    uint32_t Init();
    uint32_t SetCallback(IPsDemuxOwner* owner)
    {
        m_owner = owner;
        return kPsDemuxOk;
    }
    /// Keeps a copy of the 40-byte media header.
    uint32_t SetMediaHeader(const uint8_t* header);
    uint32_t InputData(uint32_t mode, const uint8_t* data, uint32_t length);

private:
    struct VideoDescriptor {
        uint16_t field2;
        uint32_t year, month, day;
        uint16_t width, height;
        uint8_t interlace;
        uint8_t mode;
        uint8_t flag3;
        uint8_t field10;
        uint8_t field11;
        uint32_t frameInterval;
        uint8_t lastBit;
    };
    struct ClipDescriptor {
        bool present;
        uint16_t field2;
        uint16_t field4;
        uint16_t width, height;
    };
    struct AudioDescriptor {
        uint16_t codec;
        uint8_t flag;
        uint32_t sampleRate;
        uint32_t bitRate;
    };
    /// What the units parsed so far make of the frame: the kind of the last unit that decides it.
    enum UnitKind : uint32_t {
        kUnitBidirectional = 0, ///< A video PES whose priority bit is clear.
        kUnitPredicted = 1,     ///< A pack header.
        kUnitKey = 3,           ///< A stream map.
        kUnitAudio = 4,
        kUnitPrivate = 5, ///< Private streams, in continuous input.
    };
    struct PsDemuxInfo {
        uint32_t kind = kUnitBidirectional;
        uint32_t scr = 0;
        uint32_t scrambling = 0;
        uint32_t pts = 0; ///< 1/45000 s.
        uint32_t mapSeen = 0;
        uint32_t streamMask = 0;
        uint32_t videoType = 0;
        uint32_t audioType = 0;
        uint32_t privateType = 0;
        uint32_t streamField = 0;
        uint8_t device[16] = {};
        VideoDescriptor video{};
        ClipDescriptor clip{};
        AudioDescriptor audio{};
        QZ_TIME time{};
        uint32_t sequence = 0;
    };

    /// > 0: the unit's length; 0: not complete yet; < 0: invalid.
    int64_t ParseUnit(ByteView unit);
    int64_t ParsePack(ByteView unit);
    int64_t ParseMap(ByteView unit);
    int64_t ParsePes(ByteView unit);
    bool ParseDescriptors(ByteView data);
    void StepTime();
    /// Delivers the frame that `info` describes, unless its kind refuses it; the frame buffer is emptied either way.
    uint32_t Deliver(const PsDemuxInfo& info);
    /// The fields that frames of every kind take from the stream information.
    FrameInfo CommonFrame(const PsDemuxInfo& info) const;
    /// A B, P or key frame, with the count of the B frames after a P frame.
    uint32_t TakeVideoKind(const PsDemuxInfo& info, FrameInfo* frame);
    void TakeAudio(const PsDemuxInfo& info, FrameInfo* frame) const;
    /// The rate from the video descriptor's frame interval, or else the elementary-stream parser's estimate.
    void TakeFrameRate(const PsDemuxInfo& info, FrameInfo* frame);
    void Resync();

    IPsDemuxOwner* m_owner = nullptr;
    std::unique_ptr<CESParser> m_parser;
    std::unique_ptr<uint8_t[]> m_input;
    uint32_t m_inputFill = 0;
    uint32_t m_parsePos = 0;
    std::unique_ptr<uint8_t[]> m_frame;
    uint32_t m_frameFill = 0;
    uint32_t m_encodeType = 0;
    PsDemuxInfo m_info;
    PsDemuxInfo m_pending;
    bool m_hasPending = false;
    uint32_t m_bCount = 0;
    uint32_t m_lastReference = 0;
    uint8_t m_mediaHeader[40] = {};
    uint32_t m_mode = kWholeFrames;
};

} // namespace Korvel::Sievra
