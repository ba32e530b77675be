// Tdwy recorder streams: three kinds of block, each opened by its own code. 00 00 00 02 opens a video block (a
// 32-byte header with the frame's sequence at 12, its timestamp at 16 and the payload length at 20), 00 01 16 00 an
// information block of 48 bytes, 00 01 A0 00 an audio block of 320 bytes of G.711 A-law. "FEOF" may also follow a
// block.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CTdwyStream : public CLengthPrefixedStream {
public:
    CTdwyStream() : CLengthPrefixedStream(kNumberNone) {}
    uint32_t GetStreamType() override { return QZ_STREAM_TDWY; }

protected:
    enum BlockMode : uint32_t { kInformation = 0, kVideo = 1, kAudio = 2 };
    static constexpr SyncCode kSync[] = {{0x00000002}, {0x00011600}, {0x0001A000}};
    static constexpr SyncCode kBoundary[] = {{0x00000002}, {0x00011600}, {0x0001A000}, {0x46454F46}};

    /// Also selects how the block it opens is read.
    bool IsSyncCode(uint32_t code) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kBoundary; }
    uint32_t HeaderSize() const override;
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    uint32_t m_mode = kInformation;
};

} // namespace Korvel::Sievra
