#include "MpegShared.h"

#include "Log.h"
#include "tool/NalUnits.h"
#include "tool/WriterTools.h"

#include <algorithm>
#include <functional>

namespace Korvel::Wrapton {
namespace {

/// How many pictures decoded after it an MPEG-1 or MPEG-2 picture with a sequence header may be shown after, where
/// B pictures may come (the sequence extension's low_delay flag rules them out): the syntax gives no bound, and
/// encoders put up to two B pictures between their anchors. 0 without a sequence header.
uint32_t Mpeg2ReorderDepth(ByteView frame)
{
    constexpr uint32_t kMpeg2Depth = 2;
    bool sequence = false;
    for (size_t at = 0; at + 4 <= frame.size(); ++at) {
        if (frame[at] != 0 || frame[at + 1] != 0 || frame[at + 2] != 1)
            continue;
        const uint8_t code = frame[at + 3];
        if (code == 0xB3)
            sequence = true;
        // extension_start_code_identifier 1, then 36 bits before low_delay.
        else if (code == 0xB5 && sequence && at + 9 < frame.size() && frame[at + 4] >> 4 == 1)
            return (frame[at + 9] & 0x80) != 0 ? 0 : kMpeg2Depth;
        else if (code == 0x00)
            break; // the first picture: no sequence extension came, as in MPEG-1
    }
    return sequence ? kMpeg2Depth : 0;
}

} // namespace

void DecodeClock::Declare(const WTFrameInfo* frame)
{
    const ByteView bytes(frame->data, frame->length);
    uint32_t declared = 0;
    switch (frame->encodeType) {
    case kEncodeH264:
    case kEncodeH264B:
    case kEncodeH264C: declared = AvcReorderDepth(bytes); break;
    case kEncodeH265: declared = HevcReorderDepth(bytes); break;
    case kEncodeMpeg2: declared = Mpeg2ReorderDepth(bytes); break;
    default: break;
    }
    m_depth = std::max(m_depth, std::min(declared, kWindow - 1));
}

uint64_t DecodeClock::Next(uint64_t pts, uint64_t frameTicks)
{
    constexpr uint64_t kReach = 90ull * kLongestReorderMs;
    uint32_t later = 0;
    bool back = m_count > 0;
    bool forward = m_count > 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        later += m_recent[i] > pts && m_recent[i] - pts <= kReach ? 1 : 0;
        back = back && m_recent[i] > pts + kReach;
        forward = forward && pts > m_recent[i] + kReach;
    }
    if (back || forward) {
        // The source's clock went back, or on further than any reordering goes: a new time line, whose decoding
        // times owe nothing to the presentation times before. Only going back may the decoding times fall.
        m_count = 0;
        m_at = 0;
        m_fresh = back;
    }
    m_depth = std::max(m_depth, std::min(later, kWindow - 1));
    m_recent[m_at] = pts;
    m_at = (m_at + 1) % kWindow;
    m_count = std::min(m_count + 1, kWindow);
    if (m_depth == 0) {
        m_last = pts;
        m_fresh = false;
        return pts;
    }
    // The (depth + 1)-th latest time of the window; the earliest while the window holds fewer.
    uint64_t sorted[kWindow];
    std::copy(m_recent, m_recent + m_count, sorted);
    const uint32_t rank = std::min(m_depth + 1, m_count);
    std::nth_element(sorted, sorted + (rank - 1), sorted + m_count, std::greater<>());
    uint64_t dts = std::min(pts, sorted[rank - 1]);
    if (m_count <= m_depth) {
        // Fewer pictures than the depth so far: the earliest of them is shown `depth + 1 - count` frames after
        // this one is decoded.
        const uint64_t ahead = uint64_t(m_depth + 1 - m_count) * frameTicks;
        dts = dts > ahead ? dts - ahead : 0;
    }
    // A depth learnt only now cannot lower what was written before: stay rising.
    if (!m_fresh && dts <= m_last)
        dts = m_last + 1;
    m_fresh = false;
    m_last = dts;
    return dts;
}

uint32_t AudioDurationTicks(const WTFrameInfo* frame)
{
    const double ticks = 90.0 * GetAudioFrameDuration(frame);
    return ticks < double(UINT32_MAX) ? uint32_t(ticks) : UINT32_MAX;
}

uint32_t SettleFrameRate(uint32_t current, uint32_t given)
{
    if (given != 0) {
        if (given != current && current != 0)
            WT_LOG(Platform::kLogInfo, "frame rate changed, old value:%d new value:%d!\n", current, given);
        return given;
    }
    if (current == 0) {
        WT_LOG(Platform::kLogWarn, "frame_rate <= 0, set to default value: 25.\n");
        return 25;
    }
    WT_LOG(Platform::kLogWarn, "frame_rate <= 0, remain unchanged:%d.\n", current);
    return current;
}

} // namespace Korvel::Wrapton
