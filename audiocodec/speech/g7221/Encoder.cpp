#include "Encoder.h"
#include "Levels.h"

namespace Korvel::AudioCodec::G7221 {
namespace {

/// Bits written most significant first into 16-bit words; whatever does not fit is cut.
class FrameWriter {
public:
    FrameWriter(uint16_t* words, int bits) : m_words(words), m_capacity(bits)
    {
        std::fill_n(words, bits / 16, uint16_t(0xFFFF));
    }

    void Put(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i, ++m_used) {
            if (m_used >= m_capacity)
                return;
            if ((value >> i & 1) == 0)
                m_words[m_used / 16] &= uint16_t(~(0x8000 >> (m_used % 16)));
        }
    }

    int Used() const { return m_used; }

private:
    uint16_t* m_words;
    int m_capacity;
    int m_used = 0;
};

/// The codes of one region's vectors, kept until rate control has settled its category.
struct RegionBits {
    static constexpr int kMaxCodes = 10;
    uint32_t code[kMaxCodes];
    int length[kMaxCodes];
    int count = 0;
    int total = 0;
};

struct RegionPowers {
    int index[kMaxRegions];
    int bits = 0;
};

int PowerOf(const int16_t* c, int magShift)
{
    int64_t sum = 0;
    for (int i = 0; i < kRegionSize; ++i)
        sum += c[i] * c[i];
    int p = 0;
    while (sum >= 65536) {
        sum >>= 1;
        ++p;
    }
    while (sum <= 32767 && p >= -15) {
        sum <<= 1;
        --p;
    }
    if (sum >> 1 >= 28963)
        ++p;
    return p - 2 * magShift + 11;
}

/// Measures, limits and writes the region powers; each region's index is then the one the decoder reads.
RegionPowers CodePowers(const Layout& layout, const int16_t* mlt, int magShift, FrameWriter& out)
{
    RegionPowers powers;
    int* index = powers.index;
    for (int r = 0; r < layout.regions; ++r)
        index[r] = PowerOf(mlt + r * kRegionSize, magShift);
    // A region may lie at most 11 steps below the next, as the difference codes end there.
    for (int r = layout.regions - 2; r >= 0; --r)
        index[r] = std::max(index[r], index[r + 1] - 11);
    index[0] = std::clamp(index[0], kMinRegion0Index, kMaxPowerIndex);
    for (int r = 1; r < layout.regions; ++r)
        index[r] = std::clamp(index[r], kMinPowerIndex, kMaxPowerIndex);

    out.Put(uint32_t(index[0] + kRegion0Bias), kRegion0Bits);
    powers.bits = kRegion0Bits;
    for (int r = 1; r < layout.regions; ++r) {
        const int difference = std::max(index[r] - index[r - 1], -kPowerDifferenceBias);
        index[r] = index[r - 1] + difference;
        const Code& code = PowerCodeOfRegion(r).codes[size_t(difference + kPowerDifferenceBias)];
        out.Put(code.bits, code.length);
        powers.bits += code.length;
    }
    return powers;
}

int NearestLevel(int magnitude, int category, int deviationEntry)
{
    const Levels& levels = TheLevels();
    const int64_t steps = magnitude * levels.stepInverse[deviationEntry][category] + levels.rounding[category];
    return int(std::min<int64_t>(steps >> kQuantizerFraction, kLargestMagnitude[category]));
}

/// Drops the largest magnitude of a vector until the vector has a code.
void MakeCodable(int* k, int dimension, int category)
{
    const VectorCode& codes = kVectorCodes[size_t(category)];
    while (codes.codes[size_t(VectorIndex({k, size_t(dimension)}, category))].length == 0)
        --*std::max_element(k, k + dimension);
}

RegionBits QuantizeRegion(const int16_t* c, int category, int deviationEntry)
{
    RegionBits region;
    if (category >= kCodedCategories)
        return region;
    const int dimension = kVectorDimension[category];
    for (int v = 0; v < kVectorsPerRegion[category]; ++v, c += dimension) {
        int k[5];
        for (int i = 0; i < dimension; ++i)
            k[i] = NearestLevel(std::abs(c[i]), category, deviationEntry);
        MakeCodable(k, dimension, category);
        const Code& code = kVectorCodes[size_t(category)].codes[size_t(VectorIndex({k, size_t(dimension)}, category))];
        uint32_t bits = code.bits;
        int length = code.length;
        for (int i = 0; i < dimension; ++i)
            if (k[i] != 0) {
                bits = bits << 1 | (c[i] > 0 ? 1 : 0);
                ++length;
            }
        region.code[region.count] = bits;
        region.length[region.count++] = length;
        region.total += length;
    }
    return region;
}

RegionBits SilentRegion(int category)
{
    RegionBits region;
    const Code& zero = kVectorCodes[size_t(category)].codes[0];
    for (int v = 0; v < kVectorsPerRegion[category]; ++v) {
        region.code[region.count] = zero.bits;
        region.length[region.count++] = zero.length;
        region.total += zero.length;
    }
    return region;
}

/// Brings a loud region's coefficients down so that its deviation entry stays in the table's top.
int ScaleDownLoudRegion(int16_t* c, int entry)
{
    constexpr int kTopEntry = 40;
    if (entry <= kTopEntry)
        return entry;
    const int n = (entry - 39) >> 1;
    for (int i = 0; i < kRegionSize; ++i)
        c[i] = int16_t((int32_t(c[i]) * 65536 + 32768) >> (n + 16));
    return entry - 2 * n;
}

} // namespace

