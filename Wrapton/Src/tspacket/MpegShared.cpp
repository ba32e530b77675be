#include "MpegShared.h"

#include "Log.h"

namespace Korvel::Wrapton {

uint32_t SettleFrameRate(uint32_t current, uint32_t given)
{
    if (given != 0) {
        if (given != current && current != 0)
            WT_LOG(Platform::kLogInfo, "frame rate changed, old value:%d new value:%d!\n", current, given);
        return given;
    }
    if (current == 0) {
        WT_LOG(Platform::kLogWarn, "frame_rate <= 0, set to default value: 25.\n");
        return 25;
    }
    WT_LOG(Platform::kLogWarn, "frame_rate <= 0, remain unchanged:%d.\n", current);
    return current;
}

uint32_t AnswerCapacity(uint32_t kind, std::span<const PacketCapacity> video, std::span<const PacketCapacity> audio,
                        const PacketCapacity** entries, uint32_t* count)
{
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    if (kind > 1) {
        WT_LOG(Platform::kLogWarn, "Unknow capacity type.\n");
        return WT_BAD_ARGUMENT;
    }
    const std::span<const PacketCapacity> list = kind == 0 ? video : audio;
    *entries = list.data();
    *count = uint32_t(list.size());
    return WT_OK;
}

} // namespace Korvel::Wrapton
