/*
 * Codes each frame of PCM as speech, a SID frame or nothing, and packs the resulting values into
 * bytes. Encode runs the linear prediction and the activity decision on every frame, then hands
 * over to SpeechFrame or NoiseFrame. Both write the excitation and finish each subframe with
 * FollowExcitation, which synthesises what the decoder would and keeps the remaining error for the
 * next target. Nearly every step reads state left by the one before, so the order within a frame
 * matters.
 */
#include "Encoder.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

// Widths in the order of FrameParameters::values, which is also the order the decoder reads; they
// add up to 80 bits, or 10 bytes.
constexpr int kSpeechBits[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
// These add up to 15 bits, so the last bit of the two bytes stays zero.
constexpr int kSidBits[4] = {1, 5, 4, 5};
constexpr int kFrameReserve = 30;
/// The pitch gain in Q14 while the excitation is being tamed: 0.95.
constexpr Word16 kTamedPitchGain = 15564;

/// One subframe of x through h (Q12).
Subframe Convolve(const Word16* x, const Subframe& h)
{
    Subframe y;
    for (int n = 0; n < kSubframe; ++n) {
        Word32 sum = 0;
        for (int i = 0; i <= n; ++i)
            sum = L_mac(sum, x[i], h[n - i]);
        // L_mac doubles the Q12 products to Q13 and the shift makes them Q16, so the high half is
        // back in the scale of x: 1000 through a lone tap of 4096 gives 1000.
        y[n] = extract_h(L_shl(sum, 3));
    }
    return y;
}

/// The impulse response of A(z / g1) / (Aq(z) A(z / g2)), the synthesis filter followed by the weighting, Q12.
Subframe ImpulseResponse(const Lpc& aq, const Lpc& numerator, const Lpc& denominator)
{
    // The numerator's coefficients are its own impulse response, so running them through the two
    // recursive filters in place gives the response of the whole chain.
    Subframe h = {};
    std::ranges::copy(numerator, h.begin());
    FilterMemory zero = {};
    Synthesize(aq, h.data(), h.data(), zero);
    // The first pass leaves its last outputs here, and the second filter must start from silence
    // too.
    zero = {};
    Synthesize(denominator, h.data(), h.data(), zero);
    return h;
}

Lsp Halfway(const Lsp& a, const Lsp& b)
{
    Lsp h;
    // Halving before the addition keeps the sum within 16 bits at the cost of the low bits: 30001
    // and 30003 give 30001.
    for (int i = 0; i < kOrder; ++i)
        h[i] = add(shr(a[i], 1), shr(b[i], 1));
    return h;
}

} // namespace

size_t PackFrame(const FrameParameters& frame, uint8_t* out)
{
    const std::span<const int> bits = frame.type == FrameType::kSpeech ? std::span<const int>(kSpeechBits)
                                      : frame.type == FrameType::kSid  ? std::span<const int>(kSidBits)
                                                                       : std::span<const int>();
    const size_t bytes = frame.type == FrameType::kSpeech ? 10 : frame.type == FrameType::kSid ? 2 : 0;
    // Bits are only ever ORed in below, so the bytes must start at zero.
    std::fill_n(out, bytes, 0);
    size_t position = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        // Highest bit first, across byte borders: in a speech frame the second value's 10 bits
        // fill byte 1 and the top two bits of byte 2.
        for (int bit = bits[i] - 1; bit >= 0; --bit, ++position)
            if (frame.values[i] >> bit & 1)
                out[position / 8] |= uint8_t(0x80 >> position % 8);
    }
    return bytes;
}

void Encoder::Restart(bool discontinuous)
{
    m_discontinuous = discontinuous;
    m_speech = {};
    m_excitation = {};
    m_weighted = {};
    m_memory = {};
    m_sharpening = kMinSharpening;
    m_lsp = m_quantizedLsp = kInitialLsp;
    m_quantizer = {};
    m_gains = {};
    m_taming = {};
    m_seed = kNoiseSeed;
    // As if speech had come before, so that an inactive first frame goes out as a SID frame when
    // transmission is discontinuous.
    m_lastActive = m_activeBeforeLast = true;
    m_weighting.Restart();
    m_levinson.Restart();
    m_detector.Restart();
    m_noise.Restart();
}

