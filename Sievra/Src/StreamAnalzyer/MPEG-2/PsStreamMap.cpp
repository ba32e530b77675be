/*
 * Reads the program stream map and its vendor descriptors, and answers from them what the
 * analyzers ask. ParsePSMapTable records the stream type of each elementary stream and passes
 * descriptor bytes to ParseDescriptors, whose parsers fill optional records and the descriptor
 * time. IsVideoStream and IsAudioStream then turn a start code into a codec, and
 * SetAudioParameters and SetVideoParameters copy the records into frames. The map therefore has to
 * be read before the frames it describes are built. CPsDateCarry moves a key frame's date on by
 * the stamps of the frames after it.
 */
#include "PsStreamMap.h"

#include "Log.h"
#include "PESParser.h"
#include "Tools/QZTools.h"
#include "common/ByteReader.h"
#include "common/Calendar.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

struct EncodeRow {
    uint8_t streamType;
    uint32_t encodeType;
    bool guessable; ///< Not taken from the map when the video codec is to be detected.
};

// With autoDetect on, the rows marked true are passed over, while 0xB0 and 0xB1 are still taken
// from the map.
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

// The type is compared as a signed number, so a negative one, meaning no map entry, matches no
// row.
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
    // Counts the tag and length bytes too, like the size it is compared with.
    uint32_t size;
    const char* tooSmall; ///< The warning for a shorter descriptor.
};

constexpr const char* kDescriptorOverMediaInfo =
    "Parameter is different between HIKMediaInfo and AudioDescriptor, AudioDescriptor is prior!\n";

// Indexed by tag - 0x40, so the rows must stay in tag order without gaps.
constexpr HikMinimum kHikMinimums[] = {
    {0x40, 12, "Descriptor len is too small, MAYBE not HIK Stream descriptor.\n"},
    {0x41, 20, "Descriptor len is too small, MAYBE not HIK Device descriptor.\n"},
    {0x42, 16, "Descriptor len is too small, MAYBE not HIK Video descriptor.\n"},
    {0x43, 11, "Descriptor len is too small, MAYBE not HIK Audio descriptor.\n"},
    {0x44, 10, "Descriptor len is too small, MAYBE not HIK Video Clip descriptor.\n"},
};

} // namespace

// Each field adds its own share of the milliseconds and the carry of the field below it.
// 23:59:59.900 plus 200 ms gives 1100 ms, then 60 seconds, 60 minutes and 24 hours, which leaves
// 00:00:00.100 and one day for the calendar part.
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
    // Taking whole cycles out first bounds the loop below to the months of 400 years, however
    // large the input.
    time->year += uint32_t(400 * (days / kCycleDays));
    days %= kCycleDays;
    // A month at a time; a day past its month's end (as a descriptor may give) moves to the next month's first.
    while (days > 0) {
        // A month for which DaysInMonth gives 0 counts as 31 days, so that the loop still moves
        // on.
        const uint32_t length = DaysInMonth(time->year, int32_t(time->month));
        const uint32_t monthLength = length ? length : 31;
        if (time->day < monthLength && days <= monthLength - time->day) {
            time->day += uint32_t(days);
            break;
        }
        // The step to the next month's first costs the days left in this month plus one. January
        // 30 plus 5 days uses 2 to reach February 1, and the remaining 3 give February 4. As the
        // branch above was not taken, `days` is at least that large and cannot wrap.
        days -= time->day < monthLength ? monthLength - time->day + 1 : 1;
        time->day = 1;
        if (++time->month > 12) {
            time->month = 1;
            ++time->year;
        }
    }
}

