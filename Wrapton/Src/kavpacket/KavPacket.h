// The KAV writer: each frame becomes one KVAV frame (header, extension records, payload, trailer), delivered as
// one piece of output or written into the caller's packet. The container has no header and no tail.
#pragma once

#include "Package.h"
#include "tool/PackAes.h"
#include "tool/WriterTools.h"

#include <array>
#include <memory>
#include <vector>

namespace Korvel::Wrapton {

class CKavPacket final : public CPackage {
public:
    /// `variant` 0 writes "KVAV" frames, 1 "QBAV", 2 "ZRAV".
    CKavPacket(uint32_t packageType, const PackageCallbacks* callbacks, uint32_t variant);

    uint32_t Init() override { return 0; }
    uint32_t Deinit() override { return 0; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override { return 0; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t payloadList, const WTFrameInfo* frame, Memory::CPacket& packet) override;
    /// Fills a CmptFrameInfo with the last frame written, in the components' codes.
    uint32_t GetLastFrameInfo(void* description) override;
    /// Type 0 with a key of 16, 24 or 32 bytes encrypts a region of each video and audio payload from now on; no
    /// key switches encryption off.
    uint32_t SetEncryptType(uint32_t type, const uint8_t* key, uint32_t length) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    /// Bytes delivered through the callbacks so far.
    uint64_t OutputCount() const { return m_outputCount; }

private:
    struct VideoInfo {
        bool valid = false;
        uint32_t encodeType = 0, interlace = 0, width = 0, height = 0, frameRate = 0;
    };

    /// Where a frame goes: the assembly buffer (no packet) or the caller's packet.
    struct Target {
        Memory::CPacket* packet = nullptr;
        const PacketList* list = nullptr;
    };

    uint32_t Input(const WTFrameInfo* frame, Target target);
    uint32_t StartVideo(const WTFrameInfo& frame);
    void StartAudio(const WTFrameInfo& frame);
    void StartData(const WTFrameInfo& frame);
    void Encrypt(const WTFrameInfo& frame);
    void BuildExtension(const WTFrameInfo& frame);
    void AddVideoRecords(const WTFrameInfo& frame);
    void AddCustomData(const WTFrameInfo& frame);
    /// Room for a record of `length` bytes in the extension area, or null when it does not fit.
    uint8_t* Record(uint64_t length);
    uint32_t VideoDate(const WTFrameInfo& frame);
    /// The frame's duration in milliseconds, from the payload as it is written.
    double AudioDuration(const WTFrameInfo& frame);
    uint32_t Assemble(Target target);
    void SetDescriptionDate(uint32_t packed, uint32_t offset);

    const uint32_t m_variant;
    CDynamicBuffer m_buffer;
    uint64_t m_outputCount = 0;
    uint8_t m_checkMethod = 0;
    bool m_noCheck = false;
    bool m_useSystemTime = false;
    uint32_t m_timeScale = 0;
    uint32_t m_lastVideoMilliseconds = 0;
    int64_t m_timeBase;
    bool m_systemTimeInUse = false;
    bool m_frameTimeSeen = false;
    uint32_t m_lastDate = 0;

    VideoInfo m_video;
    uint32_t m_videoCounter = 1;
    uint32_t m_audioCounter = 1;
    uint32_t m_dataCounter = 1;
    uint32_t m_audioMilliseconds = 0;
    double m_audioFraction = 0;

    std::array<uint8_t, 24> m_header{};
    std::array<uint8_t, 255> m_extension{};
    uint32_t m_extensionLength = 0;

    /// The payload as it is written, in pieces: the caller's bytes or packets, an attachment header, the
    /// encrypted region of a packet list.
    std::vector<ByteView> m_pieces;
    std::vector<ByteView> m_splice;
    uint32_t m_payloadLength = 0;
    std::array<uint8_t, 12> m_attachmentHeader{};

    std::unique_ptr<IEncrypt> m_encryptor;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_gather;
    bool m_encrypted = false;
    uint16_t m_encryptOffset = 0;
    uint32_t m_encryptLength = 0;

    bool m_customPresent = false;
    uint8_t m_customLength = 0;
    std::array<uint8_t, 256> m_customData{};

    WTOutFrameInfo m_description{};
};

} // namespace Korvel::Wrapton
