// Small tools that the container writers share: byte put helpers, the native format's packed time, the data
// checks of KAV frames over a buffer or a packet list, audio frame durations, a frame-rate stabiliser and the WAVE
// format tags.
#pragma once

#include "Wrapton/WraptonTypes.h"
#include "common/Bytes.h"
#include "platform/Packet.h"

#include <deque>

namespace Korvel::Wrapton {

using PacketList = std::deque<Memory::CPacket>;

// Each writes the value at `to` and returns the number of bytes written; a null destination writes nothing and
// gives 0.
uint32_t WriteBE8(uint8_t* to, uint8_t value);
uint32_t WriteBE16(uint8_t* to, uint16_t value);
uint32_t WriteBE24(uint8_t* to, uint32_t value);
uint32_t WriteBE32(uint8_t* to, uint32_t value);
uint32_t WriteBE64(uint8_t* to, uint64_t value);
/// AMF0 numbers: the double's bytes, most significant first.
uint32_t WriteBEDouble(uint8_t* to, double value);
uint32_t WriteLE8(uint8_t* to, uint8_t value);
uint32_t WriteLE16(uint8_t* to, uint16_t value);
uint32_t WriteLE24(uint8_t* to, uint32_t value);
uint32_t WriteLE32(uint8_t* to, uint32_t value);
uint32_t WriteLE64(uint8_t* to, uint64_t value);
/// The 16 bytes as stored; ASF keeps its GUIDs in their on-disk order.
uint32_t WriteGuid(uint8_t* to, const uint8_t* guid);
/// The MPEG-4 Systems expandable size: 7 bits a byte, most significant group first, 1 to 4 bytes.
uint32_t WriteDescriptorLength(uint8_t* to, int32_t length);

/// Seconds since 1970 (0: now) as local time, packed as a KVAV header date; 0 when the time cannot be converted.
uint32_t PackKvavTime(int64_t seconds);
int64_t GetUnixTime();
/// Seconds since 1904-01-01.
uint64_t GetMp4Time();

/// milliseconds, second, minute, hour, day, month (1-12), year.
struct LocalTimeFields {
    int32_t millisecond, second, minute, hour, day, month, year;
};
void GetLocalTimeFields(LocalTimeFields& fields);

/// Fills `count` bytes from the C library's generator, seeded with the time on first use.
void FillRandomBytes(uint8_t* buffer, int32_t count);

/// The sum of the bytes modulo 256: the KVAV header check byte.
uint32_t CalcByteSum(const uint8_t* data, int32_t length);
/// Little-endian 32-bit words summed (or combined by XOR); 1 to 3 trailing bytes form a last word with zero high
/// bytes. Null data or a negative length gives 0.
uint32_t CalcWordSum(const uint8_t* data, int32_t length);
uint32_t CalcWordXor(const uint8_t* data, int32_t length);
uint32_t ComputeCrc32(const uint8_t* data, int32_t length);
/// The same over all packets of a list in order, as if they were one buffer.
uint32_t CalcWordSumList(const PacketList* packets);
uint32_t CalcWordXorList(const PacketList* packets);
uint32_t ComputeCrc32List(const PacketList* packets);

/// One data check over bytes that come in pieces; a word may straddle two pieces.
class DataCheck {
public:
    explicit DataCheck(uint8_t method) : m_method(method) {}
    void Add(ByteView bytes);
    /// 0 for a method other than word sum, word XOR and CRC-32.
    uint32_t Value() const;

private:
    uint8_t m_method;
    uint32_t m_value = 0;
    uint32_t m_partial = 0; ///< Bytes of an unfinished word, least significant first.
    uint32_t m_partialCount = 0;
};

/// The frame's duration in milliseconds; 0 for an encode type without a rule, or a rate, channel count or sample
/// size of 0.
double GetAudioFrameDuration(const WTFrameInfo* frame);
/// version bits 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer bits 3 Layer I, 2 Layer II, 1 Layer III.
uint32_t GetMpegAudioSamplesPerFrame(uint32_t version, uint32_t layer);
/// kbit/s of a Layer II frame; 0 outside MPEG-1 and MPEG-2 indexes 1 to 14.
uint32_t GetLayer2BitRate(uint32_t version, uint32_t layer, uint32_t index);
uint32_t CountLayer2Frames(const uint8_t* data, uint32_t length, uint32_t sampleRate, uint32_t* version,
                           uint32_t* layer);
uint32_t CountAdtsFrames(const uint8_t* data, uint32_t length);

/// Holds a frame rate steady against short runs of a different rate (FLV and AVI).
struct StableFrameRate {
    uint32_t stableCount;
    uint32_t candidateCount;
    uint32_t candidateRate;
};
static_assert(sizeof(StableFrameRate) == 12);
void InitStableFrameRate(StableFrameRate* record);
void UpdateStableFrameRate(StableFrameRate* record, uint32_t rate, uint32_t* current);

/// 0 for an encode type that WAVE has no tag for.
uint16_t GetWaveFormatTag(uint32_t encodeType);

uint16_t ByteSwap16(uint16_t value);
uint32_t ByteSwap32(uint32_t value);
/// The number of significant bits; 1 for 0.
uint32_t GetBitLength(uint32_t value);

} // namespace Korvel::Wrapton
