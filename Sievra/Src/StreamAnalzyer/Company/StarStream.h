// Star recorders: units of a 20-byte "FGGF" header, an index of 20-byte entries, and the frames the index
// describes. A frame may itself be a Hik private block, a Hik PS pack or a KVAV frame, which the analyzer of that
// format reads again before it is handed on.
#pragma once

#include "CompanyStream.h"

#include <array>

namespace Korvel::Sievra {

class CHikPrivateStream;
class CHikPsStream;
class CKVAVStream;

/// One entry of a unit's index, as read from its 20 little-endian bytes.
struct STAR_INDEX_ITEM {
    uint32_t frameSize = 0; ///< 0: no frame.
    uint32_t timestamp = 0; ///< ms after the unit header's base timestamp
    std::array<uint8_t, 4> fourcc{};
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t kind = 0; ///< 2 and 10 predicted video, 3 and 11 key video, anything else not video
};

class CStarStream : public CCompanyStream, public IFrameCallBack {
public:
    CStarStream();
    ~CStarStream() override;

    uint32_t GetStreamType() override { return QZ_STREAM_STAR; }
    /// The frames of a Hik PS frame, taken apart by its analyzer.
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;

private:
    static constexpr SyncCode kSync = {0x46474746}; // "FGGF"
    static constexpr uint32_t kHeaderLength = 20;
    static constexpr uint32_t kEntryLength = 20;

    static STAR_INDEX_ITEM ReadIndexItem(ByteView entry);
    void BuildEntry(const STAR_INDEX_ITEM& entry, const uint8_t* bytes, uint32_t base, FrameInfo* frame);
    void Route(FrameInfo* frame);
    void HandOn(FrameInfo* frame);

    uint32_t m_frameRate = 0;
    uint32_t m_videoSeq = 1;
    FrameInfo m_lastKvavKey{};
    FrameInfo m_lastFrame{};
    CKVAVStream* m_kvav = nullptr;
    CHikPrivateStream* m_hikPrivate = nullptr;
    CHikPsStream* m_hikPs = nullptr;
    CLinearBuffer m_joined;
};

} // namespace Korvel::Sievra
