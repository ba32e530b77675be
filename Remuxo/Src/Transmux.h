// The converter interface: what turns parsed frames into a container through the packaging library. The manager
// creates one converter per handle from the target type, and routes the converter-specific operations below by
// the converter's GetType(); an operation that a converter does not have keeps its default.
#pragma once

#include "Remuxo/Remuxo.h"
#include "Remuxo/StreamToStream.h"
#include "Sievra/SievraTypes.h"
#include "TransmuxContext.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Korvel::Wrapton {
struct WTRtpParam;
class IWrapton;
} // namespace Korvel::Wrapton

namespace Korvel::Remuxo {

/// The results of Transmux().
enum TransmuxResult : int32_t {
    kTransmuxDone = 0,
    kTransmuxRefused = 2, ///< Ends the frame loop for a video frame only.
    kTransmuxStop = 7,    ///< Ends the frame loop.
};

/// SetParam()'s answer to a value that a converter's own key does not take.
constexpr int32_t kParamRefused = 11;

/// How a converter opens its output.
enum OpenMode : uint32_t {
    kOpenContextCallbacks = 0,  ///< Open(context): the data and frame callbacks of the context.
    kOpenPath = 1,              ///< Open(path): a target file of its own.
    kOpenContextPositioned = 2, ///< Open(context): the positioned and frame callbacks of the context.
};

/// A frame as the parsing component describes it in the component mode: 23 words, in the packaging component's
/// codes ('V', 'A' or 'X' for the frame type; 1 key, 2 predicted, 3 bidirectional; 2 for H.264 ...). The payload
/// travels beside it.
struct ComponentFrame {
    uint32_t length; ///< Of the payload.
    uint32_t frameType;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t timestamp;
    uint32_t year, month, day, hour, minute, second; ///< Year in four digits; 0 for no date.
    uint32_t reserved11;
    uint32_t width, height, frameRate, interlace;
    uint32_t samplesPerSec, bitsPerSample, channels, bitRate;
    uint32_t sequence;
    uint32_t discontinuity;
    uint32_t reserved22;
};
static_assert(sizeof(ComponentFrame) == 23 * 4);

/// Receives each packet of the component mode with the description of its frame; both live for the call only.
using PacketSink = void (*)(Memory::CPacket& packet, ConverCmptInfo& info, void* user);
struct PacketTarget {
    PacketSink sink = nullptr;
    void* user = nullptr;
};

class ITransmux {
public:
    virtual ~ITransmux() = default;

    /// Component mode: packs one frame through `package`, its payload in `pieces` (the address of a deque of
    /// Memory::CPacket, handed on unchanged), into a packet for the sink given to Open(PacketTarget). 0, 1 for a
    /// missing package, or the package's error when it refuses the frame.
    virtual int32_t PacketConv(Wrapton::IWrapton* package, uint64_t pieces, const ComponentFrame& frame)
    {
        (void)package, (void)pieces, (void)frame;
        return 0;
    }
    /// Converts one frame; its output leaves through the converter's callbacks or file. See TransmuxResult.
    virtual int32_t Transmux(uint8_t* output, int32_t* outputLength, Sievra::QZ_FRAME_INFO* frame) = 0;
    /// The target type the converter was made for; every MP4 target answers 3.
    virtual uint32_t GetType() = 0;

    virtual int32_t Open(CTransmuxContext& context, uint32_t mode)
    {
        (void)context, (void)mode;
        return 0;
    }
    /// A null path writes through the callback given to SetCallback(); `mode` is the MP4 open mode for MP4 targets.
    virtual int32_t Open(const char* path, uint32_t mode)
    {
        (void)path, (void)mode;
        return 0;
    }
    /// Component mode: where the packets of PacketConv go.
    virtual int32_t Open(const PacketTarget& target, uint32_t mode)
    {
        (void)target, (void)mode;
        return 0;
    }
    virtual int32_t SetCallback(RX_PosCallback callback, void* user)
    {
        (void)callback, (void)user;
        return 0;
    }
    /// RTP: where the packets go.
    virtual int32_t SetDataCallback(RX_DataCallback callback, void* user)
    {
        (void)callback, (void)user;
        return 0;
    }
    virtual int32_t SetExceptionProc(ExceptionCallback callback, void* user)
    {
        (void)callback, (void)user;
        return 0;
    }
    virtual int32_t SetMultiMode(int32_t value)
    {
        (void)value;
        return 0;
    }
    virtual int32_t SetConvertRateReset(int32_t value)
    {
        (void)value;
        return 0;
    }
    virtual int32_t SetParam(const char* key, int64_t value)
    {
        (void)key, (void)value;
        return 0;
    }
    virtual int32_t GetParam(const char* key, int64_t* value)
    {
        (void)key, (void)value;
        return 0;
    }
    /// RTP: the packaging library's parameter block of the writer.
    virtual bool GetRtpParam(Wrapton::WTRtpParam& param)
    {
        (void)param;
        return false;
    }
    virtual bool SetRtpParam(const Wrapton::WTRtpParam& param)
    {
        (void)param;
        return false;
    }
    /// Writes the container's tail. A failed write gives kTransmuxStop.
    virtual int32_t CreateTailer() { return 0; }
    /// Fills the 32-byte backup record. 0 when it was filled, or when there is nothing to back up.
    virtual int32_t GetBackup(void* record)
    {
        (void)record;
        return 0;
    }
    /// KAV: the custom data text sent after passed-through key frames.
    virtual std::string_view GetJsonCustomData() { return {}; }
    virtual int32_t SetJsonCustomData(const void* data, uint32_t length)
    {
        (void)data, (void)length;
        return 0;
    }
    virtual int32_t SetDebugDump(uint64_t handle, const char* directory, uint32_t kind, int32_t limit)
    {
        (void)handle, (void)directory, (void)kind, (void)limit;
        return 0;
    }
    /// MP4: the number of files written.
    virtual int32_t GetFileCount() { return 0; }
    /// Whether output could not be written; the manager then reports kTransmuxStop.
    virtual bool WriteFailed() const { return false; }
    /// Whether the target holds a frame: false while every frame given was dropped or refused.
    virtual bool WroteFrame() const { return true; }
};

/// The converter for a target type, or null (raw frames, unknown types, converters not present).
std::unique_ptr<ITransmux> CreateTransmux(int32_t targetType);

} // namespace Korvel::Remuxo
