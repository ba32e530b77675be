#include "TsPacket.h"

#include "Log.h"
#include "TsVariants.h"

#include <new>

namespace Korvel::Wrapton {
namespace {

const char* CreationFailure(uint32_t packageType)
{
    switch (packageType) {
    case kPackageTs: return "Create StdTS package failed.\n";
    case kPackageTamorTs: return "Create TamorTS package failed.\n";
    case kPackageOstraTs: return "Create COstraTS package failed.\n";
    case kPackageKvTs: return "Create TS package failed.\n";
    default: return nullptr;
    }
}

WTOutFrameInfo DescribeFrame(const WTFrameInfo& frame)
{
    WTOutFrameInfo description{};
    description.valid = 1;
    description.frameType = frame.frameType;
    description.subType = frame.subType;
    return description;
}

/// The packets of a frame take at most 1.2 times its size, tables included, once the buffer holds a few. A buffer
/// starts at 3 MiB and doubles until they fit; false when the new one cannot be had.
template <typename Allocate, typename Release>
bool Fit(uint8_t*& buffer, uint32_t& size, uint32_t frameSize, Allocate allocate, Release release)
{
    const double needed = frameSize * 1.2;
    if (buffer && needed <= size)
        return true;
    uint64_t grown = size ? size : CTsPacket::kInitialBufferSize;
    while (needed > double(grown))
        grown *= 2;
    release(buffer, size);
    buffer = grown <= INT32_MAX ? allocate(uint32_t(grown)) : nullptr;
    size = buffer ? uint32_t(grown) : 0;
    return buffer != nullptr;
}

/// The buffer that the writers of a thread write each frame's packets into before they go out. Shared, it stays in
/// the cache from one writer's frame to the next, however many streams a recorder keeps live, and none of them
/// keeps megabytes of its own. Taken while a frame's packets are out, for an output callback that writes a frame
/// of its own on the same thread.
struct SharedOutput {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool taken = false;
    ~SharedOutput() { delete[] data; }
};
thread_local SharedOutput t_output;

/// Takes the thread's shared buffer for one frame.
class SharedOutputLease {
public:
    explicit SharedOutputLease(bool wanted) : m_held(wanted && !t_output.taken)
    {
        if (m_held)
            t_output.taken = true;
    }
    ~SharedOutputLease()
    {
        if (m_held)
            t_output.taken = false;
    }
    SharedOutputLease(const SharedOutputLease&) = delete;
    SharedOutputLease& operator=(const SharedOutputLease&) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held;
};

} // namespace

CTsPacket::CTsPacket(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks)
{
    if (const char* failure = CreationFailure(packageType)) {
        m_pTSPackage = CreateTsPackager(packageType);
        if (!m_pTSPackage)
            WT_LOG(Platform::kLogError, "%s", failure);
    }
    // The packaging component makes its writers without a create record: it takes each frame's output back with
    // the frame and gives no tail, so its frames never wait.
    m_waiting = callbacks != nullptr;
    // A caller that gives its own allocator has the writer's buffer from it, as the create record promises; the
    // others share the thread's.
    m_sharesOutput = !callbacks || !callbacks->allocate;
    if (!m_sharesOutput) {
        m_pOutBuffer = static_cast<uint8_t*>(Allocate(kInitialBufferSize));
        m_bufferSize = m_pOutBuffer ? kInitialBufferSize : 0;
    }
}

CTsPacket::~CTsPacket()
{
    m_pTSPackage.reset();
    Release(m_pOutBuffer, m_bufferSize);
}

uint32_t CTsPacket::InputHeader(const WTHeaderInfo* header, uint32_t)
{
    if (!m_pTSPackage)
        return WT_NO_HANDLE;
    m_pTSPackage->Init_Header_Info(header);
    return WT_OK;
}

bool CTsPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    return !m_pTSPackage || m_pTSPackage->IsFrameSupported(frame);
}

uint32_t CTsPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return m_pTSPackage ? m_pTSPackage->GetPacketCapacityC(kind, entries, count) : WT_NO_HANDLE;
}

uint32_t CTsPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return m_pTSPackage ? m_pTSPackage->GetPacketCapacityCPP(kind, entries, count) : WT_NO_HANDLE;
}

uint32_t CTsPacket::CheckFrame(const WTFrameInfo* frame)
{
    if (!m_pTSPackage) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "m_pTSPackage");
        return WT_NO_HANDLE;
    }
    const char* missing = !frame ? "pFrame" : !frame->data ? "pFrame->frame_pointer" : nullptr;
    if (!missing && frame->length == 0) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "pFrame->frame_size");
        return WT_BAD_ARGUMENT;
    }
    if (!missing && !m_sharesOutput && !m_pOutBuffer)
        missing = "m_pOutBuffer";
    if (missing) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", missing);
        return WT_BAD_ARGUMENT;
    }
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    return WT_OK;
}

