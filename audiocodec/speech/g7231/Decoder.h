#pragma once

#include "ComfortNoise.h"
#include "PostFilter.h"

namespace Korvel::AudioCodec::G7231 {

/// The G.723.1 decoder of both rates, with concealment of frames it cannot use and the comfort noise of
/// Annex A. Its postfilter is always on.
class Decoder {
public:
    using Pcm = std::array<Word16, kFrame>;

    /// Decodes one frame from kMaxFrameBytes bytes (a shorter frame padded with anything).
    Pcm Decode(const uint8_t* frame);

private:
    /// Builds the frame's excitation and its four filters.
    void DecodeSpeech(const G723_FrameParams& frame);
    void DecodeNoise(G723_FrameParams& frame);
    void PostFilterPitch(const G723_FrameParams& frame);
    void Conceal();
    void Synthesize(Word16* speech, const Lpc& lpc);

    Rate m_rate = Rate::High;
    Word16 m_erasures = 0;
    Word16 m_concealGain = 0;
    Word16 m_concealLag = 0;
    Word16 m_concealSeed = 0;
    Lsp m_lsp = kInitialLsp;
    /// The past excitation and, while a frame is decoded, the frame's own after it.
    FrameExcitation m_excitation = {};
    Lpc m_synthesis = {};
    FormantPostFilter m_formant;
    G723_DecCngState m_noise;

    FrameFilters m_filters = {};
    std::array<Word16, kFrame> m_frame = {};
};

} // namespace Korvel::AudioCodec::G7231
