/*
 * Reads H.264 sequence parameter sets and slice headers to tell a frame's picture kind, size,
 * rate, display time and where new frames begin. Parse() walks the NAL units up to the first slice
 * and hands each to ProcessNal(), which stores sizes from parameter sets and the kind from the
 * slice. Slice headers can be decoded only with field widths from the last parameter set, so
 * ReadSps() must have seen it first. Each parsed slice also feeds CountOrder(), whose counters
 * PresentationTime() uses for that same picture. The boundary tests share the last frame number,
 * so their answers depend on earlier calls.
 */
#include "H264ESParser.h"

#include "Log.h"
#include "NalUnit.h"
#include "common/BitReader.h"
#include "common/H264Sps.h"
#include "common/Scan.h"

#include <algorithm>
#include <array>

namespace Korvel::Sievra {

namespace {

/// A sequence parameter set is read from at most this many payload bytes, a slice header from far fewer.
constexpr size_t kSpsBytes = 1024;
constexpr size_t kSliceHeaderBytes = 64;

/// nal_ref_idc rules by unit type: 1 must be non-zero, -1 must be zero, 0 any.
constexpr std::array<int8_t, 32> kRefIdcRule = [] {
    // Types not listed keep 0 and accept any value; a non-IDR slice, type 1, may be referenced or
    // not.
    std::array<int8_t, 32> rules{};
    for (int type : {5, 7, 8, 13})
        rules[type] = 1;
    for (int type : {6, 9, 10, 11, 12})
        rules[type] = -1;
    return rules;
}();

// Values 5 to 9 repeat the kinds of 0 to 4, so 7 is a key picture just like 2. Kinds 3, 4, 8 and 9
// are left undetermined.
int32_t FrameTypeOfSlice(uint32_t sliceType)
{
    switch (sliceType) {
    case 0:
    case 5: return kPicturePredicted;
    case 1:
    case 6: return kPictureBidirectional;
    case 2:
    case 7: return kPictureKey;
    default: return kPictureUndetermined;
    }
}

/// The payload of the unit at `nal` (start code first), without emulation prevention, at most `limit` bytes.
template <size_t limit>
ByteView PreparePayload(const uint8_t* nal, uint32_t length, std::array<uint8_t, limit>& work)
{
    const ByteView unit(nal, length);
    const size_t header = SkipStartCode(unit);
    // Emulation prevention takes at most one byte in three, so one and a half times `limit` raw
    // bytes are enough to fill `limit`: for 64, 96 raw bytes lose at most 32. The extra 1 skips
    // the NAL header byte.
    const ByteView payload = Slice(unit, header + 1, limit + limit / 2);
    // The view points into `work`, which must outlive any reader built on it.
    return {work.data(), RemoveEmulationPrevention(payload, work)};
}

/// The first slice unit's payload, read in place (no header test, no emulation prevention removal).
bool FindFirstSlice(const uint8_t* data, uint32_t length, CBitReader& in)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < length; at = FindStartCode(bytes, at + 1)) {
        const uint8_t type = bytes[at + 3] & 0x1F;
        if (type == kNalSlice || type == kNalIdrSlice) {
            // The reader starts right after the NAL header byte, at first_mb_in_slice, and borrows
            // the caller's buffer.
            in.Init(bytes.subspan(at + 4));
            return true;
        }
    }
    return false;
}

} // namespace

// Weeds out start codes that cannot begin a real unit, by the forbidden top bit and by
// nal_ref_idc. For example 0x67 passes (type 7, referenced), while 0x07 fails because a parameter
// set must be referenced, and 0x26 fails because an SEI unit must not be.
bool CH264ESParser::IsValidNalHeader(const uint8_t* header, uint32_t length)
{
    if (!header || length == 0 || (header[0] & 0x80))
        return false;
    const int8_t rule = kRefIdcRule[header[0] & 0x1F];
    const bool referenced = (header[0] & 0x60) != 0;
    return rule == 0 || (rule > 0) == referenced;
}

