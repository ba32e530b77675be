/*
 * Parses an H.264 sequence parameter set, from which the emulation prevention bytes must already
 * be removed, into a record of picture size, cropping, timing and reordering. Fields have no fixed
 * positions, so even unwanted ones must be read to reach the next. A value out of range sets
 * `refusal` and ends the parse early. Data that run out are reported separately: sizeInData,
 * croppingInData, timingInData and reorderKnown each tell whether the reader was still good after
 * that group, so callers should check the flag of the fields they use.
 */
#include "common/H264Sps.h"

#include "common/BitReader.h"

namespace Korvel {
namespace {

/// Reads one scaling list of `size` deltas, as far as a next scale of 0 ends it; false for a delta out of range.
bool ReadScalingList(CBitReader& in, uint32_t size)
{
    int64_t last = 8;
    int64_t next = 8;
    bool inRange = true;
    for (uint32_t j = 0; j < size && next != 0; ++j) {
        const int32_t delta = in.GetSE();
        inRange = inRange && delta >= -128 && delta <= 127;
        // Adding 256 keeps the sum positive for deltas in range: from 8, a delta of -9 gives 255,
        // and -8 gives 0, which ends the list with no more deltas in the stream.
        next = (last + delta + 256) % 256;
        last = next == 0 ? last : next;
    }
    return inRange;
}

/// Skips hrd_parameters (E.1.2); false for a cpb_cnt_minus1 above its range of 31.
bool SkipHrdParameters(CBitReader& in)
{
    const uint32_t cpbCount = in.GetUE() + 1;
    // Bounds the loop below when the data are damaged.
    if (cpbCount > 32)
        return false;
    in.SkipBits(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCount; ++i) {
        in.GetUE(); // bit_rate_value_minus1
        in.GetUE(); // cpb_size_value_minus1
        in.SkipBits(1);
    }
    in.SkipBits(20); // the four delay and offset lengths
    return true;
}

} // namespace

H264Sps ReadH264Sps(ByteView rbsp)
{
    H264Sps sps;
    CBitReader in(rbsp);
    sps.profile = in.GetBits(8);
    in.SkipBits(16); // constraint flags, reserved bits, level_idc
    if (in.GetUE() >= 32) {
        sps.refusal = H264SpsRefusal::SpsId;
        return sps;
    }
    if (H264Sps::HasChromaFields(sps.profile)) {
        sps.chromaFormat = in.GetUE();
        if (sps.chromaFormat > 3) {
            sps.refusal = H264SpsRefusal::ChromaFormat;
            return sps;
        }
        if (sps.chromaFormat == 3)
            sps.separateColourPlanes = in.GetFlag();
        sps.lumaDepth = in.GetUE() + 8;
        sps.chromaDepth = in.GetUE() + 8;
        // Once the depths are known to be equal, the range test on luma covers both. The stream
        // stores the depth less 8, so 2 means 10 bits.
        if (sps.lumaDepth != sps.chromaDepth) {
            sps.refusal = H264SpsRefusal::DepthsDiffer;
            return sps;
        }
        if (sps.lumaDepth > 14) {
            sps.refusal = H264SpsRefusal::DepthRange;
            return sps;
        }
        in.SkipBits(1); // qpprime_y_zero_transform_bypass_flag
        if (in.GetFlag()) {
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; only 4:4:4 has
            // six of the latter instead of two.
            const uint32_t lists = sps.chromaFormat == 3 ? 12 : 8;
            for (uint32_t list = 0; list < lists; ++list)
                if (in.GetFlag())
                    sps.scalingListsOk = ReadScalingList(in, list < 6 ? 16 : 64) && in.Ok() && sps.scalingListsOk;
        }
    }
    sps.log2MaxFrameNumMinus4 = in.GetUE();
    sps.pocType = in.GetUE();
    if (sps.pocType == 0) {
        sps.log2MaxPocLsbMinus4 = in.GetUE();
        if (sps.log2MaxPocLsbMinus4 > 12) {
            sps.refusal = H264SpsRefusal::PocLsb;
            return sps;
        }
    } else if (sps.pocType == 1) {
        in.SkipBits(1); // delta_pic_order_always_zero_flag
        in.GetSE();
        in.GetSE();
        sps.pocCycle = in.GetUE();
        if (sps.pocCycle > 255) {
            sps.refusal = H264SpsRefusal::PocCycle;
            return sps;
        }
        // The offsets are only stepped over; the loop also ends when the data do.
        for (uint32_t i = 0; i < sps.pocCycle && in.Ok(); ++i)
            in.GetSE();
    } else if (sps.pocType != 2) {
        sps.refusal = H264SpsRefusal::PocType;
        return sps;
    }
    in.GetUE();     // max_num_ref_frames
    in.SkipBits(1); // gaps_in_frame_num_value_allowed_flag
    sps.widthMbs = in.GetUE() + 1;
    // Sizes count macroblocks of 16 pixels, so a stored 119 means 120 and a width of 1920. When
    // frameMbsOnly is false, a map unit spans two macroblock rows of the frame.
    sps.heightMapUnits = in.GetUE() + 1;
    sps.frameMbsOnly = in.GetFlag();
    // Sampled before any later read can fail, so a set cut off further on still yields its size.
    sps.sizeInData = in.Ok();
    if (!sps.frameMbsOnly)
        in.SkipBits(1); // mb_adaptive_frame_field_flag
    in.SkipBits(1);     // direct_8x8_inference_flag
    sps.cropping = in.GetFlag();
    if (sps.cropping) {
        // These are kept in crop units as coded, not in pixels; the unit depends on the chroma
        // format and frameMbsOnly.
        sps.cropLeft = in.GetUE();
        sps.cropRight = in.GetUE();
        sps.cropTop = in.GetUE();
        sps.cropBottom = in.GetUE();
    }
    sps.croppingInData = in.Ok();
    sps.vui = in.GetFlag();
    if (!sps.vui)
        return sps;
    if (in.GetFlag()) {
        sps.aspectRatioIdc = in.GetBits(8);
        // 255 announces an explicit ratio; other values are indices into the standard's table.
        if (sps.aspectRatioIdc == 255) {
            sps.sarWidth = in.GetBits(16);
            sps.sarHeight = in.GetBits(16);
        }
    }
    if (in.GetFlag())
        in.SkipBits(1); // overscan_appropriate_flag
    if (in.GetFlag()) {
        in.SkipBits(4); // video_format, video_full_range_flag
        if (in.GetFlag())
            in.SkipBits(24); // colour primaries, transfer characteristics, matrix coefficients
    }
    if (in.GetFlag()) { // chroma sample locations
        in.GetUE();
        in.GetUE();
    }
    sps.timing = in.GetFlag();
    if (sps.timing) {
        // A frame usually lasts two ticks, so 1 unit at a scale of 50 means 25 frames per second.
        sps.unitsInTick = in.GetBits(32);
        sps.timeScale = in.GetBits(32);
    }
    sps.timingInData = in.Ok();
    if (sps.timing)
        in.SkipBits(1); // fixed_frame_rate_flag
    const bool nalHrd = in.GetFlag();
    // A bad HRD ends the parse without a refusal: what was read before stays usable, but
    // reorderKnown is not set.
    if (nalHrd && !SkipHrdParameters(in))
        return sps;
    const bool vclHrd = in.GetFlag();
    if (vclHrd && !SkipHrdParameters(in))
        return sps;
    if (nalHrd || vclHrd)
        in.SkipBits(1); // low_delay_hrd_flag
    in.SkipBits(1);     // pic_struct_present_flag
    if (!in.GetFlag())  // bitstream_restriction_flag
        return sps;
    in.SkipBits(1); // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i)
        in.GetUE(); // max bytes per picture, max bits per macroblock, the two motion vector lengths
    sps.maxNumReorderFrames = in.GetUE();
    sps.reorderKnown = in.Ok();
    return sps;
}

// The texts end in a newline. Refusals without a case, such as ChromaFormat, PocCycle and PocType,
// give null, which callers must handle.
const char* H264SpsRefusalText(H264SpsRefusal refusal)
{
    switch (refusal) {
    case H264SpsRefusal::SpsId: return "sps_id out of range\n";
    case H264SpsRefusal::DepthsDiffer: return "Different chroma and luma bit depth.\n";
    case H264SpsRefusal::DepthRange: return "Illagel bit depth.\n";
    case H264SpsRefusal::PocLsb: return "Out of range.\n";
    default: return nullptr;
    }
}

} // namespace Korvel
