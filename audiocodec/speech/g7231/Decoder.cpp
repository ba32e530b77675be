/*
 * Decodes a frame into 240 samples by building an excitation in m_frame and running it through the
 * synthesis and formant filters in m_filters. Active frames, and lost ones that follow them, go
 * through speech decoding or concealment; the others become comfort noise. Both paths leave the
 * frame's excitation as the past for the next one, and replace m_lsp only after interpolating from
 * its old value. Speech frames also prepare the noise state, so that noise can start without a SID
 * frame.
 */
#include "Decoder.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr Word16 kMaxErasures = 3;
constexpr Word16 kConcealDecay = 0x6000;

/// The lag whose repetition best continues the frame's last 120 samples, or 0 where it does not continue them
/// well enough to conceal a lost frame by repetition. Normalises the excitation first, and leaves the energy and
/// the shift of that normalisation in `energy` and `shift`.
Word16 VoicedLag(FrameExcitation& x, int lag, Word16& energy, Word16& shift)
{
    constexpr int kLength = 2 * kSubframe;
    shift = Normalize(x);
    // Keeps each lag tried at or below kPitchMax, the length of the past that Conceal() repeats
    // from.
    lag = std::min(lag, kPitchMax - 3);
    const Word16* end = &x[kPitchMax + kFrame - kLength];
    auto correlate = [](const Word16* a, const Word16* b) {
        Word32 acc = 0;
        for (int j = 0; j < kLength; ++j)
            acc = L_mac(acc, a[j], b[j]);
        return acc;
    };
    Word32 best = 0;
    int index = lag;
    for (int i = lag - 3; i <= lag + 3; ++i) {
        const Word32 acc = correlate(end, end - i);
        if (acc > best) {
            best = acc;
            index = i;
        }
    }
    const Word16 target = round(correlate(end, end));
    energy = target;
    const Word16 cross = round(best);
    if (cross <= 0)
        return 0;
    const Word16 repeated = round(correlate(end - index, end - index));
    // Repetition counts as good when cross^2 exceeds an eighth of the product of the two energies.
    // With both at 8000 the limit is 2828: a cross of 2900 gives the lag, 2800 gives 0.
    return L_msu(L_shr(L_mult(repeated, target), 3), cross, cross) < 0 ? Word16(index) : Word16(0);
}

} // namespace

Decoder::Pcm Decoder::Decode(const uint8_t* bytes)
{
    G723_FrameParams frame = G723_UnpackFrame(bytes);
    if (frame.type == FrameType::Active)
        m_rate = frame.rate;
    // An unusable frame continues what came before it: speech is concealed, noise goes on as if
    // nothing had been sent.
    if (frame.invalid)
        frame.type = m_noise.previousType == FrameType::Active ? FrameType::Active : FrameType::Untransmitted;
    if (frame.type == FrameType::Active) {
        frame.rate = m_rate;
        DecodeSpeech(frame);
    } else {
        DecodeNoise(frame);
    }
    // Set only now, because DecodeNoise() needs the type of the frame before.
    m_noise.previousType = frame.type;

    Pcm pcm;
    for (int i = 0; i < kSubframes; ++i) {
        Word16* speech = &m_frame[i * kSubframe];
        Synthesize(speech, m_filters[i]);
        m_formant.Run(speech, m_filters[i]);
    }
    std::copy(m_frame.begin(), m_frame.end(), pcm.begin());
    return pcm;
}

void Decoder::DecodeSpeech(const G723_FrameParams& frame)
{
    m_erasures = frame.invalid ? std::min<Word16>(add(m_erasures, 1), kMaxErasures) : Word16(0);
    const Lsp lsp = DecodeLsp(frame.lspIndex, m_lsp, frame.invalid);
    m_filters = InterpolateFilters(m_lsp, lsp);
    m_lsp = lsp;

    if (m_erasures == 0) {
        m_concealGain = kFixedGains[shr(add(frame.subframes[2].fixedGain, frame.subframes[3].fixedGain), 1)];
        // The order matters: each subframe's pitch prediction may read the excitation that the
        // previous one has just written.
        for (int i = 0; i < kSubframes; ++i) {
            const SubframeParams& sub = frame.subframes[i];
            Word16* excitation = &m_excitation[kPitchMax + i * kSubframe];
            Mix(excitation, FixedContribution(frame, i),
                AdaptiveContribution(excitation - kPitchMax, frame.rate, frame.lags[i / 2], sub.lagOffset,
                                     sub.adaptiveGain));
        }
        std::copy_n(&m_excitation[kPitchMax], kFrame, m_frame.begin());
        PostFilterPitch(frame);
        // An untransmitted frame right after speech takes its spectrum from here.
        m_noise.sidLsp = m_lsp;
    } else {
        m_concealGain = mult_r(m_concealGain, kConcealDecay);
        Conceal();
    }
    std::shift_left(m_excitation.begin(), m_excitation.end(), kFrame);
    m_noise.seed = kNoiseSeedAfterSpeech;
}

