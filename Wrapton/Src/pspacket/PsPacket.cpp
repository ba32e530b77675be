#include "PsPacket.h"

#include "Log.h"
#include "PsVariants.h"

#include <algorithm>
#include <string_view>

namespace Korvel::Wrapton {

CPsPacket::CPsPacket(uint32_t packageType, const PackageCallbacks* callbacks)
    : CPackage(packageType, callbacks), m_packager(CreatePsPackager(packageType))
{
    m_buffer.Init(4096);
    // The packaging component makes its writers without a create record: it takes each frame's output back with
    // the frame and gives no tail, so its sound never waits.
    m_waiting = callbacks != nullptr;
}

uint32_t CPsPacket::SetExtInfo(const void* data, uint32_t length)
{
    // The key's bytes, with or without their terminating zero; nothing past `length` is read.
    static constexpr std::string_view kBackPlay = "back_play";
    if (!m_packager || !data || length < kBackPlay.size())
        return WT_OK;
    const std::string_view given(static_cast<const char*>(data), length);
    if (given.substr(0, kBackPlay.size()) == kBackPlay &&
        (given.size() == kBackPlay.size() || given[kBackPlay.size()] == '\0')) {
        // The sound that waits was given before the switch, and is timed as it would have been then.
        if (!m_waitingFrames.empty())
            WriteWaiting();
        m_packager->SetBackPlay();
    }
    return WT_OK;
}

bool CPsPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    return m_packager && m_packager->IsFrameSupported(frame);
}

uint32_t CPsPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return m_packager ? m_packager->GetPacketCapacityC(kind, entries, count) : WT_NO_HANDLE;
}

uint32_t CPsPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return m_packager ? m_packager->GetPacketCapacityCPP(kind, entries, count) : WT_NO_HANDLE;
}

uint32_t CPsPacket::InputData(const WTFrameInfo* frame, Memory::CPacket&)
{
    return InputData(frame, static_cast<void*>(nullptr));
}

uint32_t CPsPacket::InputData(const WTFrameInfo* frame, void*)
{
    const char* missing = !frame ? "pFrame" : !frame->data ? "pFrame->frame_pointer" : nullptr;
    if (missing) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", missing);
        return WT_BAD_ARGUMENT;
    }
    if (frame->length == 0) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "pFrame->frame_size");
        return WT_BAD_ARGUMENT;
    }
    // Like the transport-stream writer, one without a packager answers 1.
    if (!m_packager)
        return WT_NO_HANDLE;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    if (m_waiting) {
        if (frame->frameType == kFrameAudio) {
            if (!Waits(*frame)) {
                WriteWaiting();
                return Write(*frame);
            }
            m_waitingFrames.push_back({*frame, Bytes(frame->data, frame->data + frame->length)});
            m_waitingBytes += frame->length;
            return WT_OK;
        }
        if (frame->frameType == kFrameVideo && IsKeyOrJpegSubType(frame->subType))
            return WriteFirstPicture(*frame);
        // A picture before the first key picture is refused as it comes; the sound waits on.
    }
    return Write(*frame);
}

uint32_t CPsPacket::Write(const WTFrameInfo& frame)
{
    m_buffer.Reset();
    WTOutFrameInfo description{};
    description.valid = 1;
    description.frameType = frame.frameType;
    description.subType = frame.subType;
    const int32_t n = m_packager->Packet_One_Frame(&frame, m_buffer, &description);
    // A failed append leaves fewer bytes than counted: such a frame is not packaged.
    if (n <= 0 || uint32_t(n) != m_buffer.GetLength())
        return WT_FRAME_REFUSED;
    Deliver(m_buffer.GetData(), uint32_t(n), kOffsetAbsolute, m_outputOffset, &description);
    m_outputOffset += uint32_t(n);
    return WT_OK;
}

bool CPsPacket::Waits(const WTFrameInfo& frame) const
{
    if (m_waitingFrames.empty())
        return true;
    if (m_waitingFrames.size() >= kWaitFrames || m_waitingBytes + frame.length > kWaitBytes)
        return false;
    // Frames without a time are counted instead.
    if (frame.timestamp == 0)
        return m_waitingFrames.size() < kWaitUntimedFrames;
    return uint32_t(frame.timestamp - m_waitingFrames.front().frame.timestamp) < kWaitMs;
}

uint32_t CPsPacket::WriteFirstPicture(const WTFrameInfo& picture)
{
    // Sound timed before the picture still leads it. From the first sound timed after it on its line on, the sound
    // follows it; farther off the two clocks are not one, and the order stays as it came.
    const auto follows = [&picture](const WaitingFrame& waiting) {
        const auto after = int32_t(waiting.frame.timestamp - picture.timestamp);
        return after > 0 && after <= int32_t(kFollowReachMs);
    };
    const auto split = std::find_if(m_waitingFrames.begin(), m_waitingFrames.end(), follows);
    const auto from = size_t(split - m_waitingFrames.begin());
    for (size_t i = 0; i < from; ++i)
        WriteHeld(m_waitingFrames[i]);
    const uint32_t written = Write(picture);
    WriteWaiting(from);
    return written;
}

void CPsPacket::WriteHeld(WaitingFrame& waiting)
{
    waiting.frame.data = waiting.bytes.data();
    if (const uint32_t failed = Write(waiting.frame))
        WT_LOG(Platform::kLogWarn, "Waiting frame not written, type:%d ret:%d\n", waiting.frame.frameType, failed);
}

void CPsPacket::WriteWaiting(size_t from)
{
    m_waiting = false;
    for (size_t i = from; i < m_waitingFrames.size(); ++i)
        WriteHeld(m_waitingFrames[i]);
    m_waitingFrames.clear();
    m_waitingFrames.shrink_to_fit();
    m_waitingBytes = 0;
}

uint32_t CPsPacket::CreateTailer(const uint8_t*, uint32_t)
{
    if (m_packager)
        WriteWaiting();
    return WT_OK;
}

} // namespace Korvel::Wrapton
