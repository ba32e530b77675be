/*
 * Reads H.265 byte-stream data for two purposes: describing the picture in a buffer and finding
 * where pictures begin. Parse() and GetFrameType() walk the units through ParseAccessUnit() and
 * ParseNal(), which gather size, rate, colour, light levels and picture kind in one PictureInfo.
 * The last good parameter sets stay in m_sps and m_pps across calls, and slices and timing
 * messages are read with them, so a parameter set has to be parsed before the units that depend on
 * it. IsFrameStart() and IsNewFrame() go through BoundaryTest() instead, which compares picture
 * order counts and stores no parameter sets. GetSPSInfo() reads a size without touching any of
 * this state.
 */
#include "H265ESParser.h"

#include "Log.h"
#include "NalUnit.h"
#include "Tools/QZTools.h"
#include "common/Scan.h"

#include <array>
#include <bit>
#include <vector>

namespace Korvel::Sievra {

namespace {

/// Parameter sets and slice headers are read from at most this many payload bytes.
constexpr size_t kHeaderBytes = 256;
/// A sequence parameter set with explicit scaling lists and many reference picture sets runs to a few kilobytes;
/// the picture size comes before them, the rate after.
constexpr size_t kSpsBytes = 8192;

// Values of nal_unit_type. 16 to 23 are the random access pictures, whose slice headers carry one
// flag more than the others.
enum : uint32_t {
    kNalBlaFirst = 16,
    kNalBlaLast = 18,
    kNalIdrRadl = 19,
    kNalIdrNoLeading = 20,
    kNalIrapLast = 23,
    kNalVps = 32,
    kNalSps = 33,
    kNalPps = 34,
    kNalPrefixSei = 39,
};

// Values of the SEI payload type, a different number space from the unit types above.
enum : uint32_t { kSeiPictureTiming = 1, kSeiMasteringDisplay = 137, kSeiContentLight = 144 };

/// The standard's limits that keep every later computation in range.
constexpr uint32_t kMaxPictureSide = 16888;
// Bounds the pictures of one short-term set, and with them the loops over the set that is
// predicted from it.
constexpr uint32_t kMaxRefPictures = 16;
constexpr uint32_t kMaxLongTermSps = 32;

// The type is the six bits below the forbidden bit; the lowest bit belongs to the layer id. A
// first byte of 0x42 gives 33, a sequence parameter set.
uint32_t NalType(const uint8_t* header)
{
    return (header[0] & 0x7E) >> 1;
}

/// The payload without emulation prevention, as much of it as `work` holds.
template <size_t size>
ByteView Unescape(ByteView payload, std::array<uint8_t, size>& work)
{
    // The result points into `work`, which must outlive it. At most one raw byte in three is an
    // emulation prevention byte, so twice the buffer's size in raw bytes is enough to fill it: 384
    // would already do for 256.
    return {work.data(), RemoveEmulationPrevention(payload.first(std::min(payload.size(), 2 * size)), work)};
}

// Moves the reader past the structure and keeps nothing of it. Callers must have refused
// maxSubLayersMinus1 of 7, the value the standard forbids.
void ParseProfileTierLevel(CBitReader& in, bool profilePresent, uint32_t maxSubLayersMinus1)
{
    if (profilePresent)
        in.SkipBits(8 + 32 + 48);
    in.SkipBits(8); // general_level_idc
    bool profile[8] = {};
    bool level[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = in.GetFlag();
        level[i] = in.GetFlag();
    }
    // With any sub-layers the flag pairs are padded to eight: for a value of 2, two pairs are read
    // and 2 * 6 bits skipped, 16 bits in all. Without sub-layers there is no padding.
    if (maxSubLayersMinus1 > 0)
        in.SkipBits(2 * (8 - maxSubLayersMinus1));
    // The sub-layer data follows only after all flags, which is why they are remembered. A profile
    // takes 88 bits, the same 8 + 32 + 48 as the general one, and a level 8.
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i)
        in.SkipBits((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
}

// Walks the explicit scaling lists only to find where they end, since the fields after them have
// no fixed position. False when a value is out of range or the data runs out.
bool ParseScalingListData(CBitReader& in)
{
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size, sizeId 3, has lists only for matrices 0 and 3, hence the step of 3.
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // A clear flag means the list is copied from another one or from the defaults, so only
            // a reference follows and no coefficients.
            if (!in.GetFlag()) {
                if (in.GetUE() > matrixId * (sizeId == 3 ? 3 : 1))
                    return false;
                continue;
            }
            // 16 coefficients for 4x4 and 64 for 8x8; larger blocks also code 64, which are
            // upsampled, plus a separate DC value.
            const uint32_t count = std::min(64u, 1u << (4 + 2 * sizeId));
            if (sizeId >= 2) {
                const int32_t dc = in.GetSE();
                if (dc < -7 || dc > 247)
                    return false;
            }
            for (uint32_t i = 0; i < count && in.Ok(); ++i) {
                const int32_t delta = in.GetSE();
                if (delta < -128 || delta > 127)
                    return false;
            }
        }
    }
    return in.Ok();
}

// Three numbers for each sub-layer when the flag is set, otherwise one triple for the highest
// sub-layer alone. With maxSubLayersMinus1 of 2 that is three triples or one.
void SkipSubLayerOrdering(CBitReader& in, uint32_t maxSubLayersMinus1)
{
    const bool all = in.GetFlag();
    for (uint32_t i = all ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && in.Ok(); ++i) {
        in.GetUE();
        in.GetUE();
        in.GetUE();
    }
}

/// The reference picture sets of a sequence parameter set; false when one breaks the standard's limits.
bool SkipShortTermRefPicSets(CBitReader& in, uint32_t count)
{
    // Picture count of each set, needed because a predicted set has as many entries as its
    // predecessor has pictures, plus one. Callers keep `count` at 64 or below, which fits the
    // array.
    std::array<uint32_t, 65> pictures{};
    for (uint32_t set = 0; set < count; ++set) {
        if (set > 0 && in.GetFlag()) {
            in.SkipBits(1); // delta_rps_sign
            if (in.GetUE() >= 1u << 15)
                return false;
            uint32_t used = 0;
            // The bound is inclusive: a predecessor with 4 pictures gives 5 entries, the last
            // standing for the predecessor's own offset. The second flag of an entry is present
            // only when the first is clear, and the short-circuit below relies on that.
            for (uint32_t j = 0; j <= pictures[set - 1] && in.Ok(); ++j) {
                const bool usedByCurrent = in.GetFlag();
                if (usedByCurrent || in.GetFlag())
                    ++used;
            }
            pictures[set] = used;
        } else {
            const uint32_t negative = in.GetUE();
            const uint32_t positive = in.GetUE();
            // Subtracting on the right keeps the test exact for huge values of `positive`, where a
            // sum could wrap round to a small number.
            if (negative > kMaxRefPictures || positive > kMaxRefPictures - negative)
                return false;
            for (uint32_t j = 0; j < negative + positive && in.Ok(); ++j) {
                in.GetUE();
                in.SkipBits(1);
            }
            pictures[set] = negative + positive;
        }
        // Checked for both branches, as prediction from a full set of 16 pictures can yield 17.
        // The next set's loop depends on this bound.
        if (pictures[set] > kMaxRefPictures || !in.Ok())
            return false;
    }
    return true;
}

/// The fields of a sequence parameter set up to its bit depths: what GetSPSInfo() needs.
struct SpsHead {
    H265SpsRecord record;
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t chromaFormat = 0; ///< 0 also with separate colour planes.
    uint32_t chromaBitDepth = 0;
};

// Shared by ParseSPS() and GetSPSInfo(), and leaves the reader just after the bit depths so that
// ParseSPS() can go on from there. On false the head is only partly filled and must not be used.
bool ReadSpsHead(CBitReader& in, SpsHead& head)
{
    H265SpsRecord& sps = head.record;
    sps.vpsId = in.GetBits(4);
    head.maxSubLayersMinus1 = in.GetBits(3);
    if (head.maxSubLayersMinus1 == 7) {
        QZ_LOG(Platform::kLogWarn, "sps max_sub_layer  is out of range.\n");
        return false;
    }
    in.SkipBits(1); // sps_temporal_id_nesting_flag
    ParseProfileTierLevel(in, true, head.maxSubLayersMinus1);
    sps.spsId = in.GetUE();
    if (sps.spsId >= 16) {
        QZ_LOG(Platform::kLogWarn, "sps id  is out of range.\n");
        return false;
    }
    head.chromaFormat = in.GetUE();
    if (head.chromaFormat >= 4) {
        QZ_LOG(Platform::kLogWarn, "chroma_format_idc is invalid.\n");
        return false;
    }
    // Separately coded planes are each treated as monochrome. Setting the format to 0 makes
    // cropping count single samples and exempts the set from the equal-depth test in ParseSPS().
    if (head.chromaFormat == 3) {
        sps.separateColourPlanes = in.GetOneBit();
        if (sps.separateColourPlanes)
            head.chromaFormat = 0;
    }
    sps.codedWidth = in.GetUE();
    sps.codedHeight = in.GetUE();
    if (!in.Ok() || sps.codedWidth == 0 || sps.codedHeight == 0 || sps.codedWidth > kMaxPictureSide ||
        sps.codedHeight > kMaxPictureSide)
        return false;
    sps.displayWidth = sps.codedWidth;
    sps.displayHeight = sps.codedHeight;
    if (in.GetFlag()) {
        static constexpr uint32_t kSubWidth[] = {1, 2, 2, 1};
        static constexpr uint32_t kSubHeight[] = {1, 2, 1, 1};
        // The initialisers run from left to right, so the order of the names is the order in the
        // stream. The values are 64 bits wide so that neither the sums nor the doubling can wrap.
        const uint64_t left = in.GetUE(), right = in.GetUE(), top = in.GetUE(), bottom = in.GetUE();
        // Cropping is coded in chroma units. In 4:2:0, a coded height of 1088 with a bottom offset
        // of 4 loses 4 * 2 lines and displays 1080.
        const uint64_t cropX = (left + right) * kSubWidth[head.chromaFormat];
        const uint64_t cropY = (top + bottom) * kSubHeight[head.chromaFormat];
        // Equality is refused too, so at least one column and one row remain and the subtractions
        // below cannot go under zero.
        if (!in.Ok() || cropX >= sps.codedWidth || cropY >= sps.codedHeight)
            return false;
        sps.displayWidth -= uint32_t(cropX);
        sps.displayHeight -= uint32_t(cropY);
    }
    const uint32_t lumaMinus8 = in.GetUE();
    const uint32_t chromaMinus8 = in.GetUE();
    if (lumaMinus8 > 8 || chromaMinus8 > 8)
        return false;
    sps.bitDepth = lumaMinus8 + 8;
    head.chromaBitDepth = chromaMinus8 + 8;
    return in.Ok();
}

// Leaves out the picture kind, the picture structure and the bit depth, which Parse() sets itself
// from different sources.
void CopyPicture(const PictureInfo& from, FrameInfo* frame)
{
    frame->frameRate = from.frameRate;
    frame->width = from.width;
    frame->height = from.height;
    frame->codedWidth = from.codedWidth;
    frame->codedHeight = from.codedHeight;
    frame->colourPrimaries = from.colourPrimaries;
    frame->transferCharacteristics = from.transferCharacteristics;
    frame->matrixCoefficients = from.matrixCoefficients;
    for (int i = 0; i < 6; ++i)
        frame->masteringPrimaries[i] = from.masteringPrimaries[i];
    frame->whitePoint[0] = from.whitePoint[0];
    frame->whitePoint[1] = from.whitePoint[1];
    frame->maxMasteringLuminance = from.maxMasteringLuminance;
    frame->minMasteringLuminance = from.minMasteringLuminance;
    frame->maxContentLightLevel = from.maxContentLightLevel;
    frame->maxFrameAverageLightLevel = from.maxFrameAverageLightLevel;
}

} // namespace