// Unpacks a date whose fields cross byte borders: 8 bits of year from 2000, 4 of month, 5 of day,
// 5 of hour, 6 of minute, 6 of second and, after one bit passed over, 10 of millisecond. Bytes 24,
// 0x67, 0xB0 begin June 15, 2024, hour 12. It reads up to byte 11, which the 12-byte minimum for
// tag 0x40 covers.
QZ_TIME ReadHikStreamTime(ByteView descriptor)
{
    ByteReader in(descriptor);
    in.Skip(6); // the tag, the length, the company mark and two bytes before the date
    const uint32_t b6 = in.U8();
    const uint32_t b7 = in.U8();
    const uint32_t b8 = in.U8();
    const uint32_t b9 = in.U8();
    const uint32_t b10 = in.U8();
    const uint32_t b11 = in.U8();
    return {b6 + 2000,
            b7 >> 4,
            (b7 << 1 | b8 >> 7) & 31,
            (b8 >> 2) & 31,
            (b8 << 4 | b9 >> 4) & 63,
            (b9 << 2 | b10 >> 6) & 63,
            ((b10 << 5) | (b11 >> 3)) & 0x3FF};
}

// Both layouts take 20 bytes and differ only in the eight after the codec, so the packed time
// stands at offset 16 in either.
KvStreamRecord ReadKvStreamRecord(ByteView bytes, bool video)
{
    ByteReader in(bytes);
    KvStreamRecord record{};
    in.Skip(4); // "KVES", or the first bytes of a record in an entry's info
    record.field4 = in.U16BE();
    record.codec = in.U16BE();
    if (video) {
        // The stored value is the size plus kKvFieldOffset; the cast keeps the difference in 16
        // bits.
        record.width = uint16_t(in.U16BE() - kKvFieldOffset);
        record.height = uint16_t(in.U16BE() - kKvFieldOffset);
        record.bitsPerSample = in.U16BE(); // the rate's numerator
        record.channels = in.U16BE();      // and its denominator
    } else {
        record.sampleRate = in.U32BE() - kKvFieldOffset;
        record.bitsPerSample = uint16_t(in.U16BE() - kKvFieldOffset);
        record.channels = uint16_t(in.U16BE() - kKvFieldOffset);
    }
    // Little-endian, unlike the fields before it.
    record.packedTime = in.U32LE();
    return record;
}

// Returns the whole size of the map, or 4, the length of its start code, when it is malformed.
// What was read before the error stays in effect: earlier descriptors and stream types are not
// rolled back.
uint32_t CPsStreamMap::ParsePSMapTable(const uint8_t* map, uint32_t length)
{
    if (!map || length < 16) {
        QZ_LOG(Platform::kLogWarn, "PS MAP must more than %d bytes, actual:%d.\n", 16, length);
        return 4;
    }
    ByteReader in(ByteView(map, length));
    in.Skip(4); // the start code
    // The length field does not count itself or the start code: a value of 26 means 32 bytes in
    // all.
    const uint32_t total = 6u + in.U16BE();
    if (length < total) {
        QZ_LOG(Platform::kLogWarn, "Program_stream_map_length(%d) is LESS than the input buffer len(%d).\n", total - 6,
               length);
        return 4;
    }
    ByteReader table(ByteView(map, total));
    table.Skip(8); // the start code, the length, the version and marker bytes
    const uint32_t infoLength = table.U16BE();
    // The 16 are the ten bytes read so far, the two of the elementary stream map length and the
    // four of the CRC. This check also keeps the subtraction of 4 from the remaining bytes below
    // from wrapping.
    if (infoLength + 16 > total) {
        QZ_LOG(Platform::kLogWarn, "Program_stream_info_length(%d) is too large, PS MAP len(%d).\n", infoLength, total);
        return 4;
    }
    // Key 0 marks descriptors of the program as a whole; those of an entry get its start code,
    // which decides how a KVES record is read.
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
        // Stored before the info size is checked, so an entry with a wrong size still sets its
        // stream type.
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
    const ByteView descriptors(data, size_t(length));
    // Goes on while at least three bytes are left; each pass moves by the parser's step, or by 2
    // if that is 0, so the loop ends on malformed data too.
    for (size_t at = 0; at + 2 < descriptors.size();) {
        // Each parser is given the bytes left, from the descriptor's first byte on.
        const ByteView left = descriptors.subspan(at);
        ByteReader in(left);
        const uint8_t tag = in.U8();
        uint32_t step = 0;
        // Tested before the tags because the record has no tag and length of its own. Read as a
        // descriptor, 'K' would be an unknown tag and 'V' (0x56) a length, and 88 bytes would be
        // skipped.
        if (ByteReader(left).FourCC() == FourCC("KVES")) {
            if (IsAudioPESStartCode(key))
                step = ParseKVAudioDescriptor(left);
            else if (IsVideoPESStartCode(key))
                step = ParseKVVideoDescriptor(left);
            // A record that is too short, or whose key is neither audio nor video, is passed over
            // by its four-byte mark alone.
            step = step ? step : 4;
            streamType = QZ_STREAM_KVPS;
        } else if (tag >= 0x40 && tag <= 0x44) {
            step = ParseHikDescriptor(tag, left);
            streamType = QZ_STREAM_HIKPS;
        } else if (tag == 0x45 && !fileRules) {
            step = ParseKVDescriptor(left);
        } else {
            step = SkipDescriptor(left);
        }
        at += step ? step : 2;
    }
}

