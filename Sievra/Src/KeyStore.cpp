#include "KeyStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

std::unique_ptr<uint8_t[]> CopyOf(const uint8_t* data, uint32_t length)
{
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (copy)
        std::memcpy(copy.get(), data, length);
    return copy;
}

} // namespace

CByteBlock& CByteBlock::operator=(const CByteBlock& other)
{
    if (this != &other && Replace(other.Data(), other.Length()) != QZ_OK)
        Free();
    return *this;
}

int32_t CByteBlock::Alloc(uint32_t length)
{
    m_data.reset(new (std::nothrow) uint8_t[length]);
    m_length = m_data ? length : 0;
    return m_data ? QZ_OK : QZ_OUT_OF_MEMORY;
}

int32_t CByteBlock::Assign(const uint8_t* data, uint32_t length)
{
    if (!m_data && Alloc(length) != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    if (length > m_length)
        return QZ_BAD_PARAMETER;
    if (length)
        std::memcpy(m_data.get(), data, length);
    m_length = length;
    return QZ_OK;
}

int32_t CByteBlock::Replace(const uint8_t* data, uint32_t length)
{
    if (!data || !length) {
        Free();
        return QZ_OK;
    }
    if (Alloc(length) != QZ_OK)
        return QZ_OUT_OF_MEMORY;
    return Assign(data, length);
}

void CByteBlock::Free()
{
    m_data.reset();
    m_length = 0;
}

int32_t CKeySlots::Store(const QZ_KEY_INFO& record)
{
    Slot slot;
    slot.record.keyLength = record.keyLength;
    if (record.key && record.keyLength) {
        slot.key = CopyOf(record.key, record.keyLength);
        if (!slot.key)
            return QZ_OUT_OF_MEMORY;
        slot.record.key = slot.key.get();
    }
    if (record.id && record.idLength) {
        slot.id = CopyOf(record.id, record.idLength);
        if (!slot.id)
            return QZ_OUT_OF_MEMORY;
        slot.record.id = slot.id.get();
        slot.record.idLength = record.idLength;
    }
    if (record.extraPresent && record.extra) {
        slot.extra = CopyOf(record.extra, kExtraKeyBlockSize);
        if (!slot.extra)
            return QZ_OUT_OF_MEMORY;
        slot.record.extra = slot.extra.get();
        slot.record.extraPresent = 1;
    }
    m_slots[m_next] = std::move(slot);
    m_next = (m_next + 1) % kSlots;
    return QZ_OK;
}

void CKeySlots::Clear()
{
    for (Slot& slot : m_slots)
        slot = Slot();
    m_next = 0;
}

std::array<uint8_t, kKeyItemSize> MakeKeyItem(const QZ_KEY_INFO& record)
{
    std::array<uint8_t, kKeyItemSize> item{};
    item[0] = 1;
    std::memcpy(item.data() + 1, record.id, std::min<uint32_t>(record.idLength, 16));
    std::memcpy(item.data() + 17, record.key, std::min<uint32_t>(record.keyLength, 32));
    return item;
}

} // namespace Korvel::Sievra
