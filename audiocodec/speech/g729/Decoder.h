#pragma once

#include "ComfortNoise.h"
#include "GainTables.h"
#include "Lsp.h"
#include "PostFilter.h"
#include "common/BitReader.h"

namespace Korvel::AudioCodec::G729 {

constexpr size_t kSpeechFrameBytes = 10;
constexpr size_t kSidFrameBytes = 2;

/// The G.729 decoder with the comfort noise of Annex B.
class Decoder {
public:
    /// A frame that has neither the size of speech nor that of a SID frame counts as untransmitted.
    std::array<Word16, kFrame> Decode(ByteView frame);

private:
    /// Returns the delay of the first subframe.
    int DecodeSpeech(CBitReader in);
    void DecodeNoise(ByteView frame);
    void MoveTo(const Lsp& lsp);
    void SynthesizeSubframe(int subframe);
    Word16* Excitation(int subframe) { return &m_excitation[kPastExcitation + subframe * kSubframe]; }

    std::array<Word16, kPastExcitation + kFrame> m_excitation = {};
    std::array<Word16, kOrder + kFrame> m_speech = {};
    std::array<Lpc, 2> m_filters = {};
    FilterMemory m_memory = {};
    Lsp m_lsp = kInitialLsp;
    LspDecoder m_spectra;
    GainDecoder m_gains;
    Word16 m_sharpening = kMinSharpening;
    int m_delay = 60;

    bool m_afterSpeech = true;
    Word32 m_speechEnergy = 0;
    Lsp m_sidLsp = kInitialLsp;
    Word16 m_sidGain = kSidGains[0];
    Word16 m_noiseGain = 0;
    Word16 m_seed = kNoiseSeed;

    PostFilter m_postFilter;
    HighPass m_highPass;
};

} // namespace Korvel::AudioCodec::G729