FrameParameters Encoder::Encode(std::span<const Word16, kFrame> pcm)
{
    // From 32767 the count goes on at 256, past the detector's start-up.
    m_frameCount = m_frameCount == kMax16 ? 256 : m_frameCount + 1;
    Word16* incoming = &m_speech[kWindow - kFrame];
    for (int i = 0; i < kFrame; ++i)
        incoming[i] = round(m_highPass.Next(pcm[size_t(i)], kInputHighPass, 12));

    Autocorrelation r = Autocorrelate(m_speech.data());
    // LagWindow changes r in place, so the copy has to be taken first.
    const Autocorrelation raw = r;
    LagWindow(r);
    const Prediction prediction = m_levinson.Solve(r.hi.data(), r.lo.data());
    const Lsp lsp = ToLsp(prediction.a, m_lsp);
    const Lsf lsf = ToLsf(lsp);

    // The detector reads the widened autocorrelations; the noise description keeps the plain ones.
    const bool active = m_detector.Decide(
        {prediction.reflection[1], lsf, r, m_speech.data(), m_frameCount, m_lastActive, m_activeBeforeLast});
    // Must come before NoiseFrame, because NoiseCoder::Code sums the two newest entries, this
    // frame's included.
    m_noise.Remember(raw, active);

    const std::array<Weighting, 2> weighting = WeightSpeech(prediction, lsp, lsf);
    // Not earlier, since ToLsp and WeightSpeech both need the last frame's pairs.
    m_lsp = lsp;

    FrameParameters out;
    // From here on this holds the previous frame's decision, which is what NoiseFrame passes to
    // Code; the detector needed the older value.
    m_activeBeforeLast = m_lastActive;
    if (!active && m_discontinuous) {
        NoiseFrame(out, weighting);
    } else {
        // The decoder does the same on a speech frame, so both sides draw equal noise in the next
        // pause.
        m_seed = kNoiseSeed;
        m_lastActive = active;
        SpeechFrame(out, lsf, weighting);
    }
    AdvanceBuffers();
    return out;
}

// Runs for inactive frames as well, which keeps the weighted history and its filter memory
// continuous for the next open-loop pitch search.
std::array<Encoder::Weighting, 2> Encoder::WeightSpeech(const Prediction& prediction, const Lsp& lsp, const Lsf& lsf)
{
    // The first subframe's filter lies halfway between the last frame's pairs and this frame's.
    const Lsp halfway = Halfway(m_lsp, lsp);
    const std::array<Lpc, 2> filters = {ToFilter(halfway), prediction.a};
    const auto factors = m_weighting.Factors(prediction.reflection, ToLsf(halfway), lsf);
    std::array<Weighting, 2> weighting;
    for (size_t subframe : {0u, 1u}) {
        weighting[subframe] = {Weighted(filters[subframe], factors[subframe].numerator),
                               Weighted(filters[subframe], factors[subframe].denominator)};
        Word16* weighted = &m_weighted[kMaxDelay + subframe * kSubframe];
        Residual(weighting[subframe].numerator, Speech(int(subframe)), weighted);
        Synthesize(weighting[subframe].denominator, weighted, weighted, m_memory.weighting);
    }
    return weighting;
}

void Encoder::NoiseFrame(FrameParameters& out, const std::array<Weighting, 2>& weighting)
{
    // Code also moves the quantised pairs, the taming state and the seed forward through these
    // references, even when nothing is sent.
    const auto frame =
        m_noise.Code(m_activeBeforeLast, {m_levinson, m_quantizer, m_quantizedLsp, m_taming, m_seed}, Excitation(0));
    out.type = frame.type;
    if (frame.type == FrameType::kSid) {
        out.values = {frame.spectrum.predictor, frame.spectrum.first, frame.spectrum.second, frame.energy};
        out.count = 4;
    }
    m_lastActive = false;
    for (int subframe : {0, 1})
        FollowExcitation(subframe, frame.filters[size_t(subframe)], weighting[size_t(subframe)]);
    m_sharpening = kMinSharpening;
}