// Fills `out` and, as a side effect, the members that slice headers are decoded with. `out` is
// reset first and may be partly filled when -1 comes back, so the result has to be checked before
// its sizes are used.
int32_t CH264ESParser::ReadSps(const uint8_t* nal, uint32_t length, bool timing, H264SpsInfo* out)
{
    if (!nal || !out)
        return -1;
    *out = H264SpsInfo{};
    std::array<uint8_t, kSpsBytes> work;
    const H264Sps sps = ReadH264Sps(PreparePayload(nal, length, work));
    const auto refuse = [&](H264SpsRefusal refusal) {
        if (const char* text = H264SpsRefusalText(refusal))
            QZ_LOG(Platform::kLogWarn, "%s", text);
        return -1;
    };
    // The checks go in the order of the fields, so that a refusal leaves the slice-header state as far as it got.
    if (sps.refusal <= H264SpsRefusal::DepthRange && sps.refusal != H264SpsRefusal::None)
        return refuse(sps.refusal);
    // At most 12 here keeps frame_num at 16 bits or fewer when the slice header adds 4.
    if (!sps.scalingListsOk || sps.log2MaxFrameNumMinus4 > 12)
        return -1;
    m_log2MaxFrameNumMinus4 = sps.log2MaxFrameNumMinus4;
    m_pocType = sps.pocType;
    // A width above 16 bits is refused below; it must not reach the slice headers read after the refusal.
    m_log2MaxPocLsb = std::min<uint32_t>(sps.log2MaxPocLsbMinus4, 12) + 4;
    m_separateColourPlanes = sps.separateColourPlanes;
    // Without a declared depth this is 0, and PresentationTime() then adds no delay.
    m_reorderDepth = sps.reorderKnown ? std::min<uint32_t>(sps.maxNumReorderFrames, 16) : 0;
    // A tick lasts a field, two to a frame, hence 2000 for milliseconds: 1 unit in a time scale of
    // 50 gives 2000 * 1 / 50 = 40 ms.
    m_frameDuration = sps.timing && sps.timingInData && sps.unitsInTick != 0 && sps.timeScale != 0
                          ? 2000.0 * sps.unitsInTick / sps.timeScale
                          : 0;
    if (sps.refusal != H264SpsRefusal::None)
        return refuse(sps.refusal);
    m_frameMbsOnly = sps.frameMbsOnly;
    if (!sps.sizeInData || sps.widthMbs > 2048 || sps.heightMapUnits > 2048)
        return -1;
    out->codedWidth = sps.widthMbs * 16;
    // Map units count field rows when fields are allowed, which doubles the height: 68 units in a
    // frame-only stream and 34 in one with fields both give 1088 lines.
    out->codedHeight = (2 - m_frameMbsOnly) * sps.heightMapUnits * 16;
    out->interlace = m_frameMbsOnly ? 0 : 1;
    out->width = out->codedWidth;
    out->height = out->codedHeight;
    if (sps.cropping) {
        // Crop offsets count in chroma samples: two luma samples where chroma is subsampled, and field pairs
        // double the vertical unit.
        const bool monochrome = sps.chromaFormat == 0 || sps.separateColourPlanes;
        const uint32_t unitX = monochrome || sps.chromaFormat == 3 ? 1 : 2;
        // In a 4:2:0 frame-only stream the unit is 2 lines, so a bottom crop of 4 turns 1088 into
        // 1080. With fields allowed the unit is 4, and a crop of 2 does the same.
        const uint32_t unitY = (monochrome || sps.chromaFormat != 1 ? 1 : 2) * (2 - m_frameMbsOnly);
        // The sums and products are made in 64 bits, so huge offsets cannot wrap past the test
        // below, which also keeps the displayed size above zero.
        const uint64_t across = uint64_t(sps.cropLeft) + sps.cropRight;
        const uint64_t down = uint64_t(sps.cropTop) + sps.cropBottom;
        if (unitX * across >= out->width || unitY * down >= out->height)
            return -1;
        out->width -= uint32_t(unitX * across);
        out->height -= uint32_t(unitY * down);
    }
    if (!sps.croppingInData)
        return -1;
    // Integer division drops the fraction: 60000 / (2 * 1001) gives 29. The frame duration above
    // keeps it.
    if (timing && sps.timing && sps.timingInData && sps.unitsInTick != 0)
        out->frameRate = uint32_t(uint64_t(sps.timeScale) / (2 * uint64_t(sps.unitsInTick)));
    return 0;
}

// Remembers the values of the last parameter set read successfully, which Parse() falls back on
// for key frames that carry none. A failed read leaves them alone.
int32_t CH264ESParser::ParseSPS(const uint8_t* nal, uint32_t length, H264SpsInfo* out)
{
    if (ReadSps(nal, length, true, out) != 0)
        return -1;
    m_lastSps.frameRate = out->frameRate;
    m_lastSps.width = out->width;
    m_lastSps.height = out->height;
    m_lastSps.codedWidth = out->codedWidth;
    m_lastSps.codedHeight = out->codedHeight;
    return 0;
}

