// Frames and streams of other makers' recorder formats, built field by field around ffmpeg-made pictures, for the
// tests of their analyzers and for the fuzzers' seeds.
#pragma once

#include "support/Clips.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvel::Testing {

/// One second of the test pattern, cut into pictures, made once.
const Clip& H264Clip();

void PutU32LE(Bytes& out, size_t at, uint32_t value);
void PutU32BE(Bytes& out, size_t at, uint32_t value);
/// `header` followed by `payload`.
Bytes WithHeader(Bytes header, ByteView payload);
/// Bytes of a G.711 payload that differ from frame to frame.
Bytes SoundBytes(size_t index, size_t size = 160);
/// The NAL units of an Annex B picture, without their start codes.
std::vector<Bytes> SplitNals(ByteView picture);

// Hik private streams and program streams.
/// "IMKH": stream kind `kind`, H.264 video, G.711 A-law mono at 8000 Hz.
Bytes HikMediaHeader(uint16_t kind = 1, uint16_t audioCodec = 0x7111);
/// "4HKH" naming video standard `standard` and audio codec `audioCodec`.
Bytes HikStreamHeader(uint16_t standard, uint16_t audioCodec = 0x7111);
struct HikBlock {
    uint16_t type; ///< 0x1001 audio, 0x1003 key, 0x1004 predicted, 0x2001 private
    Bytes payload;
};
/// A group of format 0x1000 (`resolution`: a code, or width | height << 16) or, with `resolution` 0, 0x1001.
Bytes HikGroup(const std::vector<HikBlock>& blocks, uint32_t resolution = 0);
/// A media header, then one group per picture of the clip, a G.711 block in every fifth group; the first half
/// of the groups names no picture size, the second half 176 x 144.
Bytes HikPrivateStreamOfClip(const Clip& clip = H264Clip());
/// A PES of `id` holding `payload`, with `pts` (90 kHz) or, without one, no time stamp.
Bytes PsPes(uint8_t id, ByteView payload, std::optional<uint64_t> pts);
/// A pack header of system_clock_reference 0 with `stuffing` behind it.
Bytes PsPack(ByteView stuffing = {});
/// A program stream of the clip: a pack and a map naming H.264 (0x1B) and G.711 A-law (0x90), then one pack per
/// picture, with a sound PES after every fifth.
Bytes PsOfClip(const Clip& clip = H264Clip());
/// One frame as a file stores it: pack (its stuffing carries the frame number), map, and one PES whose header
/// ends in the boundary byte.
Bytes StoredPsFrame(ByteView picture);

/// An SSAV unit; `flag` 1 marks the first unit of an inner frame.
Bytes SsavUnit(ByteView payload, uint8_t flag = 0);
/// `inner` in units of `size` bytes, the first flagged; a unit before it is dropped.
Bytes SsavAround(ByteView inner, size_t size);

// Star.
struct StarEntry {
    Bytes bytes;
    std::string fourcc = "H264";
    uint16_t kind = 2; ///< 2 predicted, 3 key, 5 sound
    uint32_t time = 0;
};
Bytes StarUnit(const std::vector<StarEntry>& entries, uint32_t base = 1000);
/// A picture in the packing the Liyuan splitter reads: parameter sets and slices behind a u16 length and two spare
/// bytes, a sequence parameter set cut to its 16 bytes.
Bytes LiyuanPacked(ByteView picture);

// StarEx.
Bytes NalRecord(ByteView nal, uint32_t declared = 0);
Bytes StarExFrame(const std::vector<Bytes>& records, uint8_t kind = 1);

Bytes LanXingFrame(ByteView payload, uint8_t kind, uint32_t sequence = 0, uint8_t codec = 4, uint8_t rate = 0);

// HB V30.
struct HBVideo {
    uint32_t kind = 1; ///< 1 key, 2 predicted
    uint32_t width = kClipWidth;
    uint32_t height = kClipHeight;
    uint32_t sequence = 0;
    int64_t time = 1700000000; ///< 2023-11-14 22:13:20 UTC
    std::vector<Bytes> records;
};
Bytes HBHeader(uint32_t headerLength, uint32_t kind, uint32_t codec, uint32_t records, size_t payload);
Bytes HBVideoFrame(ByteView payload, const HBVideo& v);
Bytes HBRecord(uint32_t type, std::string_view text);

Bytes XgztUnit(ByteView piece, uint32_t kind = 0, uint32_t trailer = 0xFFFFFFFF);
Bytes DongYangRecord(ByteView nal, bool longCode);
Bytes CrearoUnit(ByteView payload, uint32_t declared = 0);

// Liyuan.
Bytes LiyuanFrame(ByteView payload, uint8_t kind, uint8_t byte9, uint32_t value12, uint32_t declared = UINT32_MAX);
/// Packing 1: a prefix, then each NAL unit behind a u16 length, two spare bytes and a four-byte start code.
Bytes Packing1(ByteView picture);
/// Packing 2: FF FF FF FF, a count, and u32-length records padded to four bytes.
Bytes Packing2(ByteView picture);

Bytes KaerBlock(uint16_t frameNumber, uint8_t counter, uint8_t kind, ByteView payload);
/// A picture in two blocks: the second continues the first's last NAL unit behind a start code of its own. (Kind 1
/// would make a header read as a start code.)
Bytes KaerPicture(uint16_t frameNumber, uint8_t counter, ByteView picture);

// Length-prefixed frames; `video` false makes a block that is not a picture where the format has one.
Bytes SanliFrame(ByteView payload, size_t index, bool video);
Bytes DvrFrame(ByteView payload, size_t index, bool video);
Bytes LvffFrame(ByteView payload, size_t index, bool video);
Bytes HuangHeFrame(ByteView payload, size_t index, bool video);

Bytes Pu8000Frame(ByteView payload, bool video);
Bytes TdwyFrame(ByteView payload, bool video, uint32_t sequence = 0);
Bytes LangChiFrame(ByteView payload, bool video, bool extended = true, uint16_t width = kClipWidth);
Bytes HengYiFrame(ByteView payload, bool video);
Bytes HengYiInfo(uint16_t rate, uint16_t sampleRate);

Bytes ZwsjFrame(ByteView payload, size_t index);
Bytes MdvrxFrame(ByteView payload, bool key, bool named = true);
Bytes DaliFrame(ByteView payload, bool h264, uint8_t kind = 0, uint32_t seconds = 0, uint8_t hundredths = 0);
Bytes H3cPacket(uint8_t kind, bool last, ByteView payload);

} // namespace Korvel::Testing
