/*
 * Builds an MP3 file by passing each piece straight to Deliver through Emit, which gives it the
 * next absolute offset. File order is therefore call order: InputHeader first, then InputData for
 * each frame, then CreateTailer. Capacity queries touch none of this state and answer from
 * constant tables.
 */
#include "Mp3Packet.h"

#include "../Log.h"

#include "common/FrameCodes.h"

#include <array>

namespace Korvel::Wrapton {
namespace {

constexpr WTCapacityInfo kCapacityC[] = {{kEncodeMp3, {}}};
constexpr WTCapacityInfo kCapacityCPP[] = {{40, {}}};

// Kind 0 yields a count of zero and leaves *entries as it was, so callers must go by the count. An
// unknown kind writes neither output.
uint32_t AnswerAudioOnly(uint32_t kind, const WTCapacityInfo* audio, const WTCapacityInfo** entries, uint32_t* count)
{
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    if (kind == 0) {
        *count = 0;
    } else if (kind == 1) {
        *entries = audio;
        *count = 1;
    } else {
        WT_LOG(Platform::kLogWarn, "Unknow capacity type.\n");
        return WT_BAD_ARGUMENT;
    }
    return WT_OK;
}

} // namespace

// With the 10-byte tag at offset 0, a first frame of 417 bytes lands at 10 and the next at 427.
void CMp3Packet::Emit(const uint8_t* data, uint32_t length)
{
    Deliver(data, length, kOffsetAbsolute, m_written);
    m_written += length;
}

uint32_t CMp3Packet::InputHeader(const WTHeaderInfo*, uint32_t)
{
    // An ID3 version 2.3 tag with no frames.
    static constexpr uint8_t kTagHeader[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    Emit(kTagHeader, sizeof kTagHeader);
    return WT_OK;
}

bool CMp3Packet::IsFrameSupported(const WTFrameInfo* frame)
{
    return frame && frame->frameType == kFrameAudio && frame->encodeType == kEncodeMp3;
}

uint32_t CMp3Packet::InputData(const WTFrameInfo* frame, void*)
{
    if (!frame || !frame->data || frame->length == 0)
        return WT_BAD_ARGUMENT;
    // Must follow the null check above, since the log line reads the frame's fields.
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    Emit(frame->data, frame->length);
    return WT_OK;
}

uint32_t CMp3Packet::CreateTailer(const uint8_t*, uint32_t)
{
    // An ID3 version 1 tag: empty fields and no genre.
    std::array<uint8_t, 128> tag = {'T', 'A', 'G'};
    // The initializer zeroes the 124 bytes after "TAG"; only the last, the genre, must differ, as
    // 0 is a valid genre.
    tag.back() = 0xFF;
    Emit(tag.data(), uint32_t(tag.size()));
    return WT_OK;
}

uint32_t CMp3Packet::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerAudioOnly(kind, kCapacityC, entries, count);
}

uint32_t CMp3Packet::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return AnswerAudioOnly(kind, kCapacityCPP, entries, count);
}

} // namespace Korvel::Wrapton
