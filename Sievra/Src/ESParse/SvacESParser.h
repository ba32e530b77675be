// The SVAC member of the elementary-stream parsers. Two syntaxes are told apart by their unit headers: a frame with
// a unit header of 0x80 or more in its first bytes is of the second (encode type 13), any other of the first (11).
// The parser also collects the on-screen-display text records that the second syntax carries in extension units.
#pragma once

#include "ESParser.h"
#include "LogicData.h"

#include <array>

namespace Korvel::Sievra {

class CQZDecrypt;

struct SvacSequenceInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    uint32_t reserved = 0;
};

struct SvacSliceInfo {
    int32_t frameType = kPictureUndetermined; ///< PictureKind
    uint32_t sliceAddress = 0;                ///< 0 for the first slice of a field or frame.
    uint32_t sliceType = 0;
    uint32_t frameNum = 0;
    uint32_t pictureStructure = 0; ///< 1 top field, 2 bottom field, 3 frame
};

enum SvacUnitType : uint8_t {
    kSvacSlice = 1,
    kSvacKeySlice = 2,
    kSvacLayerSlice = 3,
    kSvacLayerKeySlice = 4,
    kSvacExtension = 5,
    kSvacSequenceHeader = 7,
    kSvacSecurityParameters = 9,
    kSvacAuthentication = 10,
};

/// Bits 5 to 2 of a unit header.
constexpr uint8_t SvacUnitTypeOf(uint8_t header)
{
    return (header >> 2) & 0x0F;
}

constexpr bool IsSvacSlice(uint8_t type)
{
    return type >= kSvacSlice && type <= kSvacLayerKeySlice;
}

constexpr size_t kSvacOsdRecordSize = 258;
constexpr size_t kSvacOsdRecords = 7;
constexpr uint8_t kSvacOsdType = 18;

class CSvacESParser : public CESParser {
public:
    /// Always 0 but for null data (-1, the record untouched).
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    /// 0 when the first slice is a key slice, else 1.
    int32_t GetFrameType(const uint8_t* data, uint32_t length) override;
    uint32_t GetEncodeType() override { return m_encodeType ? m_encodeType : kEncodeSvac; }
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    bool IsNewFrame(const uint8_t* data, uint32_t length) override;

    /// The first-syntax sequence header whose unit (start code first) is `data`. Rates default to 25.
    virtual int32_t ParseSps(const uint8_t* data, uint32_t length, SvacSequenceInfo* out);
    /// The slice header whose unit (start code first) is `data`; `out` comes cleared.
    virtual int32_t ParseSliceHeader(const uint8_t* data, uint32_t length, SvacSliceInfo* out);

    /// Decrypts one frame payload unit by unit, appending to `out` the clear units with their encryption and
    /// authentication bits cleared; the security parameter, authentication and clear extension units are left out.
    /// False when a unit was refused or could not be verified or decrypted; every unit is processed all the same.
    bool ParseGmEncryptFrame(const uint8_t* data, uint32_t length, FrameInfo* frame, CQZDecrypt* decryptor,
                             CLinearBuffer* out);
    /// One unit, start code included.
    bool ParseGmEncryptNal(const uint8_t* unit, uint32_t length, uint32_t startCodeLength, FrameInfo* frame,
                           CQZDecrypt* decryptor, CLinearBuffer* out);

    static uint32_t EBSPToRBSP(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t capacity);
    /// The escaped form of `in`; -1 when it does not fit `*capacity`, else the count, also stored in `*capacity`.
    static int32_t RBSPToEBSP(const uint8_t* in, uint32_t length, uint8_t* out, int32_t* capacity);

    const uint8_t* OsdRecords() const { return m_osd[0].data(); }
    bool Scalable() const { return m_scalable; }

private:
    /// Why a protected unit was not written whole.
    enum class UnitFault { None, Verify, Decrypt, Escape, NoStopByte };

    /// One OSD record from an extension unit's payload.
    void ReadOsdRecord(ByteView payload, FrameInfo* frame);
    /// Hands the cipher parameters of a security parameter set (its unescaped body) to the decryptor.
    static void TakeSecurityParameters(ByteView body, FrameInfo* frame, CQZDecrypt* decryptor);
    /// Whether the signature that an authentication data unit carries holds.
    bool VerifySignature(ByteView body, CQZDecrypt* decryptor);
    /// The scalable flag of a sequence header.
    void ReadScalable(ByteView body, FrameInfo* frame);
    /// A unit with its authentication or encryption bit set: verified, decrypted and re-escaped, and written with
    /// both bits cleared.
    UnitFault WriteProtectedUnit(const uint8_t* unit, uint32_t length, uint32_t startCodeLength, FrameInfo* frame,
                                 CQZDecrypt* decryptor, CLinearBuffer* out);
    /// The escaped form of a decrypted payload in m_payload; its length, or -1 when it does not fit.
    int32_t EscapePayload(const uint8_t* payload, uint32_t length);

    uint32_t m_progressive = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameRate = 0;
    bool m_scalable = false;
    CLinearBuffer m_unit;
    CLinearBuffer m_payload;
    std::array<std::array<uint8_t, kSvacOsdRecordSize>, kSvacOsdRecords> m_osd{};
    int32_t m_osdCount = 0;
    uint32_t m_encodeType = 0;
};

} // namespace Korvel::Sievra
