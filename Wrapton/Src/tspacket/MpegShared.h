// What the transport-stream, program-stream and RTP writers share: the field writer of their headers, the clock
// fields and the PES header, the frame-rate rule and the answer to a capacity query.
#pragma once

#include "Package.h"
#include "common/BitWriter.h"
#include "common/Bytes.h"
#include "common/FrameCodes.h"

#include <cstdint>
#include <span>

namespace Korvel::Wrapton {

constexpr uint64_t kClock33Mask = (uint64_t(1) << 33) - 1;

/// A header written field by field, most significant bit first, into room that the caller owns: a transport
/// packet, or the scratch of one header. It takes no memory; the room's size bounds what it holds, and each
/// caller's header fits its room by construction.
class FieldWriter {
public:
    FieldWriter(uint8_t* room, size_t size) : m_room(room, size), m_bytes(&m_room), m_bits(m_bytes)
    {
        m_bytes.Reserve(size);
    }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    /// The low `count` bits (0 to 32) of `value`.
    [[gnu::always_inline]] void Bits(unsigned count, uint32_t value) { m_bits.Bits(count, value); }
    [[gnu::always_inline]] void Flag(bool value) { m_bits.Flag(value); }
    /// Whole bytes, where the fields written so far end on a byte.
    void Fill(size_t count, uint8_t value) { m_bytes.Fill(count, value); }
    void Write(ByteView bytes) { m_bytes.Write(bytes); }
    /// Overwrites a 16-bit length written earlier at byte `offset`, once what it counts is written.
    void PatchU16(size_t offset, uint16_t value) { m_bytes.PatchU16BE(offset, value); }
    /// Bytes written so far.
    size_t Size() const { return m_bytes.Size(); }
    uint8_t* Data() { return m_bytes.Data(); }

private:
    class Room final : public ByteStorage {
    public:
        Room(uint8_t* data, size_t size) : m_data(data), m_size(size) {}
        uint8_t* Take(size_t size) override { return size <= m_size ? m_data : nullptr; }
        void Give(uint8_t*, size_t) override {}

    private:
        uint8_t* m_data;
        size_t m_size;
    };

