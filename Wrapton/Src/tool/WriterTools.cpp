/*
 * Serialises integers, GUIDs and dates into caller-owned buffers, computes checksums, and derives
 * frame counts, durations and rates for the container writers. The put helpers return the byte
 * count written, so a caller can advance its position by the result. The buffer and list checks
 * both run through DataCheck, which carries unfinished words between pieces. Audio durations come
 * from walking the frame headers in the payload or, for uncompressed and G.711 sound, from its
 * size. State lives in caller-held objects, apart from the C library's random generator, which is
 * seeded once.
 */
#include "WriterTools.h"

#include "common/Crc32.h"
#include "common/FrameCodes.h"
#include "common/KavFormat.h"
#include "platform/Clock.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace Korvel::Wrapton {

uint32_t WriteBE8(uint8_t* to, uint8_t value)
{
    // The comma operator stores first and then yields the count; the other put helpers follow the
    // same pattern.
    return to ? (*to = value, 1) : 0;
}

uint32_t WriteBE16(uint8_t* to, uint16_t value)
{
    return to ? (StoreU16BE(to, value), 2) : 0;
}

uint32_t WriteBE24(uint8_t* to, uint32_t value)
{
    return to ? (StoreU24BE(to, value), 3) : 0;
}

uint32_t WriteBE32(uint8_t* to, uint32_t value)
{
    return to ? (StoreU32BE(to, value), 4) : 0;
}

uint32_t WriteBE64(uint8_t* to, uint64_t value)
{
    return to ? (StoreU64BE(to, value), 8) : 0;
}

uint32_t WriteBEDouble(uint8_t* to, double value)
{
    // Reinterprets the bits without converting the value: 1.0 becomes 0x3FF0000000000000 and is
    // written as 3F F0 and six zero bytes.
    return WriteBE64(to, std::bit_cast<uint64_t>(value));
}

uint32_t WriteLE8(uint8_t* to, uint8_t value)
{
    return WriteBE8(to, value);
}

uint32_t WriteLE16(uint8_t* to, uint16_t value)
{
    return to ? (StoreU16LE(to, value), 2) : 0;
}

uint32_t WriteLE24(uint8_t* to, uint32_t value)
{
    return to ? (StoreU24LE(to, value), 3) : 0;
}

uint32_t WriteLE32(uint8_t* to, uint32_t value)
{
    return to ? (StoreU32LE(to, value), 4) : 0;
}

uint32_t WriteLE64(uint8_t* to, uint64_t value)
{
    return to ? (StoreU64LE(to, value), 8) : 0;
}

uint32_t WriteGuid(uint8_t* to, const uint8_t* guid)
{
    if (!to || !guid)
        return 0;
    std::memcpy(to, guid, 16);
    return 16;
}

uint32_t WriteDescriptorLength(uint8_t* to, int32_t length)
{
    if (!to)
        return 0;
    const uint32_t value = uint32_t(length);
    // The fewest 7-bit groups that hold the value. For 300 that is two: 300 >> 7 is 2, written as
    // 0x82 with the continuation bit, then the low seven bits, 0x2C.
    const uint32_t count = value < 0x80 ? 1 : value < 0x4000 ? 2 : value < 0x200000 ? 3 : 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = 7 * (count - 1 - i);
        to[i] = uint8_t((value >> shift) & 0x7F) | (i + 1 < count ? 0x80 : 0);
    }
    return count;
}

uint32_t PackKvavTime(int64_t seconds)
{
    // Zero is taken as "now", so the epoch second itself cannot be packed.
    const time_t time = seconds == 0 ? std::time(nullptr) : time_t(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local))
        return 0;
    // The C library counts years from 1900 and months from 0, hence the two offsets.
    return Kav::PackTime({uint32_t(local.tm_year + 1900), uint32_t(local.tm_mon + 1), uint32_t(local.tm_mday),
                          uint32_t(local.tm_hour), uint32_t(local.tm_min), uint32_t(local.tm_sec)});
}

