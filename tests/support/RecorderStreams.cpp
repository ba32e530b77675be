/*
 * Builds frames and streams in many container layouts. The usual steps are to size a zeroed
 * header, store fields at fixed offsets and append the payload, so that bytes nobody sets stay
 * zero. The clip-level builders loop over the pictures and call the unit builders for each, while
 * SplitNals serves the packings that store NAL units one by one. The only state kept between calls
 * is the clip that H264Clip holds.
 */
#include "support/RecorderStreams.h"

#include "support/Input.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Testing {

// The clip is made on the first call and lives until the program ends, so the reference may be
// kept. All callers share it.
const Clip& H264Clip()
{
    static const Clip clip = VideoClip(VideoCodec::H264);
    return clip;
}

// Overwrites four bytes and does not grow the buffer: `out` must already reach at + 4. PutU32BE
// has the same rule.
void PutU32LE(Bytes& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

void PutU32BE(Bytes& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(value >> (24 - 8 * i));
}

Bytes WithHeader(Bytes header, ByteView payload)
{
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// Both factors are odd, so neighbouring samples and neighbouring frames differ: frame 0 starts D5
// D2, frame 1 starts D8. The pattern comes round again after 256 frames.
Bytes SoundBytes(size_t index, size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(0xD5 ^ (i * 7 + index * 13));
    return out;
}

// For 00 00 00 01 67 AA 00 00 01 68 the result is 67 AA and 68. Bytes before the first start code
// are dropped, and a picture without a start code gives an empty list.
std::vector<Bytes> SplitNals(ByteView picture)
{
    std::vector<Bytes> nals;
    size_t begin = SIZE_MAX;
    for (size_t i = 0; i + 3 <= picture.size(); ++i) {
        if (picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 1) {
            if (begin != SIZE_MAX) {
                // Zeros before a start code belong to a four-byte code or to padding, not to the
                // unit. The last unit has no code behind it and is kept up to the picture's end.
                size_t end = i;
                while (end > begin && picture[end - 1] == 0)
                    --end;
                nals.emplace_back(picture.begin() + begin, picture.begin() + end);
            }
            begin = i + 3;
            // With the loop's own step this lands on the first byte after the start code.
            i += 2;
        }
    }
    if (begin != SIZE_MAX)
        nals.emplace_back(picture.begin() + begin, picture.end());
    return nals;
}

Bytes HikMediaHeader(uint16_t kind, uint16_t audioCodec)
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

Bytes HikStreamHeader(uint16_t standard, uint16_t audioCodec)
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

// A 48-byte group header, then each block behind a 20-byte header of its own that holds its type
// and payload size.
Bytes HikGroup(const std::vector<HikBlock>& blocks, uint32_t resolution)
{
    Bytes out(48);
    PutU32LE(out, 0, 1);
    // The format word and the resolution field go together: a resolution of 0 selects the format
    // that names no size.
    PutU32LE(out, 12, resolution ? 0x1000 : 0x1001);
    // The block count is stored with 0x1000 added, so two blocks give 0x1002.
    PutU32LE(out, 16, 0x1000 + uint32_t(blocks.size()));
    PutU32LE(out, 20, resolution);
    PutU32LE(out, 24, 0x1003);
    PutU32LE(out, 28, 0x1000 + 25);
    // From the top: six bits of years since 2000, four of month, five of day, five of hour, six of
    // minute and six of second.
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

Bytes HikPrivateStreamOfClip(const Clip& clip)
{
    Bytes out = HikMediaHeader();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        std::vector<HikBlock> blocks = {{uint16_t(clip.frames[i].key ? 0x1003 : 0x1004), clip.frames[i].data}};
        // Groups 4, 9, 14 and so on carry sound after the picture.
        if (i % 5 == 4)
            blocks.push_back({0x1001, SoundBytes(i)});
        // For a clip of 25 pictures, groups 0 to 11 name no size and 12 to 24 do. Width goes in
        // the low half and height in the high half: 176 x 144 is 0x009000B0.
        const uint32_t resolution = i < clip.frames.size() / 2 ? 0 : (kClipWidth | kClipHeight << 16);
        const Bytes group = HikGroup(blocks, resolution);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

Bytes PsPes(uint8_t id, ByteView payload, std::optional<uint64_t> pts)
{
    Bytes out = Join({
        Hex("00 00 01"), // packet_start_code_prefix
        Bytes{id},       // stream_id
        Hex("00 00"),    // PES_packet_length, set below
        Hex("80"),       // '10' and no flags
    });
    if (pts) {
        // The 33 bits are split 3, 15 and 15, with a marker bit after each part. A pts of 3600
        // becomes 21 00 01 1C 21.
        const uint64_t t = *pts;
        Append(out, Join({
                        Hex("80"), // PTS_DTS_flags '10'
                        Hex("05"), // PES_header_data_length
                        Bytes{uint8_t(0x21 | (t >> 29 & 0x0E)), uint8_t(t >> 22), uint8_t(0x01 | (t >> 14 & 0xFE)),
                              uint8_t(t >> 7), uint8_t(0x01 | (t << 1 & 0xFE))}, // PTS and its marker bits
                    }));
    } else {
        Append(out, Hex("00 00")); // PTS_DTS_flags '00', PES_header_data_length 0
    }
    // Counts what follows the length field, so the six bytes up to its end are taken off. This has
    // to wait until the header is complete. The field has 16 bits, and a larger total would keep
    // just its low half.
    const size_t length = out.size() - 6 + payload.size();
    out[4] = uint8_t(length >> 8), out[5] = uint8_t(length);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The stuffing count has three bits, so `stuffing` may hold at most seven bytes. Six bytes give FE
// as the last header byte.
Bytes PsPack(ByteView stuffing)
{
    return Join({
        Hex("00 00 01 BA"),                     // pack_start_code
        Hex("44 00 04 00 04 01"),               // '01', system_clock_reference 0 and its marker bits
        Hex("01 89 C3"),                        // program_mux_rate, marker bits
        Bytes{uint8_t(0xF8 | stuffing.size())}, // reserved, pack_stuffing_length
        stuffing,                               // stuffing bytes
    });
}

namespace {

/// A stream map of H.264 on 0xE0 and G.711 A-law on 0xC0, the CRC left zero.
Bytes PsMap()
{
    // The length 0x12 counts the 18 bytes after it: two of flags, two length fields of two bytes,
    // eight for the two streams and four of CRC.
    return Join({
        Hex("00 00 01 BC"), // packet_start_code_prefix, map_stream_id
        Hex("00 12"),       // program_stream_map_length
        Hex("80"),          // current_next_indicator, version
        Hex("01"),          // reserved, marker_bit
        Hex("00 00"),       // program_stream_info_length
        Hex("00 08"),       // elementary_stream_map_length
        Hex("1B"),          // stream_type
        Hex("E0"),          // elementary_stream_id
        Hex("00 00"),       // elementary_stream_info_length
        Hex("90"),          // stream_type
        Hex("C0"),          // elementary_stream_id
        Hex("00 00"),       // elementary_stream_info_length
        Hex("00 00 00 00"), // CRC_32
    });
}

} // namespace

Bytes PsOfClip(const Clip& clip)
{
    const Bytes pack = PsPack({});
    const Bytes map = PsMap();
    Bytes out = Join({pack, map});
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        // 3600 ticks of the 90 kHz clock are 40 ms. Sound below takes the time of the picture it
        // follows.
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

Bytes StoredPsFrame(ByteView picture)
{
    // Made without payload first, because the header has to grow by one byte before the picture
    // can follow.
    Bytes pes = PsPes(0xE0, {}, 0);
    // The header data grows from five bytes to six: the PTS and the FC pushed next.
    pes[6] = 0x88, pes[8] = 0x06;
    pes.push_back(0xFC);
    pes.insert(pes.end(), picture.begin(), picture.end());
    // PsPes computed the length for an empty payload, so it is set again now that the boundary
    // byte and the picture are in.
    pes[4] = uint8_t((pes.size() - 6) >> 8), pes[5] = uint8_t(pes.size() - 6);
    return Join({PsPack(Hex("FF FF 00 00 00 01")), PsMap(), pes}); // the pack's stuffing ends in frame number 1
}

// The payload size sits at the end of the 25-byte header, directly before the payload.
Bytes SsavUnit(ByteView payload, uint8_t flag)
{
    Bytes out(25, 0);
    PutU32BE(out, 0, 0x53534156);
    out[4] = flag;
    PutU32LE(out, 21, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An inner frame of 250 bytes with `size` 100 gives units of 100, 100 and 50. `size` must not be
// 0, or the loop would never advance.
Bytes SsavAround(ByteView inner, size_t size)
{
    // An unflagged unit of random bytes in front, so that a reader has to wait for the first
    // flagged one.
    Bytes out = SsavUnit(RandomBytes(100, 1));
    for (size_t at = 0; at < inner.size(); at += size) {
        const Bytes unit = SsavUnit(ByteView(inner.data() + at, std::min(size, inner.size() - at)), at == 0);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// All the 20-byte entries come first and the data follows in the same order. With two entries the
// data starts at 20 + 2 * 20 = 60, and the second piece is found by adding the first one's size.
// The count is one byte, so 255 entries are the limit.
Bytes StarUnit(const std::vector<StarEntry>& entries, uint32_t base)
{
    Bytes out(20, 0);
    PutU32BE(out, 0, 0x46474746);
    PutU32LE(out, 8, base);
    out[16] = uint8_t(entries.size());
    for (const StarEntry& e : entries) {
        Bytes entry(20, 0);
        PutU32LE(entry, 0, uint32_t(e.bytes.size()));
        PutU32LE(entry, 4, e.time);
        std::copy(e.fourcc.begin(), e.fourcc.end(), entry.begin() + 8);
        entry[14] = uint8_t(kClipWidth), entry[15] = 0;
        entry[16] = uint8_t(kClipHeight), entry[17] = 0;
        entry[18] = uint8_t(e.kind);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    for (const StarEntry& e : entries)
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

Bytes LiyuanPacked(ByteView picture)
{
    Bytes out;
    for (const Bytes& nal : SplitNals(picture)) {
        const uint8_t type = nal[0] & 0x1F;
        // Keeps H.264 parameter sets (7 and 8) and slices (1 and 5); other units, such as SEI, are
        // left out.
        if (type != 7 && type != 8 && type != 1 && type != 5)
            continue;
        // Counts the start code and the unit, but not the length itself or the two EE bytes: a
        // unit of 16 bytes gives 20.
        const uint16_t length = uint16_t(nal.size() + 4);
        Bytes record = Join({Bytes{uint8_t(length), uint8_t(length >> 8), 0xEE, 0xEE}, Hex("00 00 00 01"), nal});
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

// A `declared` of 0 stands for the true length, so a record that declares zero cannot be made
// here.
Bytes NalRecord(ByteView nal, uint32_t declared)
{
    Bytes out(8);
    PutU32LE(out, 0, declared ? declared : uint32_t(nal.size() + 4));
    // The value 1, high byte first, is the start code 00 00 00 01. It is the 4 added to the length
    // above.
    PutU32BE(out, 4, 1);
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

Bytes StarExFrame(const std::vector<Bytes>& records, uint8_t kind)
{
    Bytes out = {0xFF, 0xFF, 0xFF, 0xFF, kind, 0, 0, 0};
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes LanXingFrame(ByteView payload, uint8_t kind, uint32_t sequence, uint8_t codec, uint8_t rate)
{
    Bytes out(28);
    PutU32BE(out, 0, 0xDB1F9DBF);
    out[4] = kind;
    PutU32LE(out, 8, uint32_t(payload.size()));
    PutU32LE(out, 12, sequence);
    PutU32LE(out, 16, sequence * 40);
    out[24] = codec;
    out[26] = rate;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The second word packs the header length from bit 0, kind from 16, codec from 19 and record count
// from 24. Nothing is masked, so a value too large for its field would run into the next. Length
// 40 and kind 1 with the rest zero give 0x00010028.
Bytes HBHeader(uint32_t headerLength, uint32_t kind, uint32_t codec, uint32_t records, size_t payload)
{
    Bytes out(16);
    PutU32BE(out, 0, 0x680062FF);
    PutU32LE(out, 4, headerLength | kind << 16 | codec << 19 | records << 24);
    PutU32LE(out, 12, uint32_t(payload));
    return out;
}

Bytes HBVideoFrame(ByteView payload, const HBVideo& v)
{
    Bytes extension(24);
    // The size is stored in units of four, so a remainder is lost. Width 176 becomes 44 from bit
    // 18, and with the 24 below it the word is 0x00B00018.
    PutU32LE(extension, 0, 24 | (v.width / 4) << 18);
    PutU32LE(extension, 4, (v.height / 4) | 25 << 13);
    PutU32LE(extension, 8, v.sequence);
    // The 64-bit time goes out in two halves, low half first.
    PutU32LE(extension, 16, uint32_t(v.time));
    PutU32LE(extension, 20, uint32_t(uint64_t(v.time) >> 32));
    Bytes records;
    for (const Bytes& r : v.records)
        records.insert(records.end(), r.begin(), r.end());
    // Fixed header, extension and records together; the payload has its own length field and is
    // not counted.
    const uint32_t headerLength = uint32_t(16 + 24 + records.size());
    return Join(
        {HBHeader(headerLength, v.kind, 0, uint32_t(v.records.size()), payload.size()), extension, records, payload});
}

// The text starts at byte 14 of 32, so it may be 18 bytes long at most. Type 1 gives the first
// word 0x820: the length 32 and the type from bit 11.
Bytes HBRecord(uint32_t type, std::string_view text)
{
    Bytes out(32);
    PutU32LE(out, 0, 32 | type << 11);
    std::copy(text.begin(), text.end(), out.begin() + 14);
    return out;
}

// The length at byte 64 counts the piece alone, without the header or the four trailer bytes.
Bytes XgztUnit(ByteView piece, uint32_t kind, uint32_t trailer)
{
    Bytes out(72, 0);
    std::fill(out.begin(), out.begin() + 8, 0x41);
    PutU32LE(out, 24, kind);
    PutU32LE(out, 64, uint32_t(piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
    // Room for the trailer has to be made first, since PutU32LE only overwrites.
    out.resize(out.size() + 4);
    PutU32LE(out, out.size() - 4, trailer);
    return out;
}

// The length counts start code and unit, but not the two bytes after it: ten bytes behind a short
// code give 13.
Bytes DongYangRecord(ByteView nal, bool longCode)
{
    const Bytes code = longCode ? Hex("00 00 00 01") : Hex("00 00 01");
    Bytes out = {uint8_t(nal.size() + code.size()), uint8_t((nal.size() + code.size()) >> 8), 0xAB, 0xCD};
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

Bytes CrearoUnit(ByteView payload, uint32_t declared)
{
    Bytes out(13, 0);
    PutU32BE(out, 0, 0x23232323);
    // The 17 is the 13-byte header plus the four closing bytes, so the length covers the whole
    // unit: 117 for 100 bytes of payload. A `declared` of 0 means the true length.
    PutU32BE(out, 4, declared ? declared : uint32_t(payload.size() + 17));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), 4, 0x40);
    return out;
}

Bytes LiyuanFrame(ByteView payload, uint8_t kind, uint8_t byte9, uint32_t value12, uint32_t declared)
{
    Bytes out(16, 0);
    PutU32BE(out, 0, 0x4E574A4B);
    // UINT32_MAX stands for the true size here, which leaves 0 free as a length to declare.
    // Neither header nor trailer is counted.
    PutU32LE(out, 4, declared == UINT32_MAX ? uint32_t(payload.size()) : declared);
    out[9] = byte9;
    out[11] = kind;
    PutU32LE(out, 12, value12);
    out.insert(out.end(), payload.begin(), payload.end());
    const Bytes trailer = {'n', 'w', 'j', 'k'};
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// The record layout is that of LiyuanPacked, but behind a four-byte prefix and with every unit
// kept, whatever its type.
Bytes Packing1(ByteView picture)
{
    Bytes out = {'L', 'Y', 'P', 'K'};
    for (const Bytes& nal : SplitNals(picture)) {
        const uint16_t length = uint16_t(nal.size() + 4);
        const Bytes record = Join({Bytes{uint8_t(length), uint8_t(length >> 8), 0xEE, 0xEE}, Hex("00 00 00 01"), nal});
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

Bytes Packing2(ByteView picture)
{
    const std::vector<Bytes> nals = SplitNals(picture);
    Bytes out = Hex("FF FF FF FF 00 00 00 00");
    // Replaces the four zero bytes above with the number of units.
    PutU32LE(out, 4, uint32_t(nals.size()));
    for (const Bytes& nal : nals) {
        Bytes record(4);
        PutU32LE(record, 0, uint32_t(nal.size()));
        record.insert(record.end(), nal.begin(), nal.end());
        // Rounds the record up to a multiple of four: a unit of 5 bytes makes 9 with its length
        // and is padded to 12. The stored length stays 5, so a reader has to do the rounding
        // itself.
        record.resize((record.size() + 3) / 4 * 4);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

Bytes KaerBlock(uint16_t frameNumber, uint8_t counter, uint8_t kind, ByteView payload)
{
    Bytes out(12);
    out[0] = uint8_t(frameNumber);
    out[1] = uint8_t(frameNumber >> 8);
    out[8] = counter;
    out[9] = kind;
    out[10] = uint8_t(payload.size());
    out[11] = uint8_t(payload.size() >> 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The cut is made at half the bytes, wherever that falls in a unit, and an odd byte goes to the
// second block. Both blocks carry the same frame number and counter. The start code put before the
// second half is not part of the picture, so joining the payloads as they are does not give it
// back.
Bytes KaerPicture(uint16_t frameNumber, uint8_t counter, ByteView picture)
{
    const Bytes startCode = {0, 0, 0, 1};
    const size_t half = picture.size() / 2;
    return Join(
        {KaerBlock(frameNumber, counter, 0x02, picture.subspan(0, half)),
         KaerBlock(frameNumber, counter, 0x82, Join({startCode, Bytes(picture.begin() + half, picture.end())}))});
}

// The index is not used; it is there in the parameter list that DvrFrame, LvffFrame and
// HuangHeFrame have as well.
Bytes SanliFrame(ByteView payload, size_t, bool video)
{
    Bytes header(32);
    PutU32BE(header, 0, 0x000D5354);
    PutU32LE(header, 4, uint32_t(payload.size()));
    header[15] = video ? 1 : 2;
    return WithHeader(header, payload);
}

Bytes DvrFrame(ByteView payload, size_t index, bool)
{
    Bytes header(16);
    // Frames with an odd index get a different first word from those with an even one.
    PutU32BE(header, 0, index % 2 ? 0x90000902 : 0x10000902);
    PutU32LE(header, 4, uint32_t(payload.size()));
    return WithHeader(header, payload);
}

Bytes LvffFrame(ByteView payload, size_t index, bool)
{
    Bytes header(16);
    PutU32BE(header, 0, 0x30306463);
    // The 8 added are the header bytes behind this field, so the length reaches from byte 8 to the
    // frame's end.
    PutU32LE(header, 4, uint32_t(payload.size() + 8));
    PutU32LE(header, 8, uint32_t(index * 40));
    header[14] = 25;
    return WithHeader(header, payload);
}

Bytes HuangHeFrame(ByteView payload, size_t index, bool)
{
    Bytes header(44);
    PutU32BE(header, 0, index % 2 ? 0x0000010E : 0x0000010B);
    // The 32 added make the length count from byte 12 of the 44-byte header, not from the end of
    // this field.
    PutU32LE(header, 4, uint32_t(payload.size() + 32));
    PutU32LE(header, 12, 0x06070809);
    header[22] = kClipWidth & 0xFF;
    header[23] = kClipWidth >> 8;
    header[24] = kClipHeight;
    header[28] = 25;
    PutU32LE(header, 36, uint32_t(index * 40));
    PutU32LE(header, 40, 0x0A0B0C0D);
    return WithHeader(header, payload);
}

Bytes Pu8000Frame(ByteView payload, bool video)
{
    Bytes header(24);
    PutU32LE(header, 0, 1);
    PutU32LE(header, 4, 1);
    PutU32LE(header, 16, uint32_t(payload.size()));
    header[21] = video ? 5 : 0;
    return WithHeader(header, payload);
}

Bytes TdwyFrame(ByteView payload, bool video, uint32_t sequence)
{
    // A block that is not video carries no length and ignores `sequence`. The payload size is not
    // checked, so the caller has to pass the fixed size.
    if (!video) {
        Bytes block(4);
        PutU32BE(block, 0, 0x0001A000);
        return WithHeader(block, payload); // 320 bytes
    }
    Bytes header(32);
    PutU32BE(header, 0, 0x00000002);
    PutU32LE(header, 12, sequence);
    PutU32LE(header, 16, sequence * 40);
    PutU32LE(header, 20, uint32_t(payload.size()));
    return WithHeader(header, payload);
}

// `extended` and `width` matter for video alone. The 60 extension bytes stand between header and
// payload without being counted in the length, so the payload of an extended video frame starts at
// 88.
Bytes LangChiFrame(ByteView payload, bool video, bool extended, uint16_t width)
{
    Bytes header(28);
    PutU32BE(header, 0, 0x000001B3);
    PutU32LE(header, 4, 1234);
    PutU32LE(header, 12, video ? 1 : 16);
    // Video and other blocks keep their size in different fields; the one not used stays zero.
    PutU32LE(header, video ? 20 : 24, uint32_t(payload.size()));
    if (video && extended) {
        Bytes extension(60);
        std::memcpy(extension.data(), "LAUNCHDIGITAL", 13);
        std::memcpy(extension.data() + 20, "H264", 4);
        extension[28] = uint8_t(width);
        extension[29] = uint8_t(width >> 8);
        extension[30] = kClipHeight;
        header.insert(header.end(), extension.begin(), extension.end());
    }
    return WithHeader(header, payload);
}

Bytes HengYiFrame(ByteView payload, bool video)
{
    Bytes header(22);
    PutU32BE(header, 0, 0x000001C7);
    header[4] = video ? 1 : 8;
    // The 4 added are the header bytes 18 to 21 behind this field.
    PutU32LE(header, 14, uint32_t(payload.size() + 4));
    return WithHeader(header, payload);
}

Bytes HengYiInfo(uint16_t rate, uint16_t sampleRate)
{
    Bytes info(19);
    PutU32BE(info, 0, 0x000001C6);
    // The low byte of `rate` is all that is stored, while the sample rate keeps both: 8000 becomes
    // 40 1F.
    info[10] = uint8_t(rate);
    info[12] = uint8_t(sampleRate);
    info[13] = uint8_t(sampleRate >> 8);
    return info;
}

// The frame carries no length. The index is cut to a byte, so it starts again at 0 after 255.
Bytes ZwsjFrame(ByteView payload, size_t index)
{
    return WithHeader({'J', 'V', 'S', uint8_t(index), 0, 0, 0, 0}, payload);
}

Bytes MdvrxFrame(ByteView payload, bool key, bool named)
{
    // The header size depends on the frame kind, so a reader has to take the kind from the mark
    // before it can find the payload. No length is stored.
    Bytes header(key ? 168 : 64);
    std::memcpy(header.data(), key ? "00dc" : "01dc", 4);
    if (named)
        std::memcpy(header.data() + 4, "H264", 4);
    return WithHeader(header, payload);
}

// Two headers under one mark. The H.264 form has 24 bytes with a time and a 32-bit size; the other
// has 16 bytes, no time and a 16-bit size, so its payload must stay below 65536 bytes.
Bytes DaliFrame(ByteView payload, bool h264, uint8_t kind, uint32_t seconds, uint8_t hundredths)
{
    Bytes header(h264 ? 24 : 16);
    PutU32BE(header, 0, 0x55AAAA55);
    if (h264) {
        header[14] = kind;
        header[15] = hundredths;
        PutU32BE(header, 16, seconds);
        PutU32BE(header, 20, uint32_t(payload.size()));
    } else {
        header[13] = kind;
        header[14] = uint8_t(payload.size() >> 8);
        header[15] = uint8_t(payload.size());
    }
    return WithHeader(header, payload);
}

Bytes H3cPacket(uint8_t kind, bool last, ByteView payload)
{
    Bytes out(24);
    PutU32BE(out, 0, 0x57130000);
    // `last` sets the top bit of this byte and changes nothing else.
    out[12] = last ? 0x80 : 0;
    out[17] = kind;
    // The size is low byte first, unlike the mark: 1460 bytes give B4 05.
    out[18] = uint8_t(payload.size());
    out[19] = uint8_t(payload.size() >> 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace Korvel::Testing