// Besides the forbidden bit this demands that all six bits of the layer id are zero, the top one
// in the first byte and five in the second. Only base layer units pass. The temporal id is not
// examined here.
bool CH265ESParser::IsValidNalHeader(const uint8_t* header, uint32_t length)
{
    return header && length >= 2 && (header[0] & 0x81) == 0 && (header[1] & 0xF8) == 0;
}

// Calls ParseNal() for each unit in stream order, so a parameter set already applies to the slices
// after it. The first unit that fails ends the walk with -1, while `out` keeps what was gathered
// before it. Data without any unit gives a warning and 0.
int32_t CH265ESParser::ParseAccessUnit(const uint8_t* data, uint32_t length, PictureInfo* out)
{
    if (!data || length < 1)
        return -1;
    const ByteView bytes(data, length);
    // Finds the next start code followed by a valid two-byte header; 5 is the three-byte code plus
    // that header.
    const auto nextUnit = [&](size_t from) {
        for (size_t at = FindStartCode(bytes, from); at != kNotFound && at + 5 <= length;
             at = FindStartCode(bytes, at + 1)) {
            if (IsValidNalHeader(data + at + 3, 2))
                return at;
        }
        return kNotFound;
    };
    size_t at = nextUnit(0);
    // Position 1 is normal, being a four-byte start code whose first zero precedes the three-byte
    // pattern. Anything later means bytes before the first unit, which are logged and skipped.
    if (at == kNotFound || at >= 2)
        QZ_LOG(Platform::kLogWarn, "MAYBE something wrong in H265 data.\n");
    while (at != kNotFound) {
        const size_t next = nextUnit(at + 3);
        const size_t end = next == kNotFound ? length : next;
        if (ParseNal(data + at + 3, uint32_t(end - at - 3), out) != 0)
            return -1;
        at = next;
    }
    return 0;
}

