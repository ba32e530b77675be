/*
 * Gives the older stream analyzers their shared steps: reading an interleaved audio frame header,
 * remembering how far a search for a frame's end has come, and picking picture size, rate, time
 * and coding type out of MPEG-4 headers. The functions keep no state between calls; only
 * CEndSearch does, and its owner calls ResumeAt before each search, then Missed or Found by the
 * outcome. Header scans walk from start code to start code and check the bytes at hand before
 * reading a field.
 */
#include "OldStreamTools.h"

#include "ESParse/MPEG4ESParser.h"
#include "common/ByteReader.h"
#include "common/KavFormat.h"
#include "common/Scan.h"

#include <algorithm>
#include <bit>
#include <ctime>

namespace Korvel::Sievra {

bool ReadOldAudioFrame(CLogicData* buffer, uint32_t position, uint32_t headerSize, uint32_t streamType,
                       FrameInfo* frame)
{
    const uint64_t available = buffer->GetSize() - position;
    if (available < headerSize)
        return false;
    ByteReader in(buffer->View(position, headerSize));
    in.Skip(4); // 00 00 01 F0
    const uint8_t encodeType = in.U8();
    const uint8_t rateIndex = in.U8();
    const uint32_t length = in.U16LE();
    // The four extra bytes let a caller look at the code after the frame: an 8-byte header with a
    // length of 320 needs 332 bytes. The sum is 64-bit, so it cannot wrap.
    if (!in.Ok() || available < uint64_t(length) + headerSize + 4)
        return false;
    const uint8_t* data = buffer->GetData(position, headerSize + length);
    if (!data)
        return false;
    frame->frameType = kFrameAudio;
    frame->streamType = streamType;
    frame->encodeType = encodeType;
    frame->samplesPerSec = rateIndex == 0 ? 8000 : Kav::SampleRate(rateIndex);
    frame->channels = 1;
    frame->bitsPerSample = Kav::AudioBitsPerSample(encodeType);
    frame->frameData = data;
    frame->frameDataLength = headerSize + length;
    frame->body = data + headerSize;
    frame->bodyLength = length;
    return true;
}

uint32_t CEndSearch::ResumeAt(const CLogicData* buffer, uint32_t position, uint32_t from)
{
    // Places are kept as base position plus offset, so they still match after the base has moved.
    // With base 1000, position 20, from 30 and a search that got to 1097, the answer is 97.
    const uint64_t base = buffer->GetBasePos();
    if (m_valid && m_clearCount == buffer->GetClearCount() && m_frameStart == base + position &&
        m_searchedTo > base + from)
        return uint32_t(m_searchedTo - base);
    m_valid = true;
    m_clearCount = buffer->GetClearCount();
    m_frameStart = base + position;
    m_searchedTo = base + from;
    return from;
}

void CEndSearch::Missed(const CLogicData* buffer, uint32_t from)
{
    // A code may begin in the last three bytes and end in the next input.
    const uint32_t size = buffer->GetSize();
    // With 100 bytes in the buffer the next search starts at 97, but never before `from`.
    m_searchedTo = buffer->GetBasePos() + std::max(from, size > 3 ? size - 3 : 0u);
}

bool ReadMpeg4PictureSize(ByteView bytes, FrameInfo* frame)
{
    CMPEG4ESParser parser;
    FrameInfo scratch{};
    if (bytes.empty() || parser.Parse(bytes.data(), uint32_t(bytes.size()), &scratch) != 0)
        return false;
    // The fields are copied even when the size is zero and the result is false, so pass a record
    // that may be overwritten.
    frame->width = scratch.width;
    frame->height = scratch.height;
    frame->codedWidth = scratch.codedWidth;
    frame->codedHeight = scratch.codedHeight;
    return scratch.width && scratch.height;
}

namespace {

/// What the MPEG-4 parser reads of a layer header for its rate.
constexpr size_t kLayerRateWindow = 20;

/// I 0, P 1, B 2, S 1.
int32_t VopSubType(uint8_t byte)
{
    constexpr int32_t kTypes[] = {0, 1, 2, 1};
    // The coding type is the top two bits: 0x56 gives 1, a P; 0x90 gives 2, a B.
    return kTypes[byte >> 6];
}

} // namespace

int32_t FirstVopSubType(ByteView bytes)
{
    for (size_t at = FindStartCode(bytes); at != kNotFound; at = FindStartCode(bytes, at + 1)) {
        if (at + 3 < bytes.size() && bytes[at + 3] == 0xB6)
            return at + 4 < bytes.size() ? VopSubType(bytes[at + 4]) : -1;
    }
    return -1;
}

Mpeg4Scan ScanMpeg4Headers(ByteView bytes, uint32_t limit, bool stopAtVop, FrameInfo* frame)
{
    Mpeg4Scan result;
    bool volRate = false;
    size_t at = 0;
    for (at = FindStartCode(bytes); at != kNotFound && at + 3 < bytes.size(); at = FindStartCode(bytes, at + 1)) {
        // A code that starts exactly at the limit is still read.
        if (at > limit)
            break;
        const uint8_t code = bytes[at + 3];
        const ByteView after = bytes.subspan(at + 4);
        if ((code & 0xF0) == 0x20) {
            // The parser reads a fixed window after the code: a layer header cut short is skipped.
            uint8_t lowRate = 0;
            if (after.size() >= kLayerRateWindow)
                CMPEG4ESParser::ParseFrameRate(after.data(), frame, &lowRate);
            // Once a layer reports a nonzero value here, later user data no longer changes the
            // rate.
            volRate = volRate || lowRate;
        } else if (code == 0xB2 && !volRate) {
            if (after.size() >= 7) {
                const uint8_t rate = after[6];
                // 30 stays 30, 255 means 1, and 0 or 101 to 254 fall back to 25.
                frame->frameRate = rate < 1 ? 25 : rate == 255 ? 1 : rate > 100 ? 25 : rate;
            }
        } else if (code == 0xB3) {
            if (after.size() >= 3) {
                // time_code: hours 5, minutes 6, marker 1, seconds 6 bits
                const uint32_t bits = LoadU24BE(after.data());
                frame->time.hour = bits >> 19;
                frame->time.minute = (bits >> 13) & 0x3F;
                frame->time.second = (bits >> 6) & 0x3F;
                std::tm broken{};
                broken.tm_hour = int(frame->time.hour);
                broken.tm_min = int(frame->time.minute);
                broken.tm_sec = int(frame->time.second);
                broken.tm_mday = 1;
                broken.tm_year = 70;
                broken.tm_isdst = -1;
                // The time is taken as local time on 1 January 1970, so the timestamp depends on
                // the machine's time zone.
                const std::time_t seconds = std::mktime(&broken);
                frame->timestamp = seconds == std::time_t(-1) ? 0 : uint32_t(seconds);
            }
        } else if (code == 0xB6 && stopAtVop) {
            result.subType = after.empty() ? 0 : VopSubType(after[0]);
            // The end lies past the VOP's own code, so a search from there cannot find that code
            // again: a VOP at 40 gives 46.
            result.end = uint32_t(std::min(at + 6, bytes.size()));
            return result;
        }
    }
    // Without a VOP the sub type stays -1, and the end is just past a code that starts at the
    // limit.
    result.end = uint32_t(std::min<size_t>(bytes.size(), limit + 4));
    return result;
}

} // namespace Korvel::Sievra
