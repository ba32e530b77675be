/*
 * Splits Annex-B streams into views of the caller's buffer, and turns them into length-prefixed
 * samples, decoder configuration records and values read from sequence parameter sets. Two ways of
 * splitting exist: NalWalker keeps trailing zeros and can give empty units, while the functions
 * built on FindStartCode trim those zeros. The parameter set readers first copy a unit without its
 * emulation prevention bytes, then read its fields strictly in coded order, checking the reader's
 * state after a run of fields and not after each. No state is kept between calls, and returned
 * views last only as long as the stream's memory.
 */
#include "NalUnits.h"

#include "../Log.h"

#include "common/BitReader.h"
#include "common/ByteWriter.h"
#include "common/FrameCodes.h"
#include "common/H264Sps.h"
#include "common/Scan.h"

#include <algorithm>

namespace Korvel::Wrapton {

size_t NalWalker::FindStart(size_t from) const
{
    // Only codes that begin before the last three bytes count.
    const size_t limit = m_stream.size() < 4 ? 0 : m_stream.size() - 3;
    // The search finds 00 00 01, so a longer code is found one byte late. With 00 00 00 01 at
    // position 10, `found` is 11 and 10 is returned.
    const size_t found = FindStartCode(m_stream, from);
    if (found == kNotFound || from >= limit)
        return m_stream.size();
    // Testing `found > from` first keeps the look back from reaching a byte before `from`, which
    // belongs to the code or unit already passed.
    if (found > from && m_stream[found - 1] == 0 && found - 1 < limit)
        return found - 1;
    return found < limit ? found : m_stream.size();
}

bool NalWalker::Next(ByteView& unit)
{
    if (m_next >= m_stream.size())
        return false;
    // FindStart gives either the stream's size or a position with at least three bytes after it,
    // so this read and both values of `begin` stay inside the stream.
    const bool longCode = m_stream[m_next + 2] == 0;
    const size_t begin = m_next + (longCode ? 4 : 3);
    // Two start codes in a row give an empty unit and still return true, so a caller that reads
    // the header byte has to test for that.
    const size_t end = FindStart(m_next + 3);
    unit = m_stream.subspan(begin, std::max(end, begin) - begin);
    m_next = end;
    return true;
}

size_t RemoveEmulationPrevention(ByteView in, uint8_t* out, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < in.size() && written < capacity;) {
        // The search goes on behind the 03, so 00 00 03 00 00 03 loses both. A 00 00 03 that ends
        // the input loses its 03 too. The output is never longer than the input, so a capacity of
        // `in.size()` is enough.
        if (i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 3) {
            out[written++] = 0;
            if (written < capacity)
                out[written++] = 0;
            i += 3;
        } else {
            out[written++] = in[i++];
        }
    }
    return written;
}

int32_t ConvertNalsToLengthPrefixed(ByteView stream, uint8_t* out, uint32_t capacity)
{
    if (!out || capacity == 0)
        return -1;
    NalWalker walker(stream);
    // 64 bits wide, so that adding a unit's size and 4 can't wrap before the comparison with the
    // 32-bit capacity.
    uint64_t written = 0;
    for (ByteView unit; walker.Next(unit);) {
        // Stopping, and not skipping to a smaller unit, keeps the output an unbroken beginning of
        // the stream. With a capacity of 100 and units of 40 and 60 bytes, the first takes 44, the
        // second would end at 108, and 44 is returned.
        if (written + unit.size() + 4 > capacity)
            break;
        StoreU32BE(out + written, uint32_t(unit.size()));
        CopyBytes(out + written + 4, unit);
        written += unit.size() + 4;
    }
    return int32_t(written);
}

// Uses the same walker as ConvertNalsToLengthPrefixed, so empty units and kept zeros are counted
// just as they are written there.
size_t LengthPrefixedSize(ByteView stream)
{
    NalWalker walker(stream);
    size_t size = 0;
    for (ByteView unit; walker.Next(unit);)
        size += unit.size() + 4;
    return size;
}

} // namespace Korvel::Wrapton

