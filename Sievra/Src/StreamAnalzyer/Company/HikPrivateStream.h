// The private stream of Hik recorders: groups of a 48-byte header and a few blocks (a 20-byte header and one audio
// frame, one picture or private data each), with 40-byte media headers between groups that name the codecs.
#pragma once

#include "CompanyStream.h"

namespace Korvel::Sievra {

/// The header in front of each group, as read from its 48 little-endian bytes.
struct HikGroupHeader {
    uint32_t sync = 0;         ///< always 1
    uint32_t systemFormat = 0; ///< 0x1000 or 0x1001
    uint32_t blockCount = 0;   ///< the blocks of the group + 0x1000
    uint32_t resolution = 0;   ///< a code 0x1001..0x1008, or else the width in the low and the height in the high half
    uint32_t frameKind = 0;    ///< 0x1001..0x1007 or 0x2001..0x3001
    uint32_t frameRate = 0;    ///< + 0x1000
    uint32_t dateTime = 0;     ///< packed: year - 2000, month, day, hour, minute and second, from the top

    static HikGroupHeader Read(const uint8_t* bytes);
};

/// The header in front of each block's payload, as read from its 20 little-endian bytes.
struct HikBlockHeader {
    uint16_t type = 0;  ///< 0x1001 and 0x1002 audio, 0x1003 to 0x1005 video, 0x2001 to 0x3003 private data
    uint32_t flags = 0; ///< bit 5 set: the picture is not interlaced
    uint32_t payloadSize = 0;

    static HikBlockHeader Read(const uint8_t* bytes);
};

/// The 40-byte media header that begins "IMKH".
struct HikMediaHeader {
    uint16_t streamKind = 0; ///< 1 this format, 2 the program-stream based one
    uint16_t videoCodec = 0;
    uint16_t audioCodec = 0;
    uint8_t channels = 0;
    uint8_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;

    static HikMediaHeader Read(const uint8_t* bytes);
};

/// The 40-byte stream header that begins "4HKH" or "4MSH".
struct HikStreamHeader {
    uint32_t version = 0;       ///< 0x20020302: the resolution code is the one here, not the group header's
    uint16_t videoStandard = 0; ///< 0x1001 or 0x1002, which select the picture heights
    uint16_t channels = 0;      ///< + 0x1000
    uint16_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t resolution = 0;
    uint16_t audioCodec = 0;

    static HikStreamHeader Read(const uint8_t* bytes);
};

class CHikPrivateStream : public CStreamParseBase, public CFrameHelper {
public:
    static constexpr uint32_t kGroupHeaderSize = 48;
    static constexpr uint32_t kBlockHeaderSize = 20;
    static constexpr uint32_t kMediaHeaderSize = 40;

    uint32_t GetStreamType() override { return QZ_STREAM_HIKPRIV; }
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    /// Hands on the complete blocks of the last group, which waits for the next group's header otherwise.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

    /// Reads one stored picture again, a group header in front or not: 6 unless it is a video block.
    virtual uint32_t ParseStoredFrame(IndexInfo* record, FrameInfo* frame);

    /// Is this a group header? Resolves the picture size of format-0x1000 groups into `width` and `height` (left as
    /// they are when the header names a resolution code and no stream header is given to look it up in).
    static bool CheckGroupHeader(const uint8_t* header, uint32_t* width, uint32_t* height, const uint8_t* streamHeader);
    /// Is this a block header that fits a picture of this size? A picture of no size fits no video block.
    static bool CheckBlockHeader(const uint8_t* header, uint32_t width, uint32_t height);

protected:
    bool IsSyncCode(uint32_t code) override { return code == 0x01000000; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return true; }
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    /// The analyzer's own block test: while no picture size is known, a video block is not held to one.
    bool IsBlock(const uint8_t* header) const;
    void ReadMediaHeader(const uint8_t* header);
    void FillGroupFields(FrameInfo* frame, const HikBlockHeader& block) const;

    enum class GroupState { Complete, Waiting, Damaged };
    /// Whether the `count` blocks of the group whose header is at `at` are all there, and the next header after
    /// them; a group that waits keeps how far its walk came.
    GroupState MeasureGroup(CLogicData* buffer, uint32_t at, uint32_t count);
    /// Delivers the blocks of a whole group; the position after the last one.
    uint32_t DeliverGroup(CLogicData* buffer, uint32_t at, uint32_t count);

    /// How far the check of an incomplete group got, so that a group arriving in small pieces is walked once.
    struct GroupWalk {
        bool valid = false;
        uint32_t clearCount = 0;
        uint64_t group = 0;
        uint64_t next = 0; ///< The next block header to check.
        uint32_t blocks = 0;
    };

    uint8_t m_streamHeader[kMediaHeaderSize] = {};
    uint8_t m_mediaHeader[kMediaHeaderSize] = {};
    uint8_t m_group[kGroupHeaderSize] = {};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_videoEncodeType = 129;
    uint32_t m_audioEncodeType = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitRate = 0;
    GroupWalk m_walk;
    bool m_flushing = false;
};

} // namespace Korvel::Sievra
