// The analyzer of PNAV streams: native-format frames under the magic "PNAV", read by a smaller dialect of the
// records, with the caller's AES key as its only decryption.
#pragma once

#include "KvavRecords.h"
#include "StreamAnalyzer.h"
#include "Tools/QZAes.h"

namespace Korvel::Sievra {

class CPNAVStream : public CStreamParseBase {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_PNAV; }
    /// Key type 1 only; 6 otherwise or when the cipher refuses the key.
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override;

    static bool IsValidHeader(const uint8_t* header);

    /// Decrypts a built frame of encrypt type 1 in place, whole blocks only; its records stay as they are.
    bool DecryptFrame(FrameInfo* frame);
    /// Reads a frame stored whole again; like the native analyzer's, it takes only "KVAV" frames.
    virtual uint32_t ReparseFrame(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext);

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }
    void BeginParse() override { m_copies.Clear(); }
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override
    {
        (void)buffer, (void)position, (void)frame;
        return true;
    }

private:
    void FillFromKeyFrame(FrameInfo* frame);

    uint32_t m_lastVideoSeq = UINT32_MAX;
    FrameInfo m_keyFrame{};
    RecordTable m_records;
    CDataCopyList m_copies;
    CQZAes m_aes;
    Bytes m_scratch;
};

} // namespace Korvel::Sievra
