#pragma once

#include "Excitation.h"

namespace Korvel::AudioCodec::G729 {

struct CodebookChoice {
    unsigned positions = 0;
    unsigned signs = 0;
    /// The vector with its pitch sharpening, Q13, as the decoder rebuilds it.
    Subframe code = {};
    /// The vector through the weighted synthesis filter with the sharpening, Q12.
    Subframe filtered = {};
};

/// The four signed pulses that, through the weighted synthesis filter `response` (Q12) with the pitch sharpening at
/// `delay`, best match `target`. The search tries the fourth pulse only where the first three promise enough and
/// then at most 75 times plus `reserve`, and leaves in `reserve` what it did not use.
CodebookChoice SearchFixedCodebook(const Subframe& target, Subframe response, int delay, Word16 sharpening,
                                   int& reserve);

} // namespace Korvel::AudioCodec::G729