// The first unit with a valid parameter set header decides: if it cannot be read, later ones are
// not tried. No timing is requested, so the frame rate stays 0. Reading it also renews the
// slice-header state.
bool CH264ESParser::GetPicSize(const uint8_t* data, uint32_t length, H264SpsInfo* out)
{
    if (!data || !out)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < length; at = FindStartCode(bytes, at + 1)) {
        if (!IsValidNalHeader(data + at + 3, 1) || (data[at + 3] & 0x1F) != kNalSps)
            continue;
        if (ReadSps(data + at, uint32_t(length - at), false, out) != 0)
            return false;
        out->interlace = m_frameMbsOnly;
        return true;
    }
    return false;
}

// The fields have to be read in exactly this order, because each one's position depends on those
// before it. Their widths and presence come from the last parameter set.
int32_t CH264ESParser::ParseSliceHeader(const uint8_t* nal, uint32_t length, H264SliceInfo* out)
{
    if (!nal || !out)
        return -1;
    *out = H264SliceInfo{};
    const ByteView unit(nal, length);
    const size_t header = SkipStartCode(unit);
    if (header < unit.size()) {
        out->idr = (unit[header] & 0x1F) == kNalIdrSlice;
        out->referenced = (unit[header] & 0x60) != 0;
    }
    std::array<uint8_t, kSliceHeaderBytes> work;
    CBitReader in(PreparePayload(nal, length, work));
    out->firstMb = in.GetUE();
    out->sliceType = in.GetUE();
    if (in.GetUE() >= 256) // pic_parameter_set_id
        return -1;
    if (m_separateColourPlanes)
        in.SkipBits(2); // colour_plane_id
    // frame_num has 4 to 16 bits; read with the wrong width, everything after it would shift.
    out->frameNum = in.GetBits(m_log2MaxFrameNumMinus4 + 4);
    if (!m_frameMbsOnly && in.GetFlag())
        out->pictureStructure = in.GetFlag() ? 2 : 1;
    if (out->idr)
        in.GetUE(); // idr_pic_id
    // Only order type 0 carries the count's low bits in this form. For the others pocKnown stays
    // false, and the container's times are kept.
    if (m_pocType == 0) {
        out->pocLsb = in.GetBits(m_log2MaxPocLsb);
        out->pocKnown = in.Ok();
    }
    // Reads past the end show up here in one test, so the fields above need no checks of their
    // own.
    if (!in.Ok() || out->sliceType > 9)
        return -1;
    out->frameType = FrameTypeOfSlice(out->sliceType);
    if (out->pictureStructure == 0)
        out->pictureStructure = 3;
    return 0;
}

// Needs just the first two Exp-Golomb values of the first slice. After a 0x65 header, byte 0x88
// reads as 0 and then 7, a key picture; after 0x41, byte 0x9A reads as 0 and then 5, a predicted
// one.
int32_t CH264ESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    CBitReader in;
    if (!FindFirstSlice(data, length, in))
        return kPictureUndetermined;
    in.GetUE();
    const uint32_t sliceType = in.GetUE();
    return in.Ok() ? FrameTypeOfSlice(sliceType) : kPictureUndetermined;
}

// Gives 0 without a slice, 1 for a top field, 2 for a bottom field and 3 for a frame. The width of
// frame_num and whether a field flag follows come from the last parameter set.
int32_t CH264ESParser::GetPicStruct(const uint8_t* data, uint32_t length)
{
    CBitReader in;
    if (!FindFirstSlice(data, length, in))
        return 0;
    in.GetUE();
    in.GetUE();
    in.GetUE();
    in.SkipBits(m_log2MaxFrameNumMinus4 + 4);
    if (!m_frameMbsOnly && in.GetFlag())
        return in.GetFlag() ? 2 : 1;
    return 3;
}

