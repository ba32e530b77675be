/*
 * Finds the next AAC or MPEG audio frame in a buffer and decodes fields of its header. The split
 * functions return how far the caller may advance and point into the caller's buffer instead of
 * copying; the info functions run the same split and then read the header it found. Nothing is
 * remembered between calls, so a caller walks a buffer by passing on what lies behind the returned
 * count.
 */
#include "AudioTool.h"

#include "Log.h"

#include "common/FrameCodes.h"

#include <cassert>

namespace Korvel::Wrapton {
namespace {

// Indexed by the four-bit bitrate index. The zeros at 0 and 15 stand for headers that give no
// frame length, which the splitter passes over.
constexpr uint32_t kMpeg1Layer2[16] = {0,      32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                       128000, 160000, 192000, 224000, 256000, 320000, 384000, 0};
constexpr uint32_t kMpeg2Layer2[16] = {0,     8000,  16000, 24000,  32000,  40000,  48000,  56000,
                                       64000, 80000, 96000, 112000, 128000, 144000, 160000, 0};
constexpr uint32_t kMpeg1Rates[4] = {44100, 48000, 32000, 0};
constexpr uint32_t kMpeg2Rates[4] = {22050, 24000, 16000, 0};
constexpr uint32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  0,     0,     0,     0};

void Clear(const uint8_t** frameStart, uint32_t* frameLength)
{
    *frameStart = nullptr;
    *frameLength = 0;
}

} // namespace

int32_t split_aac_frame(const uint8_t* data, int32_t length, const uint8_t** frameStart, uint32_t* frameLength)
{
    Clear(frameStart, frameLength);
    // The 64-bit index keeps i + size from overflowing when length is close to INT32_MAX.
    for (int64_t i = 0; i + 7 <= length; ++i) {
        const uint8_t* header = data + i;
        // The mask tests the last four sync bits and the protection-absent bit, but not version or
        // layer: FF F1 and FF F9 pass, FF F0 (with CRC) does not.
        if (header[0] != 0xFF || (header[1] & 0xF1) != 0xF1)
            continue;
        // The 13-bit length is spread over three bytes: 80 2E 60 gives 0 + 368 + 3 = 371, header
        // included.
        const uint32_t size = (header[3] & 3u) << 11 | uint32_t(header[4]) << 3 | header[5] >> 5;
        if (size <= 7) {
            WT_LOG(Platform::kLogWarn, "Find ADTS sync word, but length Field is %d, skip it.\n", size);
            continue;
        }
        if (i + int64_t(size) > length)
            return length;
        *frameStart = header;
        *frameLength = size;
        // The count includes whatever was skipped in front: 3 stray bytes and a 371-byte frame
        // give 374.
        return int32_t(i + size);
    }
    return length;
}

int32_t split_mpeg_frame(const uint8_t* data, int32_t length, const uint8_t** frameStart, uint32_t* frameLength)
{
    Clear(frameStart, frameLength);
    for (int64_t i = 0; i + 4 <= length; ++i) {
        const uint8_t* header = data + i;
        if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0)
            continue;
        const bool mpeg1 = header[1] & 0x08;
        const uint32_t bitrate = (mpeg1 ? kMpeg1Layer2 : kMpeg2Layer2)[header[2] >> 4];
        const uint32_t rate = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[(header[2] & 0x0C) >> 2];
        if (bitrate == 0 || rate == 0)
            continue;
        // Integer division drops the fraction and the padding bit makes up for it: 128000 bit/s at
        // 44100 Hz gives 417 bytes, or 418 with padding.
        const uint32_t size = 144 * bitrate / rate + ((header[2] & 0x02) >> 1);
        if (i + int64_t(size) > length)
            return length;
        *frameStart = header;
        *frameLength = size;
        return int32_t(i + size);
    }
    return length;
}

int32_t split_audio_frame(const uint8_t* data, int32_t length, uint32_t encodeType, const uint8_t** frameStart,
                          uint32_t* frameLength)
{
    assert(frameStart && frameLength && "frame_start && frame_len");
    Clear(frameStart, frameLength);
    // A zero or negative length comes back unchanged, so a loop over the buffer must stop on any
    // result that is not positive.
    if (!data || length <= 0)
        return length;
    if (encodeType == kEncodeAac)
        return split_aac_frame(data, length, frameStart, frameLength);
    if (encodeType == kEncodeMpegAudio)
        return split_mpeg_frame(data, length, frameStart, frameLength);
    *frameStart = data;
    *frameLength = uint32_t(length);
    return length;
}

int32_t get_mpeg_info(const uint8_t* data, int32_t length, MpegAudioInfo* info)
{
    assert(info && "mpeg_info");
    *info = {};
    if (!data || length <= 0)
        return length;
    const uint8_t* frame = nullptr;
    uint32_t size = 0;
    const int32_t consumed = split_mpeg_frame(data, length, &frame, &size);
    // Without a frame, info keeps its defaults: a null frame pointer and version 1, which is
    // neither MPEG-1 nor MPEG-2.
    if (!frame || size < 5)
        return consumed;
    info->frame = frame;
    info->frameLength = size;
    info->version = (frame[1] & 0x18) >> 3;
    info->layer = (frame[1] & 0x06) >> 1;
    info->padding = (frame[2] & 0x02) >> 1;
    const uint32_t rateIndex = (frame[2] & 0x0C) >> 2;
    info->sampleRate = info->version == 3 ? kMpeg1Rates[rateIndex] : info->version == 2 ? kMpeg2Rates[rateIndex] : 0;
    // The tables hold Layer II rates only, so other layers keep a bitrate of 0.
    if (info->layer == 2)
        info->bitrate = info->version == 3   ? kMpeg1Layer2[frame[2] >> 4]
                        : info->version == 2 ? kMpeg2Layer2[frame[2] >> 4]
                                             : 0;
    return consumed;
}

int32_t get_aac_info(const uint8_t* data, int32_t length, AdtsInfo* info)
{
    assert(info && "aac_info");
    *info = {};
    if (!data || length <= 0)
        return length;
    const uint8_t* frame = nullptr;
    uint32_t size = 0;
    const int32_t consumed = split_aac_frame(data, length, &frame, &size);
    if (!frame || size < 8)
        return consumed;
    info->frame = frame;
    info->frameLength = size;
    // The rate index is the middle four bits: 0x50 gives 4, thus 44100 Hz. The channel value below
    // straddles two bytes, its top bit being the lowest bit of this one.
    info->sampleRate = kAdtsRates[(frame[2] & 0x3C) >> 2];
    info->channelConfiguration = (frame[2] & 0x01u) << 2 | frame[3] >> 6;
    return consumed;
}

} // namespace Korvel::Wrapton
