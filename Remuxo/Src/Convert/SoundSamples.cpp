#include "SoundSamples.h"

#include "common/FrameCodes.h"

#include <algorithm>
#include <array>

namespace Korvel::Remuxo {
namespace {

/// Codecs whose frames always hold the same number of samples.
struct FixedFrame {
    uint32_t encodeType;
    uint32_t samples;
};

constexpr FixedFrame kFixedFrames[] = {
    {kEncodeAac, 1024},
    {kEncodeMpegAudio, 1152},
};

/// G.726's four encode types and the width of their code words.
struct G726Rate {
    uint32_t encodeType;
    uint32_t bitsPerSample;
};

constexpr G726Rate kG726Rates[] = {
    {kEncodeG726_40, 5},
    {kEncodeG726_32, 4},
    {kEncodeG726_24, 3},
    {kEncodeG726_16, 2},
};

constexpr uint32_t kNarrowbandRate = 8000;
constexpr uint32_t kWidebandRate = 16000;

/// G.726's decoder takes the word width from the record's bit rate, so the count is sure where it agrees with the
/// encode type.
uint64_t G726Samples(const SoundFrame& frame, uint32_t bits)
{
    const uint64_t codedBits = uint64_t(frame.length) * 8;
    if (frame.samplesPerSec != kG726SampleRate || frame.channels > 1 || frame.bitsPerSec != bits * kG726SampleRate ||
        codedBits % bits != 0)
        return 0;
    return codedBits / bits;
}

/// G.722 codes each pair of samples at 16 kHz in one byte, in each of its modes.
uint64_t G722Samples(const SoundFrame& frame)
{
    return frame.samplesPerSec == kWidebandRate && frame.channels <= 1 ? uint64_t(frame.length) * 2 : 0;
}

/// G.729 codes 10 ms at 8000 Hz in 10 bytes; its decoder takes every 10 bytes as a frame.
uint64_t G729Samples(const SoundFrame& frame)
{
    constexpr size_t kFrameBytes = 10;
    constexpr uint64_t kFrameSamples = 80;
    if (frame.samplesPerSec != kNarrowbandRate || frame.channels > 1 || frame.length % kFrameBytes != 0)
        return 0;
    return frame.length / kFrameBytes * kFrameSamples;
}

/// G.722.1 codes 20 ms in frames of bit rate / 400 bytes, at the bit rates that its decoder takes for the rate.
struct G7221Rates {
    uint32_t samplesPerSec;
    std::array<uint32_t, 3> bitsPerSec;
};

constexpr G7221Rates kG7221Rates[] = {
    {16000, {16000, 24000, 32000}},
    {32000, {24000, 32000, 48000}},
};

uint64_t G7221Samples(const SoundFrame& frame)
{
    constexpr uint32_t kFramesPerSecond = 50;
    constexpr uint32_t kBitsPerFrameByte = 8 * kFramesPerSecond;
    for (const G7221Rates& rates : kG7221Rates) {
        if (rates.samplesPerSec != frame.samplesPerSec ||
            std::find(rates.bitsPerSec.begin(), rates.bitsPerSec.end(), frame.bitsPerSec) == rates.bitsPerSec.end())
            continue;
        const size_t frameBytes = frame.bitsPerSec / kBitsPerFrameByte;
        if (frame.channels > 1 || frame.length % frameBytes != 0)
            return 0;
        return frame.length / frameBytes * (frame.samplesPerSec / kFramesPerSecond);
    }
    return 0;
}

/// The frame duration of each of the 32 configurations of an Opus packet's table of contents, in units of 2.5 ms:
/// SILK-only narrow, medium and wide band at 10, 20, 40 and 60 ms; hybrid super-wide and full band at 10 and 20 ms;
/// CELT-only narrow, wide, super-wide and full band at 2.5, 5, 10 and 20 ms.
constexpr std::array<uint8_t, 32> kOpusFrameUnits = {
    4, 8, 16, 24, 4, 8, 16, 24, 4, 8, 16, 24,             // SILK-only
    4, 8, 4,  8,                                          // hybrid
    1, 2, 4,  8,  1, 2, 4,  8,  1, 2, 4,  8,  1, 2, 4, 8, // CELT-only
};
constexpr uint32_t kOpusUnitsPerSecond = 400;
constexpr uint32_t kOpusConfigurationShift = 3; ///< The configuration is the top five bits of the first byte.
constexpr uint8_t kOpusCountCode = 0x03;        ///< The bottom two.
constexpr uint8_t kOpusFrameCount = 0x3F;       ///< Code 3: the bottom six bits of the second byte.
constexpr uint32_t kOpusLongestUnits = 48;      ///< A packet holds at most 120 ms.
constexpr std::array<uint32_t, 5> kOpusRates = {8000, 12000, 16000, 24000, 48000};

} // namespace

uint64_t OpusPacketSamples(ByteView packet, uint32_t samplesPerSec)
{
    if (packet.empty() || std::find(kOpusRates.begin(), kOpusRates.end(), samplesPerSec) == kOpusRates.end())
        return 0;
    const uint8_t toc = packet[0];
    const uint32_t units = kOpusFrameUnits[toc >> kOpusConfigurationShift];
    // Code 0: one frame; 1 and 2: two frames, of equal or of different sizes; 3: a count of frames in the next byte.
    uint32_t frames = 0;
    switch (toc & kOpusCountCode) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default: frames = packet.size() > 1 ? packet[1] & kOpusFrameCount : 0; break;
    }
    if (frames == 0 || frames * units > kOpusLongestUnits)
        return 0;
    return uint64_t(frames) * units * samplesPerSec / kOpusUnitsPerSecond;
}

uint64_t FrameSamples(const SoundFrame& frame)
{
    const uint32_t perSample = std::max<uint32_t>(frame.channels, 1);
    const uint64_t length = frame.length;
    switch (frame.encodeType) {
    case kEncodeG711A:
    case kEncodeG711U:
    case kEncodePcm8: return length / perSample;
    case kEncodePcm16: return length / (2 * perSample);
    case kEncodeMp3: return frame.samplesPerSec >= 32000 ? 1152 : 576;
    case kEncodeG722: return G722Samples(frame);
    case kEncodeG729: return G729Samples(frame);
    case kEncodeG7221:
    case kEncodeG7221B:
    case kEncodeG7221C: return G7221Samples(frame);
    case kEncodeOpus:
        return frame.body ? OpusPacketSamples(ByteView(frame.body, frame.length), frame.samplesPerSec) : 0;
    default: break;
    }
    if (const uint32_t bits = G726BitsPerSample(frame.encodeType))
        return G726Samples(frame, bits);
    for (const FixedFrame& known : kFixedFrames)
        if (known.encodeType == frame.encodeType)
            return known.samples;
    return 0;
}

uint32_t G726BitsPerSample(uint32_t encodeType)
{
    for (const G726Rate& rate : kG726Rates)
        if (rate.encodeType == encodeType)
            return rate.bitsPerSample;
    return 0;
}

} // namespace Korvel::Remuxo
