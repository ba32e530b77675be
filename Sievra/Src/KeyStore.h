// The keys that a coordinator holds until its analyzer exists: a block of key bytes, and the ring of ten key
// records of the record-carried key types.
#pragma once

#include "Sievra/Sievra.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Korvel::Sievra {

/// Owned key bytes.
class CByteBlock {
public:
    CByteBlock() = default;
    CByteBlock(const CByteBlock& other) { *this = other; }
    CByteBlock& operator=(const CByteBlock& other);

    /// Replaces the bytes by `length` new ones; 13 when they cannot be allocated (the block is then empty).
    int32_t Alloc(uint32_t length);
    /// Allocates when empty; 6 when `length` exceeds the allocated length, else copies and takes that length.
    int32_t Assign(const uint8_t* data, uint32_t length);
    /// Replaces the contents by a copy of `data`, growing where needed: a later, longer key replaces a shorter one.
    int32_t Replace(const uint8_t* data, uint32_t length);
    void Free();

    const uint8_t* Data() const { return m_data.get(); }
    uint32_t Length() const { return m_length; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_length = 0;
};

/// The first key types whose keys are whole QZ_KEY_INFO records, and the last.
constexpr uint32_t kFirstRecordKeyType = 9;
constexpr uint32_t kLastRecordKeyType = 13;

constexpr bool IsRecordKeyType(uint32_t keyType)
{
    return keyType >= kFirstRecordKeyType && keyType <= kLastRecordKeyType;
}

/// Ten key records with owned copies of what they point to. The eleventh record replaces the first.
class CKeySlots {
public:
    static constexpr uint32_t kSlots = 10;

    /// Copies the record into the next slot and advances. 13 when a copy cannot be allocated.
    int32_t Store(const QZ_KEY_INFO& record);

    /// Hands every slot, empty ones included, to `setKey`(key type, record bytes, 64), in slot order; the slots are
    /// emptied and the next one is slot 0 again.
    template <typename SetKey>
    void HandOver(uint32_t keyType, SetKey&& setKey)
    {
        for (Slot& slot : m_slots) {
            setKey(keyType, reinterpret_cast<const uint8_t*>(&slot.record), uint32_t(sizeof(QZ_KEY_INFO)));
            slot = Slot();
        }
        m_next = 0;
    }

    void Clear();
    uint32_t Next() const { return m_next; }
    const QZ_KEY_INFO& Record(uint32_t slot) const { return m_slots[slot].record; }

private:
    struct Slot {
        QZ_KEY_INFO record{};
        std::unique_ptr<uint8_t[]> key;
        std::unique_ptr<uint8_t[]> id;
        std::unique_ptr<uint8_t[]> extra;
    };

    std::array<Slot, kSlots> m_slots;
    uint32_t m_next = 0;
};

/// The 49-byte key item of key type 8: {1, identifier cut or padded to 16 bytes, key cut or padded to 32 bytes}.
constexpr uint32_t kKeyItemSize = 49;
std::array<uint8_t, kKeyItemSize> MakeKeyItem(const QZ_KEY_INFO& record);

} // namespace Korvel::Sievra
