/*
 * Decodes the 4-byte MPEG audio header and derives bit rate, sample rate and frame size from it.
 * UnpackMpegAudioHeader only splits the bits; ReadMpegAudioHeader adds the checks that make the
 * fields usable, relying on the lookups to return 0 for what they do not know.
 */
#include "common/MpegAudio.h"

namespace Korvel {

uint32_t MpegAudioBitRate(MpegAudioVersion version, uint32_t layer, uint32_t index)
{
    static constexpr uint16_t kMpeg1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    };
    static constexpr uint16_t kLowRates[3][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    if (layer < 1 || layer > 3 || index >= 15)
        return 0;
    // MPEG-1 layer 3 with index 9 gives 128 kbit/s. MPEG-2 and 2.5 share the lower table.
    return (version == MpegAudioVersion::Mpeg1 ? kMpeg1 : kLowRates)[layer - 1][index];
}

uint32_t MpegAudioSampleRate(MpegAudioVersion version, uint32_t index)
{
    static constexpr uint32_t kMpeg1[] = {44100, 48000, 32000};
    if (index >= std::size(kMpeg1))
        return 0;
    switch (version) {
    case MpegAudioVersion::Mpeg1: return kMpeg1[index];
    case MpegAudioVersion::Mpeg2: return kMpeg1[index] / 2;
    case MpegAudioVersion::Mpeg25: return kMpeg1[index] / 4;
    }
    // Reached by the reserved version value 1, which the enum does not name but the header's bits
    // can hold.
    return 0;
}

uint32_t MpegAudioHeader::SamplesPerFrame() const
{
    if (layer == 1)
        return 384;
    return layer == 3 && version != MpegAudioVersion::Mpeg1 ? 576 : 1152;
}

uint32_t MpegAudioHeader::FrameSize() const
{
    if (BitRate() == 0 || SampleRate() == 0)
        return 0;
    const uint32_t slotSize = layer == 1 ? 4 : 1;
    // Multiplying before dividing keeps precision. For MPEG-1 layer 3 at 128 kbit/s and 44100 Hz
    // this is 144 * 128000 / 44100 = 417, or 418 bytes with padding. Layer 1 rounds down in slots
    // of 4 bytes, so the scaling to bytes comes last.
    const uint32_t slots = SamplesPerFrame() / 8 / slotSize * BitRate() * 1000 / SampleRate();
    return (slots + padded) * slotSize;
}

void UnpackMpegAudioHeader(uint32_t word, MpegAudioHeader* header)
{
    header->version = MpegAudioVersion((word >> 19) & 3);
    // The bits count down: 3 is layer 1, 1 is layer 3, and the reserved 0 becomes 4.
    header->layer = 4 - ((word >> 17) & 3);
    header->hasCrc = !((word >> 16) & 1);
    header->bitRateIndex = (word >> 12) & 15;
    header->sampleRateIndex = (word >> 10) & 3;
    header->padded = (word >> 9) & 1;
    // bit 8: private
    header->mode = MpegAudioMode((word >> 6) & 3);
    header->modeExtension = (word >> 4) & 3;
}

std::optional<MpegAudioHeader> ReadMpegAudioHeader(ByteView bytes)
{
    if (bytes.size() < kMpegAudioHeaderSize)
        return std::nullopt;
    const uint32_t word = LoadU32BE(bytes.data());
    // Only 11 bits are compared, since MPEG-2.5 clears the twelfth, which is read as part of the
    // version.
    if ((word >> 21) != 0x7FF)
        return std::nullopt;
    MpegAudioHeader header;
    UnpackMpegAudioHeader(word, &header);
    // A reserved version also shows up as sample rate 0. The free format, index 0, is accepted,
    // and its FrameSize is 0.
    if (header.layer == 4 || header.bitRateIndex == 15 || header.SampleRate() == 0)
        return std::nullopt;
    return header;
}

} // namespace Korvel
