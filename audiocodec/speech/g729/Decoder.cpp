/*
 * Turns one packet into a frame of PCM. Decoded speech parameters or comfort noise fill the same
 * excitation buffer, SynthesizeSubframe filters it into m_speech, and the post-filter and high
 * pass make the output. Excitation, filter memories and spectrum carry over from frame to frame,
 * so a stream's packets must arrive in order.
 */
#include "Decoder.h"
#include "FilterTables.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G729 {

std::array<Word16, kFrame> Decoder::Decode(ByteView frame)
{
    int delay = 0;
    if (frame.size() == kSpeechFrameBytes)
        delay = DecodeSpeech(CBitReader(frame));
    else
        DecodeNoise(frame);
    // Set after decoding, because DecodeNoise needs to know what kind of frame came before this
    // one.
    m_afterSpeech = frame.size() == kSpeechFrameBytes;

    std::array<Word16, kFrame> pcm;
    auto out = pcm.begin();
    for (int subframe : {0, 1})
        for (Word16 sample : m_postFilter.Run(&m_speech[kOrder + subframe * kSubframe], m_filters[subframe], delay))
            *out++ = round(L_shl(m_highPass.Next(sample, kOutputHighPass, 13), 1));
    std::shift_left(m_excitation.begin(), m_excitation.end(), kFrame);
    std::shift_left(m_speech.begin(), m_speech.end(), kFrame);
    return pcm;
}

int Decoder::DecodeSpeech(CBitReader in)
{
    // A braced list is evaluated left to right, which keeps the reads in bit order; function
    // arguments would not promise that.
    const unsigned spectrum[] = {in.GetBits(1), in.GetBits(7), in.GetBits(5), in.GetBits(5)};
    MoveTo(m_spectra.Speech(spectrum[0], spectrum[1], spectrum[2], spectrum[3]));

    const unsigned delayIndex = in.GetBits(8);
    const bool intact = in.GetOneBit() == DelayParity(delayIndex);
    // On a parity mismatch the stored delay stands in without a fraction and then grows by one:
    // with 60 stored, this frame uses 60 and another mismatch right after it uses 61.
    const PitchDelay first = intact ? DecodeAbsoluteDelay(int(delayIndex)) : PitchDelay{m_delay, 0};
    m_delay = intact ? first.whole : std::min(m_delay + 1, kMaxDelay);
    for (int subframe : {0, 1}) {
        const PitchDelay delay = subframe == 0 ? first : DecodeRelativeDelay(int(in.GetBits(5)), first.whole);
        RepeatPast(Excitation(subframe), delay);
        const unsigned positions = in.GetBits(13);
        const Subframe code = FixedVector(positions, in.GetBits(4), delay.whole, m_sharpening);
        const unsigned gainA = in.GetBits(3);
        const Gains gains = m_gains.Decode(gainA, in.GetBits(4), code);
        m_sharpening = std::clamp(gains.pitch, kMinSharpening, kMaxSharpening);
        Mix(Excitation(subframe), code, gains);
        SynthesizeSubframe(subframe);
    }

    m_seed = kNoiseSeed;
    m_speechEnergy = 0;
    for (Word16 sample : std::span(Excitation(0), kFrame))
        m_speechEnergy = L_mac(m_speechEnergy, sample, sample);
    return first.whole;
}

void Decoder::DecodeNoise(ByteView frame)
{
    if (frame.size() == kSidFrameBytes) {
        CBitReader in(frame);
        const unsigned spectrum[] = {in.GetBits(1), in.GetBits(5), in.GetBits(4)};
        m_sidLsp = m_spectra.Noise(spectrum[0], spectrum[1], spectrum[2]);
        m_sidGain = kSidGains[in.GetBits(5)];
    } else if (m_afterSpeech) {
        // Splits the energy into mantissa and exponent: 2^20 has shift 10, so the mantissa is
        // 16384 and the scale 6.
        const int shift = norm_l(m_speechEnergy);
        m_sidGain = kSidGains[QuantizeNoiseEnergy(round(m_speechEnergy << shift), 16 - shift)];
    }
    // Seven eighths of the last gain and one eighth of the new one.
    m_noiseGain = m_afterSpeech ? m_sidGain : add(mult_r(m_noiseGain, 28672), mult_r(m_sidGain, 4096));
    MoveTo(m_sidLsp);
    for (int subframe : {0, 1})
        MakeNoise(Excitation(subframe), m_noiseGain, m_seed);
    // Runs after both subframes are made, as the rescaling in SynthesizeSubframe would otherwise
    // change the past that the second one draws on.
    for (int subframe : {0, 1})
        SynthesizeSubframe(subframe);
    m_sharpening = kMinSharpening;
}

void Decoder::MoveTo(const Lsp& lsp)
{
    m_filters = InterpolateFilters(m_lsp, lsp);
    m_lsp = lsp;
}

void Decoder::SynthesizeSubframe(int subframe)
{
    Word16* speech = &m_speech[kOrder + subframe * kSubframe];
    const FilterMemory before = m_memory;
    if (!Synthesize(m_filters[subframe], Excitation(subframe), speech, m_memory))
        return;
    // The history is scaled with the subframe so that later repeats of the past match it in level;
    // the retry then starts from the memory saved before the first attempt.
    for (Word16& sample : m_excitation)
        sample = shr(sample, 2);
    m_memory = before;
    Synthesize(m_filters[subframe], Excitation(subframe), speech, m_memory);
}

} // namespace Korvel::AudioCodec::G729