int32_t CH264ESParser::ProcessNal(const uint8_t* nal, uint32_t length, uint8_t type, PictureInfo* out)
{
    if (!nal || !out)
        return -1;
    if (type == kNalSlice || type == kNalIdrSlice) {
        H264SliceInfo slice;
        // A slice whose header cannot be read tells no picture kind, and never makes a key frame.
        const bool read = ParseSliceHeader(nal, length, &slice) == 0;
        out->subType = read ? slice.frameType : kPictureUndetermined;
        // The cleared slice has no known order count, so CountOrder() marks the order unknown and
        // the picture keeps its decoding time.
        if (!read)
            slice = H264SliceInfo{};
        CountOrder(slice);
        m_svcExtension = false;
        // The first slice tells all that Parse() wants of a picture, and stopping here counts the
        // picture once in CountOrder(), however many slices it has.
        m_stop = true;
    } else if (type == kNalSps) {
        H264SpsInfo sps;
        ParseSPS(nal, length, &sps);
        out->width = sps.width;
        out->height = sps.height;
        out->frameRate = sps.frameRate;
        out->codedHeight = sps.codedHeight;
        out->codedWidth = sps.codedWidth;
        m_svcExtension = false;
    } else if (type == kNalSubsetSps || type == kNalSliceExtension) {
        m_svcExtension = true;
    }
    return 0;
}

int32_t CH264ESParser::Parse(const uint8_t* data, uint32_t length, FrameInfo* frame)
{
    if (!data || length == 0 || !frame)
        return -1;
    // Starts as kPictureKey, so bytes without any slice unit take the key branch below; an
    // unreadable slice overwrites it with undetermined.
    PictureInfo found{.subType = 0};
    const ByteView bytes(data, length);
    m_stop = false;
    const auto nextUnit = [&](size_t from) {
        for (size_t at = FindStartCode(bytes, from); at != kNotFound && at + 3 < length;
             at = FindStartCode(bytes, at + 1)) {
            if (IsValidNalHeader(data + at + 3, 1))
                return at;
        }
        return kNotFound;
    };
    for (size_t at = nextUnit(0); at != kNotFound;) {
        const uint8_t type = data[at + 3] & 0x1F;
        // Slices end the walk, so their end need not be searched far.
        const size_t searchEnd =
            type == kNalSlice || type == kNalIdrSlice ? std::min<size_t>(length, at + 3 + kSliceHeaderBytes) : length;
        size_t next = kNotFound;
        // A start code counts as the unit's end only if a valid header follows it; otherwise the
        // bytes stay part of the current unit.
        for (size_t j = FindStartCode(bytes.first(searchEnd), at + 3); j != kNotFound && j + 3 < searchEnd;
             j = FindStartCode(bytes.first(searchEnd), j + 1)) {
            if (IsValidNalHeader(data + j + 3, 1)) {
                next = j;
                break;
            }
        }
        const size_t end = next == kNotFound ? searchEnd : next;
        ProcessNal(data + at, uint32_t(end - at), type, &found);
        if (m_stop) {
            m_stop = false;
            break;
        }
        // The search resumes beyond `at` in either case, so the walk moves forward and ends.
        at = next == kNotFound ? nextUnit(searchEnd > at + 3 ? searchEnd - 3 : at + 3) : next;
    }

    const auto copyPicture = [frame](const PictureInfo& from) {
        frame->frameRate = from.frameRate;
        frame->width = from.width;
        frame->height = from.height;
        frame->codedWidth = from.codedWidth;
        frame->codedHeight = from.codedHeight;
    };
    if (found.subType == kPictureKey) {
        frame->subType = kSubKey;
        // A key frame may come without its parameter set, in which case the last good one supplies
        // size and rate.
        if (found.width == 0 || found.height == 0)
            found = m_lastSps;
        copyPicture(found);
        m_lastKey = found;
        m_lastKey.subType = kPictureKey;
        frame->pictureStructure = 0;
    } else if (m_lastKey.width == 0 && m_lastKey.height == 0 && found.width && found.height && found.frameRate) {
        // No key frame has left a size yet, so the frame's own parameter set has to supply it.
        copyPicture(found);
    } else {
        // Other frames take size and rate from the last key frame. An undetermined kind, -1, is
        // stored as 0xFFFFFFFF.
        frame->subType = uint32_t(found.subType);
        copyPicture(m_lastKey);
        frame->pictureStructure = m_lastKey.pictureStructure;
    }
    return 0;
}

