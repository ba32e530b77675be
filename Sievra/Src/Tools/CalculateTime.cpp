/*
 * Estimates video frame rates from timestamps and works out how long audio payloads play.
 * CalcFrameRate collects stamps in m_pending until a reference frame arrives, then walks them in
 * ascending order and averages the intervals; Restart drops that history when the sequence breaks.
 * GetAudioFrameDuration uses no member state: it counts coded frames by hopping from header to
 * header, or divides the byte count for PCM and G.711.
 */
#include "CalculateTime.h"

#include "Log.h"
#include "common/MpegAudio.h"

#include <algorithm>
#include <cmath>

namespace Korvel::Sievra {

namespace {

/// Samples per frame by the version and layer bits of the second header byte.
uint32_t SamplesPerMpegAudioFrame(uint8_t second)
{
    const uint32_t version = (second >> 3) & 3;
    const uint32_t layer = (second >> 1) & 3; // 3 Layer I, 2 Layer II, 1 Layer III
    // Reserved values of the two fields; 0 samples make the duration 0.
    if (version == 1 || layer == 0)
        return 0;
    if (layer == 3)
        return 384;
    // Layer II has 1152 samples in each version, Layer III only in MPEG-1. Second byte 0xFD gives
    // version 3, layer 2 and so 1152; 0xF3 gives version 2, layer 1 and so 576.
    if (layer == 2 || version == 3)
        return 1152;
    return 576;
}

} // namespace

uint32_t CountMpegAudioFrames(ByteView payload, uint32_t sampleRate)
{
    uint32_t frames = 0;
    for (size_t at = 0; at + 3 <= payload.size() && payload[at] == 0xFF && (payload[at + 1] & 0xE0) == 0xE0;) {
        const uint8_t second = payload[at + 1];
        const auto version = MpegAudioVersion((second >> 3) & 3);
        const bool layer2 = ((second >> 1) & 3) == 2;
        const uint32_t bitRate =
            layer2 && version != MpegAudioVersion(1) ? MpegAudioBitRate(version, 2, payload[at + 2] >> 4) : 0;
        // Rounded down, with the padding bit making up the difference: 192 kbit/s at 44100 Hz
        // gives 626 bytes, or 627 with padding.
        const uint32_t length = (sampleRate ? 144000 * bitRate / sampleRate : 0) + ((payload[at + 2] >> 1) & 1);
        // The header alone counts, even if the payload ends inside the frame.
        ++frames;
        // Without a length there is no next header to go to, and the loop would stand still.
        if (length == 0)
            break;
        at += length;
    }
    return frames;
}

uint32_t CountAdtsFrames(ByteView payload)
{
    uint32_t frames = 0;
    // FF F0, F1, F8 and F9: either MPEG version, with or without the CRC, and layer 0.
    for (size_t at = 0; at + 6 <= payload.size() && payload[at] == 0xFF && (payload[at + 1] & 0xF6) == 0xF0;) {
        // The 13-bit length is spread over three bytes: low bits 0, then 0x2E and 0xE0, give 368 +
        // 7 = 375.
        const uint32_t length =
            (uint32_t(payload[at + 3] & 3) << 11) | uint32_t(payload[at + 4]) << 3 | payload[at + 5] >> 5;
        ++frames;
        if (length == 0)
            break;
        at += length;
    }
    return frames;
}

void CCalculateTime::AddPending(uint32_t stamp)
{
    const auto at = std::lower_bound(m_pending.begin(), m_pending.end(), stamp);
    if (at == m_pending.end() || *at != stamp)
        m_pending.insert(at, stamp);
}

// Makes this frame the first of a new history. The rate, m_lastInterval and m_firstEstimate
// survive, unlike some of them in Reset.
void CCalculateTime::Restart(uint32_t stamp, uint32_t sequence)
{
    m_intervals = 0;
    m_lastStamp = kNone;
    m_accumulated = 0;
    m_pending.clear();
    AddPending(stamp);
    m_lastSequence = sequence;
    m_lastTimestamp = stamp;
}

float CCalculateTime::CalcFrameRate(FrameInfo* frame)
{
    if (!frame)
        return m_frameRate;
    const uint32_t stamp = frame->timestamp;
    const uint32_t sequence = frame->frameSeq;
    const uint32_t subType = frame->subType;
    // A bidirectional frame is shown before a reference that was coded ahead of it, so its stamp
    // may step back; for other types a step back breaks the history.
    if (m_lastSequence == kNone || sequence - m_lastSequence != 1 ||
        (int32_t(stamp) < int32_t(m_lastTimestamp) && subType != kSubBidirectional) ||
        m_pending.size() >= kMaxPending) {
        Restart(stamp, sequence);
        return m_frameRate;
    }
    // Stamps 0, 120, 40, 80 followed by a reference at 240 are walked as 0, 40, 80, 120: three
    // intervals in 120 ms, a rate of 25.
    if (subType != kSubBidirectional && m_pending.size() >= 3) {
        for (uint32_t pending : m_pending) {
            if (m_lastStamp == kNone) {
                m_lastStamp = pending;
                continue;
            }
            ++m_intervals;
            const uint32_t interval = pending - m_lastStamp;
            m_lastStamp = pending;
            // After 40 ms, an interval of 400 passes and 401 does not. The long interval still
            // becomes m_lastInterval, so a stream that slows down for good is accepted from the
            // next one on.
            if (m_lastInterval != 0 && interval > 10 * uint64_t(m_lastInterval)) {
                // A pause, not a frame interval.
                m_lastInterval = interval;
                continue;
            }
            m_accumulated += interval;
            m_lastInterval = interval;
            // A repeated stamp adds no time: the estimate stays as it was.
            if (m_accumulated > 0 && (m_accumulated >= 1000 || m_firstEstimate))
                m_frameRate = std::floor(float(m_intervals) * 1000.0f / float(m_accumulated) + 0.5f);
            // A full second closes the measuring window. Until the first one closes, each interval
            // updates the rate; later the rate changes once per window.
            if (m_accumulated >= 1000) {
                m_firstEstimate = false;
                m_intervals = 0;
                m_accumulated = 0;
            }
        }
        m_pending.clear();
    }
    // Added after the walk, since bidirectional frames still to come may have earlier stamps than
    // this reference.
    AddPending(stamp);
    m_lastSequence = sequence;
    m_lastTimestamp = stamp;
    uint32_t rate = m_rateValue;
    uint32_t denominator = m_rateDenominator;
    DealRate(&rate, &denominator);
    frame->rateNumerator = uint16_t(m_rateValue);
    frame->rateDenominator = uint16_t(m_rateDenominator);
    return m_frameRate;
}

bool CCalculateTime::DealRate(uint32_t* rate, uint32_t* denominator)
{
    if (!rate || !denominator)
        return false;
    uint32_t value = *rate;
    uint32_t divisor = *denominator;
    // Division truncates, so the ratio can shift: 120000/1001 becomes 12000/100. A pair such as
    // 100000/5 fails, and the members keep their values.
    while (value > 65535 || divisor > 65535) {
        if (value < 10 || divisor < 10) {
            QZ_LOG(Platform::kLogWarn, "Rate is Error, rateValue:%u,rateDenominator:%u\n", *rate, *denominator);
            return false;
        }
        value /= 10;
        divisor /= 10;
    }
    *rate = m_rateValue = value;
    *denominator = m_rateDenominator = divisor;
    return true;
}

// Also clears m_lastInterval, which switches the pause test off until an interval is known. With
// no last sequence, the next frame goes through Restart.
void CCalculateTime::Reset()
{
    m_intervals = 0;
    m_lastStamp = m_lastSequence = m_lastTimestamp = kNone;
    m_accumulated = 0;
    m_lastInterval = 0;
    m_firstEstimate = true;
    m_pending.clear();
}

double CCalculateTime::GetAudioFrameDuration(const FrameInfo* frame)
{
    if (!frame || frame->samplesPerSec == 0)
        return 0;
    const double rate = frame->samplesPerSec;
    const uint64_t length = frame->bodyLength;
    // A null body leaves nothing to count, while the PCM and G.711 cases need bodyLength alone.
    const ByteView payload = frame->body ? ByteView(frame->body, length) : ByteView();
    const double channels = frame->channels > 1 ? frame->channels : 1;
    switch (frame->encodeType) {
    case kEncodeMpegAudio: {
        const uint32_t samples = payload.size() >= 2 ? SamplesPerMpegAudioFrame(payload[1]) : 0;
        // The first header's sample count is applied to the whole payload: two frames of 1152 at
        // 48000 Hz last 48 ms.
        return double(uint64_t(CountMpegAudioFrames(payload, frame->samplesPerSec)) * samples * 1000) / rate;
    }
    // 1024 samples a frame times 1000 ms: two frames at 48000 Hz last about 42.67 ms.
    case kEncodeAac: return double(uint64_t(CountAdtsFrames(payload)) * 1024000) / rate;
    // Two bytes a sample: 320 bytes of mono at 8000 Hz last 20 ms. The G.711 cases below take one
    // byte a sample.
    case kEncodePcm16: return double(length * 1000) / (2 * rate) / channels;
    case kEncodeG711A:
    case kEncodeG711U:
    case 7: return double(length * 1000) / rate / channels;
    default: return 0;
    }
}

} // namespace Korvel::Sievra
