#include "H264ESParser.h"

#include "Log.h"
#include "NalUnit.h"
#include "common/BitReader.h"
#include "common/Scan.h"

#include <array>

namespace Korvel::Sievra {

namespace {

/// A sequence parameter set is read from at most this many payload bytes, a slice header from far fewer.
constexpr size_t kSpsBytes = 1024;
constexpr size_t kSliceHeaderBytes = 64;

/// nal_ref_idc rules by unit type: 1 must be non-zero, -1 must be zero, 0 any.
constexpr std::array<int8_t, 32> kRefIdcRule = [] {
    std::array<int8_t, 32> rules{};
    for (int type : {5, 7, 8, 13})
        rules[type] = 1;
    for (int type : {6, 9, 10, 11, 12})
        rules[type] = -1;
    return rules;
}();

constexpr bool IsHighProfile(uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 144:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138: return true;
    default: return false;
    }
}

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
    const ByteView payload = Slice(unit, header + 1, limit + limit / 2);
    return {work.data(), RemoveEmulationPrevention(payload, work)};
}

/// Skips one scaling list of `size` entries; false when a delta is out of range.
bool SkipScalingList(CBitReader& in, unsigned size)
{
    int32_t last = 8;
    int32_t next = 8;
    for (unsigned j = 0; j < size && next != 0; ++j) {
        const int32_t delta = in.GetSE();
        if (delta < -128 || delta > 127)
            return false;
        next = (last + delta + 256) % 256;
        last = next == 0 ? last : next;
    }
    return in.Ok();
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
            in.Init(bytes.subspan(at + 4));
            return true;
        }
    }
    return false;
}

} // namespace

bool CH264ESParser::IsValidNalHeader(const uint8_t* header, uint32_t length)
{
    if (!header || length == 0 || (header[0] & 0x80))
        return false;
    const int8_t rule = kRefIdcRule[header[0] & 0x1F];
    const bool referenced = (header[0] & 0x60) != 0;
    return rule == 0 || (rule > 0) == referenced;
}

int32_t CH264ESParser::ReadSps(const uint8_t* nal, uint32_t length, bool timing, H264SpsInfo* out)
{
    if (!nal || !out)
        return -1;
    *out = H264SpsInfo{};
    std::array<uint8_t, kSpsBytes> work;
    CBitReader in(PreparePayload(nal, length, work));
    const uint32_t profile = in.GetBits(8);
    in.SkipBits(16); // constraint flags, reserved bits, level_idc
    if (in.GetUE() >= 32) {
        QZ_LOG(Platform::kLogWarn, "sps_id out of range\n");
        return -1;
    }
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (IsHighProfile(profile)) {
        chromaFormat = in.GetUE();
        if (chromaFormat > 3)
            return -1;
        if (chromaFormat == 3)
            separateColourPlanes = in.GetFlag();
        const uint32_t lumaDepth = in.GetUE() + 8;
        const uint32_t chromaDepth = in.GetUE() + 8;
        if (lumaDepth != chromaDepth) {
            QZ_LOG(Platform::kLogWarn, "Different chroma and luma bit depth.\n");
            return -1;
        }
        if (lumaDepth < 8 || lumaDepth > 14) {
            QZ_LOG(Platform::kLogWarn, "Illagel bit depth.\n");
            return -1;
        }
        in.SkipBits(1); // qpprime_y_zero_transform_bypass_flag
        if (in.GetFlag()) {
            const unsigned lists = chromaFormat == 3 ? 12 : 8;
            for (unsigned list = 0; list < lists; ++list) {
                if (in.GetFlag() && !SkipScalingList(in, list < 6 ? 16 : 64))
                    return -1;
            }
        }
    }
    const uint32_t log2MaxFrameNumMinus4 = in.GetUE();
    if (log2MaxFrameNumMinus4 > 12)
        return -1;
    m_log2MaxFrameNumMinus4 = log2MaxFrameNumMinus4;
    switch (in.GetUE()) {
    case 0:
        if (in.GetUE() > 12) {
            QZ_LOG(Platform::kLogWarn, "Out of range.\n");
            return -1;
        }
        break;
    case 1: {
        in.SkipBits(1);
        in.GetSE();
        in.GetSE();
        const uint32_t cycle = in.GetUE();
        if (cycle > 255)
            return -1;
        for (uint32_t i = 0; i < cycle && in.Ok(); ++i)
            in.GetSE();
        break;
    }
    case 2: break;
    default: return -1;
    }
    in.GetUE(); // max_num_ref_frames
    in.SkipBits(1);
    const uint32_t widthMbs = in.GetUE() + 1;
    const uint32_t heightMapUnits = in.GetUE() + 1;
    m_frameMbsOnly = in.GetOneBit();
    if (!in.Ok() || widthMbs > 2048 || heightMapUnits > 2048)
        return -1;
    out->codedWidth = widthMbs * 16;
    out->codedHeight = (2 - m_frameMbsOnly) * heightMapUnits * 16;
    if (!m_frameMbsOnly) {
        out->interlace = 1;
        in.SkipBits(1); // mb_adaptive_frame_field_flag
    }
    in.SkipBits(1); // direct_8x8_inference_flag
    out->width = out->codedWidth;
    out->height = out->codedHeight;
    if (in.GetFlag()) {
        // Crop offsets count in chroma samples: two luma samples where chroma is subsampled, and field pairs
        // double the vertical unit.
        const bool monochrome = chromaFormat == 0 || separateColourPlanes;
        const uint32_t unitX = monochrome || chromaFormat == 3 ? 1 : 2;
        const uint32_t unitY = (monochrome || chromaFormat != 1 ? 1 : 2) * (2 - m_frameMbsOnly);
        const uint64_t left = in.GetUE(), right = in.GetUE(), top = in.GetUE(), bottom = in.GetUE();
        if (unitX * (left + right) >= out->width || unitY * (top + bottom) >= out->height)
            return -1;
        out->width -= uint32_t(unitX * (left + right));
        out->height -= uint32_t(unitY * (top + bottom));
    }
    if (!in.Ok())
        return -1;
    if (!timing || !in.GetFlag())
        return 0;
    if (in.GetFlag() && in.GetBits(8) == 255) // aspect_ratio_idc, extended sample aspect ratio
        in.SkipBits(32);
    if (in.GetFlag())
        in.SkipBits(1); // overscan_appropriate_flag
    if (in.GetFlag()) {
        in.SkipBits(4); // video_format, video_full_range_flag
        if (in.GetFlag())
            in.SkipBits(24);
    }
    if (in.GetFlag()) {
        in.GetUE();
        in.GetUE();
    }
    if (in.GetFlag()) {
        const uint64_t unitsInTick = in.GetBits(32);
        const uint64_t timeScale = in.GetBits(32);
        if (in.Ok() && unitsInTick != 0)
            out->frameRate = uint32_t(timeScale / (2 * unitsInTick));
    }
    return 0;
}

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

