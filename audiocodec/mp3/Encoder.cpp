/*
 * Cuts incoming PCM into frames and takes each through a 32-band filter bank, a windowed MDCT with
 * alias reduction, a search for a gain that meets the bit budget, and Huffman coding. The stages
 * hand their data on through members (m_subband, m_spectrum, then m_quantised with m_side), so
 * their order in EncodeFrame is fixed. Headers and main data are built apart: headers wait in
 * m_queue and Release weaves them into the main data, because a frame's data may begin in space
 * left by earlier frames. Configure must succeed first, and a stream is complete only after Flush.
 */
#include "Encoder.h"

#include "FixedMath.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace Korvel::AudioCodec::Mp3 {

namespace {

/// Spectral lines coded, by rate index, mode (0 two channels, 1 mono) and bitrate index 1 to 14.
constexpr uint16_t kCutoffs[3][2][14] = {
    {{100, 104, 131, 157, 183, 209, 261, 313, 365, 418, 418, 418, 418, 418},
     {183, 209, 261, 313, 365, 418, 418, 418, 418, 418, 418, 418, 418, 418}},
    {{100, 104, 131, 157, 183, 209, 261, 313, 384, 384, 384, 384, 384, 384},
     {183, 209, 261, 313, 365, 384, 384, 384, 384, 384, 384, 384, 384, 384}},
    {{100, 104, 131, 157, 183, 209, 261, 313, 365, 418, 522, 576, 576, 576},
     {183, 209, 261, 313, 365, 418, 522, 576, 576, 576, 576, 576, 576, 576}},
};

/// region0_count and region1_count by the band in which the big values end.
constexpr uint8_t kSubdivision[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                         {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                         {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

// Last index of root34. It maps to 1000, so no quantised value passes 1000, and the part above 15
// is at most 985, which 10 linbits can hold.
constexpr int kLargestQuantiserInput = 9999;
// The gain is sent as step index + 89 in 8 bits, so 166 is the last index that fits: 166 + 89 =
// 255.
constexpr int kLargestStepIndex = 255 - 89;

// Computed once in floating point and only read afterwards, so that the work per sample needs
// integers alone.
struct EncoderTables {
    int32_t analysisWindow[512] = {}; ///< C[i] 2^30
    int32_t matrix[16][32] = {};      ///< cos((2i + 1)(k - 16) pi/64) for k = 16..47, Q31
    int32_t mdct[18][36] = {};        ///< Windowed MDCT of block type 0, Q31
    int32_t aliasCs[8] = {};
    int32_t aliasCa[8] = {};
    int32_t steps[kLargestStepIndex + 1] = {};
    uint16_t root34[kLargestQuantiserInput + 1] = {}; ///< round(x^(3/4))
    uint8_t pairLength[32][16][16] = {};              ///< Code lengths without linbits and signs

    EncoderTables()
    {
        using std::numbers::pi;
        // 1.0 would become 2^31, one more than int32_t holds. The clamp turns it, as for cos(0) in
        // the matrix, into 2^31 - 1 instead of a wrapped negative value.
        const auto q31 = [](double x) {
            return int32_t(std::clamp<int64_t>(RoundToInteger(std::ldexp(x, 31)), INT32_MIN, INT32_MAX));
        };
        for (int i = 0; i < 512; ++i)
            analysisWindow[i] = kSynthesisWindow[i] * 512; // the same integers as C[i] 2^21
        for (int i = 0; i < 16; ++i)
            for (int k = 16; k < 48; ++k)
                matrix[i][k - 16] = q31(std::cos((2 * i + 1) * (k - 16) * pi / 64));
        for (int i = 0; i < 18; ++i)
            for (int k = 0; k < 36; ++k)
                mdct[i][k] = q31(std::sin(pi / 36 * (k + 0.5)) * std::cos(pi / 72 * (2 * k + 19) * (2 * i + 1)));
        // The squares of each cs and ca add up to 1, so the butterfly in MP3_Mdct is a rotation
        // and keeps the energy of the two lines.
        for (int i = 0; i < 8; ++i) {
            const double c = kAliasCoefficients[i];
            aliasCs[i] = q31(1 / std::sqrt(1 + c * c));
            aliasCa[i] = q31(c / std::sqrt(1 + c * c));
        }
        // The transform pair gains 9, of which the global gain's offset takes out 2^3.25; the steps take the
        // rest, so that the decoder gives back the input's level.
        const double rest = std::exp2(3.25) / 9;
        // Four indices halve the scale: index 8 gives about 1.057 * 2^30, index 12 half of that.
        // Indices 0 to 4 would exceed int32_t and all end at INT32_MAX.
        for (int i = 0; i <= kLargestStepIndex; ++i)
            steps[i] = int32_t(std::min<int64_t>(RoundToInteger(std::exp2(31 - (i - 4) / 4.0) * rest), INT32_MAX));
        for (int x = 0; x <= kLargestQuantiserInput; ++x)
            root34[x] = uint16_t(RoundToInteger(std::pow(x, 0.75)));
        // Spreads each table into a 16 by 16 grid, so that PairBits can index it directly with the
        // two magnitudes. A table without rows keeps its lengths at 0.
        for (int select = 0; select < 32; ++select) {
            const PairCode code = PairCodeFor(select);
            for (int i = 0; code.rows && i < code.size * code.size; ++i)
                pairLength[select][code.rows[i][0]][code.rows[i][1]] = uint8_t(code.rows[i][2]);
        }
    }
};

const EncoderTables& Tables()
{
    // Built on the first call, and only once even if several threads arrive together.
    static const EncoderTables tables;
    return tables;
}

/// Bits of the pairs in [start, end) coded with table `select`, signs and linbits included.
int PairBits(const int32_t* q, int start, int end, int select, const EncoderTables& tables)
{
    const int linbits = kTableSelect[select][1];
    int bits = 0;
    // Walks in pairs, so start and end must be even; otherwise the last step would read beyond the
    // region.
    for (int i = start; i < end; i += 2) {
        int x = q[i];
        int y = q[i + 1];
        // 15 is the escape value, with the excess sent in linbits. With 3 linbits, 20 costs the
        // code for 15, 3 bits for the excess of 5 and a sign bit. A table with 0 linbits codes 15
        // itself at no extra cost.
        if (x > 14) {
            x = 15;
            bits += linbits;
        }
        if (y > 14) {
            y = 15;
            bits += linbits;
        }
        bits += tables.pairLength[select][x][y] + (q[i] != 0) + (q[i + 1] != 0);
    }
    return bits;
}

/// The cheapest table for the magnitudes in [start, end) and its bits.
std::pair<int, int> ChooseTable(const int32_t* q, int start, int end, const EncoderTables& tables)
{
    // Regions 1 and 2 are empty when there are few big values. They then take table 0 and cost
    // nothing, just like a region of zeros.
    if (start >= end)
        return {0, 0};
    int largest = 0;
    for (int i = start; i < end; ++i)
        largest = std::max(largest, q[i]);
    if (largest == 0)
        return {0, 0};
    const auto tryTables = [&](std::initializer_list<int> candidates) {
        int best = -1;
        int bestBits = 0;
        for (int select : candidates) {
            const int bits = PairBits(q, start, end, select, tables);
            // On a tie the later candidate wins.
            if (best < 0 || bits <= bestBits) {
                best = select;
                bestBits = bits;
            }
        }
        return std::pair{best, bestBits};
    };
    switch (largest) {
    case 1: return tryTables({1});
    case 2: return tryTables({2, 3});
    case 3: return tryTables({5, 6});
    case 4:
    case 5: return tryTables({7, 8, 9});
    case 6:
    case 7: return tryTables({10, 11, 12});
    default: break;
    }
    if (largest < 15)
        return tryTables({13, 15});
    // Above 15 the excess must fit the linbits. For a largest value of 20 the excess is 5, so both
    // searches pass over tables with 1 or 2 linbits and stop at the first with at least 3. Tables
    // 23 and 31 are taken untested if the search gets that far.
    int plain = 15;
    if (largest > 15)
        for (plain = 16; plain < 23 && largest - 15 >= (1 << kTableSelect[plain][1]); ++plain) {
        }
    int other = 24;
    for (; other < 31 && largest - 15 >= (1 << kTableSelect[other][1]); ++other) {
    }
    const int plainBits = PairBits(q, start, end, plain, tables);
    const int otherBits = PairBits(q, start, end, other, tables);
    return otherBits < plainBits ? std::pair{other, otherBits} : std::pair{plain, plainBits};
}

} // namespace

// Writes the low `count` bits of `value`, highest first, in pieces that fit the open byte. With 3
// bits free, the five bits 10110 are split: 101 completes this byte and 10 starts the next.
// `count` may be 0 to 32, and m_free stays within 1 to 8 between calls.
void Encoder::BitSink::MP3_BitPut(uint32_t value, int count)
{
    m_written += size_t(count);
    while (count > 0) {
        const int piece = std::min(count, m_free);
        const uint32_t bits = (value >> (count - piece)) & ((1u << piece) - 1);
        m_bytes[m_index] = uint8_t(m_bytes[m_index] | bits << (m_free - piece));
        m_free -= piece;
        count -= piece;
        if (m_free == 0) {
            // Later pieces are ORed in, so the next byte must start at 0. It is cleared as soon as
            // this one is full, even if nothing follows, so a buffer needs one spare byte behind
            // its last full one.
            m_bytes[++m_index] = 0;
            m_free = 8;
        }
    }
}

// The whole object is reset before the checks, so a failure leaves m_frameSamples at 0 and
// Configured() false. For the same reason `settings` must not refer to this encoder's own
// m_settings, which the reset overwrites.
EncoderSetup Encoder::Configure(const EncoderSettings& settings)
{
    *this = Encoder();
    static constexpr Version kVersions[3] = {Version::Mpeg25, Version::Mpeg2, Version::Mpeg1};
    static constexpr int kVersionCodes[3] = {0, 2, 3};
    int found = -1;
    for (int v = 0; v < 3 && found < 0; ++v)
        for (int r = 0; r < 3; ++r)
            if (kSampleRates[RateRow(kVersions[v], r)] == settings.sampleRate) {
                found = v;
                m_rateIndex = r;
                break;
            }
    if (found < 0)
        return EncoderSetup::BadRate;
    const Version version = kVersions[found];
    int bitRateIndex = 0;
    for (int i = 1; i < kBitRateCount; ++i)
        if (uint32_t(BitRateKbps(version, i)) == settings.kbps)
            bitRateIndex = i;
    // Index 0 doubles as "not found", since the search starts at 1.
    if (bitRateIndex == 0)
        return EncoderSetup::BadBitRate;
    if (settings.channels != 1 && settings.channels != 2)
        return EncoderSetup::BadChannels;

    m_settings = settings;
    m_version = version;
    m_versionCode = kVersionCodes[found];
    m_channels = int(settings.channels);
    m_granules = version == Version::Mpeg1 ? 2 : 1;
    const uint32_t samplesPerFrame = version == Version::Mpeg1 ? 1152 : 576;
    m_frameSamples = int(samplesPerFrame) * m_channels;
    m_sampleRate = int(settings.sampleRate);
    // A frame is rarely a whole number of bytes. At 44100 Hz and 128 kbps, 1152 * 128 * 1000 / 8 =
    // 18432000, which gives 417 bytes and a remainder of 42300 for EncodeFrame to spread as
    // padding.
    const uint32_t bytesTimesRate = samplesPerFrame * settings.kbps * 1000 / 8;
    m_frameBytes = int(bytesTimesRate / settings.sampleRate);
    m_paddingRemainder = int(bytesTimesRate % settings.sampleRate);
    m_frameBits = 8 * m_frameBytes;
    // main_data_begin counts bytes in 9 bits for MPEG-1 and in 8 bits otherwise: 511 * 8 = 4088
    // and 255 * 8 = 2040.
    m_reservoirLimit = settings.reservoir ? (version == Version::Mpeg1 ? 4088 : 2040) : 0;
    // These sizes include the 4 header bytes: 288 bits are 4 + 32 bytes, 168 are 4 + 17 and 104
    // are 4 + 9.
    if (version == Version::Mpeg1)
        m_sideBits = m_channels == 2 ? 288 : 168;
    else
        m_sideBits = m_channels == 2 ? 168 : 104;
    m_cutoff = kCutoffs[m_rateIndex][m_channels == 1][bitRateIndex - 1];
    m_bands = kBandLong[RateRow(version, m_rateIndex)].data();
    const int mode = m_channels == 1 ? 3 : 2;
    // For 44100 Hz, two channels and 128 kbps the bytes are FF FB 90 84. 0xE3 supplies the rest of
    // the sync word, layer III and "no CRC"; mode 2 keeps the two channels independent. The
    // padding bit is added per frame in MP3_EmitFrame.
    m_header[0] = 0xFF;
    m_header[1] = uint8_t(0xE3 | m_versionCode << 3);
    m_header[2] = uint8_t(bitRateIndex << 4 | m_rateIndex << 2);
    m_header[3] = uint8_t(mode << 6 | 0x04);
    return EncoderSetup::Ok;
}

size_t Encoder::Encode(const uint8_t* samples, size_t count, uint8_t* out)
{
    size_t length = 0;
    while (count > 0 && Configured()) {
        const size_t take = std::min(count, size_t(m_frameSamples - m_pcmFill));
        // `samples` points to bytes while `count` and `take` count 16-bit samples, hence the
        // factor 2. Copying bytes also spares the caller any alignment.
        std::memcpy(m_pcm.data() + m_pcmFill, samples, take * 2);
        m_pcmFill += int(take);
        samples += 2 * take;
        count -= take;
        if (m_pcmFill == m_frameSamples) {
            EncodeFrame(out, length);
            m_pcmFill = 0;
        }
    }
    return length;
}

void Encoder::EncodeFrame(uint8_t* out, size_t& length)
{
    // Carries the fraction of a byte from frame to frame. With the remainder 42300 at 44100 Hz,
    // the first frame gets no padding; the second reaches 84600, gets one byte and leaves 40500.
    m_paddingAccumulator += m_paddingRemainder;
    m_padded = m_paddingAccumulator >= m_sampleRate;
    if (m_padded)
        m_paddingAccumulator -= m_sampleRate;
    const int frameBits = m_frameBits + (m_padded ? 8 : 0);
    // The shift divides by granules times channels, each being 1 or 2. An unpadded 417-byte stereo
    // frame gives (3336 - 288) >> 2 = 762 bits. The dividend is a multiple of 8, so nothing is
    // lost.
    const int meanBits = (frameBits - m_sideBits) >> (m_granules + m_channels - 2);

    for (int gr = 0; gr < m_granules; ++gr) {
        for (int ch = 0; ch < m_channels; ++ch) {
            const int16_t* samples = m_pcm.data() + gr * 576 * m_channels + ch;
            // `samples` is passed by reference: each call moves it on by 32 samples of this
            // channel, so the next slot continues there. Index 0 of m_subband is left for the
            // granule carried over from the previous frame.
            for (int slot = 0; slot < kSlots; ++slot)
                MP3_SubbandAnalysis(ch, samples, m_subband[ch][1 + gr][slot]);
        }
    }
    MP3_Mdct();
    MP3_RateLoop(meanBits);
    MP3_EmitFrame(out, length);
}

void Encoder::MP3_SubbandAnalysis(int channel, const int16_t*& samples, int32_t* out)
{
    const EncoderTables& tables = Tables();
    int32_t* ring = m_history[channel];
    int& offset = m_ringOffset[channel];
    for (int n = 0; n < 32; ++n) {
        // Stored backwards, so that ring[offset] is the newest sample once all 32 are in and
        // higher indices are older. The shift goes through uint32_t because the sample may be
        // negative.
        ring[(offset + 31 - n) & 511] = int32_t(uint32_t(int32_t(*samples)) << 16);
        samples += m_channels;
    }
    int32_t y[64] = {};
    for (int i = 0; i < 64; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < 8; ++j)
            sum += MulHigh(ring[(offset + i + 64 * j) & 511], tables.analysisWindow[i + 64 * j]);
        y[i] = int32_t(sum);
    }
    // The next block goes in front of this one; the mask wraps 0 - 32 to 480.
    offset = (offset - 32) & 511;
    // Folds 64 values into y[16..47]. The cosine is even around k = 16, so mirrored values add;
    // around k = 48 it changes sign, so they subtract in the next loop. y[48] is left out because
    // its cosine is 0 for every subband.
    for (int k = 0; k < 16; ++k)
        y[17 + k] += y[15 - k];
    for (int k = 0; k < 15; ++k)
        y[33 + k] -= y[63 - k];
    for (int i = 0; i < 16; ++i) {
        int64_t even = 0;
        int64_t odd = 0;
        for (int k = 16; k < 48; k += 2) {
            even += MulHigh(tables.matrix[i][k - 16], y[k]);
            odd += MulHigh(tables.matrix[i][k - 15], y[k + 1]);
        }
        // For subband 31 - i the cosines with odd k change sign and those with even k do not, so
        // one pass over the matrix serves two subbands.
        out[i] = Saturate32(even + odd);
        out[31 - i] = Saturate32(even - odd);
    }
}

void Encoder::MP3_Mdct()
{
    const EncoderTables& tables = Tables();
    // One subband more than the cutoff needs, as the alias butterflies mix lines across the upper
    // border. A cutoff of 365 reaches into 21 subbands, so 22 are transformed.
    const int subbands = std::min(kSubbands, (m_cutoff + 17) / 18 + 1);
    for (int ch = 0; ch < m_channels; ++ch) {
        for (int gr = 0; gr < m_granules; ++gr) {
            auto& current = m_subband[ch][1 + gr];
            auto& previous = m_subband[ch][gr];
            // Inverts odd slots of odd subbands. Only `current` is touched: `previous` had its
            // turn when it was current, in this frame or the last one, and a second pass would
            // undo it.
            for (int slot = 1; slot < kSlots; slot += 2)
                for (int sb = 1; sb < kSubbands; sb += 2)
                    current[slot][sb] = -current[slot][sb];
            int32_t* xr = m_spectrum[gr][ch];
            std::fill(xr, xr + kGranuleLines, 0);
            for (int sb = 0; sb < subbands; ++sb) {
                int32_t in[36];
                for (int k = 0; k < 18; ++k) {
                    in[k] = previous[k][sb];
                    in[18 + k] = current[k][sb];
                }
                for (int i = 0; i < 18; ++i) {
                    int64_t sum = 0;
                    for (int k = 0; k < 36; ++k)
                        sum += MulHigh(tables.mdct[i][k], in[k]);
                    xr[18 * sb + i] = Saturate32(sum);
                }
            }
            // Runs after all subbands are transformed, as each butterfly needs both sides of a
            // border. It reaches 8 of 18 lines into each subband, so neighbouring borders do not
            // disturb each other.
            for (int sb = 1; sb < subbands; ++sb) {
                for (int i = 0; i < 8; ++i) {
                    const int64_t up = xr[18 * sb - 1 - i];
                    const int64_t down = xr[18 * sb + i];
                    xr[18 * sb - 1 - i] = Saturate32((up * tables.aliasCs[i] + down * tables.aliasCa[i]) >> 31);
                    xr[18 * sb + i] = Saturate32((down * tables.aliasCs[i] - up * tables.aliasCa[i]) >> 31);
                }
            }
        }
        // The last granule, already inverted, becomes the first half of the next frame's MDCT
        // input.
        std::memcpy(m_subband[ch][0], m_subband[ch][m_granules], sizeof m_subband[ch][0]);
    }
}

// Scales, rounds and raises to 3/4 the magnitudes that MP3_RateLoop left in m_magnitudes, then
// returns the bits they cost. Returns -1, with `q` and `side` untouched, if the step is too fine
// for root34.
int Encoder::MP3_QuantiseGranule(int granule, int channel, int stepIndex, GranuleSide& side)
{
    const EncoderTables& tables = Tables();
    const int64_t step = tables.steps[std::clamp(stepIndex, 0, kLargestStepIndex)];
    // The largest line is rounded exactly as the others are below, so this one test keeps all of
    // the lookups inside the table.
    if (((int64_t(m_largest) * step + (int64_t{1} << 31)) >> 32) > kLargestQuantiserInput)
        return -1;
    int32_t* q = m_quantised[granule][channel];
    for (int i = 0; i < m_cutoff; ++i)
        q[i] = tables.root34[(int64_t(m_magnitudes[i]) * step + (int64_t{1} << 31)) >> 32];
    std::fill(q + m_cutoff, q + kGranuleLines, 0);
    return CountBits(q, side);
}

int Encoder::CountBits(const int32_t* q, GranuleSide& side) const
{
    const EncoderTables& tables = Tables();
    // Pairs and quadruples are counted from the cutoff rounded up to even, on the grid the stream uses; the
    // extra line is 0.
    int n = (m_cutoff + 1) & ~1;
    // Trailing zero pairs are not coded at all; the decoder takes lines after the last quadruple
    // as 0.
    while (n >= 2 && q[n - 1] == 0 && q[n - 2] == 0)
        n -= 2;
    int count1 = 0;
    int bitsA = 0;
    int bitsB = 0;
    while (n >= 4 && q[n - 1] <= 1 && q[n - 2] <= 1 && q[n - 3] <= 1 && q[n - 4] <= 1) {
        const int index = q[n - 4] << 3 | q[n - 3] << 2 | q[n - 2] << 1 | q[n - 1];
        const int signs = q[n - 4] + q[n - 3] + q[n - 2] + q[n - 1];
        bitsA += kQuadsA[index][4] + signs;
        bitsB += kQuadsB[index][4] + signs;
        ++count1;
        n -= 4;
    }
    side.count1 = count1;
    side.count1Table = bitsA < bitsB ? 0 : 1;
    int bits = std::min(bitsA, bitsB);
    side.bigValues = n / 2;
    side.bigEnd = n;
    if (n == 0) {
        side.region0Count = side.region1Count = 0;
        side.region1Start = side.region2Start = 0;
        side.tableSelect[0] = side.tableSelect[1] = side.tableSelect[2] = 0;
        return bits;
    }
    int band = 0;
    // Finds the first band edge at or above n, which selects the preferred split. Band 14 gives
    // counts 3 and 4; the fields hold one less than the number of bands, so region 1 starts at
    // m_bands[4] and region 2 at m_bands[9].
    while (band < 22 && m_bands[band] < n)
        ++band;
    int r0 = kSubdivision[band][0];
    int r1 = kSubdivision[band][1];
    while (r0 > 0 && m_bands[r0 + 1] > n)
        --r0;
    while (r1 > 0 && m_bands[r0 + r1 + 2] > n)
        --r1;
    side.region0Count = r0;
    side.region1Count = r1;
    // Even a count of 0 spans a whole band, which may end beyond n. The limit keeps the regions
    // within the big values and leaves the later ones empty.
    side.region1Start = std::min<int>(m_bands[r0 + 1], n);
    side.region2Start = std::min<int>(m_bands[r0 + r1 + 2], n);
    const int starts[4] = {0, side.region1Start, side.region2Start, n};
    for (int region = 0; region < 3; ++region) {
        const auto [select, regionBits] = ChooseTable(q, starts[region], starts[region + 1], tables);
        side.tableSelect[region] = select;
        bits += regionBits;
    }
    return bits;
}

void Encoder::MP3_RateLoop(int meanBits)
{
    m_mainDataBegin = m_reservoir;
    // From here on `reservoir` is a pool in bits. By the end of the loops it holds the starting
    // reservoir plus this frame's main-data bits, less the bits used.
    int reservoir = 8 * m_mainDataBegin;
    const int end = m_cutoff;
    for (int gr = 0; gr < m_granules; ++gr) {
        // The second channel is budgeted first.
        for (int ch = m_channels - 1; ch >= 0; --ch) {
            GranuleSide& side = m_side[gr][ch];
            const int32_t* xr = m_spectrum[gr][ch];
            m_largest = 0;
            for (int i = 0; i < end; ++i) {
                // Negating INT32_MIN does not fit int32_t, so it is widened first and limited to
                // INT32_MAX.
                m_magnitudes[i] = xr[i] < 0 ? int32_t(std::min<int64_t>(-int64_t(xr[i]), INT32_MAX)) : xr[i];
                m_largest = std::max(m_largest, m_magnitudes[i]);
            }
            // Each channel may use its mean share plus half the pool. With 1000 bits in the pool
            // and a mean of 762 the budget is 1262; if 900 are used, 362 go back and the pool
            // holds 862. The cap of 4095 is what the 12-bit length field can say.
            int maxBits = reservoir / 2 + meanBits;
            reservoir -= reservoir / 2;
            if (maxBits > 4095) {
                reservoir += maxBits - 4095;
                maxBits = 4095;
            }
            int32_t* q = m_quantised[gr][ch];
            // m_side still holds the last frame's values, so a silent channel must clear the
            // fields by hand. Its whole budget returns to the pool.
            if (m_largest == 0) {
                std::fill(q, q + kGranuleLines, 0);
                side.part23Length = side.bigValues = side.count1 = 0;
                side.bigEnd = side.region1Start = side.region2Start = 0;
                side.region0Count = side.region1Count = 0;
                side.tableSelect[0] = side.tableSelect[1] = side.tableSelect[2] = 0;
                side.count1Table = 0;
                reservoir += maxBits;
                continue;
            }
            // Halving search over indices 1 to 127, where a higher index is coarser. If 70 is the
            // first that fits, it tries 64, 96, 80, 72, 68, 70 and 69.
            int index = 64;
            int bits = MP3_QuantiseGranule(gr, ch, index, side);
            for (int move = 32; move >= 1; move /= 2) {
                index += (bits < 0 || bits > maxBits) ? move : -move;
                bits = MP3_QuantiseGranule(gr, ch, index, side);
            }
            // The last probe may be one that does not fit, as 69 above; this steps on to 70. From
            // index 127 the scale is too small for any line to round above 0, so the cost drops to
            // no bits.
            while ((bits < 0 || bits > maxBits) && index < kLargestStepIndex)
                bits = MP3_QuantiseGranule(gr, ch, ++index, side);
            side.part23Length = std::max(bits, 0);
            side.stepIndex = index;
            side.globalGain = index + 89;
            reservoir += maxBits - side.part23Length;
            // Signs return only now, because counting and table choice work on magnitudes.
            for (int i = 0; i < end; ++i)
                if (xr[i] < 0)
                    q[i] = -q[i];
        }
    }
    // Large frames lower the limit further. With the reservoir switched off it is 0, and all
    // unused bits become stuffing.
    const int limit = std::min(m_reservoirLimit, std::max(0, 7680 - (m_frameBits + (m_padded ? 8 : 0))));
    m_reservoir = std::min(reservoir, limit) / 8;
    // Covers what exceeds the limit and the odd bits below a whole byte, so the main data of each
    // frame ends on a byte boundary.
    m_stuffingBits = reservoir - 8 * m_reservoir;
}

// Writes what CountBits measured, with the same regions and tables. A change to either must be
// made in both, or part23Length no longer matches the data.
void Encoder::WriteGranule(int granule, int channel)
{
    const GranuleSide& side = m_side[granule][channel];
    const int32_t* q = m_quantised[granule][channel];
    const size_t start = m_bits.Written();
    const int starts[4] = {0, side.region1Start, side.region2Start, side.bigEnd};
    for (int region = 0; region < 3; ++region) {
        const int select = side.tableSelect[region];
        const PairCode code = PairCodeFor(select);
        if (!code.rows)
            continue;
        for (int i = starts[region]; i < starts[region + 1]; i += 2) {
            const int x = std::abs(q[i]);
            const int y = std::abs(q[i + 1]);
            const int cx = std::min(x, 15);
            const int cy = std::min(y, 15);
            const uint32_t* row = code.rows[cx * code.size + cy];
            m_bits.MP3_BitPut(row[3], int(row[2]));
            if (code.linbits) {
                // The order within a pair is fixed by the format: code, then excess and sign of
                // the first value, then excess and sign of the second.
                if (cx == 15)
                    m_bits.MP3_BitPut(uint32_t(x - 15), code.linbits);
                if (x)
                    m_bits.MP3_BitPut(q[i] < 0, 1);
                if (cy == 15)
                    m_bits.MP3_BitPut(uint32_t(y - 15), code.linbits);
                if (y)
                    m_bits.MP3_BitPut(q[i + 1] < 0, 1);
            } else {
                if (x)
                    m_bits.MP3_BitPut(q[i] < 0, 1);
                if (y)
                    m_bits.MP3_BitPut(q[i + 1] < 0, 1);
            }
        }
    }
    const auto& quads = side.count1Table ? kQuadsB : kQuadsA;
    for (int k = 0, i = side.bigEnd; k < side.count1; ++k, i += 4) {
        const int index = (q[i] != 0) << 3 | (q[i + 1] != 0) << 2 | (q[i + 2] != 0) << 1 | (q[i + 3] != 0);
        m_bits.MP3_BitPut(quads[index][5], quads[index][4]);
        for (int j = 0; j < 4; ++j)
            if (q[i + j])
                m_bits.MP3_BitPut(q[i + j] < 0, 1);
    }
    // The next granule is expected exactly part23Length bits after `start`, so a shortfall is
    // filled with ones.
    for (size_t written = m_bits.Written() - start; written < size_t(side.part23Length); ++written)
        m_bits.MP3_BitPut(1, 1);
}

void Encoder::MP3_EmitFrame(uint8_t* out, size_t& length)
{
    const bool mpeg1 = m_version == Version::Mpeg1;
    QueuedSide& entry = m_queue[size_t(m_queueWrite)];
    entry = {};
    std::memcpy(entry.bytes, m_header, 4);
    if (m_padded)
        entry.bytes[2] |= 0x02;
    m_bits.Start(entry.bytes + 4);
    m_bits.MP3_BitPut(uint32_t(m_mainDataBegin), mpeg1 ? 9 : 8);
    m_bits.MP3_BitPut(0, mpeg1 ? (m_channels == 1 ? 5 : 3) : m_channels);
    if (mpeg1)
        m_bits.MP3_BitPut(0, 4 * m_channels);
    // The field widths must add up to m_sideBits less the header. For MPEG-1 stereo that is 9 + 3
    // + 8 bits and 4 times 59, together 256 bits or 32 bytes.
    for (int gr = 0; gr < m_granules; ++gr) {
        for (int ch = 0; ch < m_channels; ++ch) {
            const GranuleSide& side = m_side[gr][ch];
            m_bits.MP3_BitPut(uint32_t(side.part23Length), 12);
            m_bits.MP3_BitPut(uint32_t(side.bigValues), 9);
            m_bits.MP3_BitPut(uint32_t(side.globalGain), 8);
            m_bits.MP3_BitPut(0, mpeg1 ? 4 : 9);
            m_bits.MP3_BitPut(0, 1);
            for (int select : side.tableSelect)
                m_bits.MP3_BitPut(uint32_t(select), 5);
            m_bits.MP3_BitPut(uint32_t(side.region0Count), 4);
            m_bits.MP3_BitPut(uint32_t(side.region1Count), 3);
            if (mpeg1)
                m_bits.MP3_BitPut(0, 1);
            m_bits.MP3_BitPut(0, 1);
            m_bits.MP3_BitPut(uint32_t(side.count1Table), 1);
        }
    }
    entry.sideBytes = m_sideBits / 8;
    entry.mainBytes = (m_frameBits + (m_padded ? 8 : 0) - m_sideBits) / 8;
    // The entry is queued before Release runs, since this frame's own main data may need its
    // header.
    m_queueWrite = (m_queueWrite + 1) % int(m_queue.size());

    // The same sink now turns to the main data, which is possible only because the side
    // information is complete.
    m_bits.Start(m_mainData.data());
    for (int gr = 0; gr < m_granules; ++gr)
        for (int ch = 0; ch < m_channels; ++ch)
            WriteGranule(gr, ch);
    for (int i = 0; i < m_stuffingBits; i += 32)
        m_bits.MP3_BitPut(0, std::min(32, m_stuffingBits - i));
    Release(m_mainData.data(), m_bits.Written() / 8, out, length);
}

void Encoder::Release(const uint8_t* mainData, size_t mainBytes, uint8_t* out, size_t& length)
{
    // Main data leaves in stream order; a frame's header goes out when the main data reaches it.
    for (size_t at = 0; at < mainBytes;) {
        // m_openRoom is the space left behind the last header written. If a frame has room for 381
        // bytes but its data takes 300, the next frame's first 81 bytes go there, and only then
        // does the next header follow.
        if (m_openRoom == 0) {
            // Without a waiting header there is no frame for the data to lie in, so copying stops.
            if (m_queueRead == m_queueWrite)
                break;
            const QueuedSide& next = m_queue[size_t(m_queueRead)];
            std::memcpy(out + length, next.bytes, size_t(next.sideBytes));
            length += size_t(next.sideBytes);
            m_openRoom = next.mainBytes;
            m_queueRead = (m_queueRead + 1) % int(m_queue.size());
            continue;
        }
        const size_t count = std::min(mainBytes - at, size_t(m_openRoom));
        std::memcpy(out + length, mainData + at, count);
        length += count;
        at += count;
        m_openRoom -= int(count);
    }
}

size_t Encoder::Flush(uint8_t* out)
{
    if (!Configured())
        return 0;
    size_t length = 0;
    if (m_pcmFill > 0) {
        std::fill(m_pcm.begin() + m_pcmFill, m_pcm.begin() + m_frameSamples, int16_t{0});
        EncodeFrame(out, length);
        m_pcmFill = 0;
    }
    // The room left in the frames already out, and the frames whose main data all lay in earlier ones, are what the
    // next frame would have filled: stuff them, so that the last frame is whole.
    static constexpr uint8_t kStuffing[512] = {};
    // At least 1 byte is passed even when the open room is 0: Release does nothing for 0 bytes, so
    // a queued header would never leave and the loop would not end. That byte opens the next
    // frame, and later rounds fill the rest, at most 512 bytes at a time.
    while (m_openRoom > 0 || m_queueRead != m_queueWrite)
        Release(kStuffing, size_t(std::clamp(m_openRoom, 1, int(sizeof kStuffing))), out, length);
    // The copy is needed because Configure resets m_settings before it reads its argument.
    const EncoderSettings settings = m_settings;
    Configure(settings);
    return length;
}

} // namespace Korvel::AudioCodec::Mp3
