// What the maker's older stream formats share: the audio frame header that all of them interleave with their
// video, and the scan of MPEG-4 Part 2 headers for what the elementary-stream parser does not read (the rate byte
// of user data, the time code of a group of VOPs).
#pragma once

#include "FrameInfo.h"
#include "LogicData.h"

namespace Korvel::Sievra {

/// The audio frame header 00 00 01 F0: encode type, sample-rate index and a 16-bit payload length, then 8 bytes
/// more in the long form.
constexpr uint32_t kOldAudioCode = 0x000001F0;
constexpr uint32_t kOldAudioShortHeader = 8;
constexpr uint32_t kOldAudioLongHeader = 16;

/// Fills an audio frame record from the header at `position`; false when the header and its payload, and the
/// four bytes after them, are not all there yet.
bool ReadOldAudioFrame(CLogicData* buffer, uint32_t position, uint32_t headerSize, uint32_t streamType,
                       FrameInfo* frame);

/// Where the search for the end of a frame stopped, so that a frame whose end has not arrived is searched on
/// from there when more input comes, and its earlier bytes are not searched again.
class CEndSearch {
public:
    /// Where to look on for the end of the frame at `position`, at least `from`.
    uint32_t ResumeAt(const CLogicData* buffer, uint32_t position, uint32_t from);
    /// Nothing ends the frame up to where the input ends.
    void Missed(const CLogicData* buffer, uint32_t from);
    void Found() { m_valid = false; }

private:
    bool m_valid = false;
    uint32_t m_clearCount = 0;
    uint64_t m_frameStart = 0;
    uint64_t m_searchedTo = 0;
};

/// The picture fields that the MPEG-4 parser reads from the first video object layer in `bytes`; false without
/// one.
bool ReadMpeg4PictureSize(ByteView bytes, FrameInfo* frame);

/// The sub type that the first VOP in `bytes` gives: 0 I, 1 P or S, 2 B; -1 without a VOP.
int32_t FirstVopSubType(ByteView bytes);

/// Scans MPEG-4 headers for the frame rate and the time code: a layer's rate wins over a user-data rate byte; a
/// group of VOPs sets the time. With `stopAtVop` the scan ends after the first VOP, whose coding type it returns
/// as the sub type (0 when none is met); `limit` bounds where a code may start. Fields not wholly in `bytes` are
/// skipped. Returns the offset where the scan stopped.
struct Mpeg4Scan {
    uint32_t end = 0;
    int32_t subType = -1;
};
Mpeg4Scan ScanMpeg4Headers(ByteView bytes, uint32_t limit, bool stopAtVop, FrameInfo* frame);

} // namespace Korvel::Sievra
