// The writer of WAVE files (package type 16): a 44-byte header at 0, the sound bytes unchanged behind it, and the
// header written again with the final sizes at the tail. The first frame fixes the format of the file.
#pragma once

#include "../Package.h"

namespace Korvel::Wrapton {

class CWavPacket : public CPackage {
public:
    CWavPacket(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks) {}

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    uint32_t GetBackup(WTBackupInfo*) override { return WT_OK; }
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    static constexpr uint32_t kHeaderSize = 44;

private:
    void WriteHeader(bool final);

    bool m_headerWritten = false;
    bool m_formatKnown = false;
    uint64_t m_written = 0; ///< Bytes of the file so far, the header included.
    uint32_t m_encodeType = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_channels = 1;
    uint16_t m_formatTag = 0;
    uint64_t m_frames = 0; ///< Coded frames, for the AAC byte rate.
};

} // namespace Korvel::Wrapton
