/*
 * Codes 240 samples into a packed frame by analysis and then a search subframe by subframe. The
 * frame coded lags the input by one subframe, which waits in m_lookahead. Weighting uses the
 * analysed spectrum, while synthesis uses the quantised one, as in the decoder. Each subframe's
 * excitation is rebuilt from its coded parameters and becomes the past for the next, so subframes
 * must be coded in order.
 */
#include "Encoder.h"

namespace Korvel::AudioCodec::G7231 {

void Encoder::Encode(const Frame& samples, uint8_t* out)
{
    Frame speech = samples;
    m_highPass.Run(speech);
    const FrameFilters lpc = m_lpc.Run(speech);
    G723_FrameParams frame;
    frame.type = FrameType::Active;
    frame.rate = m_rate;
    frame.lspIndex = QuantizeLsp(LpcToLsp(lpc[kSubframes - 1], m_lsp), m_lsp);

    // The analysis windows are centred on the subframes of the frame that ends a subframe before the input's.
    Frame delayed;
    // The old lookahead must be taken out before the newest 60 samples replace it: the coded frame
    // is those 60 and the first 180 of the input.
    std::copy(m_lookahead.begin(), m_lookahead.end(), delayed.begin());
    std::copy(speech.begin(), speech.end() - kSubframe, delayed.begin() + kSubframe);
    std::copy(speech.end() - kSubframe, speech.end(), m_lookahead.begin());

    HarmonicFilter harmonics[kSubframes];
    const Frame target = Weigh(delayed, lpc, frame, harmonics);
    const FrameWeighting weighting = WeightingFilters(lpc);

    // Decoding the index just chosen keeps m_lsp in step with the decoder. It must change only
    // after quantisation and interpolation have used the old value.
    const Lsp lsp = DecodeLsp(frame.lspIndex, m_lsp, false);
    const FrameFilters synthesis = InterpolateFilters(m_lsp, lsp);
    m_lsp = lsp;
    for (int i = 0; i < kSubframes; ++i)
        CodeSubframe(i, {synthesis[i], weighting[i], harmonics[i]}, &target[i * kSubframe], frame);
    G723_PackFrame(frame, out);
}

Frame Encoder::Weigh(const Frame& speech, const FrameFilters& lpc, G723_FrameParams& frame, HarmonicFilter* harmonics)
{
    const FrameWeighting weighting = WeightingFilters(lpc);
    WeightedSpeech weighted;
    std::copy(m_pastWeighted.begin(), m_pastWeighted.end(), weighted.begin());
    for (int i = 0; i < kFrame; ++i)
        weighted[kPitchMax + i] = m_weighting.Next(speech[i], weighting[i / kSubframe]);
    std::copy(weighted.end() - kPitchMax, weighted.end(), m_pastWeighted.begin());

    // The lag and harmonic searches use the normalised copy; the target below is made from the
    // unscaled samples.
    WeightedSpeech normalised = weighted;
    Normalize(normalised);
    for (int half : {0, 1})
        frame.lags[half] = Word16(OpenLoopLag(normalised, kPitchMax + half * 2 * kSubframe));
    for (int i = 0; i < kSubframes; ++i)
        harmonics[i] = HarmonicFilter::Find(normalised, kPitchMax + i * kSubframe, frame.lags[i / 2]);

    Frame shaped;
    for (int n = 0; n < kFrame; ++n) {
        const HarmonicFilter& h = harmonics[n / kSubframe];
        // Subtracts a share of the weighted speech one lag earlier, with the gain in 32768ths:
        // 1000 less 8192 / 32768 of 400 gives 900.
        shaped[n] = round(L_msu(L_deposit_h(weighted[kPitchMax + n]), h.gain, weighted[kPitchMax + n - h.lag]));
    }
    return shaped;
}

void Encoder::CodeSubframe(int i, const CombinedFilter& filter, const Word16* target, G723_FrameParams& frame)
{
    SubframeSearch search;
    search.impulse = ImpulseResponse(filter);
    std::copy_n(target, kSubframe, search.target.begin());
    // Takes what earlier subframes still contribute out of the target, so that the search matches
    // only this subframe's excitation.
    m_ringing.Subtract(search.target, filter);
    search.past = m_excitation.data();
    search.rate = m_rate;
    search.subframe = i;

    // Comes before the fixed search, which works on the target left over and, at the low rate,
    // needs the chosen pitch gain for its sharpening.
    const Subframe left = SearchAdaptive(search, frame, m_taming, m_lpc.SineLike());
    if (m_rate == Rate::High)
        SearchMultipulse(search, left, frame);
    else
        SearchAlgebraic(search, left, frame, m_searchCarry);

    // Rebuild the excitation exactly as the decoder will.
    const SubframeParams& sub = frame.subframes[i];
    const int lag = frame.lags[i / 2];
    Subframe excitation;
    Mix(excitation.data(), FixedContribution(frame, i),
        AdaptiveContribution(m_excitation.data(), m_rate, lag, sub.lagOffset, sub.adaptiveGain));
    // The past may move only once the adaptive contribution has been computed from it.
    std::shift_left(m_excitation.begin(), m_excitation.end(), kSubframe);
    std::copy(excitation.begin(), excitation.end(), m_excitation.end() - kSubframe);
    m_taming.Update(frame.LagOf(i), PitchGainRow(m_rate, lag, sub.adaptiveGain));
    m_ringing.Update(excitation.data(), filter);
}

} // namespace Korvel::AudioCodec::G7231
