// Changes the sample rate of 16-bit mono PCM, call by call, keeping its position and history so that a stream can be
// fed in pieces. Upsampling interpolates and then low-passes; downsampling interpolates only.
#pragma once

#include "audiocodec/AudioCodec.h"

namespace Korvel::AudioCodec {

/// Opaque; allocated and freed by the library.
struct AudioResampler;

struct AudioResamplerConfig {
    int32_t inRate = 8000;  ///< Hz.
    int32_t outRate = 8000; ///< Hz.
    int32_t outBytes = 2;   ///< Bytes per output sample; only the first two of each are written.
};

/// 0; -1 when memory is short (the pointer is then null). Both rates start at 8000 Hz.
int32_t AudioResampler_Create(AudioResampler** resampler);

/// 0; -1 for a null pointer.
int32_t AudioResampler_Destroy(AudioResampler* resampler);

/// 0; -1 for a negative rate; -2 when outBytes is below 2. Keeps the position and history.
int32_t AudioResampler_Config(AudioResampler* resampler, const AudioResamplerConfig* config);

/// Resamples the mono samples of `in`, one each `offset` bytes at the rate `in->frequency`, into `out->data`, which
/// has room for (samples × outRate / inRate + 1) samples of outBytes each. 0; -1 for a null argument; -2 for an
/// empty input; -3 for an offset below 2; -4 for more than one channel; -5 for an input rate below 1.
int32_t AudioResampler_Process(AudioResampler* resampler, const AudioInBuf* in, AudioOutBuf* out);

/// The room that Process needs, in bytes, for `inputBytes` of input with `offset` bytes per sample.
uint64_t AudioResampler_OutputRoom(const AudioResamplerConfig& config, int32_t inputBytes, int32_t offset);

} // namespace Korvel::AudioCodec
