#pragma once

#include "LpAnalysis.h"

namespace Korvel::AudioCodec::G729 {

/// What the detector reads of a frame.
struct VadInput {
    /// The second reflection coefficient, Q15.
    Word16 reflection;
    const Lsf& lsf;
    const Autocorrelation& r;
    /// The 240 samples of the analysis window; the frame is 120 to 199.
    const Word16* window;
    /// 1 for the first frame.
    int frame;
    bool lastActive;
    bool activeBeforeLast;
};

/// Decides whether a frame holds speech, by comparing its energy, low-band energy, spectrum and zero-crossing rate
/// with running means of the background noise.
class VoiceDetector {
public:
    bool Decide(const VadInput& in);
    /// Back to the start state except for the memories that describe the signal's recent past.
    void Restart();

private:
    bool Classify(Word16 lowBand, Word16 fullBand, Word16 spectrum, Word16 crossings) const;
    void TrackMinimum(Word16 energy, int frame);
    void UpdateMeans(Word16 energy, Word16 lowEnergy, Word16 crossings, const Lsf& lsf);

    Lsf m_meanLsf = {};
    std::array<Word16, 16> m_minima = {};
    Word16 m_previousMinimum = 0;
    Word16 m_nextMinimum = 0;
    Word16 m_minimum = kMax16;
    Word16 m_meanEnergy = 0;
    Word16 m_meanFullBand = 0;
    Word16 m_meanLowBand = 0;
    Word16 m_meanCrossings = 0;
    Word16 m_previousEnergy = 0;
    int m_silentFrames = 0;
    int m_updates = 0;
    int m_extensions = 0;
    bool m_mayExtend = true;
    int m_quietStartFrames = 0;
};

} // namespace Korvel::AudioCodec::G729