// Also sets the descriptor time, which the audio record does not. The 0 for a short record makes
// ParseDescriptors step over the mark.
uint32_t CPsStreamMap::ParseKVVideoDescriptor(ByteView left)
{
    if (left.size() < kKvRecordSize)
        return 0;
    // The record is held in place, not allocated, so "Pointer is NULL, MAYBE malloc failed!\n" has no cause here.
    kvVideo = ReadKvStreamRecord(left.first(kKvRecordSize), true);
    UnpackKvTime(&descriptorTime, &kvVideo->packedTime);
    return kKvRecordSize;
}

uint32_t CPsStreamMap::ParseKVAudioDescriptor(ByteView left)
{
    if (left.size() < kKvRecordSize)
        return 0;
    kvAudio = ReadKvStreamRecord(left.first(kKvRecordSize), false);
    return kKvRecordSize;
}

// The step is at least 2 for a descriptor with an empty body, and is cut to the bytes left when
// the length claims more.
uint32_t CPsStreamMap::SkipDescriptor(ByteView left)
{
    ByteReader in(left);
    in.Skip(1); // the tag
    const uint32_t size = 2u + in.U8();
    return std::min<uint32_t>(size, uint32_t(left.size()));
}

uint32_t CPsStreamMap::ParseKVDescriptor(ByteView left)
{
    ByteReader in(left);
    in.Skip(1); // the tag
    const uint32_t size = 2u + in.U8();
    if (left.size() < size)
        return uint32_t(left.size());
    // The date-time is the last four of at least 24 bytes.
    if (size >= 24) {
        // The mark takes bytes 2 and 3, sixteen bytes are passed over and the time takes bytes 20
        // to 23. Without the mark the old time stays.
        const uint16_t mark = in.U16BE();
        in.Skip(16);
        const uint32_t packed = in.U32LE();
        if (in.Ok() && mark == ('K' << 8 | 'V'))
            UnpackKvTime(&descriptorTime, &packed);
    }
    return size;
}

uint32_t CPsStreamMap::ParseHikDescriptor(uint8_t tag, ByteView left)
{
    switch (tag) {
    case 0x40: return ParseHIKStreamDescriptor(left);
    case 0x41: return ParseHIKDeviceDescriptor(left);
    case 0x42: return ParseHIKVideoDescriptor(left);
    case 0x43: return ParseHIKAudioDescriptor(left);
    // Tag 0x44, the last one that ParseDescriptors sends here.
    default: return ParseHIKVideoClipDescriptor(left);
    }
}

