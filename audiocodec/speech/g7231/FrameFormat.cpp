/*
 * Turns G.723.1 frame parameters into packed bytes and back. A bit cursor in the reader and the
 * writer moves forward by the width of each field, so the order of calls is the layout: the
 * packing and unpacking paths must name the same fields with the same widths in the same order.
 * The two header bits come first and choose the frame's size and the fields that follow. Unpacking
 * reports a forbidden code through the frame's invalid flag, which the caller has to check before
 * using the parameters.
 */
#include "FrameFormat.h"

#include <algorithm>

namespace Korvel::AudioCodec::G7231 {

namespace {

/// Fields least significant bit first, from a frame whose size the caller guarantees.
class FieldReader {
public:
    explicit FieldReader(const uint8_t* frame) : m_frame(frame) {}

    uint32_t Get(int width)
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i, ++m_bit)
            value |= uint32_t(m_frame[m_bit / 8] >> (m_bit % 8) & 1) << i;
        return value;
    }

    void Skip(int width) { m_bit += width; }

private:
    const uint8_t* m_frame;
    int m_bit = 0;
};

// The mirror of FieldReader. Bits are ORed in, so the target bytes must be zero beforehand, and
// bits of a value above the given width are dropped.
class FieldWriter {
public:
    explicit FieldWriter(uint8_t* frame) : m_frame(frame) {}

    void Put(uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i, ++m_bit)
            m_frame[m_bit / 8] |= uint8_t((value >> i & 1) << (m_bit % 8));
    }

private:
    uint8_t* m_frame;
    int m_bit = 0;
};

constexpr int kLagBits = 7;
constexpr uint32_t kLargestLagCode = 123;
// The small table's largest gain code is 84 * 24 + 23 = 2039, below 2048, which leaves bit 11 free
// for the train flag. The large table reaches 169 * 24 + 23 = 4079 and needs all 12 bits.
constexpr int kTrainFlagShift = 11;
constexpr int kSmallGainTable = 85;
constexpr int kLargeGainTable = 170;
constexpr int kFixedGainLevels = 24;

// Subframes 0 and 1 look at the first lag, 2 and 3 at the second. Rate and lags must therefore be
// set before the gains are decoded.
bool UsesSmallGainTable(const G723_FrameParams& frame, int subframe)
{
    return frame.rate == Rate::High && frame.lags[subframe / 2] < kShortLag;
}

void PutActive(const G723_FrameParams& frame, FieldWriter& out)
{
    out.Put(uint32_t(frame.lspIndex), 24);
    for (int half : {0, 1}) {
        out.Put(uint32_t(frame.lags[half] - kPitchMin), kLagBits);
        // Offsets are sent for subframes 1 and 3. Those of 0 and 2 are not sent, and the reader
        // sets them to 1, which makes LagOf return the half frame's lag itself.
        out.Put(uint32_t(frame.subframes[2 * half + 1].lagOffset), 2);
    }
    // Adaptive gain 3, fixed gain 5 and train 1 give 3 * 24 + 5 + 2048 = 2125. Train must be 0
    // where the large table applies, as the reader would take bit 11 for part of the gain there.
    for (const SubframeParams& sub : frame.subframes)
        out.Put(uint32_t(sub.adaptiveGain * kFixedGainLevels + sub.fixedGain + (sub.train << kTrainFlagShift)), 12);
    for (const SubframeParams& sub : frame.subframes)
        out.Put(uint32_t(sub.grid), 1);
    if (frame.rate == Rate::High) {
        // This bit carries nothing but holds its place: without it the fields below would shift
        // and the frame would no longer fill its 192 bits.
        out.Put(0, 1);
        uint32_t high[kSubframes];
        for (int i = 0; i < kSubframes; ++i)
            high[i] = uint32_t(frame.subframes[i].positions) >> kPositionLowBits[i];
        // A mixed-radix number: it can be undone while high[1] and high[3] stay below 9 and
        // high[2] below 10. Parts 2, 3, 4, 5 give 21 * 90 + 41 = 1931. With high[0] at most 9 the
        // largest is 8099, which fits 13 bits.
        out.Put((high[0] * 9 + high[1]) * 90 + high[2] * 9 + high[3], 13);
        // Put keeps the low bits of each code, so the high parts sent above are not repeated.
        for (int i = 0; i < kSubframes; ++i)
            out.Put(uint32_t(frame.subframes[i].positions), kPositionLowBits[i]);
        for (int i = 0; i < kSubframes; ++i)
            out.Put(uint32_t(frame.subframes[i].signs), kPulses[i]);
    } else {
        for (const SubframeParams& sub : frame.subframes)
            out.Put(uint32_t(sub.positions), 12);
        for (const SubframeParams& sub : frame.subframes)
            out.Put(uint32_t(sub.signs), 4);
    }
}

