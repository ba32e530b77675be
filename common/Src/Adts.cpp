/*
 * Reads and writes the 7-byte ADTS header that precedes AAC frames. Both directions go through the
 * same fields in the same order and widths, 56 bits in all, so a change to one side must be made
 * to the other. Two fields differ from their bits: hasCrc is the inverse of the stored flag, and
 * rawBlocks is one more than the stored count.
 */
#include "common/Adts.h"

#include "common/BitReader.h"

namespace Korvel {

namespace {

constexpr uint32_t kSyncWord = 0xFFF;

} // namespace

std::optional<AdtsHeader> ReadAdtsHeader(ByteView bytes)
{
    CBitReader in(bytes);
    if (bytes.size() < kAdtsHeaderSize || in.GetBits(12) != kSyncWord)
        return std::nullopt;
    AdtsHeader header;
    header.mpeg2 = in.GetFlag();
    header.layer = in.GetBits(2);
    header.hasCrc = !in.GetFlag();
    header.profile = in.GetBits(2);
    header.sampleRateIndex = in.GetBits(4);
    in.SkipBits(1); // private
    header.channelConfiguration = in.GetBits(3);
    in.SkipBits(4); // original, home and the two copyright bits
    header.frameSize = in.GetBits(13);
    header.bufferFullness = in.GetBits(11);
    header.rawBlocks = in.GetBits(2) + 1;
    return header;
}

std::array<uint8_t, kAdtsHeaderSize> PackAdtsHeader(const AdtsHeader& header)
{
    uint64_t bits = kSyncWord;
    // Masking keeps an oversized value from spilling into its neighbours; it loses its high bits
    // instead, so a frameSize of 8192 is stored as 0.
    const auto put = [&bits](unsigned width, uint32_t value) { bits = bits << width | (value & ((1u << width) - 1)); };
    put(1, header.mpeg2);
    put(2, header.layer);
    put(1, !header.hasCrc);
    put(2, header.profile);
    put(4, header.sampleRateIndex);
    put(1, 0);
    put(3, header.channelConfiguration);
    put(4, 0);
    put(13, header.frameSize);
    put(11, header.bufferFullness);
    put(2, header.rawBlocks - 1);

    std::array<uint8_t, kAdtsHeaderSize> bytes;
    // The 56 bits are right-aligned in the word: the top 24 go to bytes 0 to 2, the low 32 to
    // bytes 3 to 6.
    StoreU24BE(&bytes[0], uint32_t(bits >> 32));
    StoreU32BE(&bytes[3], uint32_t(bits));
    return bytes;
}

} // namespace Korvel
