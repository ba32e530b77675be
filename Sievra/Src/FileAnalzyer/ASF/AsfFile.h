// ASF files: the Header Object gives the audio and video streams, the data packets give the payloads. The video
// payloads are grouped into frames by media object number, each audio payload is one frame; frames are indexed
// and later read back from the payloads that the analyzer keeps a record of. Two other makers' formats travel as
// ASF video: Hik private blocks and Hik PS packs (FourCC HKH4), which those formats' analyzers take apart, and
// Liyuan N264 pictures, which are rebuilt into a start-code stream.
#pragma once

#include "AsfPackets.h"
#include "ESParse/ESParser.h"
#include "FileAnalzyer/FileReader.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalyzer.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CHikPrivateStream;
class CHikPsStream;

/// The number of significant bits of `value`; 1 for 0.
uint32_t GetBitWidth(uint32_t value);
int32_t RoundHalfUp(double value);

/// The streams that the Header Object declares.
class CASFHeaderObject {
public:
    /// 0; -1 when the header is short or malformed; 13 without a reader. The reader is left after the header.
    int32_t Parse(CFileReader* reader);
    uint32_t GetPacketSize() const { return m_packetSize; }
    uint32_t GetVideoStreamNumber() const { return m_videoStream; }
    uint32_t GetAudioStreamNumber() const { return m_audioStream; }
    uint32_t GetVideoEncodeType() const { return m_videoEncode; }
    const Bytes& GetVideoCodecData() const { return m_videoCodecData; }
    /// The audio codec data for an audio frame; null for any other frame.
    const uint8_t* GetAudioConfig(const FrameInfo* frame) const
    {
        return frame->frameType == kFrameAudio ? m_audioCodecData.data() : nullptr;
    }
    /// Its length for an audio frame; -1 for any other frame.
    int32_t GetAudioConfigLength(const FrameInfo* frame) const
    {
        return frame->frameType == kFrameAudio ? int32_t(m_audioCodecData.size()) : -1;
    }
    void FillVideoFrameInfo(FrameInfo* frame) const;
    void FillAudioFrameInfo(FrameInfo* frame) const;

    static uint32_t GetFourCCEncodeType(const uint8_t* fourCC);

private:
    int32_t Walk(ByteView header);
    int32_t ReadVideoProperties(ByteView data, uint32_t number);
    int32_t ReadAudioProperties(ByteView data, uint32_t number);

    uint32_t m_packetSize = 0;
    uint32_t m_videoStream = 0, m_audioStream = 0, m_videoEncode = 0;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_formatTag = 0, m_channels = 0, m_sampleRate = 0, m_byteRate = 0;
    Bytes m_videoCodecData, m_audioCodecData;
};

/// Makes the frame data that a picture's payloads join into decode by itself: MPEG-4 key frames get the stream's
/// codec data in front; H.264 key frames get the parameter sets of the stream's first, short key frame, or else of
/// its codec data.
class CASFFrameAssembler {
public:
    explicit CASFFrameAssembler(const CASFHeaderObject& header) : m_header(header) {}
    /// Rewrites `data`, the joined payloads of `frame`, in place.
    void Assemble(std::vector<uint8_t>& data, const FrameInfo* frame);

private:
    const CASFHeaderObject& m_header;
    Bytes m_parameterSets;
};

class CASFFile : public IFileAnalzyer, public IIndexCallBack, public IASFDataObjectListener {
public:
    /// What the video payloads of the file carry; undecided until the first video frame.
    enum PayloadKind : uint32_t {
        kKindUndecided = 0,
        kKindPlain = QZ_STREAM_ASF,
        kKindHikPrivate = QZ_STREAM_HIKPRIV,
        kKindHikPs = QZ_STREAM_HIKPS,
        kKindLiyuan = QZ_STREAM_LIYUAN,
    };

    CASFFile();
    ~CASFFile() override;