int64_t GetUnixTime()
{
    return Platform::UnixTime();
}

uint64_t GetMp4Time()
{
    return uint64_t(GetUnixTime()) + 2082844800u;
}

void GetLocalTimeFields(LocalTimeFields& fields)
{
    const Platform::LocalTime now = Platform::GetLocalTime();
    // Filled by position, so this order must match the declaration of LocalTimeFields, from
    // milliseconds up to the year.
    fields = {int32_t(now.millisecond), int32_t(now.second), int32_t(now.minute), int32_t(now.hour),
              int32_t(now.day),         int32_t(now.month),  int32_t(now.year)};
}

void FillRandomBytes(uint8_t* buffer, int32_t count)
{
    static std::once_flag seeded;
    if (!buffer || count <= 0)
        return;
    // Seeding on each call would repeat the same bytes for calls within one second, as the seed is
    // the time in whole seconds. The flag also keeps concurrent first calls from seeding twice.
    std::call_once(seeded, [] { std::srand(unsigned(std::time(nullptr))); });
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = uint8_t(std::rand());
}

uint32_t CalcByteSum(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i)
        sum += data[i];
    // Wrapping of the 32-bit sum does no harm, since 256 divides 2^32 and the low byte stays
    // right.
    return sum & 0xFF;
}

// Splitting the input differently does not change the result. Pieces 01 02 03 04 05 and 06 07 08
// first combine 0x04030201 and keep 05; the second call completes 0x08070605.
void DataCheck::Add(ByteView bytes)
{
    if (m_method == Kav::kCheckCrc32) {
        m_value = Crc32(bytes, m_value);
        return;
    }
    const bool sum = m_method == Kav::kCheckSum32;
    auto combine = [&](uint32_t word) { m_value = sum ? m_value + word : m_value ^ word; };
    size_t i = 0;
    // An unfinished word must be completed before whole words are read, or all later words would
    // be misaligned. If the piece runs out first, the two loops below have nothing to do.
    while (m_partialCount != 0 && i < bytes.size()) {
        m_partial |= uint32_t(bytes[i++]) << (8 * m_partialCount);
        if (++m_partialCount == 4) {
            combine(m_partial);
            m_partial = m_partialCount = 0;
        }
    }
    for (; i + 4 <= bytes.size(); i += 4)
        combine(LoadU32LE(bytes.data() + i));
    // At most three bytes are left here, so the shift stays below 32.
    for (; i < bytes.size(); ++i)
        m_partial |= uint32_t(bytes[i]) << (8 * m_partialCount++);
}

// Folds in the unfinished word without changing state, so it can be read between pieces and adding
// may go on afterwards.
uint32_t DataCheck::Value() const
{
    switch (m_method) {
    case Kav::kCheckSum32: return m_value + m_partial;
    case Kav::kCheckXor32: return m_value ^ m_partial;
    case Kav::kCheckCrc32: return m_value;
    default: return 0;
    }
}

namespace {

uint32_t CheckBuffer(uint8_t method, const uint8_t* data, int32_t length)
{
    if (!data || length < 0)
        return 0;
    DataCheck check(method);
    check.Add({data, size_t(length)});
    return check.Value();
}

uint32_t CheckList(uint8_t method, const PacketList* packets)
{
    if (!packets)
        return 0;
    // One check spans the whole list; a fresh one for each packet would restart word alignment at
    // every packet boundary.
    DataCheck check(method);
    for (const Memory::CPacket& packet : *packets)
        check.Add({packet.getBuffer(), packet.size()});
    return check.Value();
}

} // namespace

uint32_t CalcWordSum(const uint8_t* data, int32_t length)
{
    return CheckBuffer(Kav::kCheckSum32, data, length);
}

