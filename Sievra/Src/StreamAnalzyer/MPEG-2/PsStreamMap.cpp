#include "PsStreamMap.h"

#include "Log.h"
#include "PESParser.h"
#include "Tools/QZTools.h"
#include "common/ByteReader.h"
#include "common/Calendar.h"

#include <cstring>

namespace Korvel::Sievra {

namespace {

struct EncodeRow {
    uint8_t streamType;
    uint32_t encodeType;
    bool guessable; ///< Not taken from the map when the video codec is to be detected.
};

constexpr EncodeRow kVideoTypes[] = {
    {0x02, kEncodeMpeg2, true}, {0x10, kEncodeMpeg4, true}, {0x1B, kEncodeH264B, true},  {0x24, kEncodeH265, true},
    {0x80, kEncodeSvac, true},  {0xB0, 129, false},         {0xB1, kEncodeMjpeg, false},
};

constexpr EncodeRow kAudioTypes[] = {
    {0x03, kEncodeMpegAudio, false},
    {0x04, kEncodeMpegAudio, false},
    {0x0F, kEncodeAac, false},
    {0x90, kEncodeG711A, false},
    {0x91, kEncodeG711U, false},
    {0x92, 34, false},
    {0x93, 25, false},
    {0x96, 28, false},
    {0x98, 30, false},
    {0x99, 8, false},
    {0x9C, kEncodePcm16, false},
};

template <size_t N>
const EncodeRow* Find(const EncodeRow (&rows)[N], int32_t streamType)
{
    for (const EncodeRow& row : rows)
        if (row.streamType == streamType)
            return &row;
    return nullptr;
}

struct HikMinimum {
    uint8_t tag;
    uint32_t size;
    const char* tooSmall; ///< The warning for a shorter descriptor.
};

constexpr const char* kDescriptorOverMediaInfo =
    "Parameter is different between HIKMediaInfo and AudioDescriptor, AudioDescriptor is prior!\n";

constexpr HikMinimum kHikMinimums[] = {
    {0x40, 12, "Descriptor len is too small, MAYBE not HIK Stream descriptor.\n"},
    {0x41, 20, "Descriptor len is too small, MAYBE not HIK Device descriptor.\n"},
    {0x42, 16, "Descriptor len is too small, MAYBE not HIK Video descriptor.\n"},
    {0x43, 11, "Descriptor len is too small, MAYBE not HIK Audio descriptor.\n"},
    {0x44, 10, "Descriptor len is too small, MAYBE not HIK Video Clip descriptor.\n"},
};

} // namespace

void AdvanceTime(QZ_TIME* time, uint64_t milliseconds)
{
    // The Gregorian calendar repeats every 400 years, which are 146097 days.
    constexpr uint64_t kCycleDays = 146097;
    const uint64_t millisecond = time->millisecond + milliseconds % 1000;
    const uint64_t second = time->second + milliseconds / 1000 % 60 + millisecond / 1000;
    const uint64_t minute = time->minute + milliseconds / 60000 % 60 + second / 60;
    const uint64_t hour = time->hour + milliseconds / 3600000 % 24 + minute / 60;
    time->millisecond = uint32_t(millisecond % 1000);
    time->second = uint32_t(second % 60);
    time->minute = uint32_t(minute % 60);
    time->hour = uint32_t(hour % 24);
    uint64_t days = milliseconds / 86400000 + hour / 24;
    time->year += uint32_t(400 * (days / kCycleDays));
    days %= kCycleDays;
    // A month at a time; a day past its month's end (as a descriptor may give) moves to the next month's first.
    while (days > 0) {
        const uint32_t length = DaysInMonth(time->year, int32_t(time->month));
        const uint32_t monthLength = length ? length : 31;
        if (time->day < monthLength && days <= monthLength - time->day) {
            time->day += uint32_t(days);
            break;
        }
        days -= time->day < monthLength ? monthLength - time->day + 1 : 1;
        time->day = 1;
        if (++time->month > 12) {
            time->month = 1;
            ++time->year;
        }
    }
}

QZ_TIME ReadHikStreamTime(const uint8_t* b)
{
    return {uint32_t(b[6]) + 2000,
            uint32_t(b[7] >> 4),
            uint32_t((b[7] << 1 | b[8] >> 7) & 31),
            uint32_t((b[8] >> 2) & 31),
            uint32_t((b[8] << 4 | b[9] >> 4) & 63),
            uint32_t((b[9] << 2 | b[10] >> 6) & 63),
            uint32_t(((b[10] << 5) | (b[11] >> 3)) & 0x3FF)};
}

KvStreamRecord ReadKvStreamRecord(const uint8_t* data, bool video)
{
    KvStreamRecord record{};
    record.field4 = LoadU16BE(data + 4);
    record.codec = LoadU16BE(data + 6);
    if (video) {
        record.width = uint16_t(LoadU16BE(data + 8) - kKvFieldOffset);
        record.height = uint16_t(LoadU16BE(data + 10) - kKvFieldOffset);
        record.bitsPerSample = LoadU16BE(data + 12);
        record.channels = LoadU16BE(data + 14);
    } else {
        record.sampleRate = LoadU32BE(data + 8) - kKvFieldOffset;
        record.bitsPerSample = uint16_t(LoadU16BE(data + 12) - kKvFieldOffset);
        record.channels = uint16_t(LoadU16BE(data + 14) - kKvFieldOffset);
    }
    record.packedTime = LoadU32LE(data + 16);
    return record;
}

uint32_t CPsStreamMap::ParsePSMapTable(const uint8_t* map, uint32_t length)
{
    if (!map || length < 16) {
        QZ_LOG(Platform::kLogWarn, "PS MAP must more than %d bytes, actual:%d.\n", 16, length);
        return 4;
    }
    ByteReader in(ByteView(map, length));
    in.Skip(4); // the start code
    const uint32_t total = 6u + in.U16BE();
    if (length < total) {
        QZ_LOG(Platform::kLogWarn, "Program_stream_map_length(%d) is LESS than the input buffer len(%d).\n", total - 6,
               length);
        return 4;
    }
    ByteReader table(ByteView(map, total));
    table.Skip(8); // the start code, the length, the version and marker bytes
    const uint32_t infoLength = table.U16BE();
    if (infoLength + 16 > total) {
        QZ_LOG(Platform::kLogWarn, "Program_stream_info_length(%d) is too large, PS MAP len(%d).\n", infoLength, total);
        return 4;
    }
    ParseDescriptors(table.Take(infoLength).data(), infoLength, 0);
    // The entries are taken to run up to the CRC, whatever the elementary stream map length says.
    table.Skip(2);
    ByteReader entries(table.Take(table.Remaining() - 4));
    while (entries.Remaining() > 0) {
        if (entries.Remaining() < 4) {
            QZ_LOG(Platform::kLogWarn, "Wrong in Elementary Stream Map.\n");
            return 4;
        }
        const uint8_t streamType = entries.U8();
        const uint8_t id = entries.U8();
        const uint32_t code = 0x100u | id;
        if (const int32_t old = m_streamTypes[id]; old >= 0 && old != streamType)
            QZ_LOG(Platform::kLogInfo, "PS MAP: stream type changed, old value:%d, new value:%d.\n", old, streamType);
        m_streamTypes[id] = streamType;
        const uint32_t infoSize = entries.U16BE();
        if (infoSize > entries.Remaining()) {
            QZ_LOG(Platform::kLogWarn, "Wrong stream info len in PS MAP.\n");
            return 4;
        }
        ParseDescriptors(entries.Take(infoSize).data(), infoSize, code);
    }
    return total;
}

void CPsStreamMap::ParseDescriptors(const uint8_t* data, int64_t length, uint32_t key)
{
    if (!data || length <= 0)
        return;
    for (int64_t at = 0; at + 2 < length;) {
        const uint32_t left = uint32_t(length - at);
        const uint8_t* descriptor = data + at;
        uint32_t step = 0;
        if (left >= 4 && std::memcmp(descriptor, "KVES", 4) == 0) {
            if (IsAudioPESStartCode(key))
                step = ParseKVAudioDescriptor(descriptor, left);
            else if (IsVideoPESStartCode(key))
                step = ParseKVVideoDescriptor(descriptor, left);
            step = step ? step : 4;
            streamType = QZ_STREAM_KVPS;
        } else if (descriptor[0] >= 0x40 && descriptor[0] <= 0x44) {
            step = ParseHikDescriptor(descriptor, left);
            streamType = QZ_STREAM_HIKPS;
        } else if (descriptor[0] == 0x45 && !fileRules) {
            step = ParseKVDescriptor(descriptor, left);
        } else {
            step = SkipDescriptor(descriptor, left);
        }
        at += step ? step : 2;
    }
}

uint32_t CPsStreamMap::ParseKVVideoDescriptor(const uint8_t* data, uint32_t left)
{
    if (!data || left < 20)
        return 0;
    // The record is held in place, not allocated, so "Pointer is NULL, MAYBE malloc failed!\n" has no cause here.
    kvVideo = ReadKvStreamRecord(data, true);
    UnpackKvTime(&descriptorTime, &kvVideo->packedTime);
    return 20;
}

uint32_t CPsStreamMap::ParseKVAudioDescriptor(const uint8_t* data, uint32_t left)
{
    if (!data || left < 20)
        return 0;
    kvAudio = ReadKvStreamRecord(data, false);
    return 20;
}

uint32_t CPsStreamMap::SkipDescriptor(const uint8_t* data, uint32_t left)
{
    return std::min(2u + data[1], left);
}

uint32_t CPsStreamMap::ParseKVDescriptor(const uint8_t* data, uint32_t left)
{
    const uint32_t size = 2u + data[1];
    if (left < size)
        return left;
    // The date-time is the last four of at least 24 bytes.
    if (size >= 24 && data[2] == 'K' && data[3] == 'V') {
        const uint32_t packed = LoadU32LE(data + 20);
        UnpackKvTime(&descriptorTime, &packed);
    }
    return size;
}

uint32_t CPsStreamMap::ParseHikDescriptor(const uint8_t* data, uint32_t left)
{
    switch (data[0]) {
    case 0x40: return ParseHIKStreamDescriptor(data, left);
    case 0x41: return ParseHIKDeviceDescriptor(data, left);
    case 0x42: return ParseHIKVideoDescriptor(data, left);
    case 0x43: return ParseHIKAudioDescriptor(data, left);
    default: return ParseHIKVideoClipDescriptor(data, left);
    }
}

bool CPsStreamMap::HikDescriptorHolds(const uint8_t* b, uint32_t left, uint32_t* size)
{
    *size = 2u + b[1];
    if (left < *size) {
        *size = left;
        return false;
    }
    const HikMinimum& minimum = kHikMinimums[b[0] - 0x40];
    if (*size < minimum.size) {
        QZ_LOG(Platform::kLogWarn, "%s", minimum.tooSmall);
        return false;
    }
    const bool marked = b[0] == 0x40 || b[0] == 0x41;
    if (marked && (b[2] != 'H' || b[3] != 'K')) {
        QZ_LOG(Platform::kLogWarn, "Wrong compony mark, need:'HK', actual:'%c%c'.\n", b[2], b[3]);
        return false;
    }
    return true;
}

uint32_t CPsStreamMap::ParseHIKStreamDescriptor(const uint8_t* b, uint32_t left)
{
    uint32_t size = 0;
    if (HikDescriptorHolds(b, left, &size))
        descriptorTime = ReadHikStreamTime(b);
    return size;
}

uint32_t CPsStreamMap::ParseHIKDeviceDescriptor(const uint8_t* b, uint32_t left)
{
    uint32_t size = 0;
    HikDescriptorHolds(b, left, &size);
    return size;
}

uint32_t CPsStreamMap::ParseHIKVideoDescriptor(const uint8_t* b, uint32_t left)
{
    uint32_t size = 0;
    // Held in place, not allocated: "m_pHIKVideo is NULL, MAYBE malloc failed!\n" has no cause here.
    if (HikDescriptorHolds(b, left, &size))
        hikVideo = HikVideoDescriptor{LoadU16BE(b + 6),
                                      LoadU16BE(b + 8),
                                      uint8_t(b[10] >> 7),
                                      uint8_t((b[10] >> 5) & 3),
                                      uint8_t((b[10] >> 3) & 1),
                                      uint8_t(b[10] & 7),
                                      (uint32_t(b[13]) << 15) + (uint32_t(b[14]) << 7) + (b[15] >> 1),
                                      uint8_t(b[15] & 1)};
    return size;
}

uint32_t CPsStreamMap::ParseHIKAudioDescriptor(const uint8_t* b, uint32_t left)
{
    uint32_t size = 0;
    // Held in place, not allocated: "m_pHIKAudio is NULL, MAYBE malloc failed!\n" has no cause here.
    if (HikDescriptorHolds(b, left, &size))
        hikAudio = HikAudioDescriptor{LoadU16BE(b + 2), uint8_t(b[4] & 1),
                                      (uint32_t(b[5]) << 14) + (uint32_t(b[6]) << 6) + (b[7] >> 2),
                                      (uint32_t(b[8]) << 14) + (uint32_t(b[9]) << 6) + (b[10] >> 2)};
    return size;
}

uint32_t CPsStreamMap::ParseHIKVideoClipDescriptor(const uint8_t* b, uint32_t left)
{
    uint32_t size = 0;
    HikDescriptorHolds(b, left, &size);
    return size;
}

void CPsStreamMap::ReportUnknown(int32_t kind, uint8_t value) const
{
    if (m_infoCallback)
        m_infoCallback(kind, &value, 1, m_infoUser);
}

bool CPsStreamMap::IsVideoStream(uint32_t code)
{
    const int32_t type = StreamTypeOf(code);
    if (type >= 0) {
        const EncodeRow* row = Find(kVideoTypes, type);
        if (row && !(row->guessable && autoDetect)) {
            videoEncodeType = row->encodeType;
            return true;
        }
        if (IsVideoPESStartCode(code))
            ReportUnknown(1, uint8_t(type));
    }
    return IsVideoPESStartCode(code);
}

bool CPsStreamMap::IsAudioStream(uint32_t code)
{
    const int32_t type = StreamTypeOf(code);
    if (type >= 0) {
        if (const EncodeRow* row = Find(kAudioTypes, type)) {
            audioEncodeType = row->encodeType;
            return true;
        }
        if (code >= 0x1C0 && code <= 0x1CF)
            ReportUnknown(2, uint8_t(type));
    }
    return IsAudioPESStartCode(code);
}

void CPsStreamMap::SetMediaHeader(const uint8_t* header)
{
    if (!header)
        return;
    PsMediaHeader media{};
    std::memcpy(&media.videoCodec, header + 10, 2);
    std::memcpy(&media.audioCodec, header + 12, 2);
    media.channels = header[14];
    media.bitsPerSample = header[15];
    std::memcpy(&media.sampleRate, header + 16, 4);
    std::memcpy(&media.bitRate, header + 20, 4);
    mediaHeader = media;
}

void CPsStreamMap::SetAudioParameters(FrameInfo* frame, ByteView payload) const
{
    if (kvAudio) {
        frame->channels = kvAudio->channels;
        frame->bitsPerSample = kvAudio->bitsPerSample;
        frame->samplesPerSec = kvAudio->sampleRate;
        if (audioEncodeType != kvAudio->codec)
            QZ_LOG(Platform::kLogWarn, "EncodeType in ES is not same with PS MAP.\n");
        frame->encodeType = kvAudio->codec;
        return;
    }
    if (hikAudio) {
        frame->bitsPerSec = hikAudio->bitRate;
        if (!fileRules && (frame->encodeType == kEncodeG726_32 || frame->encodeType == kEncodeG726_16))
            frame->encodeType = G726EncodeTypeByBitRate(hikAudio->bitRate);
        frame->samplesPerSec = hikAudio->sampleRate;
        if (mediaHeader) {
            if (mediaHeader->bitRate != hikAudio->bitRate || mediaHeader->sampleRate != hikAudio->sampleRate)
                QZ_LOG(Platform::kLogWarn, "%s", kDescriptorOverMediaInfo);
            frame->channels = mediaHeader->channels;
            frame->bitsPerSample = mediaHeader->bitsPerSample;
        } else {
            frame->channels = 1;
            frame->bitsPerSample = 16;
        }
        return;
    }
    if (mediaHeader) {
        frame->bitsPerSec = mediaHeader->bitRate;
        frame->samplesPerSec = mediaHeader->sampleRate;
        frame->channels = mediaHeader->channels;
        frame->bitsPerSample = mediaHeader->bitsPerSample;
        return;
    }
    frame->channels = 1;
    frame->bitsPerSample = 16;
    switch (frame->encodeType) {
    case kEncodeG711A:
    case kEncodeG711U:
    case 25:
    case 8: frame->samplesPerSec = 8000; break;
    case kEncodeAac: m_audioHeaders.TakeAac(payload, frame); break;
    case kEncodeMpegAudio: m_audioHeaders.TakeMpegAudioOrAac(payload, frame); break;
    default: frame->samplesPerSec = 16000; break;
    }
}

bool CPsStreamMap::SetVideoParameters(FrameInfo* frame, uint32_t estimate) const
{
    if (!hikVideo)
        return false;
    if (frame->encodeType == kEncodePrivateVideo) {
        frame->deinterlace = hikVideo->progressive ? 0 : 2;
        frame->width = hikVideo->width;
        frame->height = hikVideo->height;
    }
    frame->field130 = hikVideo->mode;
    const uint32_t duration = hikVideo->frameDuration;
    frame->frameRate = duration != 0 && duration != 90000 ? 90000 / duration : estimate;
    return true;
}

void CPsDateCarry::AdvanceDateTime(FrameInfo* frame)
{
    const uint32_t kind = Kind(frame->frameType);
    uint64_t& last = m_last[kind];
    const uint64_t stamp = frame->timestamp;
    // A stamp below the last one has wrapped at 32 bits.
    uint64_t elapsed = stamp >= last ? stamp - last : (0xFFFFFFFFull - last) + stamp + 2;
    if (kind == 0 && elapsed > 600000)
        elapsed = frame->frameRate ? 1000 / frame->frameRate : 40;
    m_elapsed[kind] += elapsed;
    QZ_TIME time = m_keyTime;
    AdvanceTime(&time, m_elapsed[kind]);
    frame->time = time;
}

} // namespace Korvel::Sievra