/// Stops at the first forbidden code.
void GetActive(G723_FrameParams& frame, FieldReader& in)
{
    frame.lspIndex = Word32(in.Get(24));
    for (int half : {0, 1}) {
        const uint32_t lag = in.Get(kLagBits);
        if (lag > kLargestLagCode) {
            frame.invalid = true;
            return;
        }
        frame.lags[half] = Word16(lag + kPitchMin);
        frame.subframes[2 * half].lagOffset = 1;
        frame.subframes[2 * half + 1].lagOffset = Word16(in.Get(2));
    }
    for (int i = 0; i < kSubframes; ++i) {
        SubframeParams& sub = frame.subframes[i];
        uint32_t gain = in.Get(12);
        uint32_t limit = kLargeGainTable;
        // With 2125 the flag is 1 and the remaining 77 splits into adaptive gain 3 and fixed gain
        // 5.
        if (UsesSmallGainTable(frame, i)) {
            sub.train = Word16(gain >> kTrainFlagShift);
            gain &= (1u << kTrainFlagShift) - 1;
            limit = kSmallGainTable;
        }
        // Codes from 2040 in the small table and from 4080 in the large one have no entry.
        if (gain / kFixedGainLevels >= limit) {
            frame.invalid = true;
            return;
        }
        sub.adaptiveGain = Word16(gain / kFixedGainLevels);
        sub.fixedGain = Word16(gain % kFixedGainLevels);
    }
    for (SubframeParams& sub : frame.subframes)
        sub.grid = Word16(in.Get(1));
    if (frame.rate == Rate::High) {
        in.Skip(1);
        const uint32_t combined = in.Get(13);
        // Undoes the packing: 1931 / 90 = 21 gives 2 and 3, and the remainder 41 gives 4 and 5.
        const uint32_t high[kSubframes] = {combined / 90 / 9, combined / 90 % 9, combined % 90 / 9, combined % 90 % 9};
        for (int i = 0; i < kSubframes; ++i)
            frame.subframes[i].positions = Word32(high[i] << kPositionLowBits[i] | in.Get(kPositionLowBits[i]));
        for (int i = 0; i < kSubframes; ++i)
            frame.subframes[i].signs = Word16(in.Get(kPulses[i]));
    } else {
        for (SubframeParams& sub : frame.subframes)
            sub.positions = Word32(in.Get(12));
        for (SubframeParams& sub : frame.subframes)
            sub.signs = Word16(in.Get(4));
    }
}

} // namespace

size_t G723_PackFrame(const G723_FrameParams& frame, uint8_t* out)
{
    // An untransmitted frame is one byte that holds just the header.
    size_t size = 1;
    Header header = Header::Untransmitted;
    if (frame.type == FrameType::Active) {
        header = frame.rate == Rate::High ? Header::High : Header::Low;
        size = frame.rate == Rate::High ? kHighRateBytes : kLowRateBytes;
    } else if (frame.type == FrameType::Sid) {
        header = Header::Sid;
        size = kSidBytes;
    }
    // FieldWriter can set bits but not clear them, so old buffer contents would leak into the
    // frame.
    std::fill_n(out, size, uint8_t(0));
    FieldWriter bits(out);
    bits.Put(uint32_t(header), 2);
    if (frame.type == FrameType::Active) {
        PutActive(frame, bits);
    } else if (frame.type == FrameType::Sid) {
        bits.Put(uint32_t(frame.lspIndex), 24);
        bits.Put(uint32_t(frame.subframes[0].fixedGain), 6);
    }
    return size;
}

G723_FrameParams G723_UnpackFrame(const uint8_t* bytes)
{
    G723_FrameParams frame;
    FieldReader in(bytes);
    switch (Header(in.Get(2))) {
    case Header::Untransmitted: frame.type = FrameType::Untransmitted; break;
    case Header::Sid:
        frame.type = FrameType::Sid;
        frame.lspIndex = Word32(in.Get(24));
        frame.subframes[0].fixedGain = Word16(in.Get(6));
        break;
    case Header::High:
    case Header::Low:
        frame.type = FrameType::Active;
        // The reader has already moved past the header, so the rate comes from the first byte
        // again. It must be known before GetActive, which chooses gain tables and the pulse layout
        // by it.
        frame.rate = (bytes[0] & 3) == 0 ? Rate::High : Rate::Low;
        GetActive(frame, in);
        break;
    }
    return frame;
}

} // namespace Korvel::AudioCodec::G7231
