// The sender's side of discontinuous transmission: it describes the background noise by the autocorrelations of
// the last frames, decides for each inactive frame whether a SID frame must go out, and makes the same comfort
// noise that a receiver will make, so that the encoder's memories stay where the decoder's are.
#pragma once

#include "ComfortNoise.h"
#include "LpAnalysis.h"
#include "LspQuantizer.h"
#include "PitchSearch.h"

namespace Korvel::AudioCodec::G729 {

enum class FrameType { kUntransmitted = 0, kSpeech = 1, kSid = 2 };

struct NoiseFrame {
    FrameType type = FrameType::kUntransmitted;
    NoiseSpectrum spectrum;
    unsigned energy = 0;
    std::array<Lpc, 2> filters = {};
};

/// The autocorrelation of a filter's coefficients, normalised: `r` * 2^-`shift` in L_mac's scale of Q12 products.
struct FilterCorrelation {
    static FilterCorrelation Of(const Lpc& a);

    std::array<Word16, kOrder + 1> r = {};
    Word16 shift = 0;
};

/// What a comfort-noise frame shares with the speech coder.
struct SharedState {
    Levinson& levinson;
    LspQuantizer& quantizer;
    Lsp& previousLsp;
    Taming& taming;
    Word16& seed;
};

class NoiseCoder {
public:
    /// The start state; the memories of the last SID frame survive.
    void Restart();

    /// Keeps the autocorrelations of every frame, active or not, as the description of the noise.
    void Remember(const Autocorrelation& r, bool active);

    /// Codes an inactive frame and writes its excitation, 80 samples with the past excitation before them.
    NoiseFrame Code(bool lastActive, SharedState shared, Word16* excitation);

private:
    /// A set of autocorrelations worth mantissa * 2^-scale.
    struct Scaled {
        std::array<Word16, kOrder + 1> r = {};
        Word16 scale = 40;
    };

    static Scaled Sum(const Scaled* parts, int count);
    void ShiftSums();
    unsigned QuantizeEnergy(int count) const;

    std::array<Scaled, 2> m_frames;
    std::array<Scaled, 3> m_sums;
    /// Residual energies of the last two frames, with their scales.
    std::array<Word16, 2> m_energy = {};
    std::array<Word16, 2> m_energyScale = {40, 40};

    int m_phase = 0;
    Word16 m_gain = 0;
    int m_energies = 1;
    Word16 m_sidGain = 0;
    bool m_changed = false;
    /// In decibels.
    int m_lastSidLevel = 0;
    int m_sinceSid = 0;
    Lsp m_sidLsp = kInitialLsp;
    /// The autocorrelation of the filter last sent.
    FilterCorrelation m_reference;
};

} // namespace Korvel::AudioCodec::G729
