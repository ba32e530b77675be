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
    /// `adaptive` is the pitch vector and `fixed` the code through the weighted synthesis filter, both in the
    /// target's scale, the second times 2^13. With `tame` the pitch gain stays below 1.
    GainChoice Choose(const Subframe& target, const Subframe& adaptive, const std::array<int32_t, kSubframe>& fixed,
                      const Subframe& code, bool tame);

private:
    GainPredictor m_predictor;
};

} // namespace Korvel::AudioCodec::G729
