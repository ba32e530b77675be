// Liyuan recorders: frames of a 16-byte "NWJK" header, a payload and the trailer "nwjk". H.264 comes in a NAL
// packing of the recorder's own, rebuilt here into a start-code stream, or in pieces gathered until a picture
// starts; MPEG-4 and two further kinds pass through.
#pragma once

#include "CompanyStream.h"
#include "ESParse/ESParser.h"

#include <memory>

namespace Korvel::Sievra {

/// Rebuilds an H.264 payload of the Liyuan packing (u16 length fields before the start codes) into a start-code
/// stream appended to `out`, for the analyzers and readers that carry such frames. -1 without data or output.
int32_t ParseLiyuanN264(const uint8_t* data, uint32_t length, CLinearBuffer* out);

class CLiyuanStream : public CCompanyStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_LIYUAN; }

    /// Finds which of the two packings the payload uses and rebuilds it.
    static bool ParseN264_New(const uint8_t* data, uint32_t length, CLinearBuffer* out);
    /// Length fields (u16, or u32 after FF FF FF FF) in front of start codes.
    static bool ParseN264_1(const uint8_t* data, uint32_t length, CLinearBuffer* out);
    /// FF FF FF FF, a count, then length-prefixed NAL units padded to four bytes.
    static bool ParseN264_2(const uint8_t* data, uint32_t length, CLinearBuffer* out);

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;

private:
    static constexpr SyncCode kSync = {0x4E574A4B};    // "NWJK"
    static constexpr SyncCode kTrailer = {0x6E776A6B}; // "nwjk"
    static constexpr uint32_t kHeaderLength = 16;

    CESParser* Parser(uint32_t encodeType);
    static uint32_t Rate(uint32_t rate, bool zeroIsUnknown);

    std::unique_ptr<CESParser> m_parser;
    uint32_t m_parserType = 0;
    CLinearBuffer m_rebuild;
    CLinearBuffer m_pieces;
    uint32_t m_piecesSearched = 0; ///< How many bytes of the pieces were searched for a picture start.
    uint32_t m_sequenceBase = 0;
    bool m_lengthMismatch = false;
};

} // namespace Korvel::Sievra
