#pragma once

#include "Excitation.h"

namespace Korvel::AudioCodec::G729 {

struct GainChoice {
    unsigned codeA = 0;
    unsigned codeB = 0;
    Gains gains = {};
};

/// Chooses both gains of a subframe at once, from all pairs of the two books, for the least weighted error.
class GainQuantizer {
public:
    /// `adaptive` is the pitch vector and `filtered` the code through the weighted synthesis filter, the first in
    /// the target's scale, the second in Q12. With `tame` the pitch gain stays below 1.
    GainChoice Choose(const Subframe& target, const Subframe& adaptive, const Subframe& filtered, const Subframe& code,
                      bool tame);

private:
    GainPredictor m_predictor;
};

} // namespace Korvel::AudioCodec::G729