// Checks what the descriptors of tags 0x40 to 0x44 have in common and returns the descriptor's
// bytes, or an empty view if it is not to be read. `size` is set in either case, as it is the
// caller's step: a cut descriptor uses up the bytes left, while one that is too small or wrongly
// marked is stepped over by its own length.
ByteView CPsStreamMap::HikDescriptorHolds(ByteView left, uint32_t* size)
{
    ByteReader in(left);
    const uint8_t tag = in.U8();
    *size = 2u + in.U8();
    if (left.size() < *size) {
        *size = uint32_t(left.size());
        return {};
    }
    const HikMinimum& minimum = kHikMinimums[tag - 0x40];
    if (*size < minimum.size) {
        QZ_LOG(Platform::kLogWarn, "%s", minimum.tooSmall);
        return {};
    }
    const uint16_t mark = in.U16BE();
    // The mark is required of tags 0x40 and 0x41 only; the other three hold other data in those
    // bytes.
    const bool marked = tag == 0x40 || tag == 0x41;
    if (marked && mark != ('H' << 8 | 'K')) {
        QZ_LOG(Platform::kLogWarn, "Wrong compony mark, need:'HK', actual:'%c%c'.\n", mark >> 8, mark & 0xFF);
        return {};
    }
    return left.first(*size);
}

uint32_t CPsStreamMap::ParseHIKStreamDescriptor(ByteView left)
{
    uint32_t size = 0;
    if (const ByteView descriptor = HikDescriptorHolds(left, &size); !descriptor.empty())
        descriptorTime = ReadHikStreamTime(descriptor);
    return size;
}

// Nothing is kept from this descriptor: the call is for the step and the warnings.
uint32_t CPsStreamMap::ParseHIKDeviceDescriptor(ByteView left)
{
    uint32_t size = 0;
    HikDescriptorHolds(left, &size);
    return size;
}

// The fields read here end at byte 16, the minimum for tag 0x42. A descriptor that fails the
// checks leaves the previous record in place, so later frames keep using it.
uint32_t CPsStreamMap::ParseHIKVideoDescriptor(ByteView left)
{
    uint32_t size = 0;
    const ByteView descriptor = HikDescriptorHolds(left, &size);
    if (descriptor.empty())
        return size;
    ByteReader in(descriptor);
    in.Skip(6); // the tag, the length, a 16-bit field and the date
    HikVideoDescriptor video{};
    video.width = in.U16BE();
    video.height = in.U16BE();
    const uint8_t picture = in.U8();
    video.progressive = uint8_t(picture >> 7);
    video.mode = uint8_t((picture >> 5) & 3);
    video.flag = uint8_t((picture >> 3) & 1);
    video.field3 = uint8_t(picture & 7);
    in.Skip(2);
    // A stored 7201 is a duration of 3600 and a last bit of 1; SetVideoParameters makes 25 frames
    // a second of it.
    const uint32_t interval = in.U24BE(); // the frame duration in 23 bits, then one
    video.frameDuration = interval >> 1;
    video.lastBit = uint8_t(interval & 1);
    // Held in place, not allocated: "m_pHIKVideo is NULL, MAYBE malloc failed!\n" has no cause here.
    if (in.Ok())
        hikVideo = video;
    return size;
}

uint32_t CPsStreamMap::ParseHIKAudioDescriptor(ByteView left)
{
    uint32_t size = 0;
    const ByteView descriptor = HikDescriptorHolds(left, &size);
    if (descriptor.empty())
        return size;
    ByteReader in(descriptor);
    in.Skip(2); // the tag and the length
    HikAudioDescriptor audio{};
    audio.codec = in.U16BE();
    audio.flag = uint8_t(in.U8() & 1);
    // A rate of 8000 is stored as 32000, the two low bits being no part of it.
    audio.sampleRate = in.U24BE() >> 2; // 22 bits each, then two
    audio.bitRate = in.U24BE() >> 2;
    // Held in place, not allocated: "m_pHIKAudio is NULL, MAYBE malloc failed!\n" has no cause here.
    if (in.Ok())
        hikAudio = audio;
    return size;
}

uint32_t CPsStreamMap::ParseHIKVideoClipDescriptor(ByteView left)
{
    uint32_t size = 0;
    HikDescriptorHolds(left, &size);
    return size;
}

