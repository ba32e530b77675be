/*
 * Converts between 16-bit PCM and the one-byte codes of A-law and µ-law. Decoding looks each code
 * up in a table of 256 samples computed at compile time, while encoding calculates the code from
 * the sample. The four buffer coders check their arguments, convert the buffer in one pass and
 * then store the output length. PCM is copied bytewise in the machine's byte order, so the buffers
 * need no alignment.
 */
#include "G711.h"

#include <algorithm>
#include <cstring>

namespace Korvel::AudioCodec::G711 {

namespace {

// The XOR restores the inverted even bits; then come sign, 3 bits of segment and 4 bits of step.
// Code 0xAA becomes 0xFF: segment 7, (240 + 264) << 6 = 32256, positive.
constexpr int16_t ExpandALaw(uint8_t code)
{
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 7;
    int magnitude = (a & 15) << 4;
    // The 8 puts the result in the middle of its step of 16. Segments from 1 up also have an
    // implied leading bit, 0x100; segment 0 has none, and so shares the step size of segment 1.
    magnitude += segment == 0 ? 8 : 0x108;
    if (segment > 1)
        magnitude <<= segment - 1;
    return int16_t((a & 0x80) != 0 ? magnitude : -magnitude);
}

// The code is stored inverted. 0x80 becomes 0x7F: (120 + 132) << 7 = 32256, less the bias of 132
// gives 32124. The bias is the 33 of EncodeMuLaw at four times the scale.
constexpr int16_t ExpandMuLaw(uint8_t code)
{
    const int u = ~code & 0xFF;
    const int magnitude = (((u & 15) << 3) + 0x84) << ((u >> 4) & 7);
    return int16_t((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> ExpansionTable()
{
    std::array<int16_t, 256> table = {};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int code = 0; code < 256; ++code)
        table[code] = Expand(uint8_t(code));
    return table;
}

int16_t SampleAt(const uint8_t* pcm, int32_t index)
{
    int16_t sample;
    std::memcpy(&sample, pcm + 2 * index, 2);
    return sample;
}

template <uint8_t (*Encode)(int16_t)>
void EncodeAll(const uint8_t* source, uint8_t* destination, int32_t samples)
{
    // Byte i is written after bytes 2i and 2i + 1 are read, so the output never overtakes the
    // input.
    for (int32_t i = 0; i < samples; ++i)
        destination[i] = Encode(SampleAt(source, i));
}

// The output grows twice as fast as the input is read, so the buffers must not overlap: sample 1
// would overwrite codes 2 and 3 before their turn.
void ExpandAll(const std::array<int16_t, 256>& table, const uint8_t* source, uint8_t* destination, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        const int16_t sample = table[source[i]];
        std::memcpy(destination + 2 * i, &sample, 2);
    }
}

} // namespace

constexpr std::array<int16_t, 256> kALawTable = ExpansionTable<ExpandALaw>();
constexpr std::array<int16_t, 256> kMuLawTable = ExpansionTable<ExpandMuLaw>();
// The constexpr tables are local to this file; these copies are the ones that the header declares
// for others.
const std::array<int16_t, 256> kALawExpansion = kALawTable;
const std::array<int16_t, 256> kMuLawExpansion = kMuLawTable;

static_assert(kALawTable[0xD5] == 8 && kALawTable[0x55] == -8 && kALawTable[0xAA] == 32256);
// µ-law has two codes for zero, 0xFF and 0x7F; A-law has none, its smallest values being 8 and -8.
static_assert(kMuLawTable[0xFF] == 0 && kMuLawTable[0x7F] == 0 && kMuLawTable[0x80] == 32124 &&
              kMuLawTable[0x00] == -32124);

// For 1000: m = 62, halved once to 31 with e = 2, then 31 + 32 - 16 = 47. With the sign bit that
// is 0xAF, and the XOR gives 0xFA, which expands to 1008.
uint8_t EncodeALaw(int16_t sample)
{
    // The complement mirrors the negative range without a special case: -1 becomes 0 and -32768
    // becomes 32767.
    int m = (sample < 0 ? ~sample : sample) >> 4;
    if (m > 15) {
        int e = 1;
        while (m > 31) {
            m >>= 1;
            ++e;
        }
        // m still holds its leading bit, worth 16, which the code leaves out; hence the
        // subtraction.
        m += 16 * e - 16;
    }
    if (sample >= 0)
        m |= 0x80;
    return uint8_t(m ^ 0x55);
}

// For 1000: a = 250 + 33 = 283, segment 4, step (283 >> 4) & 15 = 1. The code is 0x4E, with the
// sign bit 0xCE, which expands to 988.
uint8_t EncodeMuLaw(int16_t sample)
{
    // Without the limit the loudest samples would reach 8191 + 33 = 8224, and so segment 9, making
    // 8 - segment negative.
    const int a = std::min(((sample < 0 ? ~sample : sample) >> 2) + 33, 8191);
    int segment = 1;
    for (int rest = a >> 6; rest != 0; rest >>= 1)
        ++segment;
    int code = ((8 - segment) << 4) | (15 - ((a >> segment) & 15));
    if (sample >= 0)
        code |= 0x80;
    return uint8_t(code);
}

// On an error `*produced` keeps its old value, here as in the other three coders.
int32_t ALawEncode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced)
{
    if (source == nullptr || destination == nullptr || produced == nullptr)
        return kNullArgument;
    if (length < 1 || length % 2 != 0)
        return kBadLength;
    EncodeAll<EncodeALaw>(source, destination, length / 2);
    *produced = uint32_t(length / 2);
    return kCoded;
}

int32_t MuLawEncode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced)
{
    if (source == nullptr || destination == nullptr || produced == nullptr)
        return kNullArgument;
    if (length < 1)
        return kBadLength;
    // A length of 1 passes the check and succeeds with 0 bytes of output.
    EncodeAll<EncodeMuLaw>(source, destination, length / 2);
    *produced = uint32_t(length / 2);
    return kCoded;
}

int32_t ALawDecode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced)
{
    if (source == nullptr || destination == nullptr || produced == nullptr)
        return kNullArgument;
    if (length < 1)
        return kBadLength;
    ExpandAll(kALawTable, source, destination, length);
    *produced = uint32_t(length) * 2;
    return kCoded;
}

int32_t MuLawDecode(const uint8_t* source, uint8_t* destination, int32_t length, uint32_t* produced)
{
    if (source == nullptr || destination == nullptr || produced == nullptr)
        return kNullArgument;
    if (length < 1)
        return kBadLength;
    ExpandAll(kMuLawTable, source, destination, length);
    *produced = uint32_t(length) * 2;
    return kCoded;
}

const char* Version()
{
    return "317805";
}

} // namespace Korvel::AudioCodec::G711