// Rebuilds the full picture order count from the low bits in the slice header and counts the
// pictures decoded since the last IDR picture. Counting begins at an IDR picture, as nothing
// earlier gives a base.
void CH264ESParser::CountOrder(const H264SliceInfo& slice)
{
    PictureOrder& order = m_order;
    // Fields and unread counts leave the container's times as they stand.
    order.known = slice.pocKnown && slice.pictureStructure == 3 && (order.counting || slice.idr);
    if (!order.known)
        return;
    if (slice.idr) {
        order.counting = true;
        order.previousMsb = 0;
        order.previousLsb = 0;
        order.decoded = 0;
        order.step = 2;
    }
    // The most significant part of the count follows the least significant one across its wrap.
    const int64_t maxLsb = int64_t(1) << m_log2MaxPocLsb;
    // With 4 low bits the count wraps at 16: after 14, a 2 is a step forward, so the high part
    // grows by 16 and the count is 18. A 14 following that 2 belongs before the wrap, and the high
    // part drops back by 16.
    int64_t msb = order.previousMsb;
    const int64_t lsb = slice.pocLsb;
    const int64_t previous = order.previousLsb;
    if (lsb < previous && previous - lsb >= maxLsb / 2)
        msb += maxLsb;
    else if (lsb > previous && lsb - previous > maxLsb / 2)
        msb -= maxLsb;
    const int64_t poc = msb + lsb;
    // H.264 bases the next count on the previous reference picture, so pictures that are not
    // referenced must not move it.
    if (slice.referenced) {
        order.previousMsb = msb;
        order.previousLsb = uint32_t(lsb);
    }
    // Encoders count two a frame; one that counts one shows it between consecutive pictures.
    if (!slice.idr && (poc - order.poc == 1 || order.poc - poc == 1))
        order.step = 1;
    // Stored after the step test, which compares with the previous picture's count.
    order.poc = poc;
    order.decoded += slice.idr ? 0 : 1;
}

// With counts 0, 6, 2, 4 in decoding order, step 2, depth 1 and 40 ms a frame, the second picture
// is decoded at 40 ms. It is shown as frame 6 / 2 + 1 = 4 but decoded as 1, so it is 3 frames late
// and appears at 160 ms. The two after it keep 80 and 120 ms.
double CH264ESParser::PresentationTime(double decodeTime, double frameStep)
{
    const PictureOrder& order = m_order;
    if (!order.known)
        return decodeTime;
    // The picture is shown as many frames after its IDR picture as its order count says, and the declared depth
    // later, where the container decodes it `decoded` frames after: in order and without depth, its decoding time
    // stands.
    const int64_t shown = order.poc / order.step + int64_t(m_reorderDepth);
    const int64_t late = shown - int64_t(order.decoded);
    if (late == 0)
        return decodeTime;
    // A picture due before its decoding time is moved earlier, though not below zero.
    return std::max(0.0, decodeTime + double(late) * frameStep);
}

// Serves both boundary questions. IsNewFrame() also accepts the units that precede a picture,
// while IsFrameStart() passes over them to a slice and keeps the extension flag up to date. Both
// store the frame number, so asking twice about the same bytes can give true and then false.
bool CH264ESParser::BoundaryTest(const uint8_t* data, uint32_t length, bool newFrameTest)
{
    if (!data)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 3 < length; at = FindStartCode(bytes, at + 1)) {
        const uint8_t* header = data + at + 3;
        if (!IsValidNalHeader(header, 1))
            continue;
        const uint8_t type = *header & 0x1F;
        if (newFrameTest && (type == kNalSei || type == kNalSps || type == kNalPps || type == kNalDelimiter))
            return true;
        if (type == kNalSubsetSps || type == kNalSliceExtension) {
            if (!newFrameTest)
                m_svcExtension = true;
            return true;
        }
        if (type != kNalSlice && type != kNalIdrSlice)
            continue;
        H264SliceInfo slice;
        const bool parsed = ParseSliceHeader(data + at, uint32_t(length - at), &slice) == 0;
        if (!newFrameTest)
            m_svcExtension = false;
        if (newFrameTest && !parsed)
            continue;
        // A set top bit after the header is the Exp-Golomb code for 0, meaning the slice starts at
        // the first macroblock. For a new frame it counts only in frame pictures: the second field
        // of a frame also starts at 0 but shares the frame number, and would otherwise split the
        // pair.
        const bool firstMb = at + 4 < length && (header[1] & 0x80) && (!newFrameTest || slice.pictureStructure == 3);
        const bool changed = slice.frameNum != m_lastFrameNum;
        m_lastFrameNum = slice.frameNum;
        if (firstMb || changed)
            return true;
    }
    return false;
}

bool CH264ESParser::IsFrameStart(const uint8_t* data, uint32_t length)
{
    return BoundaryTest(data, length, false);
}

bool CH264ESParser::IsNewFrame(const uint8_t* data, uint32_t length)
{
    return BoundaryTest(data, length, true);
}

} // namespace Korvel::Sievra
