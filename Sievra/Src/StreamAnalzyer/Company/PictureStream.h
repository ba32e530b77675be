// The formats that carry H.264 in pieces that do not match pictures: the pieces are collected until the next one
// begins a new picture, and the collected picture is handed on as one frame.
#pragma once

#include "CompanyStream.h"
#include "ESParse/H264ESParser.h"

namespace Korvel::Sievra {

class CPictureStream : public CCompanyStream {
protected:
    /// Adds `piece` to the picture being collected; first, when the collected bytes hold the start of a picture
    /// and the piece begins a new one, hands the collected picture on. Returns whether that boundary was found.
    bool CollectPiece(ByteView piece);
    /// Hands on the picture being collected, when it holds one; the end of the input closes it.
    void HandOnPicture();
    /// Sets what a format adds to a picture it hands on.
    virtual void MarkPicture(FrameInfo* frame) { (void)frame; }

private:
    /// Bytes before the unsearched part that the search for a picture start looks at again.
    static constexpr uint32_t kStartOverlap = 32;

    void ClearPicture();

    CH264ESParser m_parser;
    CLinearBuffer m_picture;
    bool m_pictureStarts = false; ///< The collected bytes hold the start of a picture.
    uint32_t m_startSearched = 0; ///< How many collected bytes were searched for one.
};

/// XGZT: 72-byte headed units ("AAAAAAAA"), a payload piece and a trailer that is FF FF FF FF when sound.
class CXGZTStream : public CPictureStream {
public:
    uint32_t GetStreamType() override { return 157; }
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;
    void MarkPicture(FrameInfo* frame) override;

private:
    static constexpr SyncCode kSync = {0x41414141};
    static constexpr uint32_t kHeaderLength = 72;

    bool m_damaged = false;
};

/// DongYang: records of a u16 length, two spare bytes and one NAL unit with its start code.
class CDongYangStream : public CPictureStream {
public:
    uint32_t GetStreamType() override { return 153; }
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return (code & 0xFFFFFF00) == 0x100; }
    std::span<const SyncCode> SyncCodes() const override { return {&kAnyStartCode, 1}; }
    uint32_t HeaderSize() const override { return 0; }
    Header ReadHeader(ByteView, uint32_t, FrameLayout*) override { return Header::kDamage; }
    bool FillFrame(ByteView, const FrameLayout&, FrameInfo*, ExtKVAVIFrameInfo*) override { return false; }

private:
    uint32_t Scan(CLogicData* buffer);

    uint32_t m_resume = 0; ///< Where the next call's scan starts, in the kept bytes.
};

} // namespace Korvel::Sievra