// `unit` points at the header, after the start code. A unit without payload is passed on as an
// empty view, and each reader decides: ParseSEI() accepts it, ParseSlice() fails. Types not
// handled here count as success.
int32_t CH265ESParser::ParseNal(const uint8_t* unit, uint32_t length, PictureInfo* out)
{
    if (!unit || length < 1 || (unit[0] & 0x80))
        return -1;
    const uint32_t type = NalType(unit);
    const ByteView payload = length > 2 ? ByteView(unit + 2, length - 2) : ByteView();
    switch (type) {
    case kNalVps: return ParseVPS(payload, out);
    case kNalSps: return ParseSPS(payload, out);
    case kNalPps: return ParsePPS(payload);
    case kNalPrefixSei: return ParseSEI(payload, type, out);
    default: return IsSliceNal(type) ? ParseSlice(payload, type, out) : 0;
    }
}

// Only the frame rate is taken; everything before it is read to reach it.
int32_t CH265ESParser::ParseVPS(ByteView payload, PictureInfo* out)
{
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(Unescape(payload, work));
    in.SkipBits(4 + 1 + 1 + 6);
    const uint32_t maxSubLayersMinus1 = in.GetBits(3);
    if (maxSubLayersMinus1 == 7)
        return -1;
    in.SkipBits(1 + 16);
    ParseProfileTierLevel(in, true, maxSubLayersMinus1);
    SkipSubLayerOrdering(in, maxSubLayersMinus1);
    const uint32_t maxLayerId = in.GetBits(6);
    const uint32_t layerSetsMinus1 = in.GetUE();
    // The flag table can claim up to 64 * 1023 bits, so its size is compared with what is left
    // before it is skipped.
    if (!in.Ok() || layerSetsMinus1 >= 1024 || uint64_t(maxLayerId + 1) * layerSetsMinus1 > in.BitsLeft())
        return -1;
    in.SkipBits(size_t(maxLayerId + 1) * layerSetsMinus1);
    if (in.GetFlag()) {
        const uint32_t unitsInTick = in.GetBits(32);
        const uint32_t timeScale = in.GetBits(32);
        // The rate is a whole number with the fraction dropped: 60000 / 1001 gives 59. Timing that
        // is cut short is ignored without failing the unit.
        if (in.Ok() && unitsInTick != 0)
            out->frameRate = timeScale / unitsInTick;
    }
    return 0;
}