// The callback gets the address of a local copy, valid only during the call.
void CPsStreamMap::ReportUnknown(int32_t kind, uint8_t value) const
{
    if (m_infoCallback)
        m_infoCallback(kind, &value, 1, m_infoUser);
}

// Besides answering, this sets videoEncodeType when the map's type is accepted. Otherwise the
// start code alone decides and videoEncodeType keeps its value.
bool CPsStreamMap::IsVideoStream(uint32_t code)
{
    const int32_t type = StreamTypeOf(code);
    if (type >= 0) {
        const EncodeRow* row = Find(kVideoTypes, type);
        if (row && !(row->guessable && autoDetect)) {
            videoEncodeType = row->encodeType;
            return true;
        }
        // Also reached by a known type that autoDetect passes over: 0x1B on a video code is then
        // reported like an unknown one.
        if (IsVideoPESStartCode(code))
            ReportUnknown(1, uint8_t(type));
    }
    return IsVideoPESStartCode(code);
}

// A type from the audio table makes the stream audio whatever its start code, and sets
// audioEncodeType. Without one the code decides, and the codec stays as it was.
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

// `header` must point to kPsMediaHeaderSize readable bytes. A null pointer keeps the header set
// before.
void CPsStreamMap::SetMediaHeader(const uint8_t* header)
{
    if (!header)
        return;
    // The header's fields stand in the byte order of the machine that found it, little-endian here.
    ByteReader in(ByteView(header, kPsMediaHeaderSize));
    in.Skip(10); // the fields before the codecs
    PsMediaHeader media{};
    media.videoCodec = in.U16LE();
    media.audioCodec = in.U16LE();
    media.channels = in.U8();
    media.bitsPerSample = in.U8();
    media.sampleRate = in.U32LE();
    media.bitRate = in.U32LE();
    mediaHeader = media;
}

// Sources rank in the order KV record, HIK descriptor, media header, then defaults by codec. The
// frame's encodeType must be set beforehand, because the G.726 choice and the defaults depend on
// it.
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
    // The descriptor gives the bit rate and sample rate, but holds no channel count or sample
    // width; these come from the media header, or are taken as mono and 16 bits.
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
    // With nothing declared, AAC and MPEG audio are read from the payload's own headers; the other
    // codecs get a fixed sample rate.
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

// False tells the caller that no descriptor was there and that the frame rate is still its own to
// settle.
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
    // Duration counts 90 kHz ticks: 3600 gives 25, and 3003 gives 29 as the division drops the
    // fraction. For 0 and 90000 the estimate is used. Above 90000 the result is 0, which
    // DateVideoFrame turns into 25.
    frame->frameRate = duration != 0 && duration != 90000 ? 90000 / duration : estimate;
    return true;
}

// Dates a frame as the key frame's time plus the time summed since, kept separately for each kind.
// The last stamp is only read here: the caller must store the new one afterwards, or the same span
// would be counted twice.
void CPsDateCarry::AdvanceDateTime(FrameInfo* frame)
{
    const uint32_t kind = Kind(frame->frameType);
    uint64_t& last = m_last[kind];
    const uint64_t stamp = frame->timestamp;
    // A stamp below the last one has wrapped at 32 bits.
    uint64_t elapsed = stamp >= last ? stamp - last : (0xFFFFFFFFull - last) + stamp + 2;
    // For kind 0 a jump of more than ten minutes counts as a break in the stamps and moves the
    // date by one frame: 40 ms at 25 frames a second or when the rate is unknown.
    if (kind == 0 && elapsed > 600000)
        elapsed = frame->frameRate ? 1000 / frame->frameRate : 40;
    m_elapsed[kind] += elapsed;
    // Works on a copy, since the sum is always added to the unchanged key time.
    QZ_TIME time = m_keyTime;
    AdvanceTime(&time, m_elapsed[kind]);
    frame->time = time;
}

} // namespace Korvel::Sievra
