// Reading a native-format frame: its header and the walk over its extension records, shared by the KVAV and the
// PNAV analyzer, which differ in a few records and length rules (the dialect).
#pragma once

#include <new>

#include "FrameInfo.h"
#include "common/KavFormat.h"

#include <vector>

namespace Korvel::Sievra {

enum class KvavDialect { Kvav, Pnav };

/// Owned copies of bytes that a delivered frame points to. Emptied when the analyzer's next input begins.
class CDataCopyList {
public:
    /// A copy of `bytes`; null for none, and when memory runs out.
    const uint8_t* Copy(ByteView bytes) noexcept
    {
        if (bytes.empty())
            return nullptr;
        try {
            m_copies.emplace_back(bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return m_copies.back().data();
    }
    void Clear() { m_copies.clear(); }

private:
    std::vector<Bytes> m_copies; // moving a vector keeps its elements' storage, so pointers stay valid
};

/// What the record walk found besides the fields it sets: where the records are that later steps act on.
struct RecordTable {
    static constexpr int32_t kAbsent = -1;
    int32_t encryption = kAbsent;        ///< 0x89 or 0x95, whichever came last, position in the extension area
    int32_t wholeEncryption = kAbsent;   ///< 0x89
    int32_t partialEncryption = kAbsent; ///< 0x95
    int32_t keyEncryption = kAbsent;     ///< 0xB5
    int32_t gmEncryption = kAbsent;      ///< 0xB6
    bool hasDataCheck = false;
    uint8_t dataCheck[8] = {};
    bool scalable = false;       ///< 0x94
    uint32_t encryptOffset = 0;  ///< the whole 24-bit offset of 0xB5 or 0xB6
    uint32_t savedFrameRate = 0; ///< 0x81 on a predicted frame
    bool hasFrameRate = false;
};

/// The frame type and sub type of a kind and sub-kind byte; false for an unknown kind (the PNAV dialect gives
/// type 0 instead and answers true).
bool KindToType(uint8_t kind, uint8_t subKind, KvavDialect dialect, uint32_t* frameType, uint32_t* subType);

/// The 24-byte header that opens every frame, field by field.
struct KvavFrameHeader {
    uint32_t magic = 0;
    uint8_t kind = 0;
    uint8_t subKind = 0;
    uint32_t sequence = 0;
    uint32_t length = 0; ///< the whole frame's, header and trailer included
    uint32_t time = 0;   ///< packed as Kav::UnpackTime() reads it
    uint16_t milliseconds = 0;
    uint8_t extensionLength = 0;
    uint8_t check = 0; ///< Kav::HeaderCheck() of the bytes before it

    /// Reads the header from the first bytes of `bytes`; false when they are fewer than a header's.
    bool Read(ByteView bytes);
};

/// The 8 bytes that close a frame: a trailer tag and the frame's length.
struct KvavFrameTrailer {
    uint32_t tag = 0;
    uint32_t length = 0;

    /// Reads the trailer from the last bytes of `frame`; false when it is shorter than a trailer.
    bool Read(ByteView frame);
};

/// Sets the sequence number, milliseconds and time of `frame` from a header.
void ReadHeaderTime(const KvavFrameHeader& header, FrameInfo* frame);

/// The value of record 0x88 for `payload` by its method byte; 0 for an unknown method.
uint32_t DataCheckOf(ByteView payload, uint8_t method);

/// Takes the 12-byte attachment header (kind, CRC-32, length) off the body of a frame of sub-kind 6 and sets the
/// sub type from the kind. False when the header is cut, or when its length or CRC-32 does not match the rest of
/// the body or the four bytes after the body are no trailer tag by `isTrailer`.
bool StripAttachment(FrameInfo* frame, bool (*isTrailer)(uint32_t code));

/// Walks the extension area of a frame into the frame record and the extension info. `area` is the whole area,
/// inside the frame; no record is read beyond it. `keyExchangeSeen` turns algorithm 1 of record 0xB5 into type 9.
void WalkRecords(ByteView area, KvavDialect dialect, bool keyExchangeSeen, FrameInfo* frame, ExtKVAVIFrameInfo* ext,
                 RecordTable* table, CDataCopyList* copies);

/// Reads a whole frame that an index points to again (its header, at least, checked by the caller): the types, the
/// extension records and the body's place. 6 when it has no KVAV magic or its extension area overruns the frame.
uint32_t ReparseKvavFrame(FrameInfo* frame, KvavDialect dialect, bool keyExchangeSeen, ExtKVAVIFrameInfo* ext,
                          CDataCopyList* copies);

} // namespace Korvel::Sievra
