#pragma once

#include "Analysis.h"
#include "Search.h"

namespace Korvel::AudioCodec::G7231 {

/// The G.723.1 coder at one rate. Every frame is an active frame: it has no voice activity detection.
class Encoder {
public:
    explicit Encoder(Rate rate = Rate::High) : m_rate(rate) {}

    Rate GetRate() const { return m_rate; }
    size_t FrameBytes() const { return m_rate == Rate::High ? kHighRateBytes : kLowRateBytes; }

    /// Codes 240 samples into FrameBytes() bytes at `out`.
    void Encode(const Frame& samples, uint8_t* out);

private:
    /// Weights the frame and finds its open-loop lags and harmonic filters; leaves the shaped target speech.
    Frame Weigh(const Frame& speech, const FrameFilters& lpc, G723_FrameParams& frame, HarmonicFilter* harmonics);
    void CodeSubframe(int subframe, const CombinedFilter& filter, const Word16* target, G723_FrameParams& frame);

    Rate m_rate;
    HighPass m_highPass;
    LpcAnalysis m_lpc;
    /// The last subframe of input, which is coded with the next frame.
    std::array<Word16, kSubframe> m_lookahead = {};
    Lsp m_lsp = kInitialLsp;
    PoleZeroMemory m_weighting;
    std::array<Word16, kPitchMax> m_pastWeighted = {};
    Ringing m_ringing;
    PastExcitation m_excitation = {};
    Taming m_taming;
    /// What the last 5.3 kbit/s subframe left of its codebook search budget.
    Word16 m_searchCarry = 0;
};

} // namespace Korvel::AudioCodec::G7231
