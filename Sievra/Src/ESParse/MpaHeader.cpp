/*
 * Checks a 32-bit MPEG audio frame header for reserved or forbidden field values, then derives the
 * rates and the byte length of the frame from it. Decoding runs the same check first, so no
 * reserved index reaches the rate tables.
 */
#include "MpaHeader.h"

#include "common/MpegAudio.h"

namespace Korvel::Sievra {

bool IsMpegAudioHeader(uint32_t header)
{
    return (header & 0xFFE00000u) == 0xFFE00000u && ((header >> 19) & 3) != 1 && ((header >> 17) & 3) != 0 &&
           ((header >> 12) & 15) != 15 && ((header >> 10) & 3) != 3;
}

int32_t DecodeMpegAudioHeader(MpaHeader* out, uint32_t header)
{
    if (!out || !IsMpegAudioHeader(header))
        return -1;
    const bool mpeg25 = !(header & (1u << 20));
    out->lsf = mpeg25 ? 1 : 1 - ((header >> 19) & 1);
    out->layer = 4 - ((header >> 17) & 3);
    const uint32_t rateIndex = (header >> 10) & 3;
    // The MPEG-1 rate is halved once for MPEG-2 and twice for MPEG-2.5: index 0 gives 44100, 22050
    // or 11025.
    out->sampleRate = MpegAudioSampleRate(MpegAudioVersion::Mpeg1, rateIndex) >> (out->lsf + (mpeg25 ? 1 : 0));
    out->sampleRateIndex = rateIndex + 3 * (out->lsf + (mpeg25 ? 1 : 0));
    out->errorProtection = 1 - ((header >> 16) & 1);
    out->mode = (header >> 6) & 3;
    out->modeExtension = (header >> 4) & 3;
    out->channels = out->mode == 3 ? 1 : 2;
    const uint32_t padding = (header >> 9) & 1;
    const uint32_t bitRateIndex = (header >> 12) & 15;
    if (bitRateIndex == 0)
        return 1;
    const uint32_t kbits =
        MpegAudioBitRate(out->lsf ? MpegAudioVersion::Mpeg2 : MpegAudioVersion::Mpeg1, out->layer, bitRateIndex);
    out->bitRate = kbits * 1000;
    switch (out->layer) {
    case 1: out->frameSize = (kbits * 12000 / out->sampleRate + padding) * 4; break;
    case 2: out->frameSize = kbits * 144000 / out->sampleRate + padding; break;
    // Layer 3 frames of the lower rates hold half the samples, hence the doubled divisor. At 128
    // kbit/s and 44100 Hz: 128 * 144000 / 44100 = 417, or 418 with padding.
    default: out->frameSize = kbits * 144000 / (out->sampleRate << out->lsf) + padding; break;
    }
    return 0;
}

} // namespace Korvel::Sievra
