// Hand-built H.264 units, for the cases that an encoder does not make on request.
#pragma once

#include "common/BitWriter.h"
#include "support/Input.h"

namespace Korvel::Sievra::Testing {

struct SpsFields {
    uint32_t profile = 66;
    uint32_t chromaFormat = 1; ///< Written for the high profiles only.
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    /// Lists whose present flag is set, each with one delta that ends it.
    std::vector<unsigned> scalingLists;
    uint32_t widthMbs = 11;
    uint32_t heightMapUnits = 9;
    bool frameMbsOnly = true;
    uint32_t crop[4] = {};    ///< left, right, top, bottom
    uint32_t unitsInTick = 0; ///< 0: no timing information.
    uint32_t timeScale = 0;
};

struct SliceFields {
    uint8_t nalType = 1;
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t frameNum = 0; ///< Four bits wide.
    bool field = false;    ///< Written only when the stream is not frame-coded only.
    bool bottom = false;
    bool frameMbsOnly = true;
    size_t payload = 12; ///< Bytes of slice data after the header fields.
};

/// Inserts emulation prevention bytes.
inline Bytes Escape(ByteView rbsp)
{
    Bytes out;
    unsigned zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

/// A unit with a four-byte start code.
inline Bytes Unit(uint8_t header, const ByteWriter& rbsp)
{
    return Korvel::Testing::Join({Korvel::Testing::Hex("00 00 00 01"), ByteView(&header, 1), Escape(rbsp.View())});
}

inline void Trailing(BitWriter& bits)
{
    bits.Bits(1, 1);
    bits.Flush();
}

inline Bytes Sps(const SpsFields& f)
{
    ByteWriter out;
    BitWriter bits(out);
    bits.Bits(8, f.profile);
    bits.Bits(16, 30); // constraint flags, reserved bits, level 3.0
    bits.UE(0);
    if (f.profile == 100 || f.profile == 122 || f.profile == 244) {
        bits.UE(f.chromaFormat);
        if (f.chromaFormat == 3)
            bits.Flag(false);
        bits.UE(f.bitDepthLuma - 8);
        bits.UE(f.bitDepthChroma - 8);
        bits.Flag(false);
        bits.Flag(!f.scalingLists.empty());
        if (!f.scalingLists.empty()) {
            for (unsigned list = 0; list < (f.chromaFormat == 3 ? 12u : 8u); ++list) {
                const bool present =
                    std::find(f.scalingLists.begin(), f.scalingLists.end(), list) != f.scalingLists.end();
                bits.Flag(present);
                if (present)
                    bits.SE(-8); // next scale 0: the list ends at once
            }
        }
    }
    bits.UE(0); // log2_max_frame_num_minus4
    bits.UE(2); // pic_order_cnt_type
    bits.UE(1);
    bits.Flag(false);
    bits.UE(f.widthMbs - 1);
    bits.UE(f.heightMapUnits - 1);
    bits.Flag(f.frameMbsOnly);
    if (!f.frameMbsOnly)
        bits.Flag(false);
    bits.Flag(true);
    const bool cropped = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    bits.Flag(cropped);
    if (cropped) {
        for (uint32_t offset : f.crop)
            bits.UE(offset);
    }
    bits.Flag(f.unitsInTick != 0);
    if (f.unitsInTick) {
        bits.Flag(false);
        bits.Flag(false);
        bits.Flag(false);
        bits.Flag(false);
        bits.Flag(true);
        bits.Bits(32, f.unitsInTick);
        bits.Bits(32, f.timeScale);
        bits.Flag(true);
        bits.Flag(false);
        bits.Flag(false);
        bits.Flag(false);
        bits.Flag(false);
    }
    Trailing(bits);
    return Unit(0x67, out);
}

inline Bytes Pps()
{
    return Korvel::Testing::Hex("00 00 00 01 68 CE 38 80");
}

inline Bytes Delimiter()
{
    return Korvel::Testing::Hex("00 00 00 01 09 F0");
}

inline Bytes Slice(const SliceFields& f)
{
    ByteWriter out;
    BitWriter bits(out);
    bits.UE(f.firstMb);
    bits.UE(f.sliceType);
    bits.UE(0);
    bits.Bits(4, f.frameNum);
    if (!f.frameMbsOnly) {
        bits.Flag(f.field);
        if (f.field)
            bits.Flag(f.bottom);
    }
    Trailing(bits);
    for (size_t i = 0; i < f.payload; ++i)
        out.U8(uint8_t(0x55 + i));
    return Unit(f.nalType == 5 ? 0x65 : 0x41, out);
}

} // namespace Korvel::Sievra::Testing
