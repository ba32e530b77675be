// What a program stream says of its elementary streams: the stream map with its stream types, and the descriptors
// of the map, among them the two makers' flavours that carry date-times and audio and video parameters. The PS
// analyzers keep one each; the rules by which the stored descriptors decide a frame's parameters are here too.
#pragma once

#include "FrameInfo.h"
#include "PESParser.h"
#include "StreamAnalyzer.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Korvel::Sievra {

/// The constant that the maker's PS descriptors add to some of their fields; the writer adds it, the readers
/// take it off again.
constexpr uint32_t kKvFieldOffset = 0x1234;

/// The maker's 20-byte stream record, with its fields brought back to their values.
struct KvStreamRecord {
    uint16_t field4;
    uint16_t codec;      ///< Video: the codec code. Audio: the encode type.
    uint32_t sampleRate; ///< Audio.
    uint16_t width;      ///< Video.
    uint16_t height;
    uint16_t bitsPerSample; ///< Audio; video: the rate numerator.
    uint16_t channels;      ///< Audio; video: the rate denominator.
    uint32_t packedTime;
};

/// The size of the maker's stream record.
constexpr uint32_t kKvRecordSize = 20;

/// Reads the record's 20 bytes (which start with "KVES" or a record's first bytes) as the video or audio record.
KvStreamRecord ReadKvStreamRecord(ByteView record, bool video);

struct HikAudioDescriptor {
    uint16_t codec;
    uint8_t flag;
    uint32_t sampleRate;
    uint32_t bitRate;
};

struct HikVideoDescriptor {
    uint16_t width;
    uint16_t height;
    uint8_t progressive;
    uint8_t mode; ///< The 2-bit field.
    uint8_t flag;
    uint8_t field3;
    uint32_t frameDuration; ///< 90 kHz ticks.
    uint8_t lastBit;
};

/// The size of the media header.
constexpr uint32_t kPsMediaHeaderSize = 40;

/// The audio fields of the 40-byte media header that another maker's streams begin with.
struct PsMediaHeader {
    uint16_t videoCodec;
    uint16_t audioCodec;
    uint8_t channels;
    uint8_t bitsPerSample;
    uint32_t sampleRate;
    uint32_t bitRate;
};

/// 40000 → 27, 32000 → 28, 24000 → 29, 16000 → 30, else 0.
constexpr uint32_t G726EncodeTypeByBitRate(uint32_t bitRate)
{
    switch (bitRate) {
    case 40000: return 27;
    case 32000: return 28;
    case 24000: return 29;
    case 16000: return 30;
    default: return 0;
    }
}

/// The date-time of a HIK stream descriptor (tag 0x40), from its bytes 6 to 11.
QZ_TIME ReadHikStreamTime(ByteView descriptor);

/// Adds milliseconds to a date-time, carrying through seconds, minutes, hours, days (by the month's length in the
/// Gregorian calendar), months and years.
void AdvanceTime(QZ_TIME* time, uint64_t milliseconds);

/// The date-time of the frames after a key frame of a stream with a HIK video descriptor: the key frame's date-time
/// moved on by the steps of each kind's time stamps since then.
class CPsDateCarry {
public:
    /// Dates the frame; its caller then makes the frame's stamp the last of its kind.
    void AdvanceDateTime(FrameInfo* frame);
    /// A key frame dated `time` restarts the sums.
    void KeyFrame(const QZ_TIME& time)
    {
        m_keyTime = time;
        m_elapsed = {};
    }
    void SetKeyTime(const QZ_TIME& time) { m_keyTime = time; }
    void ClearSums() { m_elapsed = {}; }
    uint64_t& LastMs(uint32_t frameType) { return m_last[Kind(frameType)]; }

private:
    static uint32_t Kind(uint32_t frameType) { return frameType == kFrameVideo ? 0 : frameType == kFrameAudio ? 1 : 2; }