uint32_t CTsPacket::Output(const uint8_t* data, int32_t length, const WTOutFrameInfo& description)
{
    Deliver(data, uint32_t(length), kOffsetAbsolute, m_outputOffset, &description);
    m_outputOffset += uint32_t(length);
    return WT_OK;
}

uint32_t CTsPacket::Write(const WTFrameInfo& given)
{
    WTFrameInfo delayed;
    const WTFrameInfo& frame = given.frameType == kFrameVideo ? m_pictureDelay.Apply(given, delayed) : given;
    WTOutFrameInfo description = DescribeFrame(frame);
    SharedOutputLease lease(m_sharesOutput);
    uint8_t*& buffer = lease.Held() ? t_output.data : m_pOutBuffer;
    uint32_t& size = lease.Held() ? t_output.size : m_bufferSize;
    const bool room =
        lease.Held()
            ? Fit(
                  buffer, size, frame.length, [](uint32_t n) { return new (std::nothrow) uint8_t[n]; },
                  [](uint8_t* old, uint32_t) { delete[] old; })
            : Fit(
                  buffer, size, frame.length, [this](uint32_t n) { return static_cast<uint8_t*>(Allocate(n)); },
                  [this](uint8_t* old, uint32_t n) { Release(old, n); });
    if (!room)
        return WT_OUT_OF_MEMORY;
    const int32_t n =
        m_pTSPackage->Packet_One_Frame(buffer, int32_t(std::min<uint32_t>(size, INT32_MAX)), &frame, &description);
    if (n <= 0)
        return WT_FRAME_REFUSED;
    return Output(buffer, n, description);
}

bool CTsPacket::Waits(const WTFrameInfo& frame) const
{
    if (m_waitingFrames.empty())
        return true;
    const WTFrameInfo& first = m_waitingFrames.front().frame;
    if (frame.frameType != first.frameType || m_waitingFrames.size() >= kWaitFrames ||
        m_waitingBytes + frame.length > kWaitBytes)
        return false;
    // Frames without a time are counted instead.
    if (frame.timestamp == 0)
        return m_waitingFrames.size() < kWaitUntimedFrames;
    return uint32_t(frame.timestamp - first.timestamp) < kWaitMs;
}

void CTsPacket::WriteWaiting()
{
    m_waiting = false;
    for (WaitingFrame& waiting : m_waitingFrames) {
        waiting.frame.data = waiting.bytes.data();
        if (const uint32_t failed = Write(waiting.frame))
            WT_LOG(Platform::kLogWarn, "Waiting frame not written, type:%d ret:%d\n", waiting.frame.frameType, failed);
    }
    m_waitingFrames.clear();
    m_waitingFrames.shrink_to_fit();
    m_waitingBytes = 0;
}

uint32_t CTsPacket::InputData(const WTFrameInfo* frame, void*)
{
    if (const uint32_t refused = CheckFrame(frame))
        return refused;
    if (m_waiting) {
        // A picture before the first key frame is refused now, as it would be when written.
        if (m_waitingFrames.empty() && frame->frameType == kFrameVideo && !IsKeySubType(frame->subType) &&
            !m_pTSPackage->KeyFrameSeen())
            return Write(*frame);
        if (Waits(*frame)) {
            m_waitingFrames.push_back({*frame, Bytes(frame->data, frame->data + frame->length)});
            m_waitingBytes += frame->length;
            return WT_OK;
        }
        if (!m_waitingFrames.empty() && frame->frameType != m_waitingFrames.front().frame.frameType) {
            // No picture went out yet: the first sound's priming can still go before the pictures.
            const WTFrameInfo& sound = frame->frameType == kFrameAudio ? *frame : m_waitingFrames.front().frame;
            m_pictureDelay.Take(sound);
            if (frame->frameType == kFrameVideo && IsKeySubType(frame->subType)) {
                // The first key picture goes ahead of the sound that waited for it, with the first PCR: a reader
                // takes no more than half a second of the stream before its first PCR.
                m_pTSPackage->Announce(&m_waitingFrames.front().frame);
                const uint32_t written = Write(*frame);
                WriteWaiting();
                return written;
            }
            m_pTSPackage->Announce(frame);
        }
        WriteWaiting();
    }
    return Write(*frame);
}

uint32_t CTsPacket::CreateTailer(const uint8_t*, uint32_t)
{
    if (m_pTSPackage)
        WriteWaiting();
    return WT_OK;
}

uint32_t CTsPacket::InputData(const WTFrameInfo* frame, Memory::CPacket& packet)
{
    if (const uint32_t refused = CheckFrame(frame))
        return refused;
    WTOutFrameInfo description = DescribeFrame(*frame);
    uint8_t* buffer = packet.getBuffer();
    const int32_t room = int32_t(std::min<size_t>(packet.size(), INT32_MAX));
    const int32_t n = buffer ? m_pTSPackage->Packet_One_Frame(buffer, room, frame, &description) : -1;
    if (n <= 0)
        return WT_FRAME_REFUSED;
    return Output(buffer, n, description);
}

} // namespace Korvel::Wrapton
