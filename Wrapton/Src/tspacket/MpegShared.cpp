#include "MpegShared.h"

#include "Log.h"
#include "common/Adts.h"
#include "common/MpegAudio.h"
#include "platform/Clock.h"

#include <ctime>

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

std::optional<uint32_t> PackLocalTime(int64_t seconds)
{
    const std::time_t when = std::time_t(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local) || local.tm_year < 100)
        return std::nullopt;
    return uint32_t(local.tm_year - 100) << 26 | uint32_t(local.tm_mon + 1) << 22 | uint32_t(local.tm_mday) << 17 |
           uint32_t(local.tm_hour) << 12 | uint32_t(local.tm_min) << 6 | uint32_t(local.tm_sec);
}

namespace {

// Walks the frames one after another by their own sizes; stops at the first header that does not read.
template <typename ReadSize>
uint32_t CountFrames(ByteView bytes, ReadSize readSize)
{
    uint32_t frames = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        const uint32_t size = readSize(bytes.subspan(at));
        if (size == 0)
            break;
        ++frames;
        at += size;
    }
    return frames;
}

} // namespace

double GetAudioFrameDuration(const WTFrameInfo& frame)
{
    const uint32_t rate = frame.samplesPerSec;
    if (rate == 0 || !frame.data)
        return 0;
    const ByteView bytes(frame.data, frame.length);
    switch (frame.encodeType) {
    case kEncodeMpegAudio: {
        uint32_t samples = 0;
        CountFrames(bytes, [&](ByteView rest) -> uint32_t {
            const auto header = ReadMpegAudioHeader(rest);
            if (!header || header->FrameSize() == 0)
                return 0;
            samples += header->SamplesPerFrame();
            return header->FrameSize();
        });
        return samples * 1000.0 / rate;
    }
    case kEncodeAac: {
        const uint32_t frames = CountFrames(bytes, [](ByteView rest) -> uint32_t {
            const auto header = ReadAdtsHeader(rest);
            return header && header->frameSize >= header->HeaderSize() ? header->frameSize : 0;
        });
        return frames * 1024000.0 / rate;
    }
    case kEncodeG711A:
    case kEncodeG711U: return frame.channels ? frame.length * 1000.0 / (double(rate) * frame.channels) : 0;
    case kEncodePcm16:
    case kEncodePcm: {
        const double bytesPerSecond = double(rate) * frame.channels * frame.bitsPerSample / 8;
        return bytesPerSecond > 0 ? frame.length * 1000.0 / bytesPerSecond : 0;
    }
    default: return 0;
    }
}

} // namespace Korvel::Wrapton