void Encoder::SpeechFrame(FrameParameters& out, const Lsf& lsf, const std::array<Weighting, 2>& weighting)
{
    SpeechSpectrum spectrum;
    const Lsp quantized = m_quantizer.Speech(lsf, spectrum);
    // Interpolation starts from the last frame's quantised pairs, so they are replaced only
    // afterwards.
    const std::array<Lpc, 2> filters = InterpolateFilters(m_quantizedLsp, quantized);
    m_quantizedLsp = quantized;
    out.type = FrameType::kSpeech;
    out.count = 11;
    // The one-bit predictor sits above seven bits of index: predictor 1 with index 5 gives 133.
    out.values[0] = spectrum.predictor << 7 | spectrum.first;
    out.values[1] = spectrum.lower << 5 | spectrum.upper;

    DelayRange range = FirstSubframeRange(OpenLoopPitch(&m_weighted[kMaxDelay]));
    m_reserve = kFrameReserve;
    for (int subframe : {0, 1}) {
        const Lpc& aq = filters[size_t(subframe)];
        const Weighting& w = weighting[size_t(subframe)];
        const Subframe h = ImpulseResponse(aq, w.numerator, w.denominator);
        Word16* excitation = Excitation(subframe);

        // The target: the weighted speech less what the filters' memories will add.
        Residual(aq, Speech(subframe), excitation);
        Word16 error[kOrder + kSubframe];
        // The past errors go in front because the filter in Residual reaches back kOrder samples.
        std::ranges::copy(m_memory.error, error);
        // Works on copies: this run only shows what remains if the subframe adds no excitation,
        // and the real memories move in FollowExcitation.
        FilterMemory memory = m_memory.error;
        Synthesize(aq, excitation, error + kOrder, memory);
        Subframe target;
        Residual(w.numerator, error + kOrder, target.data());
        memory = m_memory.weightedError;
        Synthesize(w.denominator, target.data(), target.data(), memory);

        const PitchDelay delay = ClosedLoopPitch(excitation, target, h, range, subframe == 0);
        if (subframe == 0) {
            out.values[2] = EncodeAbsoluteDelay(delay);
            out.values[3] = DelayParity(out.values[2]);
            range = SecondSubframeRange(delay.whole);
        } else {
            out.values[7] = EncodeRelativeDelay(delay, range);
        }
        // Overwrites the residual that ClosedLoopPitch was given in this buffer, so the search
        // must be over by now.
        RepeatPast(excitation, delay);
        const Subframe adaptive = Convolve(excitation, h);
        const bool tame = m_taming.Needed(delay);
        Word16 pitchGain = PitchGain(target, adaptive);
        if (tame)
            pitchGain = std::min(pitchGain, kTamedPitchGain);

        Subframe codeTarget;
        // Takes the pitch contribution out of the target. With the gain in Q14, the doubling and
        // the shift bring the product to Q16: 1000 at gain 8192 subtracts 500.
        for (int i = 0; i < kSubframe; ++i)
            codeTarget[i] = sub(target[i], extract_h(L_shl(L_mult(adaptive[i], pitchGain), 1)));
        // m_sharpening still holds the previous subframe's value, as it does when the decoder
        // builds the same code vector; it is updated only below.
        const CodebookChoice code = SearchFixedCodebook(codeTarget, h, delay.whole, m_sharpening, m_reserve);
        const GainChoice gains = m_gains.Choose(target, adaptive, code.filtered, code.code, tame);
        const size_t first = subframe == 0 ? 4 : 8;
        out.values[first] = code.positions;
        out.values[first + 1] = code.signs;
        out.values[first + 2] = gains.codeA << 4 | gains.codeB;

        m_sharpening = std::clamp(gains.gains.pitch, kMinSharpening, kMaxSharpening);
        Mix(excitation, code.code, gains.gains);
        m_taming.Update(gains.gains.pitch, delay.whole);
        FollowExcitation(subframe, aq, w);
    }
}

void Encoder::FollowExcitation(int subframe, const Lpc& aq, const Weighting& w)
{
    Word16 synthesis[kSubframe];
    Synthesize(aq, Excitation(subframe), synthesis, m_memory.synthesis);
    Word16 error[kOrder + kSubframe];
    std::ranges::copy(m_memory.error, error);
    for (int i = 0; i < kSubframe; ++i)
        error[kOrder + i] = sub(Speech(subframe)[i], synthesis[i]);
    // The last kOrder errors become the history for the next subframe's target.
    std::copy_n(error + kSubframe, kOrder, m_memory.error.begin());
    Word16 weighted[kSubframe];
    Residual(w.numerator, error + kOrder, weighted);
    // The output is discarded; the call is made for the memory it leaves.
    Synthesize(w.denominator, weighted, weighted, m_memory.weightedError);
}

void Encoder::AdvanceBuffers()
{
    std::shift_left(m_speech.begin(), m_speech.end(), kFrame);
    std::shift_left(m_weighted.begin(), m_weighted.end(), kFrame);
    std::shift_left(m_excitation.begin(), m_excitation.end(), kFrame);
}

} // namespace Korvel::AudioCodec::G729