    std::array<uint64_t, 3> m_last{};
    std::array<uint64_t, 3> m_elapsed{};
    QZ_TIME m_keyTime{};
};

class CPsStreamMap {
public:
    /// The map's full length when parsed, 4 when refused. A refused map keeps the entries read before the fault.
    uint32_t ParsePSMapTable(const uint8_t* map, uint32_t length);
    /// `key` is 0 for the program descriptors, else the stream code of the entry.
    void ParseDescriptors(const uint8_t* data, int64_t length, uint32_t key);

    /// Classifies a PES start code by the map and sets the video or audio encode type.
    bool IsVideoStream(uint32_t code);
    bool IsAudioStream(uint32_t code);

    /// Sample rate, bit rate, channels, bits per sample and perhaps the encode type of an audio frame.
    void SetAudioParameters(FrameInfo* frame, ByteView payload) const;
    /// With a HIK video descriptor: the frame's rate (from the estimate when the descriptor gives none), its video
    /// info byte, and for the private codec its size and interlace. False without one.
    bool SetVideoParameters(FrameInfo* frame, uint32_t estimate) const;

    void SetInfoCallback(InfoCallback callback, void* user)
    {
        m_infoCallback = callback;
        m_infoUser = user;
    }
    void SetMediaHeader(const uint8_t* header);

    bool autoDetect = false;
    /// The file analyzer's reading: tag 0x45 is skipped like any unknown descriptor, and a HIK audio descriptor
    /// keeps the map's G.726 encode type.
    bool fileRules = false;
    uint32_t streamType = QZ_STREAM_PS;
    uint32_t audioEncodeType = 0;
    uint32_t videoEncodeType = 0;
    QZ_TIME descriptorTime{};
    std::optional<KvStreamRecord> kvVideo;
    std::optional<KvStreamRecord> kvAudio;
    std::optional<HikAudioDescriptor> hikAudio;
    std::optional<HikVideoDescriptor> hikVideo;
    std::optional<PsMediaHeader> mediaHeader;

    /// The stream_type of a stream code, -1 when the map does not list it.
    int32_t StreamTypeOf(uint32_t code) const { return (code >> 8) == 1 ? m_streamTypes[code & 0xFF] : -1; }

private:
    // Each descriptor parser takes the bytes left, from the descriptor's first byte on, and returns the bytes the
    // descriptor covers.
    uint32_t ParseKVVideoDescriptor(ByteView left);
    uint32_t ParseKVAudioDescriptor(ByteView left);
    uint32_t ParseKVDescriptor(ByteView left);
    /// Tags 0x40 to 0x44.
    uint32_t ParseHikDescriptor(uint8_t tag, ByteView left);
    uint32_t ParseHIKStreamDescriptor(ByteView left);
    uint32_t ParseHIKDeviceDescriptor(ByteView left);
    uint32_t ParseHIKVideoDescriptor(ByteView left);
    uint32_t ParseHIKAudioDescriptor(ByteView left);
    uint32_t ParseHIKVideoClipDescriptor(ByteView left);
    static uint32_t SkipDescriptor(ByteView left);
    /// The descriptor's bytes when a HIK descriptor is whole, long enough and, where it has one, marked 'HK'; else
    /// nothing. `size` is the bytes it covers either way.
    static ByteView HikDescriptorHolds(ByteView left, uint32_t* size);
    void ReportUnknown(int32_t kind, uint8_t value) const;

    std::array<int16_t, 256> m_streamTypes = MakeEmpty();
    /// The audio parameters of the last packet that held a frame's beginning.
    mutable CAudioHeaders m_audioHeaders;
    InfoCallback m_infoCallback = nullptr;
    void* m_infoUser = nullptr;

    static constexpr std::array<int16_t, 256> MakeEmpty()
    {
        std::array<int16_t, 256> empty{};
        empty.fill(-1);
        return empty;
    }
};

} // namespace Korvel::Sievra
