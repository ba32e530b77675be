// Requantisation and joint stereo of the frame decoder.
#include "FixedMath.h"
#include "FrameDecoder.h"
#include "Power43.h"

#include <cmath>
#include <numbers>

namespace Korvel::AudioCodec::Mp3 {

namespace {

/// Spectral values stay below this (about 11 in real terms), so the filter bank's sums cannot overflow.
constexpr int32_t kSpectrumLimit = (1 << 29) - 1;

// Works on the magnitude and puts the sign back afterwards. The negation goes through 64 bits
// because -INT32_MIN does not fit in 32.
int32_t RequantiseValue(int32_t x, int index)
{
    if (x == 0)
        return 0;
    const int32_t magnitude = std::min(Power43(uint32_t(x < 0 ? -int64_t(x) : x), index), kSpectrumLimit);
    return x < 0 ? -magnitude : magnitude;
}

// Gains that spread one intensity-coded line over left and right. The middle/side variants carry
// an extra sqrt(2), which cancels the 2^(-2/4) that MP3_Requantise applies when its `midSide` is
// set.
struct IntensityFactors {
    /// MPEG-1: by is_pos 0 to 6, [left, right] in Q30, without and with middle/side.
    int32_t mpeg1[2][7][2] = {};
    /// The lower sampling frequencies: by intensity_scale and position 0 to 63.
    int32_t lsf[2][2][64][2] = {};

