// H.264 frames from Annex-B form to length-prefixed units, their parameter sets, and the fields of their
// sequence parameter sets that the writers need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::Wrapton {

/// What a sequence parameter set or a video object layer tells a writer.
struct SPSInfo {
    uint32_t reserved;
    uint32_t frameRate;
    uint32_t width; ///< After cropping.
    uint32_t height;
    uint32_t interlaced;
    uint32_t sarWidth; ///< Only for an explicitly coded aspect ratio.
    uint32_t sarHeight;
};

class CGolombBitReader;

/// The start of the VUI that H.264 and H.265 share: aspect ratio (kept only when coded explicitly), overscan,
/// video signal and chroma location.
void ParseVuiAspectAndSignal(CGolombBitReader& bits, SPSInfo& info);

class CAvcConvert {
public:
    virtual ~CAvcConvert() = default;

    /// Each NAL unit behind a 4-byte big-endian length. A unit that does not fit ends the output; size the
    /// destination with NeededSize. -1 for no destination.
    static int32_t ConvertToLengthPrefixed(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    /// The room ConvertToLengthPrefixed needs for the whole frame.
    static uint32_t NeededSize(const uint8_t* src, uint32_t length);
    /// The first SPS (PPS) as it stands, header byte first, without start code; 0 without one or when it does
    /// not fit; -1 for no destination.
    static int32_t GetSPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);
    static int32_t GetPPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity);

    /// Parses the first SPS of a frame; 0 also without one, -1 for data shorter than 5 bytes.
    int32_t FindAndParseSPS(const uint8_t* data, uint32_t length, SPSInfo* info);
    /// `sps` begins at its start code. 0 whether it parsed or was refused (a refusal leaves later fields 0).
    int32_t ParseSPS(const uint8_t* sps, uint32_t length, SPSInfo* info);
};

} // namespace Korvel::Wrapton
