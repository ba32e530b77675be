// LangChi recorder streams: 00 00 01 B3, the timestamp at 4, the kind at 12 (16 audio), the video and audio payload
// lengths at 20 and 24. A video frame whose header goes on with "LAUNCHDIGITAL" at 28 carries a 60-byte extension
// with the codec name at 48 and the picture size at 56. The payload is the last payload-length bytes of the frame.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CLangChiStream : public CLengthPrefixedStream {
public:
    CLangChiStream() : CLengthPrefixedStream(kNumberVideo | kNumberAudio) {}
    uint32_t GetStreamType() override { return QZ_STREAM_LANGCHI; }

protected:
    static constexpr uint32_t kHeader = 28;
    static constexpr uint32_t kExtension = 60;
    static constexpr uint32_t kAudioKind = 16;
    /// Whether the header, followed by the extension's bytes, goes on with the extension's tag.
    static bool IsExtension(ByteView header);
    static constexpr SyncCode kSync[] = {{0x000001B3}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kSync[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; };
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
};

} // namespace Korvel::Sievra
