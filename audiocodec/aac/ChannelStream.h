// One channel's side information and spectrum, and the spectral tools that work on it.
#pragma once

#include "FilterBank.h"
#include "common/BitReader.h"

#include <array>

namespace Korvel::AudioCodec::Aac {

/// Results of decoding a block, as the frame decoder returns them.
enum Result : int {
    kOk = 0,
    kNeedMoreData = -1,
    kNoDecoder = -2,
    kBadAdtsHeader = -3,
    kBadAdifHeader = -4,
    kBadSyntax = -5,
    kTooManyChannels = -15,
    kBadRawParameters = -22,
    kTooManyBands = -24,
};

enum Codebook : uint8_t {
    kZeroBook = 0,
    kEscapeBook = 11,
    kReservedBook = 12,
    kNoiseBook = 13,
    kIntensityOutOfPhase = 14,
    kIntensityInPhase = 15
};

/// Profiles as the ADTS header numbers them.
enum Profile : int { kMainProfile = 0, kLowComplexityProfile = 1, kScalableRateProfile = 2 };

constexpr size_t kMaxWindows = 8;
/// Window groups × bands: 8 × 15 for short windows, 51 for long ones.
constexpr size_t kMaxGroupBands = 128;

struct IcsInfo {
    WindowSequence sequence = WindowSequence::OnlyLong;
    WindowShape shape = WindowShape::Sine;
    uint8_t maxBands = 0;
    uint8_t groupCount = 1;
    std::array<uint8_t, kMaxWindows> groupLength = {1};

    bool Short() const { return sequence == WindowSequence::EightShort; }
    size_t WindowCount() const { return Short() ? 8 : 1; }
};

struct PulseData {
    bool present = false;
    uint8_t count = 0;
    uint8_t startBand = 0;
    std::array<uint8_t, 4> offset = {};
    std::array<uint8_t, 4> amplitude = {};
};

/// A long window has at most three filters of order 31; short windows one of order 7 each.
struct TnsData {
    struct Filter {
        uint8_t length = 0;
        uint8_t order = 0;
        bool downward = false;
        uint8_t resolution = 4; ///< Bits of the coefficient quantizer: 3 or 4.
        uint8_t firstCoefficient = 0;
    };
    bool present = false;
    std::array<uint8_t, kMaxWindows> filterCount = {};
    std::array<Filter, kMaxWindows> filters = {}; ///< Window after window.
    std::array<int8_t, 3 * 31> coefficients = {};
};

/// The scalefactor bands of one sampling rate and window length.
struct BandLayout {
    const int16_t* offsets; ///< count + 1 entries.
    unsigned count;
};

BandLayout LongBands(unsigned rateIndex);
BandLayout ShortBands(unsigned rateIndex);

struct StreamContext {
    unsigned rateIndex = 4;
    int profile = kLowComplexityProfile;
};

struct ChannelStream {
    IcsInfo ics;
    uint8_t globalGain = 0;
    /// Per window group × band, group after group: the codebook, and the scalefactor, intensity position or noise
    /// energy that the band carries.
    std::array<uint8_t, kMaxGroupBands> codebooks = {};
    std::array<int16_t, kMaxGroupBands> scales = {};
    bool hasNoise = false;
    bool hasIntensity = false;
    PulseData pulses;
    TnsData tns;
    /// Long windows in frequency order; short windows one after another, 128 lines each. 5 fractional bits.
    alignas(64) std::array<int32_t, kLongBlock> spectrum = {};
};

/// The window-sequence part of the side information; false when the stream is broken.
bool ReadIcsInfo(CBitReader& in, IcsInfo& ics, const StreamContext& context);

/// The individual channel stream: side information, spectrum, then inverse quantization. With a common window the
/// caller has already filled `channel.ics`.
Result ReadChannelStream(CBitReader& in, ChannelStream& channel, bool commonWindow, const StreamContext& context);

/// Mid/side and intensity stereo of a pair with a common window. `msUsed` is indexed like the codebooks.
void ApplyStereo(ChannelStream& left, ChannelStream& right, unsigned msMaskPresent,
                 const std::array<bool, kMaxGroupBands>& msUsed, const StreamContext& context);

/// Perceptual noise substitution of a single channel or a pair; `right` is null for a single channel.
void ApplyNoise(ChannelStream& left, ChannelStream* right, unsigned msMaskPresent,
                const std::array<bool, kMaxGroupBands>& msUsed, uint32_t& seed, const StreamContext& context);

/// Temporal noise shaping.
void ApplyTns(ChannelStream& channel, const StreamContext& context);

} // namespace Korvel::AudioCodec::Aac
