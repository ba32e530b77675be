#include "Decoder.h"
#include "Levels.h"

namespace Korvel::AudioCodec::G7221 {
namespace {

/// Noise levels in Q15 of the deviation: for the zeros of categories 5 and 6, and for all of category 7.
constexpr int32_t kNoiseLevel5 = 5793;
constexpr int32_t kNoiseLevel6 = 8192;
constexpr int32_t kNoiseLevel7 = 23170;

/// The noise generator: a lagged Fibonacci sum of the last four draws.
int16_t Draw(int16_t* seeds)
{
    int16_t w = Wrap16(int32_t(seeds[0]) + seeds[3]);
    if (w < 0)
        w = Wrap16(int32_t(w) + 1);
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = w;
    return w;
}

template <size_t Size>
int ReadSymbol(G7221_BitReader& in, const HuffmanCode<Size>& code)
{
    int node = 0;
    for (;;) {
        const int16_t next = code.nodes[size_t(node)].next[in.Bit()];
        if (next <= 0)
            return -next;
        if (next == Node::kNone)
            return 0;
        node = next;
    }
}

/// Like ReadSymbol, but stops with -1 when the frame has no bit left for the next code bit.
template <size_t Size>
int ReadSymbolWithin(G7221_BitReader& in, const HuffmanCode<Size>& code)
{
    int node = 0;
    for (;;) {
        if (in.bitsLeft <= 0)
            return -1;
        const int16_t next = code.nodes[size_t(node)].next[in.Bit()];
        if (next <= 0)
            return -next;
        if (next == Node::kNone)
            return 0;
        node = next;
    }
}

struct Frame {
    int index[kMaxRegions];
    int entry[kMaxRegions]; ///< Deviation table entry of each region at the frame's scale.
    int magShift = 9;
    bool bad = false;
};

void ReadPowers(G7221_BitReader& in, const Layout& layout, Frame& frame)
{
    frame.index[0] = int(in.Bits(kRegion0Bits)) - kRegion0Bias;
    for (int r = 1; r < layout.regions; ++r) {
        const int symbol = ReadSymbol(in, PowerCodeOfRegion(r));
        int index = frame.index[r - 1] + symbol - kPowerDifferenceBias;
        // An index beyond the table marks the frame bad; it is held in range for what follows.
        if (index < kMinPowerIndex || index > kMaxPowerIndex) {
            frame.bad = true;
            index = std::clamp(index, kMinPowerIndex, kMaxPowerIndex);
        }
        frame.index[r] = index;
    }
}

/// The scale at which the coefficients are rebuilt: as large as the loudest region and the sum of all allow.
void ChooseScale(const Layout& layout, Frame& frame)
{
    const Levels& levels = TheLevels();
    int sum = 0;
    int largest = 0;
    for (int r = 0; r < layout.regions; ++r) {
        const int entry = frame.index[r] + kPowerIndexBias;
        sum += levels.deviation0[entry];
        largest = std::max(largest, entry);
    }
    int shift = 9;
    while ((sum >= 8 || largest >= 29) && shift >= 0) {
        sum >>= 1;
        largest -= 2;
        --shift;
    }
    frame.magShift = shift;
    for (int r = 0; r < layout.regions; ++r)
        frame.entry[r] = ClampIndex(frame.index[r] + kPowerIndexBias + 2 * shift, kDeviationEntries);
}

/// Reads one region's vectors; false when the frame's bits ran out inside them.
bool ReadRegion(G7221_BitReader& in, int category, int entry, int16_t* c)
{
    const Levels& levels = TheLevels();
    const int32_t deviation = levels.deviationQ3[entry];
    const int dimension = kVectorDimension[category];
    const int base = kLargestMagnitude[category] + 1;
    for (int v = 0; v < kVectorsPerRegion[category]; ++v, c += dimension) {
        const int index = ReadSymbolWithin(in, kVectorCodes[size_t(category)]);
        if (index < 0)
            return false;
        int k[5];
        int signs = 0;
        for (int i = dimension - 1, rest = index; i >= 0; --i, rest /= base) {
            k[i] = rest % base;
            signs += k[i] != 0;
        }
        if (in.bitsLeft < signs)
            return false;
        uint32_t signBits = in.Bits(signs);
        // The sign bits go to the elements whose level is not 0, first bit first.
        uint32_t mask = signs > 0 ? 1u << (signs - 1) : 0;
        for (int i = 0; i < dimension; ++i) {
            int32_t value = (levels.centroid[category][k[i]] * deviation) >> (kCentroidFraction + kDeviationFraction);
            if (value != 0) {
                if ((signBits & mask) == 0)
                    value = -value;
                mask >>= 1;
            }
            c[i] = int16_t(value);
        }
    }
    return true;
}

/// Fills the zeros of a region of category 5 or 6, or the whole of a region of category 7, with noise.
void FillNoise(int category, int entry, int16_t* seeds, int16_t* c)
{
    if (category < 5)
        return;
    const int32_t level = category == 5 ? kNoiseLevel5 : category == 6 ? kNoiseLevel6 : kNoiseLevel7;
    const int16_t value = int16_t((level * TheLevels().deviationQ3[entry]) >> (15 + kDeviationFraction));
    for (int half = 0; half < 2; ++half) {
        int draw = Draw(seeds);
        for (int i = half * kRegionSize / 2; i < (half + 1) * kRegionSize / 2; ++i) {
            if (category == 7 || c[i] == 0) {
                c[i] = draw & 1 ? value : int16_t(-value);
                draw >>= 1;
            }
        }
    }
}

/// Whatever bits are left must be fill, all 1; a frame that ran short is good only at its coarsest.
bool FrameChecksOut(G7221_BitReader& in, const Layout& layout, int control)
{
    if (in.bitsLeft > 0) {
        while (in.bitsLeft > 0)
            if (in.Bit() == 0)
                return false;
        return true;
    }
    return in.bitsLeft == 0 || control >= layout.categorizations - 1;
}

bool DecodeCoefficients(G7221_BitReader& in, const Layout& layout, int16_t* seeds, Frame& frame, int16_t* coefs)
{
    ReadPowers(in, layout, frame);
    ChooseScale(layout, frame);
    const int control = int(in.Bits(layout.controlBits));
    Categorization plan = Categorize(layout, frame.index, in.bitsLeft);
    for (int i = 0; i < control; ++i)
        plan.categories[plan.order[i]] = std::min(plan.categories[plan.order[i]] + 1, kCategories - 1);

    std::fill_n(coefs, layout.frameSamples, int16_t(0));
    for (int r = 0; r < layout.regions; ++r) {
        int16_t* c = coefs + r * kRegionSize;
        int& category = plan.categories[r];
        if (category < kCodedCategories && !ReadRegion(in, category, frame.entry[r], c)) {
            for (int later = r; later < layout.regions; ++later)
                plan.categories[later] = kCategories - 1;
            --in.bitsLeft;
        }
        FillNoise(category, frame.entry[r], seeds, c);
    }
    return FrameChecksOut(in, layout, control) && !frame.bad;
}

} // namespace

bool G7221_DecodeFrame(G7221_BitReader* reader, int16_t* seeds, int16_t regions, int16_t* coefs, int16_t* magShift,
                       int16_t* oldMagShift, int16_t* oldCoefs, int16_t frameError)
{
    const Layout& layout = LayoutFor(regions);
    Frame frame;
    const bool good = frameError == 0 && DecodeCoefficients(*reader, layout, seeds, frame, coefs);
    if (good) {
        *magShift = int16_t(frame.magShift);
        std::copy_n(coefs, layout.frameSamples, oldCoefs);
        *oldMagShift = *magShift;
    } else {
        // The last good frame once more; the memory is then spent, so a second bad frame is silence.
        std::copy_n(oldCoefs, layout.frameSamples, coefs);
        *magShift = *oldMagShift;
        std::fill_n(oldCoefs, layout.frameSamples, int16_t(0));
        *oldMagShift = 0;
    }
    return good;
}

} // namespace Korvel::AudioCodec::G7221
