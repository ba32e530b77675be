// The MPEG-2 systems helpers that the program-stream and transport-stream analyzers share: start-code classes, PES
// lengths, time stamps and payloads, and the two audio header probes. Every length taken from the input is checked
// against the bytes that are there before it is used.
#pragma once

#include "FrameInfo.h"
#include "common/Adts.h"
#include "common/Bytes.h"

#include <cstdint>
#include <optional>

namespace Korvel::Sievra {

constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderCode = 0x000001BB;
constexpr uint32_t kStreamMapCode = 0x000001BC;
constexpr uint32_t kPrivateStream1Code = 0x000001BD;
constexpr uint32_t kPaddingStreamCode = 0x000001BE;
constexpr uint32_t kPrivateStream2Code = 0x000001BF;

/// The state of a frame one of whose PES packets was cut short or disagreed with its lengths.
constexpr uint32_t kFrameDamagedPes = 2;

constexpr bool IsPESStartCode(uint32_t code)
{
    return code >= 0x000001BC && code <= 0x000001FF;
}
constexpr bool IsAudioPESStartCode(uint32_t code)
{
    return code >= 0x000001C0 && code <= 0x000001DF;
}
constexpr bool IsVideoPESStartCode(uint32_t code)
{
    return code >= 0x000001E0 && code <= 0x000001EF;
}
constexpr bool IsPrivateStream1StartCode(uint32_t code)
{
    return code == kPrivateStream1Code;
}

/// Bits from..to-1 of a field, bit 0 the most significant, right-aligned. The wider forms take the field as loaded
/// from memory on this (little-endian) machine.
constexpr uint32_t GetBits8(uint8_t value, uint32_t from, uint32_t to)
{
    return uint32_t(value >> (8 - to)) & ((1u << (to - from)) - 1);
}
constexpr uint32_t GetBits16(uint16_t value, uint32_t from, uint32_t to)
{
    return uint32_t(__builtin_bswap16(value) >> (16 - to)) & ((1u << (to - from)) - 1);
}
constexpr uint32_t GetBits32(uint32_t value, uint32_t from, uint32_t to)
{
    const uint64_t field = __builtin_bswap32(value);
    return uint32_t((field >> (32 - to)) & ((uint64_t{1} << (to - from)) - 1));
}

/// The 33-bit time stamp of the five bytes at `p`; the marker bits are not examined.
constexpr uint64_t ReadTimeStamp(const uint8_t* p)
{
    return (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
           (uint64_t(p[3]) << 7) | (uint64_t(p[4]) >> 1);
}

/// 6 + PES_packet_length when the whole packet lies in `length` bytes; otherwise 4, so that a scanner steps over
/// the start code alone.
uint32_t GetPESLength(const uint8_t* packet, uint32_t length);

/// The offset of the first PES start code that lies wholly in bytes from..end-1; `end` without one.
uint32_t FindNextPESStart(const uint8_t* data, uint32_t end, uint32_t from);

/// What GetPayloadWithParse() found; zeroed by the caller.
struct PESPayloadInfo {
    const uint8_t* payload;
    uint32_t length;
    /// 0 without a byte past the time stamps in the header; else 0x80 with the low two bits of the last header
    /// byte: bit 1 clear marks the first piece of a frame, bit 0 clear its last piece.
    uint8_t boundaryMark;
    uint8_t priority;
    uint8_t damaged;
};

class CPESParser {
public:
    /// The PTS in 90 kHz ticks; `pts` is written only on success.
    static bool GetPTS(const uint8_t* packet, uint32_t length, uint64_t* pts);
    static bool GetPayloadForOnePES(const uint8_t* packet, uint32_t length, PESPayloadInfo* out);
    /// The packet bytes consumed, 4 when nothing could be read. A packet longer than the data is taken to end at the
    /// next PES start code, and marked damaged.
    static uint32_t GetPayloadWithParse(const uint8_t* packet, uint32_t length, PESPayloadInfo* out,
                                        uint32_t* headerLength);
    /// The payload between the header and the declared end, cut to the data; empty when the packet claims more
    /// than 64 KiB or its header does not fit. Returns the declared total length, 0 when it cannot be read.
    static uint32_t GetPESPayloadInfo(const uint8_t* data, uint32_t length, ByteView* out);
};

/// The fields that a transport-stream channel keeps of a PES header.
struct pesInfo {
    uint32_t startWord;     ///< 00 00 01 stream_id as the bytes stand in memory.
    uint32_t packetLength;  ///< PES_packet_length + 6; 0 for an unbounded packet.
    uint32_t payloadLength; ///< 0 for an unbounded packet.
    uint32_t headerLength;  ///< PES_header_data_length + 9.
    uint64_t pts;           ///< 0 when the packet carries none.
    uint64_t reserved;
};
static_assert(sizeof(pesInfo) == 32);

/// 0, 16 for null data, 6 for fewer than 12 bytes or a missing prefix (or fewer than 14 with a PTS). The header
/// length is the one the packet states: callers cut it to the bytes they hold.
int32_t ParsePESHeader(const uint8_t* data, uint32_t length, pesInfo* out);
/// Whether the PES header at `data` states a PTS, as ParsePESHeader() reads one.
bool PesCarriesPts(const uint8_t* data, uint32_t length);

enum PsAudioKind : uint32_t { PS_AUDIO_UNKNOWN = 0, PS_AUDIO_MPEG = 2, PS_AUDIO_MAX = 9 };

struct AudioFrameInfo {
    const uint8_t* frame;
    uint32_t frameLength;
    uint32_t sampleRate;
    uint32_t bitRate; ///< bit/s
    uint32_t channels;
    uint32_t bitsPerSample;
    double duration; ///< Milliseconds per frame.
    int32_t status;  ///< 0, or -1 when no whole frame was found.
};

/// Finds the first MPEG audio frame in the data and reports its parameters; returns the offset past it, or `size`.
/// Only kind PS_AUDIO_MPEG is probed.
uint32_t ParseAudioFrameHeader(const uint8_t* data, uint32_t size, uint32_t kind, AudioFrameInfo* info);
uint32_t ParseMpegAudioFrame(const uint8_t* data, uint32_t size, AudioFrameInfo* info);

/// The parameters of the first MPEG audio frame that begins in the payload, so that a payload that begins inside a
/// frame is read from the first frame that begins in it and a sync word in the coded data is passed over. A header
/// counts when a second header of the same version, layer and rate follows at the frame's length, or when its frame
/// ends with the payload; without one, a header that begins the payload and whose frame runs past its end. False,
/// with `info` untouched, when there is none; free-format frames, whose length is not in the header, are not taken.
bool FindMpegAudioFrame(ByteView payload, AudioFrameInfo* info);

/// The header of the first ADTS frame that begins in the payload, by the same rule.
std::optional<AdtsHeader> FindAdtsFrame(ByteView payload);

/// The audio parameters of a stream whose packets may begin inside a frame: those of the first frame that begins
/// in a payload, or else those of the last frame found before.
class CAudioHeaders {
public:
    /// The sample rate (where the header's index gives one) and the channels of AAC.
    void TakeAac(ByteView payload, FrameInfo* frame);
    /// The sample rate, bit rate, channels and bits per sample of MPEG audio.
    void TakeMpegAudio(ByteView payload, FrameInfo* frame);
    /// A stream typed as MPEG audio: AAC when its frames carry the ADTS sync (layer 0), as their headers say, else
    /// MPEG audio. The first payload that holds a frame of either kind decides for the stream; the frame's encode
    /// type and parameters follow.
    void TakeMpegAudioOrAac(ByteView payload, FrameInfo* frame);

private:
    std::optional<AdtsHeader> m_lastAdts;
    AudioFrameInfo m_lastMpegAudio{};
    std::optional<bool> m_adtsInMpegAudio; ///< Decided by the first frame found.
};

/// Writes the sample rate (any index of the ADTS table) and channels of the ADTS header into the frame. 16 for a
/// null argument, 6 for fewer than 7 bytes, else 0.
int32_t GetAdtsAudioInfo(const uint8_t* header, uint32_t length, FrameInfo* frame);

} // namespace Korvel::Sievra
