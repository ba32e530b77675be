// The abstract writer that every container writer derives from, and the buffer they assemble output in.
#pragma once

#include "Wrapton/WraptonTypes.h"
#include "common/ByteWriter.h"
#include "platform/Packet.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

namespace Korvel::Wrapton {

/// The five callbacks of a create record, without its size.
struct PackageCallbacks {
    void* user = nullptr;
    WTAllocate allocate = nullptr;
    WTRelease release = nullptr;
    WTOutput output = nullptr;
    WTOutputEx outputEx = nullptr;
};

/// One entry of a writer's codec capacity table: the codec number and 28 zero bytes.
struct WTCapacityInfo {
    uint32_t codec;
    uint8_t reserved[28];
};
static_assert(sizeof(WTCapacityInfo) == 32);

/// A capacity table of bare codec numbers, in the order given.
template <size_t N>
constexpr std::array<WTCapacityInfo, N> CapacityList(const uint32_t (&codecs)[N])
{
    std::array<WTCapacityInfo, N> list = {};
    for (size_t i = 0; i < N; ++i)
        list[i].codec = codecs[i];
    return list;
}

/// A create record's allocate and release, as the storage of a writer's byte writers.
class CallbackStorage final : public ByteStorage {
public:
    explicit CallbackStorage(const PackageCallbacks& callbacks) : m_callbacks(callbacks) {}
    uint8_t* Take(size_t size) override;
    void Give(uint8_t* data, size_t size) override;

private:
    const PackageCallbacks& m_callbacks;
};

class CPackage {
public:
    /// Null callbacks keep the defaults: the writer allocates by itself and drops its output.
    CPackage(uint32_t packageType, const PackageCallbacks* callbacks);
    virtual ~CPackage() = default;
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    virtual uint32_t SetCallback(WTOutput output, void* user);
    virtual uint32_t SetCallbackEx(WTOutputEx output, void* user);
    void SetOutputPieces(WTOutputPieces output) { m_outputPieces = output; }
    virtual uint32_t Init() = 0;
    virtual uint32_t Deinit() = 0;
    virtual uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) = 0;
    /// Writes the container form of the frame into `packet`.
    virtual uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet);
    /// Adds the frame and delivers its output through the callbacks.
    virtual uint32_t InputData(const WTFrameInfo* frame, void* extra) = 0;
    /// As InputData into a packet; a non-zero `payloadList` is a std::deque<Memory::CPacket>* whose bytes, in
    /// order, form the payload.
    virtual uint32_t InputDataEx(uint64_t payloadList, const WTFrameInfo* frame, Memory::CPacket& packet) = 0;
    virtual uint32_t GetLastFrameInfo(void* description) = 0;
    virtual uint32_t CreateTailer(const uint8_t* data, uint32_t length) = 0;
    virtual uint32_t SetExtInfo(const void* data, uint32_t length);
    virtual uint32_t GetExtInfo(const void** data, uint32_t* length);
    virtual uint32_t GetBackup(WTBackupInfo* backup);
    virtual uint32_t SetEncryptType(uint32_t type, const uint8_t* key, uint32_t length);
    virtual bool IsFrameSupported(const WTFrameInfo* frame) = 0;
    /// kind 0 video, 1 audio.
    virtual uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;

    uint32_t GetPackageType() const { return m_packageType; }

    /// Answers a capacity query from a writer's two static lists (kind 0 video, 1 audio); the MPEG
    /// packaging cores, which are no writers of their own, answer through it too.
    static uint32_t AnswerCapacity(uint32_t kind, std::span<const WTCapacityInfo> video,
                                   std::span<const WTCapacityInfo> audio, const WTCapacityInfo** entries,
                                   uint32_t* count);

protected:
    /// Hands one piece of output to the callbacks: the extended one with `frame` when both are there, else the
    /// plain one. Returns the number of bytes delivered (0 when nobody takes them).
    uint32_t Deliver(const uint8_t* data, uint32_t length, uint32_t offsetType, uint64_t offset,
                     const WTOutFrameInfo* frame = nullptr);
    /// Hands one chunk over as pieces, at an absolute position; false when nobody takes them so, and the writer
    /// must deliver the joined chunk instead.
    bool DeliverPieces(std::span<const WTOutputPiece> pieces, uint64_t offset) const
    {
        return m_outputPieces && m_outputPieces(pieces.data(), uint32_t(pieces.size()), offset, m_callbacks.user) == 0;
    }
    void* Allocate(uint32_t size);
    void Release(void* data, uint32_t size);

    const uint32_t m_packageType;
    PackageCallbacks m_callbacks;
    WTOutputPieces m_outputPieces = nullptr;
    /// For a writer that assembles its output in ByteWriters: their buffers come from the callbacks above.
    CallbackStorage m_storage{m_callbacks};
};

/// A growable output buffer. Growth doubles below 256001 bytes of capacity and then adds 64 KiB a step.
class CDynamicBuffer {
public:
    enum : uint32_t { kOk = 0, kNoRoom = 4, kNullData = 6 };

    uint32_t Init(uint32_t capacity);
    /// Fails with kNoRoom, writing nothing, when the bytes do not fit.
    uint32_t Write(const void* data, uint32_t length);
    /// Grows as needed.
    uint32_t Append(const void* data, uint32_t length);
    uint32_t Grow();
    void Reset() { m_length = 0; }
    bool IsEmpty() const { return m_capacity == 0; }
    uint8_t* GetData() { return m_data.get(); }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

} // namespace Korvel::Wrapton
