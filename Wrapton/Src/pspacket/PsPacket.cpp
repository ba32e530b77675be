#include "PsPacket.h"

#include "Log.h"
#include "PsVariants.h"

#include <cstring>
#include <string_view>

namespace Korvel::Wrapton {

CPsPacket::CPsPacket(uint32_t packageType, const PackageCallbacks* callbacks)
    : CPackage(packageType, callbacks), m_packager(CreatePsPackager(packageType))
{
    m_buffer.Init(4096);
}

uint32_t CPsPacket::SetExtInfo(const void* data, uint32_t length)
{
    // The key's bytes, with or without their terminating zero; nothing past `length` is read.
    static constexpr std::string_view kBackPlay = "back_play";
    if (!m_packager || !data || length < kBackPlay.size())
        return WT_OK;
    const std::string_view given(static_cast<const char*>(data), length);
    if (given.substr(0, kBackPlay.size()) == kBackPlay &&
        (given.size() == kBackPlay.size() || given[kBackPlay.size()] == '\0'))
        m_packager->SetBackPlay();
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
    m_buffer.Reset();
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    WTOutFrameInfo description{};
    description.valid = 1;
    description.frameType = frame->frameType;
    description.subType = frame->subType;
    const int32_t n = m_packager->Packet_One_Frame(frame, m_buffer, &description);
    // A failed append leaves fewer bytes than counted: such a frame is not packaged.
    if (n <= 0 || uint32_t(n) != m_buffer.GetLength())
        return WT_FRAME_REFUSED;
    Deliver(m_buffer.GetData(), uint32_t(n), kOffsetAbsolute, m_outputOffset, &description);
    m_outputOffset += uint32_t(n);
    return WT_OK;
}

} // namespace Korvel::Wrapton
