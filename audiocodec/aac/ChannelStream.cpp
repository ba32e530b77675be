/*
 * Reads one AAC channel from the bit stream and leaves its dequantized spectrum in a
 * ChannelStream. ReadChannelStream runs the steps in stream order, and later ones build on earlier
 * ones: the window data sets the number of groups and bands, the sections give each band a
 * codebook, and the codebooks decide which scales and spectral values are present. Codebooks and
 * scales are stored at group * maxBands + band, an index that the readers and ForEachBand must
 * share. The scale, pulse and TNS readers report no errors themselves; the bit reader's state is
 * tested after them.
 */
#include "ChannelStream.h"

#include "Arithmetic.h"
#include "BandTables.h"
#include "Huffman.h"
#include "Quantizer.h"

#include <cstdio>

namespace Korvel::AudioCodec::Aac {

namespace {

constexpr uint8_t kEscapeValue = 16;
/// An escape has at most 13 bits; longer prefixes do not occur in valid streams.
constexpr unsigned kMaxEscapeBits = 13;

struct GainControlLayout {
    uint8_t windows;
    uint8_t firstLocationBits;
    uint8_t locationBits;
};

/// By window sequence.
constexpr GainControlLayout kGainControl[4] = {{1, 5, 5}, {2, 4, 2}, {8, 2, 2}, {2, 4, 5}};

int32_t SignExtend(uint32_t value, unsigned bits)
{
    // The field's top bit is moved to bit 31 and copied down again: the 4 bits 1101 become -3.
    // `bits` must not be 0, or the shift would be by 32.
    return int32_t(value << (32 - bits)) >> (32 - bits);
}

bool ReadSections(CBitReader& in, ChannelStream& channel)
{
    const IcsInfo& ics = channel.ics;
    // A run length comes in pieces, and a piece of all ones means that another follows: in a long
    // window 31 and then 9 make 40 bands, and exactly 31 is sent as 31 and 0.
    const unsigned lengthBits = ics.Short() ? 3 : 5, escape = (1u << lengthBits) - 1;
    channel.hasNoise = channel.hasIntensity = false;
    for (unsigned group = 0; group < ics.groupCount; ++group) {
        uint8_t* codebooks = &channel.codebooks[group * ics.maxBands];
        for (unsigned band = 0; band < ics.maxBands;) {
            const uint8_t codebook = uint8_t(in.GetBits(4));
            unsigned length = 0, piece;
            do {
                piece = in.GetBits(lengthBits);
                length += piece;
            } while (piece == escape && in.Ok());
            if (!in.Ok() || band + length > ics.maxBands)
                return false;
            std::fill_n(codebooks + band, length, codebook);
            band += length;
            channel.hasNoise |= length && codebook == kNoiseBook;
            channel.hasIntensity |= length && codebook >= kIntensityOutOfPhase;
        }
    }
    return true;
}

void ReadScales(CBitReader& in, ChannelStream& channel)
{
    // Three running sums, for spectral scales, intensity positions and noise levels; the bands
    // carry differences. The 256 centres the first noise value, which is sent as 9 plain bits: a
    // gain of 160 and a value of 256 give 70.
    int scale = channel.globalGain, position = 0, noise = channel.globalGain - 90 - 256;
    bool firstNoise = true;
    const size_t count = size_t(channel.ics.groupCount) * channel.ics.maxBands;
    for (size_t i = 0; i < count; ++i) {
        int16_t& stored = channel.scales[i];
        switch (channel.codebooks[i]) {
        case kZeroBook:
        case kReservedBook: stored = 0; break;
        case kNoiseBook:
            if (firstNoise)
                noise += int(in.GetBits(9));
            else
                noise += ReadCode(in, kCodeTables[0]).values[0];
            firstNoise = false;
            stored = int16_t(noise);
            break;
        case kIntensityOutOfPhase:
        case kIntensityInPhase:
            position += ReadCode(in, kCodeTables[0]).values[0];
            stored = int16_t(position);
            break;
        default: scale += ReadCode(in, kCodeTables[0]).values[0]; stored = int16_t(scale);
        }
    }
}

void ReadPulses(CBitReader& in, PulseData& pulses)
{
    pulses.present = in.GetFlag();
    if (!pulses.present)
        return;
    pulses.count = uint8_t(in.GetBits(2) + 1);
    pulses.startBand = uint8_t(in.GetBits(6));
    for (unsigned i = 0; i < pulses.count; ++i) {
        pulses.offset[i] = uint8_t(in.GetBits(5));
        pulses.amplitude[i] = uint8_t(in.GetBits(4));
    }
}

void ReadTns(CBitReader& in, const IcsInfo& ics, TnsData& tns)
{
    tns.present = in.GetFlag();
    if (!tns.present)
        return;
    const bool isShort = ics.Short();
    // Filters and coefficients are packed across the windows without gaps, so whoever uses them
    // must walk filterCount in the same order; each filter keeps the index of its first
    // coefficient.
    size_t filterIndex = 0, coefficient = 0;
    for (size_t window = 0; window < ics.WindowCount(); ++window) {
        tns.filterCount[window] = uint8_t(in.GetBits(isShort ? 1 : 2));
        if (!tns.filterCount[window])
            continue;
        const uint8_t resolution = uint8_t(in.GetBits(1) + 3);
        for (unsigned f = 0; f < tns.filterCount[window]; ++f) {
            TnsData::Filter& filter = tns.filters[filterIndex++];
            filter.resolution = resolution;
            filter.length = uint8_t(in.GetBits(isShort ? 4 : 6));
            filter.order = uint8_t(in.GetBits(isShort ? 3 : 5));
            filter.firstCoefficient = uint8_t(coefficient);
            if (!filter.order)
                continue;
            filter.downward = in.GetFlag();
            // A set bit means that the coefficients were sent with one bit less, 3 for a
            // resolution of 4, while the filter keeps the full resolution.
            const unsigned bits = resolution - in.GetBits(1);
            for (unsigned i = 0; i < filter.order; ++i)
                tns.coefficients[coefficient++] = int8_t(SignExtend(in.GetBits(bits), bits));
        }
    }
}

void SkipGainControl(CBitReader& in, const IcsInfo& ics)
{
    // The data is not used, but its length has to be worked out so that the spectrum is read from
    // the right bit. Three adjustments in a long window take 3 * (4 + 5) = 27 bits.
    const GainControlLayout& layout = kGainControl[size_t(ics.sequence)];
    const unsigned maxBand = in.GetBits(2);
    for (unsigned band = 0; band < maxBand; ++band)
        for (unsigned window = 0; window < layout.windows; ++window) {
            const unsigned adjustments = in.GetBits(3);
            in.SkipBits(adjustments * (4 + (window == 0 ? layout.firstLocationBits : layout.locationBits)));
        }
}

/// Quantized values of one band of one window.
bool ReadBand(CBitReader& in, unsigned codebook, int32_t* out, unsigned width)
{
    const CodeEntry* table = kCodeTables[codebook];
    const bool quadruples = codebook < 5;
    // The four codebooks named here hold signed values; the others hold magnitudes, and a sign bit
    // follows the code for each value that is not zero.
    const bool withSigns = codebook != 1 && codebook != 2 && codebook != 5 && codebook != 6;
    const unsigned step = quadruples ? 4 : 2;
    for (unsigned i = 0; i < width; i += step) {
        const CodeEntry& code = ReadCode(in, table);
        for (unsigned v = 0; v < step; ++v) {
            int32_t value = code.values[v];
            if (withSigns && value && in.GetOneBit())
                value = -value;
            out[i + v] = value;
        }
        // The escapes come after both signs of the pair, hence a loop of their own.
        if (codebook == kEscapeBook)
            for (unsigned v = 0; v < 2; ++v) {
                if (Magnitude(out[i + v]) != kEscapeValue)
                    continue;
                // Each one bit before the zero adds a bit to the length: 110 gives 6 bits, and a
                // rest of 5 makes 64 + 5 = 69. The limit also ends an endless run of ones.
                unsigned bits = 4;
                while (in.GetOneBit())
                    if (++bits > kMaxEscapeBits)
                        return false;
                const int32_t magnitude = int32_t((1u << bits) + in.GetBits(bits));
                out[i + v] = out[i + v] < 0 ? -magnitude : magnitude;
            }
    }
    return true;
}

/// The bands of each window, group after group, as the spectrum stores them.
template <typename Visit>
void ForEachBand(const IcsInfo& ics, const BandLayout& bands, Visit visit)
{
    // Within a group the stream goes band by band and, inside a band, window by window. With
    // groups of 3 and 5 windows, w = 2 of the second group is window 5. A long block is one group
    // of one window.
    size_t window = 0;
    for (unsigned group = 0; group < ics.groupCount; ++group) {
        for (unsigned band = 0; band < ics.maxBands; ++band)
            for (unsigned w = 0; w < ics.groupLength[group]; ++w)
                visit(group * ics.maxBands + band, (window + w) * kShortBlock + unsigned(bands.offsets[band]),
                      unsigned(bands.offsets[band + 1] - bands.offsets[band]));
        window += ics.groupLength[group];
    }
}

bool ReadSpectrum(CBitReader& in, ChannelStream& channel, const BandLayout& bands)
{
    int32_t* spectrum = channel.spectrum.data();
    // Bands without spectral codes and those above maxBands are not written below, so old values
    // would stay.
    channel.spectrum.fill(0);
    bool ok = true;
    ForEachBand(channel.ics, bands, [&](size_t index, size_t start, unsigned width) {
        const unsigned codebook = channel.codebooks[index];
        // The visitor cannot leave the walk, so after an error the remaining bands are passed
        // over. Codebooks above the escape one have no values here.
        if (ok && codebook != kZeroBook && codebook <= kEscapeBook)
            ok = ReadBand(in, codebook, spectrum + start, width);
    });
    return ok && in.Ok();
}

void ApplyPulses(ChannelStream& channel, const BandLayout& bands)
{
    const PulseData& pulses = channel.pulses;
    if (!pulses.present || channel.ics.Short() || pulses.startBand >= bands.count)
        return;
    size_t position = size_t(bands.offsets[pulses.startBand]);
    for (unsigned i = 0; i < pulses.count; ++i) {
        position += pulses.offset[i];
        if (position >= kLongBlock)
            return;
        int32_t& value = channel.spectrum[position];
        // The amplitude moves a value away from zero, and a zero goes negative: 0 with an
        // amplitude of 3 becomes -3.
        value = value > 0 ? value + pulses.amplitude[i] : value - pulses.amplitude[i];
    }
}

void Dequantize(ChannelStream& channel, const BandLayout& bands)
{
    int32_t* spectrum = channel.spectrum.data();
    ForEachBand(channel.ics, bands, [&](size_t index, size_t start, unsigned width) {
        if (channel.codebooks[index] == kZeroBook || channel.codebooks[index] > kEscapeBook)
            return;
        const Requantizer requantize(channel.scales[index] - 100);
        for (int32_t* value = spectrum + start; value < spectrum + start + width; ++value)
            *value = requantize(*value);
    });
}

} // namespace

BandLayout LongBands(unsigned rateIndex)
{
    // The rate index must be 0 to 12; some neighbouring rates share a table.
    static constexpr const int16_t* kOffsets[13] = {kLongBandOffsets96000, kLongBandOffsets96000, kLongBandOffsets64000,
                                                    kLongBandOffsets48000, kLongBandOffsets48000, kLongBandOffsets32000,
                                                    kLongBandOffsets24000, kLongBandOffsets24000, kLongBandOffsets16000,
                                                    kLongBandOffsets16000, kLongBandOffsets16000, kLongBandOffsets8000,
                                                    kLongBandOffsets8000};
    return {kOffsets[rateIndex], kLongBandCount[rateIndex]};
}

BandLayout ShortBands(unsigned rateIndex)
{
    static constexpr const int16_t* kOffsets[13] = {
        kShortBandOffsets96000, kShortBandOffsets96000, kShortBandOffsets96000, kShortBandOffsets48000,
        kShortBandOffsets48000, kShortBandOffsets48000, kShortBandOffsets24000, kShortBandOffsets24000,
        kShortBandOffsets16000, kShortBandOffsets16000, kShortBandOffsets16000, kShortBandOffsets8000,
        kShortBandOffsets8000};
    return {kOffsets[rateIndex], kShortBandCount[rateIndex]};
}

bool ReadIcsInfo(CBitReader& in, IcsInfo& ics, const StreamContext& context)
{
    in.SkipBits(1); // ics_reserved_bit
    ics.sequence = WindowSequence(in.GetBits(2));
    ics.shape = WindowShape(in.GetBits(1));
    if (ics.Short()) {
        ics.maxBands = uint8_t(in.GetBits(4));
        const unsigned grouping = in.GetBits(7);
        ics.groupCount = 1;
        ics.groupLength = {1};
        // Bit 6 belongs to the second window; a set bit joins a window to the group before it.
        // 1100101 gives groups of 3, 1, 2 and 2, and the lengths always add up to 8.
        for (int bit = 6; bit >= 0; --bit) {
            if (grouping >> bit & 1)
                ++ics.groupLength[ics.groupCount - 1];
            else
                ics.groupLength[ics.groupCount++] = 1;
        }
        return in.Ok();
    }
    ics.maxBands = uint8_t(in.GetBits(6));
    // Refused here, this becomes kBadSyntax in ReadChannelStream; other counts above the layout
    // become kTooManyBands there, for which the sub-library drops its buffered input.
    if (ics.maxBands == 63) {
        std::fputs("error!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n", stdout);
        return false;
    }
    ics.groupCount = 1;
    ics.groupLength = {1};
    if (in.GetFlag()) {
        // Main-profile prediction: read over.
        if (in.GetFlag())
            in.SkipBits(5);
        in.SkipBits(std::min<unsigned>(ics.maxBands, kPredictionMaxBands[context.rateIndex]));
    }
    return in.Ok();
}

Result ReadChannelStream(CBitReader& in, ChannelStream& channel, bool commonWindow, const StreamContext& context)
{
    channel.globalGain = uint8_t(in.GetBits(8));
    // With a common window the caller must have filled channel.ics already.
    if (!commonWindow && !ReadIcsInfo(in, channel.ics, context))
        return kBadSyntax;
    const BandLayout bands = channel.ics.Short() ? ShortBands(context.rateIndex) : LongBands(context.rateIndex);
    // This must hold before ForEachBand looks up band offsets.
    if (channel.ics.maxBands > bands.count)
        return kTooManyBands;
    if (!ReadSections(in, channel))
        return kBadSyntax;
    ReadScales(in, channel);
    ReadPulses(in, channel.pulses);
    ReadTns(in, channel.ics, channel.tns);
    if (in.GetFlag())
        SkipGainControl(in, channel.ics);
    if (!in.Ok() || !ReadSpectrum(in, channel, bands))
        return kBadSyntax;
    // Pulses belong to the quantized integers, so they go in before the requantizing, which is not
    // linear.
    ApplyPulses(channel, bands);
    Dequantize(channel, bands);
    return kOk;
}

} // namespace Korvel::AudioCodec::Aac
