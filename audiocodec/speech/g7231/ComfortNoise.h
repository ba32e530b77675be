// The comfort noise that the decoder makes for SID and untransmitted frames: a random excitation at a smoothed
// gain through the filter of the last noise spectrum.
#pragma once

#include "FrameFormat.h"
#include "Lsp.h"

namespace Korvel::AudioCodec::G7231 {

/// What the noise needs to know of the frames before it. Active frames leave their own values here.
struct G723_DecCngState {
    FrameType previousType = FrameType::Untransmitted;
    /// The decoded SID gain; after an active frame the energy of its last 120 excitation samples.
    Word16 sidGain = 0;
    /// The gain in use; after an active frame the normalisation shift of that energy.
    Word16 currentGain = 0;
    Lsp sidLsp = kInitialLsp;
    Word16 seed = 0;
};

constexpr Word16 kNoiseSeedAfterSpeech = 12345;

/// The gain coded by a 6-bit SID gain index.
Word16 DecodeSidGain(Word16 index);

/// The SID gain index for an excitation energy left by an active frame, given as its rounded high half and the
/// normalisation shift of the excitation it came from.
Word16 QuantizeSidGain(Word16 energy, Word16 shift);

/// Random excitation at `gain` for a whole frame, appended to `past` as it goes. `frame` receives the random
/// lags and gains it drew, as a coder would have sent them.
void RandomExcitation(Word16 gain, Rate rate, PastExcitation& past, Word16* out, Word16& seed, G723_FrameParams& frame);

} // namespace Korvel::AudioCodec::G7231
