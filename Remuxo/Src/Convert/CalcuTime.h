// Time stamps for re-encoded audio: one input frame may become several pieces, each of which needs its own stamp.
#pragma once

#include "SoundSamples.h"

#include "Sievra/SievraTypes.h"
#include "Wrapton/WraptonTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Korvel::Remuxo {

class CCalcuTime {
public:
    /// What the target's writer does with pictures whose source clock went back, and so what the sound's stamps do.
    enum class ClockBack {
        Continue, ///< It carries the time line on: the stamps go on from the sound before, then follow the new clock.
        Follow,   ///< It takes times going back (and carries its own line on): the stamps go back with the source's.
    };

    /// `earlierByEncoderDelay`: for targets that have no other way to skip an encoder's delay, the stamps of a
    /// channel go earlier by it, as far as its first stamp leaves room; the rest stays in the records' priming, for the
    /// writer to place before the sound (in its own room, or by timing the pictures later).
    explicit CCalcuTime(bool earlierByEncoderDelay = false, ClockBack clockBack = ClockBack::Continue)
        : m_earlierByEncoderDelay(earlierByEncoderDelay), m_clockBack(clockBack)
    {
    }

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
        CountInput(slot, frame);
    }
    /// A frame whose sound the decoder keeps until more comes: its samples still count, as they come out with the
    /// next frame's.
    void Count(const Sievra::QZ_FRAME_INFO& frame) { CountInput(SlotOf(frame), frame); }
    /// The first input frame after a stamp sets the base of the next stamps. Before the first stamp each input
    /// does: the one at hand when the encoder first gives output tells how far the encoder lags (see Stamp).
    void Rebase(const Sievra::QZ_FRAME_INFO& frame)
    {
        Slot& slot = SlotOf(frame);
        if (slot.rebasePending || slot.last == kNone) {
            slot.base = frame.timestamp;
            slot.baseSkew = slot.inputSkew;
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
        const uint32_t toleranceMs = DriftToleranceMs(record, frame);
        MoveBaseOverCountedGap(slot, toleranceMs);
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
        record.timestamp = NextStamp(slot, record, candidate, toleranceMs, m_clockBack);
        slot.rebasePending = true;
    }

    /// A piece that follows the last one stamped on the frame's channel (the encoder's held-back audio at the end):
    /// it starts where the pieces before it end.
    void Continue(Wrapton::WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& frame)
    {
        Slot& slot = SlotOf(frame);
        if (slot.last == kNone)
            return;
        record.timestamp = NextStamp(slot, record, slot.anchor + SampleClockMs(slot) - slot.shift, 0, m_clockBack);
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    static constexpr uint32_t kLongestEncoderDelayMs = 500;
    static constexpr uint32_t kLeastDriftToleranceMs = 100;
    struct Slot {
        uint32_t last = kNone;
        bool rebasePending = true;
        uint32_t base = 0;
        bool active = false;
        uint32_t firstInput = kNone;
        uint32_t delay = 0;
        uint32_t earlier = 0; ///< Milliseconds of the encoder's delay taken off every stamp.
        uint32_t anchor = 0;  ///< Stamp of the first piece since the stamps were last rebased.
        uint64_t samples = 0; ///< Samples of the pieces stamped since then, at `rate`.
        uint32_t rate = 0;
        uint32_t lead = 0;            ///< How far the input's place for the last piece lay ahead of its stamp.
        uint32_t shift = 0;           ///< Added to the input's times since a clock went back, where the stamps go on.
        uint32_t inputAnchor = kNone; ///< Time from which the input's samples are counted; kNone: not countable.
        uint64_t inputSamples = 0;    ///< Samples of the input since then, at `inputRate`.
        uint32_t inputRate = 0;
        int32_t inputSkew = 0; ///< How far the input at hand lies from where the samples before it end.
        int32_t baseSkew = 0;  ///< The same for the input that set the base.
    };

    /// Counts the input's own samples, so that a gap in it is known to the millisecond: the stamps after a gap then
    /// go on from the pieces before it by the gap alone, whatever part of the sound before it the encoder still holds.
    /// A change of rate carries the count on; a codec whose frames are not counted here leaves the input uncounted.
    static void CountInput(Slot& slot, const Sievra::QZ_FRAME_INFO& frame)
    {
        const uint64_t samples = InputSamples(frame);
        if (samples == 0 || frame.samplesPerSec == 0) {
            slot.inputAnchor = kNone;
            return;
        }
        if (slot.inputAnchor == kNone) {
            slot.inputAnchor = frame.timestamp;
            slot.inputSamples = 0;
            slot.inputRate = frame.samplesPerSec;
            slot.inputSkew = 0;
        }
        const uint32_t expected = slot.inputAnchor + uint32_t(slot.inputSamples * 1000 / slot.inputRate);
        if (frame.timestamp != 0)
            slot.inputSkew = int32_t(frame.timestamp - expected);
        if (slot.inputRate != frame.samplesPerSec) {
            slot.inputAnchor = expected;
            slot.inputSamples = 0;
            slot.inputRate = frame.samplesPerSec;
        }
        slot.inputSamples += samples;
    }

    /// The input's count goes on from where the input at hand lies: the stamps were rebased on it.
    static void RealignInput(Slot& slot)
    {
        slot.inputAnchor += uint32_t(slot.inputSkew);
        slot.baseSkew -= slot.inputSkew;
        slot.inputSkew = 0;
    }

    /// The base is the first input after the last stamp, which may have given no piece and lie before a gap that the
    /// input at hand comes after: where the input is counted, the gap between the two moves the base on, so that the
    /// piece that the input at hand completes is placed after the gap with the sound that follows it.
    static void MoveBaseOverCountedGap(Slot& slot, uint32_t toleranceMs)
    {
        const int64_t unseen = int64_t(slot.inputSkew) - slot.baseSkew;
        if (slot.inputAnchor == kNone || unseen <= int64_t(toleranceMs))
            return;
        slot.base += uint32_t(unseen);
        slot.baseSkew = slot.inputSkew;
    }

    /// The stamp of a piece that follows the ones before it: the anchor plus the samples coded since, so that
    /// pieces of any length follow one another by their own durations without drift. `fromInput` is where the
    /// input at hand puts the piece; the stamps are rebased on it when it lies farther off than a jitter explains
    /// (a gap in the source's sound), and on the first piece and a change of rate. A clock that went back is taken
    /// as `clockBack` says; held at the last stamp instead, all the sound until the new clock caught up would share it.
    static uint32_t NextStamp(Slot& slot, const Wrapton::WTFrameInfo& record, uint32_t fromInput, uint32_t toleranceMs,
                              ClockBack clockBack)
    {
        fromInput += slot.shift;
        uint32_t stamp = fromInput;
        bool follows = false;
        bool clockWentBack = false;
        if (slot.last != kNone && slot.rate != 0 && slot.rate == record.samplesPerSec) {
            const uint32_t followed = slot.anchor + SampleClockMs(slot);
            const int32_t drift = int32_t(fromInput - followed);
            follows = std::abs(int64_t(drift)) <= int64_t(toleranceMs);
            clockWentBack = drift < -int64_t(toleranceMs);
            if (clockWentBack && clockBack == ClockBack::Continue) {
                // The new clock's times count from where the sound goes on, as far ahead of it as the last ones were.
                slot.shift += followed - fromInput + slot.lead;
                fromInput = followed + slot.lead;
                follows = true;
            }
            // The input at hand runs ahead of the pieces by the encoder's lag: on a new clock it still does. After a
            // gap the pieces go on by its length, where the input's samples are counted.
            const bool gapCounted = !follows && !clockWentBack && slot.inputAnchor != kNone;
            stamp = follows         ? followed
                    : clockWentBack ? fromInput - slot.lead
                    : gapCounted    ? followed + uint32_t(slot.inputSkew)
                                    : fromInput;
        }
        if (slot.inputAnchor != kNone && (!follows || clockWentBack))
            RealignInput(slot);
        if (follows) {
            slot.lead = fromInput - stamp;
        } else {
            slot.anchor = stamp;
            slot.samples = 0;
            slot.rate = record.samplesPerSec;
            if (!clockWentBack)
                slot.lead = 0;
        }
        slot.samples += PieceSamples(record);
        // Within one clock stamps do not step back; the difference is taken over 32 bits, so that a gap of any length
        // forward counts.
        if (!clockWentBack && slot.last != kNone && int32_t(stamp - slot.last) < 0)
            stamp = slot.last;
        slot.last = stamp;
        return stamp;
    }

    static uint32_t SampleClockMs(const Slot& slot)
    {
        return slot.rate == 0 ? 0 : uint32_t(slot.samples * 1000 / slot.rate);
    }

    Slot& SlotOf(const Sievra::QZ_FRAME_INFO& frame) { return m_slots[frame.currentChannel == 0 ? 0 : 1]; }

    /// Samples of an input frame, as its record tells them.
    static uint64_t InputSamples(const Sievra::QZ_FRAME_INFO& frame)
    {
        return FrameSamples(
            {frame.encodeType, frame.body, frame.bodyLength, frame.samplesPerSec, frame.channels, frame.bitsPerSec});
    }

    /// Samples of a re-encoded piece; an encoder of another codec is taken to give frames of 1024.
    static uint64_t PieceSamples(const Wrapton::WTFrameInfo& record)
    {
        const uint64_t samples = FrameSamples(
            {record.encodeType, record.data, record.length, record.samplesPerSec, record.channels, record.bitRate});
        return samples != 0 ? samples : 1024;
    }

    /// Milliseconds of a piece.
    static uint32_t PieceDuration(const Wrapton::WTFrameInfo& record)
    {
        return record.samplesPerSec == 0 ? 0 : uint32_t(PieceSamples(record) * 1000 / record.samplesPerSec);
    }

    /// How far the input's place for a piece may lie from the samples coded before it is taken for a gap or a new
    /// clock. The place taken from the input at hand strays from the samples by up to an input frame and a piece,
    /// as the encoder gathers input for whole pieces: half as much again is allowed, and no less than 100 ms, for
    /// sources that stamp their sound with a jitter of a few frames. A shorter gap is closed: the sound after it
    /// comes that much early.
    static uint32_t DriftToleranceMs(const Wrapton::WTFrameInfo& record, const Sievra::QZ_FRAME_INFO& input)
    {
        const uint64_t inputMs = input.samplesPerSec == 0 ? 0 : InputSamples(input) * 1000 / input.samplesPerSec;
        return std::max<uint32_t>(kLeastDriftToleranceMs, uint32_t((inputMs + PieceDuration(record)) * 3 / 2));
    }

    bool m_earlierByEncoderDelay;
    ClockBack m_clockBack;
    Slot m_slots[2];
};

} // namespace Korvel::Remuxo