    /// 0; 6 for no file, 13 when memory runs out or the Header Object cannot be read, 11 when the file cannot be
    /// opened again, 9 when the Data Object is missing.
    uint32_t ParseFile(IFileManipulate* file, IIndexCallBack* sink) override;
    uint32_t ParseSlice(IFileManipulate*, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    uint32_t GetProcess(uint32_t* percent) override;
    uint32_t GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t Stop() override
    {
        m_dataObject.SetStop();
        return 0;
    }
    uint32_t GetOneIndex(uint32_t index, IndexInfo* entry, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t GetIndexCount(uint32_t flags, uint32_t* count) override;
    uint32_t GetAllIndex(uint32_t flags, IndexInfo* entries, FrameInfo* frames, int32_t capacity,
                         uint32_t* count) override;
    uint32_t SetParam(uint32_t type, const void* data, uint32_t length) override;
    uint32_t ParseFileTime(IFileManipulate* file, IIndexCallBack* sink, uint32_t flag, uint32_t value) override;
    uint32_t GetNextFrame(uint64_t* position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// Only time 0, the first frame, is supported.
    uint32_t SeekByTime(uint32_t milliseconds) override;
    uint32_t SeekByOffset(int64_t offset, uint32_t mode) override;

    void OnPayload(const ASF_PAYLOAD_INFO* payload) override;

    /// Keeps the last frame that a Hik PS pack read back by index falls apart into.
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    int OnFileInfo(FileInfo*) override { return 0; }

    static constexpr uint32_t kShortRead = QZ_OUT_OF_MEMORY;

private:
    int32_t BuildVideoFrame(uint32_t number);
    /// Reads and, with `assemble`, assembles the frame's payloads into `copy`; false when they cannot all be read.
    bool ReadVideoFrameData(uint32_t number, FrameInfo* frame, std::vector<uint8_t>& copy, bool assemble = true);
    /// The kind of other maker's payload that a Hik video frame's first four bytes show; undecided for neither.
    static uint32_t ProbeHikPayload(const uint8_t* head);
    /// Decides the payload kind from the first video frame: its data, or its first bytes in the file.
    void DecideKind(const FrameInfo& frame, uint32_t number, bool delivered);
    /// Points the frame at the Liyuan picture rebuilt behind its stored bytes in `buffer`.
    static void ConvertLiyuan(FrameInfo* frame, CLinearBuffer& buffer);
    CHikPsStream* HikPs();
    CHikPrivateStream* HikPrivate();
    bool ReadAudioFrame(uint64_t position, uint32_t rawLength, FrameInfo* frame, std::vector<uint8_t>& copy);

    CASFHeaderObject m_header;
    CASFDataObjectParser m_dataObject;
    CASFFrameAssembler m_assembler{m_header};
    CFileReader* m_reader = nullptr;
    IIndexCallBack* m_sink = nullptr;
    CQZSmartPtr m_file;
    CQZMutex m_fileMutex;
    CQZMutex m_mapMutex;
    std::map<uint32_t, std::vector<ASF_PAYLOAD_INFO>> m_payloads;
    std::unique_ptr<CESParser> m_parser;
    std::vector<uint8_t> m_parseCopy, m_indexCopy;
    CIndexList m_index;
    std::atomic<uint32_t> m_kind{kKindUndecided};
    /// The other makers' analyzers and the Liyuan rebuild; the parse thread uses them, then the callers' requests,
    /// one at a time under the mutex.
    CQZMutex m_otherMutex;
    std::unique_ptr<CHikPsStream> m_hikPs;
    std::unique_ptr<CHikPrivateStream> m_hikPrivate;
    CLinearBuffer m_parseConverted, m_indexConverted;
    FrameInfo m_captured{};
    bool m_capturedAny = false;
    uint64_t m_fileLength = 0;
    /// Written by the parse thread, read by GetProcess on the callers' threads.
    std::atomic<bool> m_finished{false};
    /// Published by the parse thread as it walks the data packets.
    std::atomic<uint32_t> m_progress{0};
    bool m_firstPayloadSeen = false;
    bool m_deliver = true;
    uint32_t m_audioSeq = 1, m_videoSeq = 1;
    uint32_t m_frameRate = UINT32_MAX;
    uint32_t m_lastMediaObject = 0;
    uint32_t m_frameNumber = 1;
    uint32_t m_frameTime = UINT32_MAX;
    uint32_t m_keyFrames = 0, m_largestFrame = 0;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_openFlag = 0;
};

} // namespace Korvel::Sievra