    Room m_room;
    ByteWriter m_bytes;
    BitWriter m_bits;
};

/// A 33-bit 90 kHz value with its three marker bits, as the PTS, the DTS and the SCR carry it; only the low 33
/// bits of `t` count.
inline void WriteMarkedClock(FieldWriter& out, uint64_t t)
{
    out.Bits(3, uint32_t(t >> 30 & 7)); // [32..30]
    out.Flag(true);                     // marker_bit
    out.Bits(15, uint32_t(t >> 15));    // [29..15]
    out.Flag(true);                     // marker_bit
    out.Bits(15, uint32_t(t));          // [14..0]
}

/// A PTS or DTS as PES headers carry it: the 4-bit prefix, then the low 33 bits of the 90 kHz value with markers.
inline void WritePesTimestamp(FieldWriter& out, uint8_t prefix, uint64_t t)
{
    out.Bits(4, prefix);
    WriteMarkedClock(out, t);
    out.Flag(true); // marker_bit
}

/// The transport stream's program clock reference: a 33-bit base at 90 kHz and a 9-bit extension at 27 MHz.
inline void WritePcr(FieldWriter& out, uint64_t base, uint32_t extension)
{
    out.Bits(1, uint32_t(base >> 32 & 1)); // program_clock_reference_base [32]
    out.Bits(32, uint32_t(base));          // program_clock_reference_base [31..0]
    out.Bits(6, 0x3F);                     // reserved
    out.Bits(9, extension);                // program_clock_reference_extension
}

/// A PES header with the optional header that every stream of these writers carries, for `payload` bytes that
/// follow it; `stuffing` bytes of 0xFF end the header. The PES_packet_length counts what follows it, or is 0
/// where that does not fit in 16 bits, as only video may be written.
inline void WritePesHeader(FieldWriter& out, uint8_t streamId, uint64_t payload, bool dataAlignment,
                           const uint64_t* pts, const uint64_t* dts, uint32_t stuffing = 0)
{
    const uint32_t headerData = (pts ? 5 : 0) + (dts ? 5 : 0) + stuffing;
    const uint64_t length = 3 + headerData + payload;
    out.Bits(24, 0x000001);                               // packet_start_code_prefix
    out.Bits(8, streamId);                                // stream_id
    out.Bits(16, length > 0xFFFF ? 0 : uint32_t(length)); // PES_packet_length
    out.Bits(2, 0b10);                                    // '10'
    out.Bits(2, 0);                                       // PES_scrambling_control
    out.Flag(false);                                      // PES_priority
    out.Flag(dataAlignment);                              // data_alignment_indicator
    out.Flag(false);                                      // copyright
    out.Flag(false);                                      // original_or_copy
    out.Bits(2, (pts ? 0b10 : 0) | (dts ? 0b01 : 0));     // PTS_DTS_flags
    out.Bits(6, 0);                                       // ESCR, ES_rate, DSM_trick_mode, additional_copy_info,
                                                          // PES_CRC and PES_extension flags
    out.Bits(8, headerData);                              // PES_header_data_length
    if (pts)
        WritePesTimestamp(out, dts ? 0b0011 : 0b0010, *pts);
    if (dts)
        WritePesTimestamp(out, 0b0001, *dts);
    out.Fill(stuffing, 0xFF); // stuffing_byte
}

/// The frame rate to use after a frame that gives `given` (0 = none) when `current` was in force (0 = none
/// yet): a new rate is taken, a missing one falls back to the current rate or to 25. Logs each case.
uint32_t SettleFrameRate(uint32_t current, uint32_t given);

/// Decoding times of video whose presentation times step back at B pictures. A picture is shown after at most
/// `depth` of the pictures decoded after it, so no picture still to come is shown before the (depth + 1)-th
/// latest presentation time seen so far: that time bounds the next decoding time. The depth is learnt from the
/// stream, as far back as the window reaches. While the stream has shown no reordering the decoding time is the
/// presentation time itself. The first pictures of a reordering stream are decoded a frame apart, as its encoder
/// started them, up to `depth` frames before the first picture shown.
class DecodeClock {
public:
    /// The next picture's decoding time from its presentation time, with `frameTicks` from picture to picture:
    /// never after it while the depth is known, and rising once pictures were reordered.
    uint64_t Next(uint64_t pts, uint64_t frameTicks);
    /// Takes the depth that a key frame's parameter sets declare, so that the first pictures leave room for the
    /// reordered ones that follow. The depth never shrinks.
    void Declare(const WTFrameInfo* frame);
    uint32_t Depth() const { return m_depth; }

private:
    static constexpr uint32_t kWindow = 16;
    uint64_t m_recent[kWindow] = {};
    uint32_t m_count = 0; ///< Entries of m_recent in use, at most kWindow.
    uint32_t m_at = 0;    ///< Where the next entry goes.
    uint32_t m_depth = 0;
    uint64_t m_last = 0;
    bool m_fresh = true; ///< No decoding time given yet on this time line.
};

/// An audio frame's duration in 90 kHz ticks, held to what 32 bits count: a long frame at a very low sample rate
/// lasts longer than that.
uint32_t AudioDurationTicks(const WTFrameInfo* frame);

/// A capacity entry with a sample rate and a channel count beside the codec.
constexpr WTCapacityInfo AudioCapacity(uint32_t codec, uint32_t sampleRate, uint32_t channels)
{
    WTCapacityInfo entry{codec, {}};
    for (int i = 0; i < 4; ++i) {
        entry.reserved[i] = uint8_t(sampleRate >> 8 * i);
        entry.reserved[8 + i] = uint8_t(channels >> 8 * i);
    }
    return entry;
}

/// How far a B picture's timestamp may lie before the previous picture's and still be its presentation time;
/// further back the source's clock went back.
constexpr uint32_t kLongestReorderMs = 2000;

/// Whether a video frame is a B picture shown before the picture decoded last, at its own timestamp.
inline bool ShownBefore(uint32_t subType, uint32_t timestamp, uint32_t lastTime)
{
    return subType == kSubBidirectional && timestamp < lastTime && lastTime - timestamp <= kLongestReorderMs;
}

/// How far the first caller time of one stream may lie outside the other stream's time line and still be placed on
/// it. Sources send sound in bundles after the pictures of its time (ffmpeg up to 0.7 s at once), and a reader
/// hands on pictures from their first key picture, which may come well after the sound sent before it: the first
/// frame of the second stream then lies that far before or after the line of the first. Farther off, the two
/// clocks are not one.
constexpr uint32_t kFollowReachMs = 1000;

/// `t` less `ticks`, floored at 0.
inline uint64_t Subtract90k(uint64_t t, uint64_t ticks)
{
    return t > ticks ? t - ticks : 0;
}

/// Whether caller time `t` lies on a stream's time line, from its first caller time to its last, widened by the
/// follow reach on each side.
inline bool OnTimeLine(uint32_t t, uint32_t first, uint32_t last)
{
    const auto reach = int32_t(kFollowReachMs);
    return int32_t(t - first) >= -reach && int32_t(t - last) <= reach;
}

/// The 90 kHz time of caller time `t` on the line through the last frame of a stream, floored at 0.
inline uint64_t AtCallerTime(uint64_t lastPts, uint32_t lastTime, uint32_t t)
{
    const int64_t pts = int64_t(lastPts) + 90 * int64_t(int32_t(t - lastTime));
    return pts > 0 ? uint64_t(pts) : 0;
}

} // namespace Korvel::Wrapton
