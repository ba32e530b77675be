// The shape of the recorder formats whose frames are a sync code, a fixed header that states the payload length,
// and the payload, one frame right behind the other. The base's scan finds the sync codes; a format reads its
// header in BuildFrame and the shape supplies the rest: the codec probe and the picture parser, the fill of
// predicted frames from the last key frame, the check that the next frame begins where the length says, and the
// numbering of the frames that are handed on.
#pragma once

#include "CompanyStream.h"
#include "ESParse/ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CLengthPrefixedStream : public CStreamParseBase, public CFrameHelper {
public:
    /// The end of the input: a frame whose length the next sync code would confirm, or that runs to the next
    /// boundary code, ends with the data. A frame short of its declared length stays out.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    /// Which frames Deliver() numbers from the counters of CFrameHelper.
    enum Numbering : uint32_t { kNumberNone = 0, kNumberVideo = 1, kNumberAudio = 2 };
    explicit CLengthPrefixedStream(uint32_t numbering = kNumberVideo) : m_numbering(numbering) {}

    /// Points the frame at its bytes: `wholeLength` from `start`, the payload `payloadOffset` bytes in and at most
    /// `payloadLength` long (less when the frame ends first). False while the frame is not all in the buffer. A
    /// length that no buffer holds marks the frame damaged instead (see MarkDamaged).
    bool PlaceFrame(CLogicData* buffer, uint32_t start, FrameInfo* frame, uint64_t wholeLength, uint32_t payloadOffset,
                    uint64_t payloadLength);
    /// Steps over the sync code at the frame's start without handing anything on: the scan resumes behind it.
    static void MarkDamaged(FrameInfo* frame);
    /// The block is not handed on as a frame of its own kind: the scan cuts it at the next boundary code and
    /// hands it on incomplete.
    static void MarkRecut(FrameInfo* frame);

    /// Chooses the picture parser on the first video payload that the probe recognises, then fills the frame's
    /// encode type and picture fields: a rate of 0 becomes 25, interlace mode 2.
    void ParseVideo(FrameInfo* frame, bool acceptH265 = false);
    /// Takes the parser for a codec the format's header names, when none has been chosen yet.
    void ChooseParser(std::unique_ptr<CESParser> parser, uint32_t encodeType);
    /// A key frame is remembered; any other frame takes the remembered key frame's picture fields.
    void FillFromKeyFrame(FrameInfo* frame);

    /// The bytes behind a frame whose length the header gave must begin the next frame; otherwise the frame is
    /// cut again at the next boundary code and handed on incomplete.
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override;
    uint32_t CalcFrameLen(uint32_t start, uint32_t boundaryCode, uint32_t end, FrameInfo* frame) override;
    /// The payload length of a frame cut at a boundary code: none, unless the format says otherwise.
    virtual uint32_t RecutPayloadLength(uint32_t wholeLength) const
    {
        (void)wholeLength;
        return 0;
    }
    /// Numbers the frame as it is handed on, so that a frame read again while it waits takes one number.
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

    /// The first boundary code at or after `from`, for formats whose frames run to it; the buffer's end while
    /// flushing; kNoPosition while it has not arrived. A frame searched in pieces is searched once.
    uint32_t FindBoundary(CLogicData* buffer, uint32_t start, uint32_t from, std::span<const SyncCode> codes);

    std::unique_ptr<CESParser> m_parser;
    uint32_t m_encodeType = 0;
    bool m_flushing = false;
    /// The sink gets callback value 0 whatever the caller set.
    bool m_plainCallback = false;

private:
    uint32_t m_numbering;
    uint64_t m_searchFrame = UINT64_MAX;
    uint64_t m_searchedTo = 0;
};

} // namespace Korvel::Sievra
