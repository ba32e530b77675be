#include "GainQuantizer.h"
#include "GainTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

template <size_t N>
constexpr std::array<unsigned, N> Inverse(const int16_t (&rows)[N])
{
    std::array<unsigned, N> codes = {};
    for (size_t code = 0; code < N; ++code)
        codes[size_t(rows[code])] = unsigned(code);
    return codes;
}

constexpr auto kGainACodes = Inverse(kGainARows);
constexpr auto kGainBCodes = Inverse(kGainBRows);

} // namespace

GainChoice GainQuantizer::Choose(const Subframe& target, const Subframe& adaptive,
                                 const std::array<int32_t, kSubframe>& fixed, const Subframe& code, bool tame)
{
    int64_t xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
    for (int i = 0; i < kSubframe; ++i) {
        xy += target[i] * adaptive[i];
        yy += adaptive[i] * adaptive[i];
        const int64_t z = fixed[i] >> 4; // Q9, enough for the comparison
        xz += target[i] * z;
        yz += adaptive[i] * z;
        zz += z * z;
    }
    const GainPrediction prediction = m_predictor.Predict(code);

    // The error, less a constant, times 2^28: gp in Q14, gc in Q1 scaled to Q14 with the code.
    __int128 least = 0;
    GainChoice choice;
    bool first = true;
    for (unsigned a = 0; a < 8; ++a) {
        for (unsigned b = 0; b < 16; ++b) {
            const Word16 pitch = add(kGainA[a][0], kGainB[b][0]);
            if (tame && pitch > 16383)
                continue;
            const Word32 correction = kGainA[a][1] + kGainB[b][1];
            const __int128 gp = pitch;
            // Contribution of the code: gc / 2 * z / 2^9 = gc * z / 2^10, in target units; times 2^14 for gp's scale.
            const __int128 gc = __int128(GainPredictor::CodeGain(prediction, correction)) << 4;
            const __int128 e = gp * gp * yy + gc * gc * zz + 2 * gp * gc * yz - (gp * xy + gc * xz) * (2 << 14);
            if (first || e < least) {
                first = false;
                least = e;
                choice = {kGainACodes[a], kGainBCodes[b], {pitch, GainPredictor::CodeGain(prediction, correction)}};
            }
        }
    }
    const auto& a = kGainA[kGainARows[choice.codeA]];
    const auto& b = kGainB[kGainBRows[choice.codeB]];
    m_predictor.Update(a[1] + b[1]);
    return choice;
}

} // namespace Korvel::AudioCodec::G729