int32_t CH265ESParser::ParseSPS(ByteView payload, PictureInfo* out)
{
    std::array<uint8_t, kSpsBytes> work;
    CBitReader in(Unescape(payload, work));
    SpsHead head;
    if (!ReadSpsHead(in, head))
        return -1;
    H265SpsRecord sps = head.record;
    // Monochrome is exempt, as its chroma depth describes no samples.
    if (sps.bitDepth != head.chromaBitDepth && head.chromaFormat != 0) {
        QZ_LOG(Platform::kLogWarn, "bit_depth_luma not equal bit_depth_chroma.\n");
        return -1;
    }
    sps.log2MaxPocLsb = in.GetUE() + 4;
    if (sps.log2MaxPocLsb > 16) {
        QZ_LOG(Platform::kLogWarn, "pic_order_cnt_lsb out range.\n");
        return -1;
    }
    SkipSubLayerOrdering(in, head.maxSubLayersMinus1);
    sps.log2MinCodingBlockMinus3 = in.GetUE();
    sps.log2DiffMaxMinCodingBlock = in.GetUE();
    const uint32_t log2MinTransform = in.GetUE() + 2;
    const uint32_t log2DiffTransform = in.GetUE();
    const uint32_t log2MinCoding = sps.log2MinCodingBlockMinus3 + 3;
    // Coding tree blocks are 16 to 64 samples, transform blocks 4 to 32 and never larger than the coding tree.
    if (sps.log2MinCodingBlockMinus3 > 3) {
        QZ_LOG(Platform::kLogWarn, "log2_min_luma_coding_block_size Invalid.\n");
        return -1;
    }
    // The difference is bounded before it enters the sum, so the sum cannot wrap. A smallest block
    // of 8 samples (log2 3) with a difference of 3 gives 6, a coding tree block of 64.
    if (sps.log2DiffMaxMinCodingBlock > 3 || log2MinCoding + sps.log2DiffMaxMinCodingBlock > 6 ||
        log2MinCoding + sps.log2DiffMaxMinCodingBlock < 4) {
        QZ_LOG(Platform::kLogWarn, "log2_diff_max_min_luma_coding_block_size Invalid.\n");
        return -1;
    }
    if (log2MinTransform >= log2MinCoding) {
        QZ_LOG(Platform::kLogWarn, "log2_min_luma_transform_block_size Invalid.\n");
        return -1;
    }
    if (log2DiffTransform > 3 || log2MinTransform + log2DiffTransform > 5) {
        QZ_LOG(Platform::kLogWarn, "log2_diff_max_min_luma_transform_block_size Invalid.\n");
        return -1;
    }
    in.GetUE(); // max_transform_hierarchy_depth_inter
    in.GetUE(); // max_transform_hierarchy_depth_intra
    // Evaluation order is bitstream order: the second flag exists only when the first is set, and
    // the lists only when both are.
    if (in.GetFlag() && in.GetFlag() && !ParseScalingListData(in))
        return -1;
    in.SkipBits(2); // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    // PCM coding: two 4-bit depths, two block sizes and a loop filter flag.
    if (in.GetFlag()) {
        in.SkipBits(8);
        in.GetUE();
        in.GetUE();
        in.SkipBits(1);
    }
    const uint32_t shortTermSets = in.GetUE();
    if (shortTermSets > 64 || !SkipShortTermRefPicSets(in, shortTermSets))
        return -1;
    if (in.GetFlag()) {
        const uint32_t longTerm = in.GetUE();
        if (longTerm > kMaxLongTermSps)
            return -1;
        // Each entry is an order count of log2MaxPocLsb bits and one flag; 3 entries with 8-bit
        // counts take 27 bits.
        in.SkipBits(size_t(longTerm) * (sps.log2MaxPocLsb + 1));
    }
    in.SkipBits(2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    // Code 2 means unspecified in the standard, and it stays when the stream describes no colours.
    uint32_t colour[3] = {2, 2, 2};
    uint32_t rate = 0;
    if (in.GetFlag()) {
        // An aspect ratio code of 255 announces an explicit ratio of two 16-bit numbers; other
        // codes have nothing after them.
        if (in.GetFlag() && in.GetBits(8) == 255)
            in.SkipBits(32);
        if (in.GetFlag())
            in.SkipBits(1);
        if (in.GetFlag()) {
            in.SkipBits(4);
            if (in.GetFlag())
                for (uint32_t& code : colour)
                    code = in.GetBits(8);
        }
        if (in.GetFlag()) {
            in.GetUE();
            in.GetUE();
        }
        in.SkipBits(2); // neutral_chroma_indication_flag, field_seq_flag
        sps.frameFieldInfoPresent = in.GetOneBit();
        if (in.GetFlag())
            for (int i = 0; i < 4; ++i)
                in.GetUE();
        if (in.GetFlag()) {
            const uint32_t unitsInTick = in.GetBits(32);
            const uint32_t timeScale = in.GetBits(32);
            if (unitsInTick != 0)
                rate = timeScale / unitsInTick;
        }
    }
    if (!in.Ok())
        return -1;

    // The display size goes to `out` only; the record kept in m_sps holds zeros there. m_sps is
    // replaced only now, after every check, so a damaged set leaves the previous one in force.
    sps.displayWidth = sps.displayHeight = 0;
    const uint32_t width = head.record.displayWidth;
    const uint32_t height = head.record.displayHeight;
    m_sps = sps;
    out->width = width;
    out->height = height;
    out->codedWidth = sps.codedWidth;
    out->codedHeight = sps.codedHeight;
    out->bitDepth = sps.bitDepth;
    // A rate already in `out` came from a video parameter set earlier in the same data, and this
    // one overrides it. A rate of 0 here leaves that one alone.
    if (rate != 0) {
        if (out->frameRate != 0 && out->frameRate != rate)
            QZ_LOG(Platform::kLogWarn, "Rate is not same in VPS and VUI, prior to use VUI\n");
        out->frameRate = rate;
    }
    out->colourPrimaries = MapColourPrimaries(colour[0]);
    out->transferCharacteristics = MapTransferCharacteristics(colour[1]);
    out->matrixCoefficients = MapMatrixCoefficients(colour[2]);
    // Neither parameter set gave a rate, so 25 is assumed and the caller never gets 0 from a
    // parsed sequence parameter set.
    if (out->frameRate == 0)
        out->frameRate = 25;
    return 0;
}

// Keeps the few fields that change how a slice header is laid out. One set is held, whatever its
// id, and it is replaced only when the new one is complete and its ids are in range.
int32_t CH265ESParser::ParsePPS(ByteView payload)
{
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(Unescape(payload, work));
    H265PpsRecord pps;
    pps.ppsId = in.GetUE();
    pps.spsId = in.GetUE();
    pps.dependentSlicesEnabled = in.GetOneBit();
    pps.outputFlagPresent = in.GetOneBit();
    pps.extraSliceHeaderBits = in.GetBits(3);
    if (!in.Ok() || pps.ppsId >= 64 || pps.spsId >= 16)
        return -1;
    m_pps = pps;
    return 0;
}

int32_t CH265ESParser::ParseSEI(ByteView payload, uint32_t type, PictureInfo* out)
{
    if (payload.empty())
        return 0;
    // Messages can be long, so the unescaped copy has the payload's length. Its room is kept for the next unit.
    std::vector<uint8_t>& work = m_seiWork;
    // The buffer only grows, so it may be longer than this payload. The view below therefore takes
    // its length from the unescaping and not from the vector.
    if (work.size() < payload.size())
        work.resize(payload.size());
    const ByteView rbsp(work.data(), RemoveEmulationPrevention(payload, work));
    size_t at = 0;
    // A number is the sum of its 0xFF bytes and the first byte below 0xFF.
    const auto readNumber = [&](uint32_t& value) {
        // Yields 1 for a number, 0 when the data ends first and -1 when it grows too large. The
        // bytes FF FF 05 make 255 + 255 + 5 = 515. The limit is tested before each addition, so
        // the sum stays within 31 bits.
        value = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            if (value > 0x7FFFFF00u) {
                QZ_LOG(Platform::kLogWarn, "Invalid Data");
                return -1;
            }
            value += 0xFF;
            ++at;
        }
        if (at >= rbsp.size())
            return 0;
        value += rbsp[at++];
        return 1;
    };
    // Every message that lies wholly inside the unit; the trailing stop byte begins none.
    while (at + 2 <= rbsp.size()) {
        uint32_t payloadType = 0;
        uint32_t payloadSize = 0;
        const int read = readNumber(payloadType);
        const int readSize = read > 0 ? readNumber(payloadSize) : read;
        if (readSize < 0)
            return -1;
        // A message that is cut off ends the walk without an error, and what earlier messages gave
        // stays in `out`.
        if (readSize == 0 || payloadSize > rbsp.size() - at)
            break;
        if (type == kNalPrefixSei)
            ParseSEIPayload(rbsp.subspan(at, payloadSize), payloadType, out);
        at += payloadSize;
    }
    return 0;
}