/// Leaves the postfiltered excitation in m_frame and the plain one in m_excitation.
void Decoder::PostFilterPitch(const G723_FrameParams& frame)
{
    // Only the copy is normalised, since later frames predict from the plain excitation.
    // VoicedLag() must come first: it does the normalising that the filter search relies on, and
    // leaves the energy and shift that DecodeNoise() turns into a gain.
    FrameExcitation normalised = m_excitation;
    m_concealLag = VoicedLag(normalised, frame.lags[1], m_noise.sidGain, m_noise.currentGain);
    PitchPostFilter filters[kSubframes];
    for (int i = 0; i < kSubframes; ++i)
        filters[i] = PitchPostFilter::Find(normalised, frame.lags[i / 2], i, frame.rate);
    for (int i = 0; i < kSubframes; ++i)
        filters[i].Run(m_excitation, i, &m_frame[i * kSubframe]);
}

void Decoder::Conceal()
{
    // The third lost frame in a row and those after it are silent, and clear the past as well.
    if (m_erasures >= kMaxErasures) {
        m_frame.fill(0);
        m_excitation.fill(0);
        return;
    }
    // With a lag shorter than the frame, the copy reads samples it has just written and so
    // continues the period. The decay needs its own loop: in the same one it would compound, and
    // at lag 50 sample 100 would fall to 0.75^3 instead of 0.75.
    if (m_concealLag != 0) {
        for (int i = 0; i < kFrame; ++i)
            m_excitation[kPitchMax + i] = m_excitation[kPitchMax - m_concealLag + i];
        for (int i = 0; i < kFrame; ++i)
            m_frame[i] = m_excitation[kPitchMax + i] = mult(m_excitation[kPitchMax + i], kConcealDecay);
        return;
    }
    for (Word16& x : m_frame)
        x = mult(m_concealGain, NextRandom(m_concealSeed));
    m_excitation.fill(0);
}

void Decoder::DecodeNoise(G723_FrameParams& frame)
{
    if (frame.type == FrameType::Sid) {
        m_noise.sidGain = DecodeSidGain(frame.subframes[0].fixedGain);
        m_noise.sidLsp = DecodeLsp(frame.lspIndex, m_lsp, false);
    } else if (m_noise.previousType == FrameType::Active) {
        // Runs once after speech, while sidGain still holds an energy and currentGain its shift;
        // afterwards both hold gains.
        m_noise.sidGain = DecodeSidGain(QuantizeSidGain(m_noise.sidGain, m_noise.currentGain));
    }
    // After speech currentGain is no gain to smooth from, so the new one applies at once.
    // Otherwise it moves an eighth of the way: from 192 towards 384 gives 216.
    if (m_noise.previousType == FrameType::Active)
        m_noise.currentGain = m_noise.sidGain;
    else
        m_noise.currentGain = extract_h(L_mac(L_mult(m_noise.currentGain, 0x7000), m_noise.sidGain, 0x1000));

    PastExcitation past;
    std::copy_n(m_excitation.begin(), kPitchMax, past.begin());
    RandomExcitation(m_noise.currentGain, m_rate, past, m_frame.data(), m_noise.seed, frame);
    std::copy(past.begin(), past.end(), m_excitation.begin());

    m_filters = InterpolateFilters(m_lsp, m_noise.sidLsp);
    m_lsp = m_noise.sidLsp;
}

void Decoder::Synthesize(Word16* speech, const Lpc& lpc)
{
    for (int i = 0; i < kSubframe; ++i) {
        // The excitation enters at half its size: with empty memory 1000 gives 500. Coefficients
        // have 13 fractional bits.
        Word32 acc = L_shr(L_deposit_h(speech[i]), 3);
        for (int j = 0; j < kOrder; ++j)
            acc = L_mac(acc, m_synthesis[j], lpc[j]);
        std::copy_backward(m_synthesis.begin(), m_synthesis.end() - 1, m_synthesis.end());
        // The memory, newest sample first, is kept apart from `speech`, so the postfilter that
        // later overwrites `speech` does not feed back into synthesis.
        m_synthesis[0] = round(L_shl(acc, 2));
        speech[i] = m_synthesis[0];
    }
}

} // namespace Korvel::AudioCodec::G7231