uint32_t CalcWordXor(const uint8_t* data, int32_t length)
{
    return CheckBuffer(Kav::kCheckXor32, data, length);
}

uint32_t ComputeCrc32(const uint8_t* data, int32_t length)
{
    return CheckBuffer(Kav::kCheckCrc32, data, length);
}

uint32_t CalcWordSumList(const PacketList* packets)
{
    return CheckList(Kav::kCheckSum32, packets);
}

uint32_t CalcWordXorList(const PacketList* packets)
{
    return CheckList(Kav::kCheckXor32, packets);
}

uint32_t ComputeCrc32List(const PacketList* packets)
{
    return CheckList(Kav::kCheckCrc32, packets);
}

uint32_t GetMpegAudioSamplesPerFrame(uint32_t version, uint32_t layer)
{
    const bool known = version == 3 || version == 2 || version == 0;
    if (!known)
        return 0;
    switch (layer) {
    case 3: return 384;
    case 2: return 1152;
    case 1: return version == 3 ? 1152 : 576;
    default: return 0;
    }
}

uint32_t GetLayer2BitRate(uint32_t version, uint32_t layer, uint32_t index)
{
    static constexpr uint16_t kMpeg1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr uint16_t kMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // Index 0 means a free-format rate and 15 is invalid; refusing 15 also keeps the lookup inside
    // the 15-entry tables.
    if (layer != 2 || index == 0 || index > 14)
        return 0;
    return version == 3 ? kMpeg1[index] : version == 2 ? kMpeg2[index] : 0;
}

uint32_t CountLayer2Frames(const uint8_t* data, uint32_t length, uint32_t sampleRate, uint32_t* version,
                           uint32_t* layer)
{
    if (!data || length == 0)
        return 0;
    uint32_t frames = 0;
    // The 64-bit position cannot wrap near the top of the 32-bit length, and the bound keeps all
    // three header bytes readable.
    for (uint64_t position = 0; position + 2 < length;) {
        const uint8_t* header = data + position;
        if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) {
            ++position;
            continue;
        }
        const uint32_t versionBits = header[1] >> 3 & 3;
        // Reported before the header is accepted, so the caller gets the bits of the last sync
        // seen, counted or not.
        if (version)
            *version = versionBits;
        // A reserved version discards the count so far and gives 0 for the whole buffer.
        if (versionBits == 1)
            return 0;
        if (versionBits == 0) {
            ++position;
            continue;
        }
        const uint32_t layerBits = header[1] >> 1 & 3;
        if (layer)
            *layer = layerBits;
        if (layerBits == 0)
            return 0;
        const uint32_t bitRate = GetLayer2BitRate(versionBits, layerBits, header[2] >> 4);
        if (layerBits != 2 || bitRate == 0) {
            ++position;
            continue;
        }
        ++frames;
        // Layer II length in bytes plus the padding bit: 192 kbit/s at 44100 Hz gives 626, or 627
        // when padded.
        const uint64_t frameLength = sampleRate == 0 ? 0 : 144ull * bitRate * 1000 / sampleRate + (header[2] >> 1 & 1);
        // Moving at least one byte ends the loop even when a zero sample rate gives no length.
        position += std::max<uint64_t>(frameLength, 1);
    }
    return frames;
}

uint32_t CountAdtsFrames(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return 0;
    uint32_t frames = 0;
    for (uint64_t position = 0; position + 5 < length;) {
        const uint8_t* header = data + position;
        // The mask checks the sync and zero layer bits but ignores the version and CRC-absent
        // bits, so F0, F1, F8 and F9 all pass.
        if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) {
            ++position;
            continue;
        }
        // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x2E and
        // 0x7F, give 368 + 3 = 371.
        const uint32_t frameLength = (header[3] & 3u) << 11 | uint32_t(header[4]) << 3 | header[5] >> 5;
        if (frameLength == 0) {
            position += 2;
            continue;
        }
        ++frames;
        position += frameLength;
    }
    return frames;
}