int32_t CH264ESParser::ParseSliceHeader(const uint8_t* nal, uint32_t length, H264SliceInfo* out)
{
    if (!nal || !out)
        return -1;
    *out = H264SliceInfo{};
    std::array<uint8_t, kSliceHeaderBytes> work;
    CBitReader in(PreparePayload(nal, length, work));
    out->firstMb = in.GetUE();
    out->sliceType = in.GetUE();
    if (in.GetUE() >= 256) // pic_parameter_set_id
        return -1;
    out->frameNum = in.GetBits(m_log2MaxFrameNumMinus4 + 4);
    if (!m_frameMbsOnly && in.GetFlag())
        out->pictureStructure = in.GetFlag() ? 2 : 1;
    if (!in.Ok() || out->sliceType > 9)
        return -1;
    out->frameType = FrameTypeOfSlice(out->sliceType);
    if (out->pictureStructure == 0)
        out->pictureStructure = 3;
    return 0;
}

int32_t CH264ESParser::GetFrameType(const uint8_t* data, uint32_t length)
{
    CBitReader in;
    if (!FindFirstSlice(data, length, in))
        return kPictureUndetermined;
    in.GetUE();
    const uint32_t sliceType = in.GetUE();
    return in.Ok() ? FrameTypeOfSlice(sliceType) : kPictureUndetermined;
}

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
        out->subType = ParseSliceHeader(nal, length, &slice) == 0 ? slice.frameType : kPictureUndetermined;
        m_svcExtension = false;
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
        if (found.width == 0 || found.height == 0)
            found = m_lastSps;
        copyPicture(found);
        m_lastKey = found;
        m_lastKey.subType = kPictureKey;
        frame->pictureStructure = 0;
    } else if (m_lastKey.width == 0 && m_lastKey.height == 0 && found.width && found.height && found.frameRate) {
        copyPicture(found);
    } else {
        frame->subType = uint32_t(found.subType);
        copyPicture(m_lastKey);
        frame->pictureStructure = m_lastKey.pictureStructure;
    }
    return 0;
}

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
