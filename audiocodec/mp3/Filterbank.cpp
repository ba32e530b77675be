// The hybrid filter bank of the frame decoder: alias reduction, IMDCT with overlap, and polyphase synthesis.
//
// Number formats: spectral lines are real values times sqrt(2) 2^25; subband samples real times sqrt(2) 2^23; the
// matrixed vectors real times 2^20 (the sqrt(2) is taken out by the matrixing constants); the window 2^18.
#include "FixedMath.h"
#include "FrameDecoder.h"

#include <cmath>
#include <numbers>

namespace Korvel::AudioCodec::Mp3 {

namespace {

constexpr int32_t kSubbandLimit = (1 << 28) - 1;
constexpr int kSecantBits = 20;
constexpr int64_t kInverseSqrt2 = 759250125; // 2^30 / sqrt(2)
/// Values of the fast transform stay below this, so that each product with a factor fits 64 bits.
constexpr int64_t kDctLimit = int64_t{1} << 39;

struct FilterTables {
    int32_t imdctLong[18][18] = {}; ///< cos(pi/72 (2m + 1)(2k + 1)), Q30
    int32_t imdctShort[6][6] = {};  ///< cos(pi/24 (2m + 1)(2k + 1)), Q30
    int32_t windows[4][36] = {};    ///< By block type; type 2 holds the 12-point window. Q30.
    int32_t aliasCs[8] = {};        ///< Q31
    int32_t aliasCa[8] = {};        ///< Q31
    int32_t halfSecants[32] = {};   ///< 1 / (2 cos(pi (2n + 1) / 2N)) for N = 32, 16, 8, 4, 2 in turn, Q20
    int32_t window[512] = {};       ///< D[i] 2^18

    FilterTables()
    {
        using std::numbers::pi;
        const auto q = [](double x, int bits) {
            return int32_t(std::clamp<int64_t>(RoundToInteger(std::ldexp(x, bits)), INT32_MIN, INT32_MAX));
        };
        for (int m = 0; m < 18; ++m)
            for (int k = 0; k < 18; ++k)
                imdctLong[m][k] = q(std::cos(pi / 72 * (2 * m + 1) * (2 * k + 1)), 30);
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 6; ++k)
                imdctShort[m][k] = q(std::cos(pi / 24 * (2 * m + 1) * (2 * k + 1)), 30);
        for (int i = 0; i < 36; ++i) {
            const double longWindow = std::sin(pi / 36 * (i + 0.5));
            windows[0][i] = q(longWindow, 30);
            double start = 0;
            if (i < 18)
                start = longWindow;
            else if (i < 24)
                start = 1;
            else if (i < 30)
                start = std::sin(pi / 12 * (i - 18 + 0.5));
            windows[1][i] = q(start, 30);
            windows[3][35 - i] = windows[1][i];
            if (i < 12)
                windows[2][i] = q(std::sin(pi / 12 * (i + 0.5)), 30);
        }
        for (int i = 0; i < 8; ++i) {
            const double c = kAliasCoefficients[i];
            aliasCs[i] = q(1 / std::sqrt(1 + c * c), 31);
            aliasCa[i] = q(c / std::sqrt(1 + c * c), 31);
        }
        for (int size = 32, at = 0; size > 1; at += size / 2, size /= 2)
            for (int n = 0; n < size / 2; ++n)
                halfSecants[at + n] = q(0.5 / std::cos(pi * (2 * n + 1) / (2 * size)), kSecantBits);
        for (int i = 0; i < 512; ++i)
            window[i] = kSynthesisWindow[i] * 4;
    }
};

const FilterTables& Tables()
{
    static const FilterTables tables;
    return tables;
}

/// The 18-point DCT-IV of `in`, times 2^30.
void DctIv18(const int32_t* in, int64_t* out, const FilterTables& tables)
{
    for (int m = 0; m < 18; ++m) {
        int64_t sum = 0;
        for (int k = 0; k < 18; ++k)
            sum += int64_t(in[k]) * tables.imdctLong[m][k];
        out[m] = sum >> 30;
    }
}

/// One subband's 36 windowed IMDCT outputs of a long block.
void ImdctLong(const int32_t* in, const int32_t* window, int32_t* out, const FilterTables& tables)
{
    int64_t d[18];
    DctIv18(in, d, tables);
    for (int i = 0; i < 36; ++i) {
        int64_t x;
        if (i < 9)
            x = d[9 + i];
        else if (i < 27)
            x = -d[26 - i];
        else
            x = -d[i - 27];
        out[i] = int32_t((x * window[i]) >> 32);
    }
}

/// The three overlapping 12-point IMDCTs of a short block; `in` holds the windows interleaved.
void ImdctShort(const int32_t* in, int32_t* out, const FilterTables& tables)
{
    std::fill(out, out + 36, 0);
    for (int w = 0; w < 3; ++w) {
        int64_t d[6];
        for (int m = 0; m < 6; ++m) {
            int64_t sum = 0;
            for (int k = 0; k < 6; ++k)
                sum += int64_t(in[3 * k + w]) * tables.imdctShort[m][k];
            d[m] = sum >> 30;
        }
        for (int i = 0; i < 12; ++i) {
            int64_t x;
            if (i < 3)
                x = d[3 + i];
            else if (i < 9)
                x = -d[8 - i];
            else
                x = -d[i - 9];
            out[6 + 6 * w + i] += int32_t((x * tables.windows[2][i]) >> 32);
        }
    }
}

/// X[k] = sum of x[n] cos(pi (2n + 1) k / 2N), in place, by halving: the even outputs are the transform of the
/// folded sums, the odd ones pairwise sums of the transform of the folded differences scaled by half secants.
template <int N>
void FastDct(int64_t* x, const int32_t* halfSecants)
{
    if constexpr (N == 1) {
        (void)x;
        (void)halfSecants;
    } else {
        int64_t sums[N / 2];
        int64_t differences[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            sums[n] = x[n] + x[N - 1 - n];
            const int64_t difference = std::clamp(x[n] - x[N - 1 - n], -kDctLimit, kDctLimit);
            differences[n] = (difference * halfSecants[n]) >> kSecantBits;
        }
        FastDct<N / 2>(sums, halfSecants + N / 2);
        FastDct<N / 2>(differences, halfSecants + N / 2);
        for (int k = 0; k < N / 2; ++k) {
            x[2 * k] = std::clamp(sums[k], -kDctLimit, kDctLimit);
            x[2 * k + 1] = std::clamp(differences[k] + (k + 1 < N / 2 ? differences[k + 1] : 0), -kDctLimit, kDctLimit);
        }
    }
}

} // namespace

