// The shape of the recorder formats whose frames are a sync code, a fixed header that states the payload length,
// and the payload, one frame right behind the other. The shared cut loop finds the sync codes and a format reads
// its header; the shape supplies the rest: the codec probe and the picture parser, the fill of predicted frames
// from the last key frame, the check that the next frame begins where the length says, and the numbering of the
// frames that are handed on.
#pragma once

#include "CompanyStream.h"
#include "ESParse/ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CLengthPrefixedStream : public CCompanyStream {
protected:
    /// Which frames Deliver() numbers from the counters of CFrameHelper.
    enum Numbering : uint32_t { kNumberNone = 0, kNumberVideo = 1, kNumberAudio = 2 };
    explicit CLengthPrefixedStream(uint32_t numbering = kNumberVideo) : m_numbering(numbering) {}

    /// Lays the frame out: `wholeLength` bytes, the payload `payloadOffset` bytes in and at most `payloadLength`
    /// long (less when the frame ends first). A length that no buffer holds, or a frame shorter than its header,
    /// is damage.
    static Header Declare(FrameLayout* layout, uint64_t wholeLength, uint32_t payloadOffset, uint64_t payloadLength);

    /// Chooses the picture parser on the first video payload that the probe recognises, then fills the frame's
    /// encode type and picture fields: a rate of 0 becomes 25, interlace mode 2.
    void ParseVideo(FrameInfo* frame, bool acceptH265 = false);
    /// Takes the parser for a codec the format's header names, when none has been chosen yet.
    void ChooseParser(std::unique_ptr<CESParser> parser, uint32_t encodeType);
    /// A key frame is remembered; any other frame takes the remembered key frame's picture fields.
    void FillFromKeyFrame(FrameInfo* frame);

    /// The bytes behind a frame whose length the header gave must begin the next frame; otherwise the frame is
    /// cut again at the next boundary code and handed on incomplete.
    bool ChecksNextSync() const override { return true; }
    bool EverySyncCounts() const override { return uint32_t(m_callbackValue) == kTailScanPass; }
    /// Numbers the frame as it is handed on, so that a frame read again while it waits takes one number.
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

    std::unique_ptr<CESParser> m_parser;
    uint32_t m_encodeType = 0;
    /// The sink gets callback value 0 whatever the caller set.
    bool m_plainCallback = false;

private:
    uint32_t m_numbering;
};

} // namespace Korvel::Sievra
