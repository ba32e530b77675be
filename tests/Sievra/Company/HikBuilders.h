// Hik private streams built around the clip, for the analyzer of the format and for those that wrap it.
#pragma once

#include "CompanyTesting.h"

namespace Korvel::Sievra {

/// "IMKH": stream kind 1, H.264 video, G.711 A-law mono at 8000 Hz.
inline Bytes HikMediaHeader(uint16_t kind = 1, uint16_t audioCodec = 0x7111)
{
    Bytes out(40);
    PutU32BE(out, 0, 0x494D4B48);
    out[8] = uint8_t(kind);
    out[10] = 0x00, out[11] = 0x01; // 0x100: H.264
    out[12] = uint8_t(audioCodec), out[13] = uint8_t(audioCodec >> 8);
    out[14] = 1;
    out[15] = 16;
    PutU32LE(out, 16, 8000);
    PutU32LE(out, 20, 64000);
    return out;
}

/// "4HKH" naming video standard `standard` and audio codec `audioCodec`.
inline Bytes HikStreamHeader(uint16_t standard, uint16_t audioCodec = 0x7111)
{
    Bytes out(40);
    PutU32BE(out, 0, 0x34484B48);
    out[18] = uint8_t(standard), out[19] = uint8_t(standard >> 8);
    out[20] = 0x01, out[21] = 0x10; // one channel
    out[22] = 16;
    PutU32LE(out, 24, 8000);
    out[32] = uint8_t(audioCodec), out[33] = uint8_t(audioCodec >> 8);
    return out;
}

struct HikBlock {
    uint16_t type; ///< 0x1001 audio, 0x1003 key, 0x1004 predicted, 0x2001 private
    Bytes payload;
};

/// A group of format 0x1000 (`resolution`: a code, or width | height << 16) or, with `resolution` 0, 0x1001.
inline Bytes HikGroup(const std::vector<HikBlock>& blocks, uint32_t resolution = 0)
{
    Bytes out(48);
    PutU32LE(out, 0, 1);
    PutU32LE(out, 12, resolution ? 0x1000 : 0x1001);
    PutU32LE(out, 16, 0x1000 + uint32_t(blocks.size()));
    PutU32LE(out, 20, resolution);
    PutU32LE(out, 24, 0x1003);
    PutU32LE(out, 28, 0x1000 + 25);
    PutU32LE(out, 44, 24u << 26 | 5u << 22 | 17u << 17 | 8u << 12 | 30u << 6 | 15u); // 2024-05-17 08:30:15
    for (const HikBlock& b : blocks) {
        Bytes header(20);
        header[0] = uint8_t(b.type), header[1] = uint8_t(b.type >> 8);
        PutU32LE(header, 16, uint32_t(b.payload.size()));
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), b.payload.begin(), b.payload.end());
    }
    return out;
}

/// A media header, then one group per picture of the clip, a G.711 block in every fifth group; the first half
/// of the groups names no picture size, the second half 176 x 144.
inline Bytes HikPrivateStreamOfClip()
{
    const Testing::Clip& clip = H264Clip();
    Bytes out = HikMediaHeader();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        std::vector<HikBlock> blocks = {{uint16_t(clip.frames[i].key ? 0x1003 : 0x1004), clip.frames[i].data}};
        if (i % 5 == 4)
            blocks.push_back({0x1001, SoundBytes(i)});
        const uint32_t resolution = i < clip.frames.size() / 2 ? 0 : (Testing::kClipWidth | Testing::kClipHeight << 16);
        const Bytes group = HikGroup(blocks, resolution);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

} // namespace Korvel::Sievra

namespace Korvel::Sievra {

inline Bytes PsPes(uint8_t id, ByteView payload, uint64_t pts)
{
    Bytes out = {0x00,
                 0x00,
                 0x01,
                 id,
                 0,
                 0,
                 0x80,
                 0x80,
                 0x05,
                 uint8_t(0x21 | (pts >> 29 & 0x0E)),
                 uint8_t(pts >> 22),
                 uint8_t(0x01 | (pts >> 14 & 0xFE)),
                 uint8_t(pts >> 7),
                 uint8_t(0x01 | (pts << 1 & 0xFE))};
    const size_t length = out.size() - 6 + payload.size();
    out[4] = uint8_t(length >> 8), out[5] = uint8_t(length);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/// A program stream of the clip: a pack and a map naming H.264 (0x1B) and G.711 A-law (0x90), then one pack per
/// picture, with a sound PES after every fifth.
inline Bytes PsOfClip()
{
    const Bytes pack = Testing::Hex("00 00 01 BA 44 00 04 00 04 01 01 89 C3 F8");
    const Bytes map = Testing::Hex("00 00 01 BC 00 12 80 01 00 00 00 08 1B E0 00 00 90 C0 00 00 00 00 00 00");
    Bytes out = Join({pack, map});
    const Testing::Clip& clip = H264Clip();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const Bytes video = PsPes(0xE0, clip.frames[i].data, 3600 * i);
        out.insert(out.end(), pack.begin(), pack.end());
        out.insert(out.end(), video.begin(), video.end());
        if (i % 5 == 4) {
            const Bytes sound = PsPes(0xC0, SoundBytes(i), 3600 * i);
            out.insert(out.end(), sound.begin(), sound.end());
        }
    }
    return out;
}

/// One frame as a file stores it: pack (its stuffing carries the frame number), map, and one PES whose header
/// ends in the boundary byte.
inline Bytes StoredPsFrame(ByteView picture)
{
    Bytes pes = PsPes(0xE0, {}, 0);
    pes[6] = 0x88, pes[8] = 0x06;
    pes.push_back(0xFC);
    pes.insert(pes.end(), picture.begin(), picture.end());
    pes[4] = uint8_t((pes.size() - 6) >> 8), pes[5] = uint8_t(pes.size() - 6);
    return Join({Testing::Hex("00 00 01 BA 44 00 04 00 04 01 01 89 C3 FE FF FF 00 00 00 01"),
                 Testing::Hex("00 00 01 BC 00 12 80 01 00 00 00 08 1B E0 00 00 90 C0 00 00 00 00 00 00"), pes});
}

} // namespace Korvel::Sievra
