// The NAL units of an Annex-B byte stream of H.264 or H.265: finding them, removing their emulation-prevention
// bytes, turning them into the length-prefixed form that file containers store, and the decoder configuration
// records built from their parameter sets.
#pragma once

#include "Wrapton/WraptonTypes.h"
#include "common/Bytes.h"

#include <optional>
#include <vector>

namespace Korvel::Wrapton {

/// Walks the NAL units behind 00 00 01 and 00 00 00 01, in order. A start code in the last three bytes is not
/// one; zeros in front of a start code other than its own stay in the unit before; bytes before the first start
/// code belong to no unit.
class NalWalker {
public:
    explicit NalWalker(ByteView stream) : m_stream(stream), m_next(FindStart(0)) {}

    /// The next unit without its start code; false at the end.
    bool Next(ByteView& unit);

private:
    /// The position where the first start code at or after `from` begins; the stream's size without one.
    size_t FindStart(size_t from) const;

    ByteView m_stream;
    size_t m_next;
};

/// The first unit whose header satisfies `matches`; empty without one.
template <typename Match>
ByteView FindNalUnit(ByteView stream, Match matches)
{
    NalWalker walker(stream);
    for (ByteView unit; walker.Next(unit);)
        if (!unit.empty() && matches(unit))
            return unit;
    return {};
}

/// Copies `in` to `out`, dropping the 03 of each 00 00 03, until either ends; returns the bytes written.
size_t RemoveEmulationPrevention(ByteView in, uint8_t* out, size_t capacity);

/// Converts start codes to 4-byte big-endian lengths. Stops before a unit that would not fit in `capacity`;
/// -1 for no destination. LengthPrefixedSize gives the room that the whole stream needs.
int32_t ConvertNalsToLengthPrefixed(ByteView stream, uint8_t* out, uint32_t capacity);
size_t LengthPrefixedSize(ByteView stream);

// What the file writers store: units behind their lengths, and the decoder configuration records built from
// the parameter sets.
/// The NAL units of an Annex-B buffer, each without its start code and without trailing zero bytes. Bytes before
/// the first start code belong to no unit. `units` is cleared first, so a caller can reuse it.
void FindNalUnits(ByteView stream, std::vector<ByteView>& units);

/// The units that `starts` marks in `stream`, the same as FindNalUnits gives when `starts` names each start code
/// in it. False, with `units` cleared, when an entry lies outside the stream, does not begin with its start code
/// or is out of order: the caller then finds the units itself.
bool TakeNalUnits(ByteView stream, std::span<const WTUnitStart> starts, std::vector<ByteView>& units);

/// The bytes that WriteLengthPrefixed needs for `units`.
size_t LengthPrefixedSize(const std::vector<ByteView>& units);

/// Writes each unit behind its 4-byte big-endian length; `to` has room for LengthPrefixedSize bytes.
void WriteLengthPrefixed(const std::vector<ByteView>& units, uint8_t* to);

constexpr uint32_t AvcNalType(ByteView unit)
{
    return unit.empty() ? 0 : unit[0] & 0x1F;
}
constexpr uint32_t HevcNalType(ByteView unit)
{
    return unit.empty() ? 0 : (unit[0] >> 1) & 0x3F;
}

enum : uint32_t { kAvcNalSps = 7, kAvcNalPps = 8 };
enum : uint32_t { kHevcNalVps = 32, kHevcNalSps = 33, kHevcNalPps = 34 };

/// The first H.264 unit of `type` in the stream, empty when there is none.
ByteView FindAvcNalUnit(ByteView stream, uint32_t type);
ByteView FindHevcNalUnit(ByteView stream, uint32_t type);

/// A NAL unit's payload with the emulation-prevention bytes (00 00 03) removed, from `skip` bytes on.
Bytes UnescapeNalUnit(ByteView unit, size_t skip);

/// The AVC decoder configuration record ('avcC' body) of one SPS and one PPS; either may be empty.
Bytes BuildAvcConfiguration(ByteView sps, ByteView pps);

/// The HEVC decoder configuration record ('hvcC' body); any set may be empty. Profile, level, chroma format and
/// bit depths come from the SPS when it parses; otherwise the fields keep neutral defaults.
Bytes BuildHevcConfiguration(ByteView vps, ByteView sps, ByteView pps);

/// How many pictures a picture may be shown after that are decoded after it, as the sequence parameter set in
/// front of a key frame's picture data declares it (H.264 max_num_reorder_frames, H.265 sps_max_num_reorder_pics);
/// 0 when the frame has no such set or the set does not say.
uint32_t AvcReorderDepth(ByteView frame);
uint32_t HevcReorderDepth(ByteView frame);
/// The depth above for a key frame of `encodeType` (H.264 or H.265; 0 for other codecs), at most 16 pictures.
uint32_t DeclaredReorderDepth(ByteView frame, uint32_t encodeType);

struct SampleAspectRatio {
    uint32_t width = 0;
    uint32_t height = 0;
};

/// The sample aspect ratio that an H.264 SPS gives explicitly (aspect_ratio_idc 255, "extended"). Table values and
/// an SPS without one give nothing.
std::optional<SampleAspectRatio> AvcExtendedAspectRatio(ByteView sps);

} // namespace Korvel::Wrapton
