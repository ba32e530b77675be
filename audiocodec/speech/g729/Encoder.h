#pragma once

#include "Dtx.h"
#include "FixedCodebook.h"
#include "GainQuantizer.h"
#include "Vad.h"
#include "Weighting.h"

#include <span>

namespace Korvel::AudioCodec::G729 {

/// The parameters of one frame: a speech frame's eleven, a SID frame's four, or none.
struct FrameParameters {
    FrameType type = FrameType::kSpeech;
    std::array<unsigned, 11> values = {};
    size_t count = 0;
};

/// Packs the parameters most significant bit first: 10 bytes for speech, 2 for SID, none otherwise.
size_t PackFrame(const FrameParameters& frame, uint8_t* out);

/// The G.729 encoder with the voice activity detection and discontinuous transmission of Annex B.
class Encoder {
public:
    /// With discontinuous transmission, inactive frames become SID frames or are not sent at all.
    explicit Encoder(bool discontinuous = false) : m_discontinuous(discontinuous) {}

    /// Starts coding anew, keeping the input filter's memory and the frame count.
    void Restart(bool discontinuous);

    /// Codes 80 samples.
    FrameParameters Encode(std::span<const Word16, kFrame> pcm);

private:
    struct Memories {
        FilterMemory synthesis = {};
        FilterMemory error = {};
        FilterMemory weightedError = {};
        FilterMemory weighting = {};
    };

    /// A(z / gamma1) and A(z / gamma2) of a subframe.
    struct Weighting {
        Lpc numerator;
        Lpc denominator;
    };

    /// Computes the weighted speech of the frame and returns the weighting filters of its subframes.
    std::array<Weighting, 2> WeightSpeech(const Prediction& prediction, const Lsp& lsp, const Lsf& lsf);
    void NoiseFrame(FrameParameters& out, const std::array<Weighting, 2>& weighting);
    void SpeechFrame(FrameParameters& out, const Lsf& lsf, const std::array<Weighting, 2>& weighting);
    /// Brings the synthesis and error memories up to date with the excitation of a subframe.
    void FollowExcitation(int subframe, const Lpc& aq, const Weighting& w);
    void AdvanceBuffers();

    Word16* Speech(int subframe) { return &m_speech[kWindow - kFrame - kSubframe + subframe * kSubframe]; }
    Word16* Excitation(int subframe) { return &m_excitation[kPastExcitation + subframe * kSubframe]; }

    bool m_discontinuous;
    int m_frameCount = 0;
    HighPass m_highPass;

    std::array<Word16, kWindow> m_speech = {};
    std::array<Word16, kPastExcitation + kFrame> m_excitation = {};
    std::array<Word16, kMaxDelay + kFrame> m_weighted = {};
    Lsp m_lsp = kInitialLsp;
    Lsp m_quantizedLsp = kInitialLsp;
    Memories m_memory;
    Word16 m_sharpening = kMinSharpening;
    int m_reserve = 0;

    bool m_lastActive = true;
    bool m_activeBeforeLast = true;
    Word16 m_seed = kNoiseSeed;

    Levinson m_levinson;
    PerceptualWeighting m_weighting;
    LspQuantizer m_quantizer;
    GainQuantizer m_gains;
    Taming m_taming;
    VoiceDetector m_detector;
    NoiseCoder m_noise;
};

} // namespace Korvel::AudioCodec::G729
