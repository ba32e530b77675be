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

struct FilterTables {
    int32_t imdctLong[18][18] = {}; ///< cos(pi/72 (2m + 1)(2k + 1)), Q30
    int32_t imdctShort[6][6] = {};  ///< cos(pi/24 (2m + 1)(2k + 1)), Q30
    int32_t windows[4][36] = {};    ///< By block type; type 2 holds the 12-point window. Q30.
    int32_t aliasCs[8] = {};        ///< Q31
    int32_t aliasCa[8] = {};        ///< Q31
    int32_t matrix[32][16] = {};    ///< cos((2k + 1) m pi/64) / sqrt(2), Q30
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
        for (int m = 0; m < 32; ++m)
            for (int k = 0; k < 16; ++k)
                matrix[m][k] = q(std::cos((2 * k + 1) * m * pi / 64) / std::numbers::sqrt2, 30);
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

} // namespace

void FrameDecoder::Hybrid(const Frame& header, const GranuleInfo& info, Spectrum& spectrum, HybridState& state) const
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
    for (int sb = bands; sb < kSubbands; ++sb) {
        for (int slot = 0; slot < kSlots; ++slot) {
            state.output[slot][sb] = sb < state.overlapBands ? Clip(state.overlap[sb][slot], kSubbandLimit) : 0;
            state.overlap[sb][slot] = 0;
        }
    }
    state.overlapBands = bands;
    for (int slot = 1; slot < kSlots; slot += 2)
        for (int sb = 1; sb < kSubbands; sb += 2)
            state.output[slot][sb] = -state.output[slot][sb];
}

void FrameDecoder::Synthesise(int channels, int16_t* pcm)
{
    const FilterTables& tables = Tables();
    for (int ch = 0; ch < channels; ++ch) {
        SynthesisState& state = m_synthesis[ch];
        for (int slot = 0; slot < kSlots; ++slot) {
            const int32_t* s = m_hybrid[ch].output[slot];
            int64_t sums[16];
            int64_t differences[16];
            for (int k = 0; k < 16; ++k) {
                sums[k] = int64_t(s[k]) + s[31 - k];
                differences[k] = int64_t(s[k]) - s[31 - k];
            }
            int32_t a[32];
            for (int m = 0; m < 32; ++m) {
                const int64_t* u = (m & 1) ? differences : sums;
                int64_t sum = 0;
                for (int k = 0; k < 16; ++k)
                    sum += u[k] * tables.matrix[m][k];
                a[m] = Saturate32(sum >> 33);
            }
            state.position = (state.position - 1) & 15;
            int32_t* v = state.history[state.position];
            for (int i = 0; i < 16; ++i)
                v[i] = a[16 + i];
            v[16] = 0;
            for (int i = 17; i < 48; ++i)
                v[i] = -a[48 - i];
            for (int i = 48; i < 64; ++i)
                v[i] = -a[i - 48];

            int64_t out[32] = {};
            for (int i = 0; i < 8; ++i) {
                const int32_t* even = state.history[(state.position + 2 * i) & 15];
                const int32_t* odd = state.history[(state.position + 2 * i + 1) & 15] + 32;
                const int32_t* d = tables.window + 64 * i;
                for (int j = 0; j < 32; ++j)
                    out[j] += int64_t(d[j]) * even[j] + int64_t(d[32 + j]) * odd[j];
            }
            int16_t* samples = pcm + slot * 32 * channels + ch;
            for (int j = 0; j < 32; ++j)
                samples[j * channels] = Saturate16((out[j] + (1 << 22)) >> 23);
        }
    }
}

} // namespace Korvel::AudioCodec::Mp3
