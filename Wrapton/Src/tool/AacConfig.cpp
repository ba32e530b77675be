/*
 * Takes the two-byte AAC configuration from the first frame whose ADTS header can be read; the
 * walk has no early exit, so later frames are visited but ignored.
 */
#include "AacConfig.h"

#include "common/Adts.h"

namespace Korvel::Wrapton {
std::optional<std::array<uint8_t, 2>> AudioSpecificConfigFromAdts(ByteView frames)
{
    std::optional<std::array<uint8_t, 2>> config;
    ForEachAdtsFrame(frames, [&](ByteView frame) {
        if (config)
            return;
        if (const auto header = ReadAdtsHeader(frame))
            config = PackAudioSpecificConfig(header->profile, header->sampleRateIndex, header->channelConfiguration);
    });
    return config;
}

} // namespace Korvel::Wrapton
