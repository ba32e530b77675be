// AVI streams, OpenDML included: the header list once, then every video ("##dc", "##db") and audio ("##wb") chunk
// as one frame. Index chunks and padding are stepped over; a legacy index in a file without OpenDML indexes ends
// the stream.
#pragma once

#include "ESParse/ESParser.h"
#include "StreamAnalyzer.h"
#include "Tools/CalculateTime.h"
#include "common/ChunkWalker.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CAVIStream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_AVI; }
    /// End of input: a first picture still waiting for the next one is timed without it.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

    static uint32_t GetVideoEncodeType(uint32_t fourcc);
    static uint32_t GetAudioEncodeType(uint32_t formatTag);

    /// Past this many buffered bytes without a header list, frames are parsed without stream information.
    static constexpr uint32_t kMaxHeaderWait = 16u << 20;

    /// H.264 stored as in MP4, each unit behind its big-endian length (the stream format then carries an AVC
    /// configuration record), rewritten into `out` with start codes, the record's parameter sets in front of a key
    /// frame that carries none. False, and `out` untouched, for a chunk that needs nothing: other codecs, and H.264
    /// with start codes, whose bytes stay as they are.
    bool ToStartCodes(ByteView payload, std::vector<uint8_t>* out) const;

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;

private:
    struct VideoFormat {
        uint32_t width = 0, height = 0, fourcc = 0;
    };
    struct AudioFormat {
        uint16_t formatTag = 0, channels = 0;
        uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
        uint16_t blockAlign = 0, bitsPerSample = 0;
    };

    bool ParseFileHeader(CLogicData* buffer);
    /// Builds and delivers the frame of the chunk at `start`; `*end` receives the position after it. False when
    /// its bytes have not all come.
    bool TakeChunk(CLogicData* buffer, uint32_t start, uint32_t* end);
    /// The "hdrl" list from its "LIST" header on.
    void ParseHdrlList(ByteView list);
    /// The stream lists after the main header; 0, or -1 at a damaged one (what came before it stays).
    int32_t ParseInfoLists(ChunkWalker& lists);
    /// One "strl": its stream header, stream format and whether an OpenDML index follows the format.
    int32_t ParseStreamList(ChunkWalker chunks);
    /// The frame rate of the video stream header's scale and rate.
    void SetVideoRate(uint32_t scale, uint32_t rate);
    /// The video and the sound stream format; -1 when it is cut short.
    int32_t ReadVideoFormat(ByteView strf);
    int32_t ReadAudioFormat(ByteView strf);
    /// The parameter sets and the length size of an AVC configuration record in the video format's extra data.
    void ReadAvcConfiguration(ByteView extra);
    bool IsSkippedChunk(uint32_t code) const;
    /// The fields of a video chunk's frame: from the picture parser when there is one, else from the stream format;
    /// its time counts the chunks, dropped pictures included.
    void FillVideoFrame(FrameInfo* frame);
    /// The fields of a sound chunk's frame; its time is the sound's running duration.
    void FillAudioFrame(FrameInfo* frame, uint32_t payloadLength);
    /// Chunks from one picture to the next in decoding order, empty chunks between them included.
    uint64_t PictureSlots();
    /// Pictures a second, rounded, of pictures `slots` chunks apart.
    uint32_t PictureRate(uint64_t slots) const;
    /// Walks the chunks after the first picture, whose chunk begins at `start`, to the next picture: how many video
    /// chunks on it lies goes to m_nextPicture (0 when none comes within reach). False while its bytes are to come.
    bool FindNextPicture(CLogicData* buffer, uint32_t start);
    /// The time of the chunk `slot` video chunks into the stream, in milliseconds.
    uint32_t SlotTime(uint64_t slot) const;
    /// The whole length of the chunk whose 8-byte header this is, the header included.
    static uint64_t GetChunkLength(const uint8_t* header);

    uint32_t m_videoEncode = 0;
    uint32_t m_audioEncode = 0;
    uint32_t m_chunkFrameType = 0;
    uint32_t m_chunkSubType = kSubUndetermined;
    uint32_t m_frameRate = 0;
    uint32_t m_rate = 0, m_scale = 0; ///< of the video stream header
    uint32_t m_rateNumerator = 0, m_rateDenominator = 0;
    bool m_headerComplete = false;
    /// Where the search for the header list goes on in the bytes kept while it waits, and the buffer's place
    /// then: bytes searched once are not searched again when more arrive.
    uint32_t m_headerScan = 0;
    uint64_t m_headerBase = 0;
    uint32_t m_headerClears = 0;
    bool m_endOfData = false;
    bool m_openDml = false;
    uint32_t m_videoSeq = 1;
    uint32_t m_audioSeq = 1;
    uint64_t m_videoFrames = 0;
    static constexpr uint64_t kNoPicture = UINT64_MAX;
    static constexpr uint64_t kMostPictureSlots = 8;
    uint64_t m_lastPicture = kNoPicture; ///< the chunk count of the last picture
    uint64_t m_pictureSlots = 0;         ///< 0 until two pictures came
    /// The walk from the first picture to the next one, which may go on as more bytes arrive: its bytes stay
    /// buffered from the first picture's chunk on, so the walk is kept as a distance from it.
    struct NextPicture {
        uint64_t walked = 0; ///< bytes from the first picture's chunk to the next chunk to look at
        uint64_t chunks = 0; ///< video chunks passed so far
        uint64_t apart = 0;  ///< video chunks from the first picture to the next one; 0 when unknown
        bool done = false;
        bool waiting = false; ///< the first picture waits for more bytes
    };
    static constexpr uint64_t kMostNextPictureWalk = 4u << 20; ///< bytes from the first picture's chunk on
    NextPicture m_nextPicture;
    bool m_flushing = false;
    double m_audioClock = 0;
    uint64_t m_skip = 0; ///< bytes of a skipped chunk still to come
    VideoFormat m_video;
    AudioFormat m_audio;
    std::vector<uint8_t> m_codecData;
    /// Of H.264 with length prefixes: the prefix's size from the configuration record (0 without a record, when
    /// 4-byte prefixes are recognised by their walk alone), and its parameter sets behind start codes.
    uint32_t m_avcLengthSize = 0;
    std::vector<uint8_t> m_avcParameterSets;
    std::unique_ptr<CESParser> m_parser;
    bool m_parserTried = false;
    std::vector<std::vector<uint8_t>> m_copies;
    CCalculateTime m_timing;
    CFrameHelper m_helper;
};

} // namespace Korvel::Sievra