// The sizes are checked first because the two light readers do not test for the end of data:
// mastering display needs 6 + 2 values of 2 bytes and 2 of 4, 24 in all, and content light 2 of 2
// bytes. Picture timing has its leading fields only when the active sequence parameter set says
// so.
void CH265ESParser::ParseSEIPayload(ByteView message, uint32_t payloadType, PictureInfo* out)
{
    CBitReader in(message);
    if (payloadType == kSeiPictureTiming && m_sps.frameFieldInfoPresent)
        Parse_SEI_Pic_Timing(in, out);
    else if (payloadType == kSeiMasteringDisplay && message.size() >= 24)
        ParseMasteringDisplay(in, out);
    else if (payloadType == kSeiContentLight && message.size() >= 4)
        ParseContentLightLevel(in, out);
}

void CH265ESParser::Parse_SEI_Pic_Timing(CBitReader& in, PictureInfo* out)
{
    const uint32_t structure = in.GetBits(4);
    const uint32_t scan = in.GetBits(2);
    // 1, 9 and 11 are a top field alone or paired with a neighbouring bottom field; 2, 10 and 12
    // are the same for a bottom field. The remaining values below 13 are whole frames, and 13 to
    // 15 leave the structure as it was. A contradicting scan type is only logged.
    if (structure == 1 || structure == 9 || structure == 11) {
        out->pictureStructure = 1;
        if (scan != 0)
            QZ_LOG(Platform::kLogWarn,
                   "pic_struct %d indicates it's coded INTERLACED(Top), but source_scan_type is %d\n", int(structure),
                   int(scan));
    } else if (structure == 2 || structure == 10 || structure == 12) {
        out->pictureStructure = 2;
        if (scan != 0)
            QZ_LOG(Platform::kLogWarn,
                   "pic_struct %d indicates it's coded INTERLACED(Bottom), but source_scan_type is %d\n",
                   int(structure), int(scan));
    } else if (structure < 13) {
        out->pictureStructure = 3;
        if (scan != 1)
            QZ_LOG(Platform::kLogWarn, "pic_struct %d indicates it's coded as FRAME, but source_scan_type is %d\n",
                   int(structure), int(scan));
    }
}