double GetAudioFrameDuration(const WTFrameInfo* frame)
{
    if (!frame || frame->samplesPerSec == 0)
        return 0;
    const double rate = frame->samplesPerSec;
    const double channels = frame->channels;
    switch (frame->encodeType) {
    case kEncodeMpegAudio: {
        uint32_t version = 0, layer = 0;
        const uint32_t frames = CountLayer2Frames(frame->data, frame->length, frame->samplesPerSec, &version, &layer);
        return frames * double(GetMpegAudioSamplesPerFrame(version, layer)) * 1000 / rate;
    }
    case kEncodeAac: return CountAdtsFrames(frame->data, frame->length) * 1024.0 * 1000 / rate;
    case kEncodeG711A:
    // G.711 takes one byte per sample: 160 bytes of mono at 8000 Hz last 20 ms.
    case kEncodeG711U: return channels == 0 ? 0 : frame->length * 1000.0 / (rate * channels);
    case kEncodePcm16:
    case kEncodePcm8: {
        const double bytesPerSecond = rate * channels * frame->bitsPerSample / 8;
        return bytesPerSecond == 0 ? 0 : frame->length * 1000.0 / bytesPerSecond;
    }
    default: return 0;
    }
}

void InitStableFrameRate(StableFrameRate* record)
{
    if (record)
        *record = {};
}

// A rate is adopted at once while the current one has a count below 6. After that a new rate must
// arrive in an unbroken run longer than that count: with a count of 10, the eleventh successive 30
// replaces 25. The record must be initialised before the first call.
void UpdateStableFrameRate(StableFrameRate* record, uint32_t rate, uint32_t* current)
{
    if (!record || !current)
        return;
    auto adopt = [&] {
        *current = rate;
        record->candidateRate = rate;
        record->candidateCount = 0;
        record->stableCount = 1;
    };
    if (rate == *current) {
        record->candidateRate = rate;
        record->candidateCount = 0;
        // The cap bounds how long a later change can be held off, to 10001 successive frames.
        record->stableCount = std::min(record->stableCount + 1, 10000u);
        return;
    }
    if (record->stableCount < 6) {
        adopt();
        return;
    }
    if (rate != record->candidateRate) {
        // A third rate restarts the run, so alternating rates never add up to a switch.
        record->candidateRate = rate;
        record->candidateCount = 1;
    } else {
        ++record->candidateCount;
    }
    if (record->stableCount < record->candidateCount)
        adopt();
}

uint16_t GetWaveFormatTag(uint32_t encodeType)
{
    static constexpr auto kTags = [] {
        // Entries left unassigned stay 0, the same answer an encode type beyond the table gets.
        std::array<uint16_t, 36> tags{};
        tags[7] = 0x0001;
        tags[8] = 0x0044;
        tags[10] = 0x0007;
        tags[11] = 0x0040;
        tags[13] = 0x0002;
        tags[14] = 0x0006;
        tags[15] = 0x4201;
        tags[16] = 0x0001;
        tags[22] = 0x0007;
        tags[23] = 0x0014;
        tags[26] = 0x00FF;
        tags[31] = 0x0050;
        tags[33] = 0x0055;
        return tags;
    }();
    return encodeType < kTags.size() ? kTags[encodeType] : 0;
}

uint16_t ByteSwap16(uint16_t value)
{
    // The operands are promoted to int, so the cast must drop the high bits: 0x1234 gives
    // 0x123412, then 0x3412.
    return uint16_t(value >> 8 | value << 8);
}

uint32_t ByteSwap32(uint32_t value)
{
    return __builtin_bswap32(value);
}

uint32_t GetBitLength(uint32_t value)
{
    // The library's width of 0 is 0, so zero is singled out to take one bit; 5 takes three.
    return value == 0 ? 1 : uint32_t(std::bit_width(value));
}

} // namespace Korvel::Wrapton
