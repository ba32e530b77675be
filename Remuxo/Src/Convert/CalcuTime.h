// Time stamps for re-encoded audio: one input frame may become several pieces, each of which needs its own stamp.
#pragma once

#include "Sievra/SievraTypes.h"
#include "Wrapton/WraptonTypes.h"

#include <algorithm>
#include <cstdint>

namespace Korvel::Remuxo {

class CCalcuTime {
public:
    /// `earlierByEncoderDelay`: for targets that have no other way to skip an encoder's delay, the stamps of a
    /// channel go earlier by it, as far as its first stamp leaves room; the rest stays in the records' priming, for the
    /// writer to place before the sound (in its own room, or by timing the pictures later).
    explicit CCalcuTime(bool earlierByEncoderDelay = false) : m_earlierByEncoderDelay(earlierByEncoderDelay) {}

    /// A frame with a time stamp makes its channel's stamps active.
    void Mark(const Sievra::QZ_FRAME_INFO& frame)
    {
        if (frame.timestamp != 0)
            SlotOf(frame).active = true;
    }
    bool IsActive(const Sievra::QZ_FRAME_INFO& frame) { return SlotOf(frame).active; }
    /// Every frame that the encoder took: the first one's time is where its output begins.
    void Enter(const Sievra::QZ_FRAME_INFO& frame)
    {
        Slot& slot = SlotOf(frame);
        if (slot.firstInput == kNone)
            slot.firstInput = frame.timestamp;
    }
    /// The first input frame after a stamp sets the base of the next stamps. Before the first stamp each input
    /// does: the one at hand when the encoder first gives output tells how far the encoder lags (see Stamp).
    void Rebase(const Sievra::QZ_FRAME_INFO& frame)
    {
        Slot& slot = SlotOf(frame);
        if (slot.rebasePending || slot.last == kNone) {
            slot.base = frame.timestamp;
            slot.rebasePending = false;
        }
    }
    /// Stamps the `index`-th piece of the frame's re-encoded audio; `elapsed` starts at 0 for each input frame.
    /// `encoderDelayMs`: how late the encoder's decoded sound comes out against its input.
    void Stamp(Wrapton::WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& frame, int32_t index, uint32_t& elapsed,
               uint32_t encoderDelayMs)
    {
        Slot& slot = SlotOf(frame);
        if (index > 0)
            elapsed += PieceDuration(record);
        uint32_t candidate = slot.base + elapsed;
        // An encoder gives its first output some frames after its first input, and stays that far behind: the
        // stamps, taken from the input at hand, go back by that delay.
        if (slot.last == kNone && slot.firstInput != kNone && int32_t(candidate - slot.firstInput) > 0 &&
            candidate - slot.firstInput <= kLongestEncoderDelayMs)
            slot.delay = candidate - slot.firstInput;
        candidate -= slot.delay;
        // Times are unsigned: sound that starts at 0 keeps its stamps, the whole channel keeps one shift.
        if (slot.last == kNone)
            slot.earlier = m_earlierByEncoderDelay ? std::min(encoderDelayMs, candidate) : 0;
        candidate -= slot.earlier;
        // What the stamps took of the priming, the writer need not place before them.
        if (m_earlierByEncoderDelay)
            record.primingSamples =
                slot.earlier == encoderDelayMs
                    ? 0
                    : uint16_t(record.primingSamples -
                               std::min<uint64_t>(record.primingSamples,
                                                  uint64_t(slot.earlier) * record.samplesPerSec / 1000));
        if (slot.last == kNone)
            slot.last = candidate;
        // Stamps do not step back; the difference is taken over 32 bits, so that a gap of any length forward counts.
        record.timestamp = int32_t(candidate - slot.last) >= 0 ? candidate : slot.last;
        slot.last = record.timestamp;
        slot.rebasePending = true;
    }

    /// A piece that follows the last one stamped on the frame's channel (the encoder's held-back audio at the end):
    /// the last stamp plus this piece's duration.
    void Continue(Wrapton::WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& frame)
    {
        Slot& slot = SlotOf(frame);
        if (slot.last == kNone)
            return;
        record.timestamp = slot.last + PieceDuration(record);
        slot.last = record.timestamp;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    static constexpr uint32_t kLongestEncoderDelayMs = 500;
    struct Slot {
        uint32_t last = kNone;
        bool rebasePending = true;
        uint32_t base = 0;
        bool active = false;
        uint32_t firstInput = kNone;
        uint32_t delay = 0;
        uint32_t earlier = 0; ///< Milliseconds of the encoder's delay taken off every stamp.
    };

    Slot& SlotOf(const Sievra::QZ_FRAME_INFO& frame) { return m_slots[frame.currentChannel == 0 ? 0 : 1]; }

    /// Milliseconds of a piece of the given encode type.
    static uint32_t PieceDuration(const Wrapton::WTFrameInfo& record)
    {
        if (record.samplesPerSec == 0)
            return 0;
        uint64_t samples = 1024;
        if (record.encodeType == kEncodeG711A)
            samples = record.length;
        else if (record.encodeType == kEncodePcm16)
            samples = record.length / 2;
        else if (record.encodeType == kEncodeMpegAudio)
            samples = 1152;
        return uint32_t(samples * 1000 / record.samplesPerSec);
    }

    bool m_earlierByEncoderDelay;
    Slot m_slots[2];
};

} // namespace Korvel::Remuxo