void CH265ESParser::ParseMasteringDisplay(CBitReader& in, PictureInfo* out)
{
    for (uint16_t& primary : out->masteringPrimaries)
        primary = uint16_t(in.GetBits(16));
    out->whitePoint[0] = uint16_t(in.GetBits(16));
    out->whitePoint[1] = uint16_t(in.GetBits(16));
    out->maxMasteringLuminance = in.GetBits(32);
    out->minMasteringLuminance = in.GetBits(32);
}

void CH265ESParser::ParseContentLightLevel(CBitReader& in, PictureInfo* out)
{
    out->maxContentLightLevel = uint16_t(in.GetBits(16));
    out->maxFrameAverageLightLevel = uint16_t(in.GetBits(16));
}

// Reads the part of the header that ParseSlice() and ParseSliceHeader() share, up to the slice
// type. A dependent segment has no type of its own, so sliceType is then left untouched.
bool CH265ESParser::ReadSliceStart(CBitReader& in, uint32_t type, H265SliceInfo* out) const
{
    out->firstSliceInPicture = in.GetOneBit();
    if (type >= kNalBlaFirst && type <= kNalIrapLast)
        in.SkipBits(1);   // no_output_of_prior_pics_flag
    if (in.GetUE() >= 64) // slice_pic_parameter_set_id
        return false;
    out->dependent = false;
    if (!out->firstSliceInPicture) {
        if (m_pps.dependentSlicesEnabled)
            out->dependent = in.GetFlag();
        if (m_sps.codedWidth == 0)
            return false; // The address width needs the sequence parameter set.
        const uint32_t ctbLog2 = m_sps.log2MinCodingBlockMinus3 + 3 + m_sps.log2DiffMaxMinCodingBlock;
        const uint32_t ctb = 1u << ctbLog2;
        // Both sides round up to whole blocks. 1920x1080 in blocks of 64 gives 30 * 17 = 510, so
        // the address takes bit_width(509) = 9 bits, and addresses from 510 up are refused.
        const uint32_t ctbs = ((m_sps.codedWidth + ctb - 1) >> ctbLog2) * ((m_sps.codedHeight + ctb - 1) >> ctbLog2);
        const unsigned bits = ctbs > 1 ? unsigned(std::bit_width(ctbs - 1)) : 0;
        if (in.GetBits(bits) >= ctbs)
            return false;
    }
    if (!out->dependent) {
        in.SkipBits(m_pps.extraSliceHeaderBits);
        out->sliceType = in.GetUE();
    }
    return in.Ok();
}