void MP3_DecCore::MP3_HybridFilter(const MP3_HeadFields& header, const GranuleInfo& info, MP3_SpectrumBuf& spectrum,
                                   MP3_HybridState& state) const
{
    const FilterTables& tables = Tables();
    int32_t* x = spectrum.lines;
    int longSubbands = kSubbands;
    int aliasBoundaries = std::min((spectrum.nonzero + 7) / 18 + 1, kSubbands) - 1;
    if (info.Short()) {
        longSubbands = info.mixed ? kBandLong[header.rateRow][header.version == Version::Mpeg1 ? 8 : 6] / 18 : 0;
        aliasBoundaries = std::max(longSubbands - 1, 0);
    }
    for (int sb = 1; sb <= aliasBoundaries; ++sb) {
        for (int i = 0; i < 8; ++i) {
            const int64_t up = x[18 * sb - 1 - i];
            const int64_t down = x[18 * sb + i];
            x[18 * sb - 1 - i] = Clip((up * tables.aliasCs[i] - down * tables.aliasCa[i]) >> 31, (1 << 29) - 1);
            x[18 * sb + i] = Clip((down * tables.aliasCs[i] + up * tables.aliasCa[i]) >> 31, (1 << 29) - 1);
        }
    }
    if (aliasBoundaries > 0)
        spectrum.nonzero = std::max(spectrum.nonzero, 18 * aliasBoundaries + 8);

    const int bands = std::min(kSubbands, (spectrum.nonzero + 17) / 18);
    int32_t block[36];
    for (int sb = 0; sb < bands; ++sb) {
        if (sb < longSubbands)
            ImdctLong(x + 18 * sb, tables.windows[info.mixed && info.Short() ? 0 : info.blockType], block, tables);
        else
            ImdctShort(x + 18 * sb, block, tables);
        for (int slot = 0; slot < kSlots; ++slot) {
            state.output[slot][sb] = Clip(int64_t(block[slot]) + state.overlap[sb][slot], kSubbandLimit);
            state.overlap[sb][slot] = block[18 + slot];
        }
    }
    // Subbands without new values give out what their overlap still holds.
    for (int slot = 0; slot < kSlots; ++slot)
        for (int sb = bands; sb < kSubbands; ++sb)
            state.output[slot][sb] = sb < state.overlapBands ? Clip(state.overlap[sb][slot], kSubbandLimit) : 0;
    for (int sb = bands; sb < kSubbands; ++sb)
        std::fill(std::begin(state.overlap[sb]), std::end(state.overlap[sb]), 0);
    state.overlapBands = bands;
    for (int slot = 1; slot < kSlots; slot += 2)
        for (int sb = 1; sb < kSubbands; sb += 2)
            state.output[slot][sb] = -state.output[slot][sb];
}

void MP3_DecCore::MP3_SynthFilter(int channels, int16_t* pcm)
{
    const FilterTables& tables = Tables();
    for (int ch = 0; ch < channels; ++ch) {
        MP3_SynthState& state = m_synthesis[ch];
        for (int slot = 0; slot < kSlots; ++slot) {
            const int32_t* s = m_hybrid[ch].output[slot];
            // The matrixing takes out the sqrt(2) that the subband samples carry.
            int64_t x[32];
            for (int k = 0; k < 32; ++k)
                x[k] = (int64_t(s[k]) * kInverseSqrt2) >> 30;
            FastDct<32>(x, tables.halfSecants);
            int32_t a[32];
            for (int m = 0; m < 32; ++m)
                a[m] = Saturate32(x[m] >> 3);
            state.position = (state.position - 1) & 15;
            int32_t* v = state.history[state.position];
            for (int i = 0; i < 16; ++i)
                v[i] = a[16 + i];
            v[16] = 0;
            for (int i = 17; i < 48; ++i)
                v[i] = -a[48 - i];
            for (int i = 48; i < 64; ++i)
                v[i] = -a[i - 48];

            const int32_t* rows[16];
            for (int i = 0; i < 16; ++i)
                rows[i] = state.history[(state.position + i) & 15] + (i & 1) * 32;
            int64_t out[32];
            for (int j = 0; j < 32; ++j) {
                int64_t sum = 0;
                for (int i = 0; i < 16; ++i)
                    sum += int64_t(tables.window[32 * i + j]) * rows[i][j];
                out[j] = sum;
            }
            int16_t* samples = pcm + slot * 32 * channels + ch;
            for (int j = 0; j < 32; ++j)
                samples[j * channels] = Saturate16((out[j] + (1 << 22)) >> 23);
        }
    }
}

} // namespace Korvel::AudioCodec::Mp3
