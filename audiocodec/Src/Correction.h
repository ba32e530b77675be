// The parameter correction: before a codec sees a configuration, every value that its type does not support is
// replaced by a supported one, and the caller learns whether the PCM description changed.
#pragma once

#include "audiocodec/AudioCodec.h"

namespace Korvel::AudioCodec {

/// Results of Audio_Codec_CheckParam.
enum Correction : int32_t {
    kNothingCorrected = 0, ///< Also for a decoder whose only fixes were channels, offset or frequency.
    kOptionsCorrected = -1,
    kPcmCorrected = -14, ///< An encoder whose channels, offset or frequency changed: the PCM must be resampled.
};

/// Corrects `config` in place against the capabilities of its type, printing each replacement.
Correction Audio_Codec_CheckParam(AUDIO_CODEC_Config& config);

/// Prints the adapters' note on kOptionsCorrected.
void NoteCorrection(Correction correction);

} // namespace Korvel::AudioCodec