namespace {

/// Accumulates the picture kind: bidirectional when any slice is B, predicted when any is P, key when all are I.
void AccumulateKind(int32_t& kind, uint32_t sliceType)
{
    if (sliceType == 0)
        kind = kPictureBidirectional;
    else if (sliceType == 1 && kind != kPictureBidirectional)
        kind = kPicturePredicted;
    else if (sliceType == 2 && kind != kPicturePredicted && kind != kPictureBidirectional)
        kind = kPictureKey;
}

} // namespace

int32_t CH265ESParser::ParseSlice(ByteView payload, uint32_t type, PictureInfo* out)
{
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(Unescape(payload, work));
    H265SliceInfo slice;
    if (payload.empty() || !ReadSliceStart(in, type, &slice)) {
        // A slice that cannot be read leaves no key picture behind.
        if (out->subType == kPictureKey)
            out->subType = kPictureUndetermined;
        // Before any sequence parameter set has arrived, later slices of a picture cannot be read,
        // so that case does not stop the walk. An empty payload always does.
        return payload.empty() || m_sps.codedWidth != 0 ? -1 : 0;
    }
    if (slice.dependent)
        return 0;
    if (slice.sliceType > 2) {
        QZ_LOG(Platform::kLogWarn, "Unknown Slice Type %d\n", int(slice.sliceType));
        return 0;
    }
    AccumulateKind(out->subType, slice.sliceType);
    return 0;
}

// Rebuilds the full count from its low bits by choosing the high part that lands nearest to
// `previous`. With 8 bits, previous 250 and lsb 4, the drop of 246 is at least 128, so the high
// part becomes 256 and the count 260.
int32_t CH265ESParser::ComputePicOrderCnt(int32_t previous, uint32_t lsb, uint32_t type) const
{
    const int64_t maxLsb = int64_t(1) << m_sps.log2MaxPocLsb;
    // A negative `previous` leaves a negative remainder, and the tests below still hold: with 8
    // bits, previous -3 and lsb 255, the rise of 258 exceeds 128, so the high part is -256 and the
    // count -1.
    const int64_t prevLsb = previous % maxLsb;
    const int64_t prevMsb = previous - prevLsb;
    const int64_t value = lsb;
    int64_t msb = prevMsb;
    if (value < prevLsb && prevLsb - value >= maxLsb / 2)
        msb = prevMsb + maxLsb;
    else if (value > prevLsb && value - prevLsb > maxLsb / 2)
        msb = prevMsb - maxLsb;
    if (type >= kNalBlaFirst && type <= kNalBlaLast)
        msb = 0;
    // A conforming stream keeps the count within 32 bits; a damaged one that steps past them wraps.
    return int32_t(uint32_t(uint64_t(msb + value)));
}

// Slices must come in decoding order, because each count is derived from an earlier picture's. The
// kind in `out` is accumulated, so one record passed over all slices of a picture ends with the
// picture's kind. On false the stored counts are unchanged.
bool CH265ESParser::ParseSliceHeader(const uint8_t* unit, uint32_t length, H265SliceInfo* out)
{
    if (!unit || !out || length < 3 || (unit[0] & 0x80))
        return false;
    const uint32_t type = NalType(unit);
    const uint32_t temporalIdPlus1 = unit[1] & 7;
    if (!IsSliceNal(type) || temporalIdPlus1 == 0)
        return false;
    std::array<uint8_t, kHeaderBytes> work;
    CBitReader in(Unescape(ByteView(unit + 2, length - 2), work));
    const int32_t kind = out->frameType;
    if (!ReadSliceStart(in, type, out))
        return false;
    out->frameType = kind;
    if (out->dependent) {
        // A dependent segment continues its slice, and so its picture.
        out->poc = m_lastSlicePoc;
        return true;
    }
    if (out->sliceType > 2) {
        QZ_LOG(Platform::kLogWarn, "Unknown Slice Type %d\n", int(out->sliceType));
        return false;
    }
    AccumulateKind(out->frameType, out->sliceType);
    if (m_pps.outputFlagPresent)
        in.SkipBits(1);
    if (m_sps.separateColourPlanes)
        in.SkipBits(2);
    // IDR pictures carry no count and restart it at 0.
    int32_t poc = 0;
    if (type != kNalIdrRadl && type != kNalIdrNoLeading)
        poc = ComputePicOrderCnt(m_previousTid0Poc, in.GetBits(m_sps.log2MaxPocLsb), type);
    if (!in.Ok())
        return false;
    // Only pictures of the lowest temporal layer that others may refer to, and that are not
    // leading pictures (6 to 9), serve as the base for the next count. Taking any other would make
    // the result depend on pictures a decoder may drop.
    const bool subLayerNonReference = type <= 14 && type % 2 == 0;
    if (temporalIdPlus1 == 1 && !subLayerNonReference && type != 7 && type != 8 && type != 9)
        m_previousTid0Poc = poc;
    out->poc = uint32_t(poc);
    m_lastSlicePoc = out->poc;
    return true;
}