void G7221_EncodeFrame(int16_t bits, int16_t regions, int16_t* mlt, int16_t magShift, uint16_t* out)
{
    const Layout& layout = LayoutFor(regions);
    FrameWriter writer(out, bits);
    const RegionPowers powers = CodePowers(layout, mlt, magShift, writer);
    const int available = bits - powers.bits - layout.controlBits;
    Categorization plan = Categorize(layout, powers.index, available);

    int entry[kMaxRegions];
    for (int r = 0; r < layout.regions; ++r) {
        const int raised = powers.index[r] + 2 * magShift + kPowerIndexBias;
        entry[r] = ClampIndex(ScaleDownLoudRegion(mlt + r * kRegionSize, raised), kDeviationEntries);
    }

    // Rate control: start in the middle of the list and move one region at a time.
    int* categories = plan.categories;
    auto coarser = [&](int r, int step) { categories[r] = std::clamp(categories[r] + step, 0, kCategories - 1); };
    int control = layout.categorizations / 2 - 1;
    for (int i = 0; i < control; ++i)
        coarser(plan.order[i], 1);
    RegionBits coded[kMaxRegions];
    int total = 0;
    for (int r = 0; r < layout.regions; ++r) {
        coded[r] = QuantizeRegion(mlt + r * kRegionSize, categories[r], entry[r]);
        total += coded[r].total;
    }
    auto requantize = [&](int r) {
        total -= coded[r].total;
        coded[r] = QuantizeRegion(mlt + r * kRegionSize, categories[r], entry[r]);
        total += coded[r].total;
    };
    while (total < available && control > 0) {
        const int r = plan.order[--control];
        coarser(r, -1);
        requantize(r);
    }
    while (total > available && control < layout.categorizations - 1) {
        const int r = plan.order[control++];
        coarser(r, 1);
        requantize(r);
    }

    // Still too long at the coarsest: the highest regions give up their vectors for zeros, which the decoder
    // fills with noise, so that the frame ends within its bits and decodes as a good frame.
    for (int r = layout.regions - 1; r >= 0 && total > available; --r) {
        if (categories[r] >= kCodedCategories)
            continue;
        total -= coded[r].total;
        coded[r] = SilentRegion(categories[r]);
        total += coded[r].total;
    }

    writer.Put(uint32_t(control), layout.controlBits);
    for (int r = 0; r < layout.regions; ++r)
        for (int v = 0; v < coded[r].count; ++v)
            writer.Put(coded[r].code[v], coded[r].length[v]);
}

} // namespace Korvel::AudioCodec::G7221