namespace Korvel::Wrapton {
namespace {

// A NAL unit proper doesn't end in a zero byte, so zeros here are padding or the first byte of a
// following 00 00 00 01. A unit of zeros alone becomes empty.
ByteView TrimTrailingZeros(ByteView unit)
{
    size_t size = unit.size();
    while (size > 0 && unit[size - 1] == 0)
        --size;
    return unit.first(size);
}

template <typename TypeOf>
ByteView FindUnit(ByteView stream, uint32_t type, TypeOf typeOf)
{
    size_t code = FindStartCode(stream);
    while (code != kNotFound) {
        const size_t start = code + 3;
        const size_t next = FindStartCode(stream, start);
        // A unit ends where the next 00 00 01 begins, or with the stream when there is none.
        const ByteView unit = Slice(stream, start, (next == kNotFound ? stream.size() : next) - start);
        if (typeOf(unit) == type)
            return TrimTrailingZeros(unit);
        code = next;
    }
    return {};
}

// Reads exactly as many deltas as the list codes, since one too many or too few would shift each
// later field of the SPS.
void SkipScalingList(CBitReader& in, int size)
{
    int last = 8, next = 8;
    for (int i = 0; i < size && in.Ok(); ++i) {
        // A damaged delta may be any 32-bit code; only whether the scale comes out 0 matters here.
        if (next != 0)
            next = int((int64_t(last) + in.GetSE() + 256) % 256);
        // Once `next` is 0 the rest of the list repeats `last` and no more deltas are coded. A
        // first delta of -8 gives (8 - 8 + 256) % 256 = 0, so that list consists of a single code.
        last = next == 0 ? last : next;
    }
}

// Only an SPS of these profiles carries chroma format, bit depths and scaling lists. For others,
// such as 66 or 77, the frame number length follows directly.
bool HasChromaFormat(uint32_t profile)
{
    constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles);
}

constexpr uint32_t kExtendedSar = 255;

// The initial values double as the record's content when no SPS can be read. Both depths are
// stored as coded, which is the bit depth less 8.
struct HevcProfile {
    uint8_t profile = 0; ///< Space, tier flag and profile idc.
    uint32_t compatibility = 0;
    uint64_t constraints = 0; ///< 48 bits.
    uint8_t level = 0;
    uint8_t chromaFormat = 1;
    uint8_t lumaDepth = 0;
    uint8_t chromaDepth = 0;
    uint32_t reorderPics = 0; ///< sps_max_num_reorder_pics of the highest sub-layer; 0 when cut short.
};

// Skips the two-byte NAL header. An SPS that ends before the bit depths gives nothing; one that
// ends later still gives its profile, with a reorder count of 0.
std::optional<HevcProfile> ParseHevcSps(ByteView sps)
{
    const Bytes rbsp = UnescapeNalUnit(sps, 2);
    CBitReader in(rbsp);
    HevcProfile parsed;
    in.SkipBits(4); // sps_video_parameter_set_id
    // Coded as the number of sub-layers less one, so 0 to 7, which fits the arrays of eight below.
    const uint32_t subLayers = in.GetBits(3);
    in.SkipBits(1);
    parsed.profile = uint8_t(in.GetBits(8));
    parsed.compatibility = in.GetBits(32);
    parsed.constraints = uint64_t(in.GetBits(16)) << 32 | in.GetBits(32);
    parsed.level = uint8_t(in.GetBits(8));
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = in.GetFlag();
        levelPresent[i] = in.GetFlag();
    }
    // The flag pairs are padded to eight when there are any: with `subLayers` 2, 4 bits of flags
    // are followed by 12 bits to skip.
    if (subLayers > 0)
        in.SkipBits(2 * (8 - subLayers));
    // A sub-layer's profile part takes 88 bits and its level 8, each coded only if its flag was
    // set.
    for (uint32_t i = 0; i < subLayers; ++i)
        in.SkipBits((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
    in.GetUE(); // sps_seq_parameter_set_id
    parsed.chromaFormat = uint8_t(in.GetUE());
    if (parsed.chromaFormat == 3)
        in.SkipBits(1);
    in.GetUE(); // width
    in.GetUE(); // height
    if (in.GetFlag())
        for (int i = 0; i < 4; ++i)
            in.GetUE();
    parsed.lumaDepth = uint8_t(in.GetUE());
    parsed.chromaDepth = uint8_t(in.GetUE());
    // Tested before the ordering fields, so that damage further on doesn't cost the values that
    // the configuration record needs.
    if (!in.Ok() || parsed.chromaFormat > 3 || parsed.lumaDepth > 8 || parsed.chromaDepth > 8)
        return std::nullopt;
    in.GetUE(); // log2_max_pic_order_cnt_lsb_minus4
    uint32_t reorder = 0;
    // The flag tells whether each sub-layer has its own three values or only the highest one. With
    // `subLayers` 2 that is three rounds or one, and either way the last round is the highest
    // sub-layer.
    for (uint32_t i = in.GetFlag() ? 0 : subLayers; i <= subLayers; ++i) {
        in.GetUE(); // sps_max_dec_pic_buffering_minus1
        reorder = in.GetUE();
        in.GetUE(); // sps_max_latency_increase_plus1
    }
    parsed.reorderPics = in.Ok() ? reorder : 0;
    return parsed;
}

} // namespace

void FindNalUnits(ByteView stream, std::vector<ByteView>& units)
{
    units.clear();
    size_t code = FindStartCode(stream);
    while (code != kNotFound) {
        const size_t start = code + 3;
        const size_t next = FindStartCode(stream, start);
        const ByteView unit =
            TrimTrailingZeros(Slice(stream, start, (next == kNotFound ? stream.size() : next) - start));
        if (!unit.empty())
            units.push_back(unit);
        code = next;
    }
}

namespace {

constexpr uint8_t kShortStartCode[] = {0, 0, 1};
constexpr uint8_t kLongStartCode[] = {0, 0, 0, 1};

bool StartsWithCode(ByteView stream, const WTUnitStart& start)
{
    const ByteView code = start.codeLength == sizeof kLongStartCode    ? ByteView(kLongStartCode)
                          : start.codeLength == sizeof kShortStartCode ? ByteView(kShortStartCode)
                                                                       : ByteView{};
    // The offset is compared with the size before it is subtracted, so the remaining length can't
    // wrap. A code length other than 3 or 4 leaves `code` empty and is refused.
    return !code.empty() && start.offset <= stream.size() && code.size() <= stream.size() - start.offset &&
           std::equal(code.begin(), code.end(), stream.begin() + start.offset);
}

} // namespace

// Trusts the given positions only as far as each can be checked against the bytes, which saves
// searching the stream. An empty list succeeds with no units.
bool TakeNalUnits(ByteView stream, std::span<const WTUnitStart> starts, std::vector<ByteView>& units)
{
    units.clear();
    size_t end = 0; // Where the last start code ends: the next one may not begin before.
    for (size_t i = 0; i < starts.size(); ++i) {
        if (!StartsWithCode(stream, starts[i]) || starts[i].offset < end) {
            units.clear();
            return false;
        }
        end = size_t(starts[i].offset) + starts[i].codeLength;
        // If the next entry lies before `end`, the maximum keeps `next - end` from wrapping; the
        // following round then refuses that entry and clears the units.
        const size_t next = i + 1 < starts.size() ? std::max<size_t>(starts[i + 1].offset, end) : stream.size();
        const ByteView unit = TrimTrailingZeros(Slice(stream, end, next - end));
        if (!unit.empty())
            units.push_back(unit);
    }
    return true;
}

size_t LengthPrefixedSize(const std::vector<ByteView>& units)
{
    size_t size = 0;
    for (ByteView unit : units)
        size += 4 + unit.size();
    return size;
}

void WriteLengthPrefixed(const std::vector<ByteView>& units, uint8_t* to)
{
    for (ByteView unit : units) {
        // The length goes in first and CopyBytes moves `to` on to the place for the next length.
        StoreU32BE(to, uint32_t(unit.size()));
        to = CopyBytes(to + 4, unit);
    }
}

ByteView FindAvcNalUnit(ByteView stream, uint32_t type)
{
    return FindUnit(stream, type, AvcNalType);
}

ByteView FindHevcNalUnit(ByteView stream, uint32_t type)
{
    return FindUnit(stream, type, HevcNalType);
}

// `skip` leaves out the NAL header, one byte for H.264 and two for H.265. A unit with nothing
// behind it gives an empty result.
Bytes UnescapeNalUnit(ByteView unit, size_t skip)
{
    if (skip >= unit.size())
        return {};
    Bytes rbsp(unit.size() - skip);
    // The buffer starts at the escaped size, the most that can be needed, and shrinks to what was
    // written.
    rbsp.resize(RemoveEmulationPrevention(unit.subspan(skip), rbsp.data(), rbsp.size()));
    return rbsp;
}

namespace {

/// A configuration record gives each parameter set a 16-bit length: a longer unit is left out, not cut.
ByteView StorableParameterSet(ByteView unit)
{
    return unit.size() > UINT16_MAX ? ByteView{} : unit;
}

} // namespace

// Six fixed bytes, then the SPS behind a 16-bit length, a count byte, and the PPS likewise. An SPS
// of 10 bytes and a PPS of 4 give 6 + 2 + 10 + 1 + 2 + 4 = 25 bytes.
Bytes BuildAvcConfiguration(ByteView sps, ByteView pps)
{
    sps = StorableParameterSet(sps);
    pps = StorableParameterSet(pps);
    // Without an SPS a reader still gets a plausible profile: Main, level 3.0.
    const bool hasSps = sps.size() >= 4;
    ByteWriter out;
    out.U8(1);
    // Profile, compatibility flags and level are the three bytes behind the SPS's NAL header. An
    // SPS shorter than 4 bytes is still stored below, but these fields take the presets.
    out.U8(hasSps ? sps[1] : 77);
    out.U8(hasSps ? sps[2] : 0x40);
    out.U8(hasSps ? sps[3] : 30);
    out.U8(0xFF); // 4-byte lengths
    // The upper three bits are reserved and set; the lower five count the SPS units.
    out.U8(0xE0 | (sps.empty() ? 0 : 1));
    if (!sps.empty()) {
        out.U16BE(uint16_t(sps.size()));
        out.Write(sps);
    }
    out.U8(pps.empty() ? 0 : 1);
    if (!pps.empty()) {
        out.U16BE(uint16_t(pps.size()));
        out.Write(pps);
    }
    return Bytes(out.Data(), out.Data() + out.Size());
}

Bytes BuildHevcConfiguration(ByteView vps, ByteView sps, ByteView pps)
{
    vps = StorableParameterSet(vps);
    sps = StorableParameterSet(sps);
    pps = StorableParameterSet(pps);
    std::optional<HevcProfile> parsed;
    if (!sps.empty()) {
        // An SPS that can't be parsed only costs the profile fields: the unit itself is still
        // written to the record.
        parsed = sps.size() > 2 ? ParseHevcSps(sps) : std::nullopt;
        if (!parsed)
            WT_LOG(Platform::kLogWarn, "Parse SPS for hvcC failed!\n");
    }
    // Without a profile from the SPS the record keeps its preset values.
    const HevcProfile profile = parsed.value_or(HevcProfile{});
    ByteWriter out;
    out.U8(1);
    out.U8(profile.profile);
    out.U32BE(profile.compatibility);
    // The 48 constraint bits go out as the upper 16 and the lower 32, the same split in which
    // ParseHevcSps read them.
    out.U16BE(uint16_t(profile.constraints >> 32));
    out.U32BE(uint32_t(profile.constraints));
    out.U8(profile.level);
    out.U16BE(0xF000); // no minimum spatial segmentation
    out.U8(0xFC);      // parallelism unknown
    out.U8(0xFC | profile.chromaFormat);
    out.U8(0xF8 | profile.lumaDepth);
    out.U8(0xF8 | profile.chromaDepth);
    out.U16BE(0); // average frame rate unknown
    out.U8(0x0F); // one temporal layer, nested, 4-byte lengths
    const ByteView sets[] = {vps, sps, pps};
    const uint8_t types[] = {kHevcNalVps, kHevcNalSps, kHevcNalPps};
    // The count of arrays has to match the loop below, which writes none for an empty set.
    out.U8(uint8_t(!vps.empty() + !sps.empty() + !pps.empty()));
    for (int i = 0; i < 3; ++i) {
        if (sets[i].empty())
            continue;
        // The top bit of this byte stays 0, which leaves open that the stream itself carries
        // further sets of this type.
        out.U8(types[i]);
        out.U16BE(1);
        out.U16BE(uint16_t(sets[i].size()));
        out.Write(sets[i]);
    }
    return Bytes(out.Data(), out.Data() + out.Size());
}

namespace {

/// The first unit of `type` among the parameter sets in front of the first picture data of a frame.
// The fields read from a parameter set lie well inside its first kilobyte; the rest is not copied.
constexpr size_t kParameterSetReach = 1024;

// `firstPictureType` is really the lowest type that is not picture data: 6 for H.264 and 32 for
// H.265. Any smaller type ends the search, so a set behind the first slice isn't found.
template <typename TypeOf>
ByteView FindLeadingUnit(ByteView frame, uint32_t type, uint32_t firstPictureType, TypeOf typeOf)
{
    NalWalker walker(frame);
    for (ByteView unit; walker.Next(unit);) {
        if (unit.empty())
            continue;
        const uint32_t found = typeOf(unit);
        if (found == type)
            return unit.first(std::min(unit.size(), kParameterSetReach));
        if (found < firstPictureType)
            break;
    }
    return {};
}

} // namespace

// A missing, refused or silent SPS also gives 0, so 0 doesn't prove that the stream has no
// reordering.
uint32_t AvcReorderDepth(ByteView frame)
{
    const ByteView sps = FindLeadingUnit(frame, kAvcNalSps, 6, AvcNalType);
    if (sps.size() < 4)
        return 0;
    const H264Sps set = ReadH264Sps(UnescapeNalUnit(sps, 1));
    return set.refusal == H264SpsRefusal::None && set.reorderKnown ? set.maxNumReorderFrames : 0;
}

uint32_t DeclaredReorderDepth(ByteView frame, uint32_t encodeType)
{
    constexpr uint32_t kDeepest = 16;
    const uint32_t depth = IsH264(encodeType)          ? AvcReorderDepth(frame)
                           : encodeType == kEncodeH265 ? HevcReorderDepth(frame)
                                                       : 0;
    // The coded count may be any number in a damaged set; 40, for example, becomes 16.
    return std::min(depth, kDeepest);
}

uint32_t HevcReorderDepth(ByteView frame)
{
    const ByteView sps = FindLeadingUnit(frame, kHevcNalSps, 32, HevcNalType);
    if (sps.size() < 3)
        return 0;
    const std::optional<HevcProfile> parsed = ParseHevcSps(sps);
    return parsed ? parsed->reorderPics : 0;
}

// The fields have variable lengths, so the aspect ratio can only be reached by reading everything
// in front of it. Each condition below mirrors one in the SPS syntax.
std::optional<SampleAspectRatio> AvcExtendedAspectRatio(ByteView sps)
{
    if (sps.size() < 4)
        return std::nullopt;
    const Bytes rbsp = UnescapeNalUnit(sps, 1);
    CBitReader in(rbsp);
    const uint32_t profile = in.GetBits(8);
    in.SkipBits(16); // constraint flags, level
    in.GetUE();      // seq_parameter_set_id
    if (HasChromaFormat(profile)) {
        const uint32_t chromaFormat = in.GetUE();
        if (chromaFormat == 3)
            in.SkipBits(1);
        in.GetUE();
        in.GetUE();
        in.SkipBits(1);
        // There are 8 lists, or 12 for chroma format 3. The first six have 16 entries and the
        // others 64, and each is coded only if its own flag is set.
        if (in.GetFlag())
            for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i)
                if (in.GetFlag())
                    SkipScalingList(in, i < 6 ? 16 : 64);
    }
    in.GetUE(); // log2_max_frame_num_minus4
    const uint32_t pocType = in.GetUE();
    // Type 0 codes one more field, type 1 a list of offsets, and type 2 nothing.
    if (pocType == 0) {
        in.GetUE();
    } else if (pocType == 1) {
        in.SkipBits(1);
        in.GetSE();
        in.GetSE();
        const uint32_t cycle = in.GetUE();
        // The count comes from the stream, so the loop is bounded; a valid one is at most 255.
        for (uint32_t i = 0; i < cycle && in.Ok() && i < 256; ++i)
            in.GetSE();
    }
    in.GetUE();        // max_num_ref_frames
    in.SkipBits(1);    // gaps_in_frame_num_value_allowed_flag
    in.GetUE();        // width in macroblocks
    in.GetUE();        // height in map units
    if (!in.GetFlag()) // frame_mbs_only_flag
        in.SkipBits(1);
    in.SkipBits(1); // direct_8x8_inference_flag
    if (in.GetFlag())
        for (int i = 0; i < 4; ++i)
            in.GetUE();
    // The second flag exists only when the first is set, and the short circuit reads it only then.
    if (!in.GetFlag() || !in.GetFlag()) // VUI, then aspect_ratio_info_present_flag
        return std::nullopt;
    if (in.GetBits(8) != kExtendedSar)
        return std::nullopt;
    SampleAspectRatio ratio;
    ratio.width = in.GetBits(16);
    ratio.height = in.GetBits(16);
    // Reading past the end shows up only here, and a zero on either side means that the ratio is
    // unspecified.
    if (!in.Ok() || ratio.width == 0 || ratio.height == 0)
        return std::nullopt;
    return ratio;
}

} // namespace Korvel::Wrapton
