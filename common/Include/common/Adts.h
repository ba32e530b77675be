// AAC's transport header (ADTS) and decoder configuration, after ISO/IEC 14496-3.
#pragma once

#include "common/Bytes.h"

#include <array>
#include <optional>

namespace Korvel {

constexpr size_t kAdtsHeaderSize = 7;
constexpr size_t kAdtsMaxFrameSize = 8191;
constexpr uint32_t kAacSamplesPerFrame = 1024;
constexpr uint32_t kAacProfileLowComplexity = 1;

/// By sampling_frequency_index.
constexpr std::array<uint32_t, 13> kAacSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};

/// The sampling_frequency_index of exactly this rate.
constexpr std::optional<uint32_t> AacSampleRateIndex(uint32_t sampleRate)
{
    const auto found = std::find(kAacSampleRates.begin(), kAacSampleRates.end(), sampleRate);
    if (found == kAacSampleRates.end())
        return std::nullopt;
    return uint32_t(found - kAacSampleRates.begin());
}

struct AdtsHeader {
    bool mpeg2 = false;
    uint32_t layer = 0;
    bool hasCrc = false;
    uint32_t profile = kAacProfileLowComplexity; ///< The audio object type less one.
    uint32_t sampleRateIndex = 0;
    uint32_t channelConfiguration = 0;
    uint32_t frameSize = 0; ///< Header included.
    uint32_t bufferFullness = 0x7FF;
    uint32_t rawBlocks = 1;

    size_t HeaderSize() const { return kAdtsHeaderSize + (hasCrc ? 2 : 0); }
    /// 0 for a reserved index.
    uint32_t SampleRate() const
    {
        return sampleRateIndex < kAacSampleRates.size() ? kAacSampleRates[sampleRateIndex] : 0;
    }
    /// Whether the fields can be those of a real frame.
    bool IsPlausible() const { return layer == 0 && SampleRate() != 0 && frameSize >= HeaderSize(); }
};

/// The header that `bytes` begin with; nothing when seven bytes or the sync word are missing.
std::optional<AdtsHeader> ReadAdtsHeader(ByteView bytes);

std::array<uint8_t, kAdtsHeaderSize> PackAdtsHeader(const AdtsHeader& header);

/// The two-byte AudioSpecificConfig that containers store in place of ADTS headers.
constexpr std::array<uint8_t, 2> PackAudioSpecificConfig(uint32_t profile, uint32_t sampleRateIndex,
                                                         uint32_t channelConfiguration)
{
    const uint32_t bits = (profile + 1) << 11 | (sampleRateIndex & 15) << 7 | (channelConfiguration & 15) << 3;
    return {uint8_t(bits >> 8), uint8_t(bits)};
}

} // namespace Korvel
