// The program-stream writer: each frame's pack goes to the output callbacks as one chunk, with the frame's
// description for the extended callback. The stream has no header and no tail of its own. Sound that comes before
// the first key picture waits for it, for 0.8 s at most, so that the stream starts with the earlier of the two.
#pragma once

#include "PSPackaging.h"
#include "Package.h"
#include "common/Bytes.h"

#include <memory>
#include <vector>

namespace Korvel::Wrapton {

class CPsPacket : public CPackage {
public:
    CPsPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CPsPacket() override = default;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo*, uint32_t) override { return WT_OK; }
    /// The packet is not used: the chunk goes to the callbacks as from the other entry.
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    /// Writes the sound still waiting; the stream has no tail.
    uint32_t CreateTailer(const uint8_t*, uint32_t) override;
    /// `data` is a key of `length` bytes: "back_play" switches the clocks to the frames' own times.
    uint32_t SetExtInfo(const void* data, uint32_t length) override;
    uint32_t GetExtInfo(const void**, uint32_t*) override { return WT_OK; }
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    // A reader starts the stream at the first PES it meets and drops the pictures before it; sources send sound
    // up to a few frames ahead of the pictures of its time. The bounds are the transport stream writer's.
    static constexpr uint32_t kWaitMs = 800;
    static constexpr size_t kWaitFrames = 256;
    static constexpr size_t kWaitUntimedFrames = 20;
    static constexpr size_t kWaitBytes = 8u << 20;
    struct WaitingFrame {
        WTFrameInfo frame;
        Bytes bytes;
    };

    /// Packages one frame and outputs its chunk.
    uint32_t Write(const WTFrameInfo& frame);
    /// Whether sound may still wait for the first key picture, with `frame` added.
    bool Waits(const WTFrameInfo& frame) const;
    /// Writes the first key picture and the sound that waited for it, in the order of their times.
    uint32_t WriteFirstPicture(const WTFrameInfo& picture);
    /// Writes one frame that waited.
    void WriteHeld(WaitingFrame& waiting);
    /// Writes the waiting sound from `from` on, in its order; nothing waits afterwards.
    void WriteWaiting(size_t from = 0);

    std::unique_ptr<CPSPackaging> m_packager;
    uint64_t m_outputOffset = 0;
    CDynamicBuffer m_buffer;
    bool m_waiting = false; ///< Until the first key picture, or the sound that waits for it, is written.
    std::vector<WaitingFrame> m_waitingFrames;
    size_t m_waitingBytes = 0;
};

} // namespace Korvel::Wrapton
