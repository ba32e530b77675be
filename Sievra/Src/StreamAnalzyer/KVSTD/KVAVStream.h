// The analyzer of streams of native-format frames (KVAV and its brands QBAV and ZRAV): it checks every frame,
// reads its extension records, decrypts it in place when a key is known, and fills predicted frames from the last
// key frame of their channel.
#pragma once

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"
#include "KvavRecords.h"
#include "StreamAnalyzer.h"
#include "Tools/QZAes.h"
#include "Tools/QZDecrypt.h"

#include <map>

namespace Korvel::Sievra {

/// Frame states that the native-format analyzers set.
enum KvavFrameState : uint32_t {
    kKvavGood = 0,
    kKvavBad = 2, ///< header, length or trailer wrong; the record covers the 4 bytes of the magic
    kKvavCheckByte = 3,
    kKvavDataCheck = 4,
    kKvavSkipped = 5,     ///< a "KVII" record or a stray trailer tag
    kKvavSequenceGap = 7, ///< an empty record before a frame whose number jumped
    kKvavAttachment = 8,
    kKvavTrailerLength = 11,
    kKvavDecryptFailed = 13,
};

class CKVAVStream : public CStreamParseBase {
public:
    CKVAVStream();
    ~CKVAVStream() override;

    uint32_t GetStreamType() override;
    /// Key type 1: the AES key; 8: key records or key material; 9 to 13: a QZ_KEY_INFO user key. 6 when refused.
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override;

    /// The quick probe of detection over 24 header bytes whose magic the caller has matched.
    static bool IsValidHeader(const uint8_t* header);

    /// Reads a frame stored whole (the record's frame data and length set) again: types, records and payload;
    /// no decryption and no checks. 6 for anything but a well-formed "KVAV" frame.
    virtual uint32_t ReparseFrame(IndexInfo* index, FrameInfo* frame);

    /// Decrypts the frame's encrypted region in place. `rebuild` and `store` serve the SVAC road and may be null
    /// (the analyzer's own are taken then).
    bool ParseEncryptData(FrameInfo* frame, CLinearBuffer* rebuild, CQZDecrypt* store);

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override;
    void BeginParse() override;
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override
    {
        (void)buffer, (void)position, (void)frame;
        return true;
    }
    bool PostProcessFrame(FrameInfo* frame, uint64_t value) override;
    bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds) override;
    bool IsFrameHeader(uint32_t code) override;
    bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte) override;
    bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType) override;

private:
    /// A key frame as kept for the predicted frames of its channel; it owns the data its extension info points to.
    struct StoredKeyFrame {
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        Bytes signature, recordB0, recordB1;
    };

    bool BuildBadFrame(const KvavFrameHeader& header, FrameInfo* frame);
    void Decrypt(FrameInfo* frame, uint8_t* area);
    bool DecryptRegion(FrameInfo* frame, uint32_t offset);
    void ProbePictureSize(FrameInfo* frame, const ExtKVAVIFrameInfo* ext);
    void KeepKeyFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    void StripSubTypeHeader(FrameInfo* frame);
    void ReadKeyExchange(const FrameInfo* frame);
    void ReadKeyExchangeElements(ByteView elements, uint32_t userType, ByteView keyVersion);

    uint32_t m_lastVideoSeq = UINT32_MAX;
    std::map<uint8_t, StoredKeyFrame> m_keyFrames;
    CDataCopyList m_recordCopies;
    CDataCopyList m_frameCopies;
    RecordTable m_records;
    CQZAes m_aes;
    CQZDecrypt m_store;
    CLinearBuffer m_rebuild;
    Bytes m_scratch;
    bool m_keyExchangeSeen = false;
    int32_t m_variant = -1;
    CH264ESParser m_h264;
    CH265ESParser m_h265;
    CMPEG4ESParser m_mpeg4;
    CSvacESParser m_svac;
};

} // namespace Korvel::Sievra