// `frame` is filled even when the walk fails, from whatever was found up to then; only a null
// `frame` leaves everything untouched.
int32_t CH265ESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!frame)
        return -1;
    PictureInfo found;
    const int32_t result = ParseAccessUnit(data, length, &found);
    if (found.subType == kPictureKey) {
        frame->subType = kSubKey;
        // A key picture without a sequence parameter set in its own data takes over the
        // description of the last key picture that had one.
        if (found.width == 0 || found.height == 0) {
            CopyPicture(m_lastKey, frame);
        } else {
            CopyPicture(found, frame);
            m_lastKey = found;
        }
        frame->pictureStructure = found.pictureStructure;
    } else {
        // Other pictures inherit size, rate and colours from that key picture, and its field
        // structure too, even if this data has its own timing message.
        frame->subType = uint32_t(found.subType);
        CopyPicture(m_lastKey, frame);
        frame->pictureStructure = m_lastKey.pictureStructure;
    }
    frame->lumaBitDepth = m_sps.bitDepth;
    return result;
}

// Does a full walk, so it also updates the stored parameter sets. A failure is not reported; the
// kind gathered so far is returned.
int32_t CH265ESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    PictureInfo found;
    ParseAccessUnit(data, length, &found);
    return found.subType;
}

// Returns at the first boundary and does not look at the rest of the data. Slices that cannot be
// read and dependent segments are passed over.
bool CH265ESParser::BoundaryTest(const uint8_t* data, uint32_t length, bool newFrameTest)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 5 <= length; at = FindStartCode(bytes, at + 1)) {
        const uint8_t* header = data + at + 3;
        if (!IsValidNalHeader(header, 2))
            continue;
        const uint32_t type = NalType(header);
        if (newFrameTest && (type == kNalVps || type == kNalSps || type == kNalPps))
            return true;
        // A slice needs at least one payload byte after the start code and header, hence 6.
        if (!IsSliceNal(type) || at + 6 > length)
            continue;
        H265SliceInfo slice;
        if (!ParseSliceHeader(header, uint32_t(length - at - 3), &slice) || slice.dependent)
            continue;
        // The first-slice flag alone would miss a picture whose first slice was lost; a changed
        // order count reveals it. As the count is remembered, asking twice about such data gives
        // true and then false.
        const bool changed = slice.firstSliceInPicture || slice.poc != m_lastPoc;
        m_lastPoc = slice.poc;
        if (changed)
            return true;
    }
    return false;
}

bool CH265ESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    return BoundaryTest(data, length, false);
}

// Parameter sets count as a beginning here, since they precede the picture they belong to;
// IsFrameStart() waits for the slice.
bool CH265ESParser::IsNewFrame(const uint8_t* data, uint32_t length)
{
    return BoundaryTest(data, length, true);
}

// The first sequence parameter set decides: if it cannot be read the search ends with false, and
// `out` is not written. Fields other than the sizes and the bit depth keep the record's defaults.
bool CH265ESParser::GetSPSInfo(const uint8_t* data, uint32_t length, H265SpsRecord* out)
{
    if (!data || !out)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 5 < length; at = FindStartCode(bytes, at + 1)) {
        if (!IsValidNalHeader(data + at + 3, 2) || NalType(data + at + 3) != kNalSps)
            continue;
        std::array<uint8_t, kHeaderBytes> work;
        CBitReader in(Unescape(bytes.subspan(at + 5), work));
        SpsHead head;
        if (!ReadSpsHead(in, head))
            return false;
        *out = H265SpsRecord{};
        out->codedWidth = head.record.codedWidth;
        out->codedHeight = head.record.codedHeight;
        out->displayWidth = head.record.displayWidth;
        out->displayHeight = head.record.displayHeight;
        // Unequal depths leave the default instead of failing, whereas ParseSPS() refuses such a
        // set unless it is monochrome.
        if (head.record.bitDepth == head.chromaBitDepth)
            out->bitDepth = head.record.bitDepth;
        return true;
    }
    return false;
}

} // namespace Korvel::Sievra
