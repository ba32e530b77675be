#include "Package.h"

#include "Log.h"

#include <cstring>

namespace Korvel::Wrapton {
namespace {

void* DefaultAllocate(uint32_t size)
{
    return new (std::nothrow) uint8_t[size];
}

void DefaultRelease(void* data, uint32_t)
{
    delete[] static_cast<uint8_t*>(data);
}

} // namespace

CPackage::CPackage(uint32_t packageType, const PackageCallbacks* callbacks) : m_packageType(packageType)
{
    m_callbacks.allocate = DefaultAllocate;
    m_callbacks.release = DefaultRelease;
    if (!callbacks)
        return;
    if (callbacks->user)
        m_callbacks.user = callbacks->user;
    if (callbacks->allocate)
        m_callbacks.allocate = callbacks->allocate;
    if (callbacks->release)
        m_callbacks.release = callbacks->release;
    m_callbacks.output = callbacks->output;
    m_callbacks.outputEx = callbacks->outputEx;
}

uint32_t CPackage::SetCallback(WTOutput output, void* user)
{
    m_callbacks.output = output;
    m_callbacks.user = user;
    return 0;
}

uint32_t CPackage::SetCallbackEx(WTOutputEx output, void* user)
{
    m_callbacks.outputEx = output;
    m_callbacks.user = user;
    return 0;
}

uint32_t CPackage::AnswerCapacity(uint32_t kind, std::span<const WTCapacityInfo> video,
                                  std::span<const WTCapacityInfo> audio, const WTCapacityInfo** entries,
                                  uint32_t* count)
{
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    if (kind > 1) {
        WT_LOG(Platform::kLogWarn, "Unknow capacity type.\n");
        return WT_BAD_ARGUMENT;
    }
    const std::span<const WTCapacityInfo> list = kind == 0 ? video : audio;
    *entries = list.data();
    *count = uint32_t(list.size());
    return WT_OK;
}

uint32_t CPackage::InputData(const WTFrameInfo*, Memory::CPacket&)
{
    return 0;
}

uint32_t CPackage::SetExtInfo(const void*, uint32_t)
{
    return 0;
}

uint32_t CPackage::GetExtInfo(const void**, uint32_t*)
{
    return 0;
}

uint32_t CPackage::GetBackup(WTBackupInfo* backup)
{
    if (backup) {
        backup->data = nullptr;
        backup->length = 0;
        backup->offsetType = 0;
        backup->position = 0;
    }
    return 0;
}

uint32_t CPackage::SetEncryptType(uint32_t, const uint8_t*, uint32_t)
{
    return 0;
}

uint32_t CPackage::Deliver(const uint8_t* data, uint32_t length, uint32_t offsetType, uint64_t offset,
                           const WTOutFrameInfo* frame)
{
    WTOutputInfo output = {
        .size = sizeof(WTOutputInfo),
        .data = data,
        .length = length,
        .offsetType = offsetType,
        .offset32 = offsetType == kOffsetAppend ? 0 : uint32_t(offset),
        .offset = offsetType == kOffsetAppend ? 0 : offset,
    };
    if (frame && m_callbacks.outputEx)
        m_callbacks.outputEx(&output, const_cast<WTOutFrameInfo*>(frame), m_callbacks.user);
    else if (m_callbacks.output)
        m_callbacks.output(&output, m_callbacks.user);
    else
        return 0;
    return length;
}

uint8_t* CallbackStorage::Take(size_t size)
{
    return size <= UINT32_MAX ? static_cast<uint8_t*>(m_callbacks.allocate(uint32_t(size))) : nullptr;
}

void CallbackStorage::Give(uint8_t* data, size_t size)
{
    m_callbacks.release(data, uint32_t(size));
}

void* CPackage::Allocate(uint32_t size)
{
    return m_callbacks.allocate(size);
}

void CPackage::Release(void* data, uint32_t size)
{
    if (data)
        m_callbacks.release(data, size);
}

uint32_t CDynamicBuffer::Init(uint32_t capacity)
{
    m_length = 0;
    m_data.reset(new (std::nothrow) uint8_t[capacity]());
    m_capacity = m_data ? capacity : 0;
    return m_data ? kOk : kNoRoom;
}

uint32_t CDynamicBuffer::Write(const void* data, uint32_t length)
{
    if (!data)
        return kNullData;
    if (!m_data || uint64_t(length) + m_length > m_capacity)
        return kNoRoom;
    std::memcpy(m_data.get() + m_length, data, length);
    m_length += length;
    return kOk;
}

uint32_t CDynamicBuffer::Grow()
{
    // A buffer without room (never set up, or set up with no capacity) starts at 16 KiB; doubling 0 would never
    // make room.
    if (!m_data || m_capacity == 0)
        return Init(16384);
    const uint64_t capacity = m_capacity < 256001 ? uint64_t(m_capacity) * 2 : uint64_t(m_capacity) + 65536;
    if (capacity > UINT32_MAX)
        return kNoRoom;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown)
        return kNoRoom;
    std::memcpy(grown.get(), m_data.get(), m_length);
    m_data = std::move(grown);
    m_capacity = uint32_t(capacity);
    return kOk;
}

uint32_t CDynamicBuffer::Append(const void* data, uint32_t length)
{
    if (!data)
        return kNullData;
    if (length == 0)
        return kOk;
    if (uint64_t(length) + m_length > UINT32_MAX)
        return kNoRoom;
    while (Write(data, length) == kNoRoom)
        if (Grow() != kOk)
            return kNoRoom;
    return kOk;
}

} // namespace Korvel::Wrapton
