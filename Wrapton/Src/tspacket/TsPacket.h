// The transport-stream writer: each frame's packets go to the output callbacks as one chunk, with the frame's
// description for the extended callback. The stream has no header and no tail of its own. Its first frames wait
// until both kinds of frame have come, or for 0.8 s at most, so that the first program map lists every stream; the
// pictures then start later by the priming of a re-encoded first sound that has no time before them.
#pragma once

#include "../tool/StartHold.h"
#include "Package.h"
#include "TSPackageBase.h"
#include "common/Bytes.h"

#include <memory>
#include <vector>

namespace Korvel::Wrapton {

class CTsPacket : public CPackage {
public:
    CTsPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CTsPacket() override;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    /// Writes the frames still waiting; the stream has no tail.
    uint32_t CreateTailer(const uint8_t*, uint32_t) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    static constexpr uint32_t kInitialBufferSize = 0x300000;

private:
    /// The checks both frame entries share; WT_OK to go on.
    uint32_t CheckFrame(const WTFrameInfo* frame);
    uint32_t Output(const uint8_t* data, int32_t length, const WTOutFrameInfo& description);
    /// Packages one frame into the thread's shared buffer, or into the own one while that is taken, and outputs it.
    uint32_t Write(const WTFrameInfo& frame);
    /// Whether `frame` still waits with the first frames for the other kind of frame.
    bool Waits(const WTFrameInfo& frame) const;
    /// Writes the waiting frames, in their order.
    void WriteWaiting();

    // A reader that meets a stream the program map it started with did not list takes the new map for another
    // program, and drops the pictures up to the next key frame. ffmpeg carries up to 0.7 s of sound in one PES,
    // written after the pictures of its time.
    static constexpr uint32_t kWaitMs = 800;
    static constexpr size_t kWaitFrames = 256;
    static constexpr size_t kWaitUntimedFrames = 20; // 0.8 s of pictures at 25 per second
    static constexpr size_t kWaitBytes = 8u << 20;
    struct WaitingFrame {
        WTFrameInfo frame;
        Bytes bytes;
    };

    std::unique_ptr<CTSPackageBase> m_pTSPackage;
    /// The writer's own buffer: from the caller's allocator when it gave one, made at creation; otherwise used only
    /// by a frame written from inside the output callback of another frame on the same thread, while the thread's
    /// shared buffer holds that frame's packets, and made on first need.
    uint8_t* m_pOutBuffer = nullptr;
    uint32_t m_bufferSize = 0;
    bool m_sharesOutput = true; ///< packs into the thread's shared buffer: the writer allocates by itself
    uint64_t m_outputOffset = 0;
    bool m_waiting = false; ///< Until the first frames are written.
    std::vector<WaitingFrame> m_waitingFrames;
    size_t m_waitingBytes = 0;
    PictureDelay m_pictureDelay;
};

} // namespace Korvel::Wrapton
