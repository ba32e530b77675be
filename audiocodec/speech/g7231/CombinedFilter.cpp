#include "CombinedFilter.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr Word16 kUnitExcitation = 8192;

void Push(Lpc& history, Word16 newest)
{
    std::copy_backward(history.begin(), history.end() - 1, history.end());
    history[0] = newest;
}

/// One sample of synthesis (which halves the excitation, as the decoder's does) then weighting. The weighting
/// starts from the synthesis sum before rounding. The impulse response runs the weighting at twice the gain of
/// the ringing, which is the scale the codebook searches expect of it.
Word16 Step(Word16 excitation, const CombinedFilter& filter, Lpc& speech, Lpc& weighted, bool response)
{
    Word32 acc = L_shr(L_deposit_h(excitation), 3);
    for (int j = 0; j < kOrder; ++j)
        acc = L_mac(acc, filter.synthesis[j], speech[j]);
    const Word16 s = round(L_shl(acc, 2));
    for (int j = 0; j < kOrder; ++j)
        acc = L_msu(acc, filter.weighting.zeros[j], speech[j]);
    if (response)
        acc = L_shl(acc, 1);
    Push(speech, s);
    for (int j = 0; j < kOrder; ++j)
        acc = L_mac(acc, filter.weighting.poles[j], weighted[j]);
    const Word16 u = round(L_shl(acc, 2));
    Push(weighted, u);
    return u;
}

} // namespace

Subframe ImpulseResponse(const CombinedFilter& filter)
{
    Lpc speech = {};
    Lpc weighted = {};
    Subframe u;
    for (int i = 0; i < kSubframe; ++i)
        u[i] = Step(i == 0 ? kUnitExcitation : Word16(0), filter, speech, weighted, true);
    Subframe h;
    for (int i = 0; i < kSubframe; ++i) {
        const int back = i - filter.harmonic.lag;
        h[i] = back >= 0 ? round(L_msu(L_deposit_h(u[i]), filter.harmonic.gain, u[back])) : u[i];
    }
    return h;
}

void Ringing::Subtract(Subframe& target, const CombinedFilter& filter) const
{
    Ringing copy = *this;
    copy.Run(nullptr, filter, &target);
}

void Ringing::Update(const Word16* excitation, const CombinedFilter& filter)
{
    Run(excitation, filter, nullptr);
}

void Ringing::Run(const Word16* excitation, const CombinedFilter& filter, Subframe* target)
{
    std::array<Word16, kPitchMax + kSubframe> weighted;
    std::copy(m_past.begin(), m_past.end(), weighted.begin());
    for (int i = 0; i < kSubframe; ++i) {
        const Word16 u = Step(excitation ? excitation[i] : Word16(0), filter, m_speech, m_weighted, false);
        weighted[kPitchMax + i] = u;
        if (target) {
            const Word32 shaped =
                L_msu(L_deposit_h(u), filter.harmonic.gain, weighted[kPitchMax + i - filter.harmonic.lag]);
            (*target)[i] = round(L_sub(L_deposit_h((*target)[i]), shaped));
        }
    }
    std::copy(weighted.end() - kPitchMax, weighted.end(), m_past.begin());
}

} // namespace Korvel::AudioCodec::G7231
