// HengYi recorder streams: 00 00 01 C7, the kind at 4 (1 or 2 video, 8 audio), a u32 length L at 14 (the frame is
// L + 18 bytes, the payload L - 4), the payload at 22. The stream may open with a 19-byte information header,
// 00 00 01 C6, that gives the frame rate at 10 and the audio sample rate at 12.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CHengYiStream : public CLengthPrefixedStream {
public:
    CHengYiStream() : CLengthPrefixedStream(kNumberVideo | kNumberAudio) {}
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_HENGYI; }

protected:
    static constexpr uint32_t kInfoSize = 19;
    static constexpr uint32_t kHeader = 22;
    static constexpr SyncCode kSync[] = {{0x000001C7}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kSync[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; };
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// Looks for the information header before the first frame. False: wait for more bytes.
    virtual bool ParseInfoHeader(CLogicData* buffer);

private:
    bool m_infoSettled = false;
    uint8_t m_info[kInfoSize] = {};
};

} // namespace Korvel::Sievra