    IntensityFactors()
    {
        const auto q30 = [](double x) { return int32_t(RoundToInteger(std::ldexp(x, 30))); };
        for (int ms = 0; ms < 2; ++ms) {
            const double gain = ms ? std::numbers::sqrt2 : 1.0;
            for (int pos = 0; pos < 7; ++pos) {
                const double angle = pos * std::numbers::pi / 12;
                // Position 3 gives a tangent of 1 and so 0.5 for each side. Position 6 is a
                // quarter turn, where the tangent has no finite value, so left is set to 1
                // directly and right becomes 0.
                const double left = pos == 6 ? 1.0 : std::tan(angle) / (1 + std::tan(angle));
                mpeg1[ms][pos][0] = q30(gain * left);
                mpeg1[ms][pos][1] = q30(gain * (1 - left));
            }
            for (int scale = 0; scale < 2; ++scale) {
                const double io = std::exp2(scale ? -0.5 : -0.25);
                for (int pos = 0; pos < 64; ++pos) {
                    double left = 1;
                    double right = 1;
                    // Odd positions attenuate left, even ones right, and the other side keeps gain
                    // 1. Position 3 with scale 1 gives left = (2^-0.5)^2 = 0.5; position 0 leaves
                    // both at 1.
                    if (pos & 1)
                        left = std::pow(io, (pos + 1) / 2);
                    else
                        right = std::pow(io, pos / 2);
                    lsf[ms][scale][pos][0] = q30(gain * left);
                    lsf[ms][scale][pos][1] = q30(gain * right);
                }
            }
        }
    }
};

const IntensityFactors& Factors()
{
    static const IntensityFactors factors;
    return factors;
}

} // namespace

// Turns the Huffman values into Q25 lines in place and interleaves the three windows of short
// blocks, the order that JointStereo expects. A long band, or one window of a short band, shares
// one index in quarter powers of two; a larger index means a smaller value.
void MP3_DecCore::MP3_Requantise(const MP3_HeadFields& header, const GranuleInfo& info, const MP3_ScaleFactors& scales,
                                 bool midSide, MP3_SpectrumBuf& spectrum)
{
    const auto& longBands = kBandLong[header.rateRow];
    const auto& shortBands = kBandShort[header.rateRow];
    // At global gain 208 the index is 0 and a value of 1 becomes 1.0. The two extra steps scale by
    // 1/sqrt(2), so the middle/side sums need no division later.
    const int base = 208 - info.globalGain + (midSide ? 2 : 0);
    // One scale factor step is two or four quarter powers, a factor of 2^-0.5 or 2^-1.
    const int multiplier = 2 + 2 * info.scaleShift;
    const int end = spectrum.nonzero;
    int32_t* lines = spectrum.lines;

    int longEnd = kLongBands;
    int firstShort = kShortBands;
    if (info.Short()) {
        longEnd = info.mixed ? (header.version == Version::Mpeg1 ? 8 : 6) : 0;
        firstShort = info.mixed ? 3 : 0;
    }
    for (int band = 0; band < longEnd && longBands[band] < end; ++band) {
        const int index = (scales.longBands[band] + info.preflag * kPretab[band]) * multiplier + base;
        const int stop = std::min<int>(longBands[band + 1], end);
        for (int line = longBands[band]; line < stop; ++line)
            lines[line] = RequantiseValue(lines[line], index);
    }
    int nonzero = longEnd == kLongBands ? end : std::min<int>(end, longBands[longEnd]);
    // A short band that starts below `end` is handled whole: interleaving can move a nonzero line
    // of an early window towards the band's upper edge, so `nonzero` has to grow to that edge.
    for (int band = firstShort; band < kShortBands && 3 * shortBands[band] < end; ++band) {
        const int start = 3 * shortBands[band];
        const int width = shortBands[band + 1] - shortBands[band];
        for (int window = 0; window < 3; ++window) {
            const int index = scales.shortBands[band][window] * multiplier + 8 * info.subblockGain[window] + base;
            for (int j = 0; j < width; ++j)
                m_stereoWork.reorder[3 * j + window] = RequantiseValue(lines[start + window * width + j], index);
        }
        std::copy(m_stereoWork.reorder, m_stereoWork.reorder + 3 * width, lines + start);
        nonzero = start + 3 * width;
    }
    spectrum.nonzero = nonzero;
}

// Undoes joint stereo in place for both channels of a granule. Both must have been through
// MP3_Requantise, since this relies on its interleaving and scaling. With intensity coding, bands
// above the right channel's last nonzero one are built from the left channel; those up to it get
// middle/side, or stay as they are when that is off.
void MP3_DecCore::JointStereo(const MP3_HeadFields& header, int granule)
{
    const GranuleInfo& right = m_side.granule[granule][1];
    const bool midSide = (header.modeExtension & 2) != 0;
    const bool intensity = (header.modeExtension & 1) != 0;
    int32_t* l = m_spectrum[0].lines;
    int32_t* r = m_spectrum[1].lines;
    const int bound = std::max(m_spectrum[0].nonzero, m_spectrum[1].nonzero);
    const auto& longBands = kBandLong[header.rateRow];
    const auto& shortBands = kBandShort[header.rateRow];
    const MP3_ScaleFactors& scales = m_scales[granule][1];
    const bool mpeg1 = header.version == Version::Mpeg1;
    const IntensityFactors& factors = Factors();

    const auto midSideLines = [&](int line, int stop, int step) {
        if (!midSide)
            return;
        for (; line < stop; line += step) {
            const int64_t m = l[line];
            const int64_t s = r[line];
            l[line] = Clip(m + s, kSpectrumLimit);
            r[line] = Clip(m - s, kSpectrumLimit);
        }
    };
    // Applies the position of one band to lines [line, stop) in steps of `step`.
    const auto intensityLines = [&](int position, int illegal, int line, int stop, int step) {
        if (position == illegal) {
            midSideLines(line, stop, step);
            return;
        }
        // Limiting the position keeps the index inside the table: 0 to 6 for MPEG-1, 0 to 63
        // otherwise.
        const int32_t* k = mpeg1 ? factors.mpeg1[midSide][std::min(position, 6)]
                                 : factors.lsf[midSide][scales.intensityScale][position & 63];
        for (; line < stop; line += step) {
            const int64_t x = l[line];
            l[line] = Clip((x * k[0]) >> 30, kSpectrumLimit);
            r[line] = Clip((x * k[1]) >> 30, kSpectrumLimit);
        }
    };
    const auto rightIsZero = [&](int line, int stop, int step) {
        for (; line < stop; line += step)
            if (r[line])
                return false;
        return true;
    };

    if (!intensity) {
        midSideLines(0, bound, 1);
    } else {
        int longEnd = kLongBands;
        int firstShort = kShortBands;
        if (right.Short()) {
            longEnd = right.mixed ? (mpeg1 ? 8 : 6) : 0;
            firstShort = right.mixed ? 3 : 0;
        }
        bool shortPartZero = true;
        for (int window = 0; window < 3 && firstShort < kShortBands; ++window) {
            // The bound is searched separately for each window and before its lines change,
            // because intensity coding then fills the right channel. A value of firstShort - 1
            // means that the window is zero throughout.
            int last = firstShort - 1;
            for (int band = firstShort; band < kShortBands; ++band)
                if (!rightIsZero(3 * shortBands[band] + window, 3 * shortBands[band + 1], 3))
                    last = band;
            shortPartZero = shortPartZero && last < firstShort;
            for (int band = firstShort; band < kShortBands; ++band) {
                const int start = 3 * shortBands[band] + window;
                const int stop = 3 * shortBands[band + 1];
                if (band <= last) {
                    midSideLines(start, stop, 3);
                } else {
                    // The last band, 12, takes the position of band 11.
                    const int source = std::min(band, 11);
                    intensityLines(scales.shortBands[source][window], mpeg1 ? 7 : scales.illegalShort[source], start,
                                   stop, 3);
                }
            }
        }
        if (longEnd > 0) {
            // In a mixed block, a nonzero line in the right channel's short part lies above the
            // long bands, so none of them is intensity coded. In a long block the loop over
            // windows has not run, and the long bands are searched.
            int last = -1;
            if (!shortPartZero)
                last = longEnd - 1;
            else
                for (int band = 0; band < longEnd; ++band)
                    if (!rightIsZero(longBands[band], longBands[band + 1], 1))
                        last = band;
            for (int band = 0; band < longEnd; ++band) {
                if (band <= last) {
                    midSideLines(longBands[band], longBands[band + 1], 1);
                } else {
                    const int source = std::min(band, 20);
                    intensityLines(scales.longBands[source], mpeg1 ? 7 : scales.illegalLong[source], longBands[band],
                                   longBands[band + 1], 1);
                }
            }
        }
    }
    // Either channel may now be nonzero wherever one of them was. Intensity coding also writes the
    // right channel above its old end, so the whole granule is declared.
    m_spectrum[0].nonzero = m_spectrum[1].nonzero = intensity ? kGranuleLines : bound;
}

} // namespace Korvel::AudioCodec::Mp3
