// Mdvrx recorder streams: chunks tagged "00dc" (a key frame, 168-byte header) or "01dc" (a predicted frame, 64-byte
// header), the codec name at 4 of the header, and the payload up to the next "00dc", "01dc" or "03wb"; "03wb" chunks
// are passed over.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CMdvrxStream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_MDVRX; }

protected:
    static constexpr uint32_t kKeyTag = 0x30306463;       // "00dc"
    static constexpr uint32_t kPredictedTag = 0x30316463; // "01dc"
    static constexpr uint32_t kSoundTag = 0x30337762;     // "03wb"
    static constexpr SyncCode kSync[] = {{kKeyTag}, {kPredictedTag}};
    static constexpr SyncCode kBoundary[] = {{kKeyTag}, {kPredictedTag}, {kSoundTag}};

    /// Also notes whether the chunk it opens is a key frame.
    bool IsSyncCode(uint32_t code) override;
    bool IsFrameBoundary(uint32_t code) override { return IsTag(code); }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kBoundary; }
    uint32_t HeaderSize() const override { return m_key ? 168 : 64; };
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// The chunk runs to the next tag: there is no length to check.
    bool ChecksNextSync() const override { return false; }

private:
    static bool IsTag(uint32_t code) { return code == kKeyTag || code == kPredictedTag || code == kSoundTag; }
    bool m_key = false;
};

} // namespace Korvel::Sievra
