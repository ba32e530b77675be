// From a channel's spectrum to its PCM: inverse MDCT, window and overlap-add.
#pragma once

#include "Transform.h"

#include <array>

namespace Korvel::AudioCodec::Aac {

enum class WindowSequence : uint8_t { OnlyLong, LongStart, EightShort, LongStop };
enum class WindowShape : uint8_t { Sine, Kbd };

/// What a channel carries from block to block.
struct ChannelHistory {
    /// The second half of the last windowed inverse transform, in eighths of a PCM unit.
    std::array<int32_t, kLongBlock> overlap{};
    WindowShape shape = WindowShape::Sine;
};

/// Turns the 1024 spectral values (5 fractional bits; eight blocks of 128 for short windows) into 1024 samples at
/// `pcm`, `pcm + stride`, ... The spectrum is used as work memory.
void Synthesize(WindowSequence sequence, WindowShape shape, int32_t* spectrum, ChannelHistory& history, int16_t* pcm,
                size_t stride);

} // namespace Korvel::AudioCodec::Aac
