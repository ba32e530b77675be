/*
 * Decodes MP3 frames to 16-bit PCM, from the header up to the calls of the filter bank.
 * MP3_CoreFrame parses the header and side information, adds the frame's main data to a reservoir
 * kept between calls, and decodes each granule from there, since a frame's data may begin in
 * earlier frames. Within a granule, scale factors, Huffman values and requantisation run per
 * channel, followed by joint stereo and the filters. Frames must arrive in stream order, because
 * the reservoir and the filter state live on in the object.
 */
#include "FrameDecoder.h"

#include "FixedMath.h"
#include "Power43.h"
#include "common/MpegAudio.h"

namespace Korvel::AudioCodec::Mp3 {

namespace {

// The largest value, in bytes, of the 9-bit mainDataBegin field; the 8-bit field of the lower
// sampling rates reaches 255.
constexpr int kMaxReachBack = 511;

Version ToVersion(MpegAudioVersion version)
{
    switch (version) {
    case MpegAudioVersion::Mpeg2: return Version::Mpeg2;
    case MpegAudioVersion::Mpeg25: return Version::Mpeg25;
    default: return Version::Mpeg1;
    }
}

} // namespace

// Fills the header record and works out the main data size from the bit rate, as the frame does
// not state its length. Bit rate index 0, the free format, names no rate and is refused.
FrameResult MP3_DecCore::ReadHeader(ByteView frame, MP3_HeadFields& header)
{
    const auto parsed = ReadMpegAudioHeader(frame);
    if (!parsed || parsed->bitRateIndex == 0)
        return FrameResult::BadHeader;
    header.version = ToVersion(parsed->version);
    header.rateRow = RateRow(header.version, int(parsed->sampleRateIndex));
    header.channels = int(parsed->Channels());
    header.granules = header.version == Version::Mpeg1 ? 2 : 1;
    header.mode = int(parsed->mode);
    header.modeExtension = parsed->mode == MpegAudioMode::JointStereo ? int(parsed->modeExtension) : 0;
    header.layer = int(parsed->layer);
    header.crc = parsed->hasCrc;
    const int bitRate = BitRateKbps(header.version, int(parsed->bitRateIndex)) * 1000;
    const int rate = int(kSampleRates[header.rateRow]);
    // Integer division drops the fraction: MPEG-1 at 128 kbit/s and 44100 Hz gives 144 * 128000 /
    // 44100 = 417 bytes.
    const int frameBytes = (header.version == Version::Mpeg1 ? 144 : 72) * bitRate / rate;
    if (header.version == Version::Mpeg1)
        header.sideBytes = header.channels == 1 ? 17 : 32;
    else
        header.sideBytes = header.channels == 1 ? 9 : 17;
    // What is left for main data: a 417-byte MPEG-1 stereo frame without CRC has 417 - 32 - 4 =
    // 381 bytes, or 382 when padded.
    header.slots = frameBytes - header.sideBytes - (header.crc ? 2 : 0) - 4 + (parsed->padded ? 1 : 0);
    if (header.slots < 0)
        return FrameResult::BadHeader;

    m_description = {};
    if (header.layer == 3) {
        m_description = {bitRate,
                         header.channels,
                         rate,
                         16,
                         (header.version == Version::Mpeg1 ? 1152 : 576) * header.channels,
                         header.layer,
                         int(header.version)};
    }
    return FrameResult::Decoded;
}

// Reads the fields strictly in stream order. For MPEG-1 stereo they take 9 + 3 + 8 + 4 * 59 = 256
// bits, exactly the 32 bytes of sideBytes, so a change to one width shifts everything behind it.
bool MP3_DecCore::ReadSideInfo(ByteView bytes, const MP3_HeadFields& header, MP3_SideFields& side) const
{
    CBitReader in(bytes);
    const bool mpeg1 = header.version == Version::Mpeg1;
    side.mainDataBegin = int(in.GetBits(mpeg1 ? 9 : 8));
    in.SkipBits(mpeg1 ? (header.channels == 1 ? 5 : 3) : (header.channels == 1 ? 1 : 2));
    if (mpeg1)
        for (int ch = 0; ch < header.channels; ++ch)
            for (int& bit : side.scfsi[ch])
                bit = int(in.GetBits(1));
    for (int gr = 0; gr < header.granules; ++gr) {
        for (int ch = 0; ch < header.channels; ++ch) {
            GranuleInfo& g = side.granule[gr][ch];
            g = {};
            g.part23Length = int(in.GetBits(12));
            g.bigValues = int(in.GetBits(9));
            g.globalGain = int(in.GetBits(8));
            g.scaleCompress = int(in.GetBits(mpeg1 ? 4 : 9));
            g.windowSwitching = in.GetFlag();
            // Both branches consume 22 bits, which keeps the flags after them in the same place.
            if (g.windowSwitching) {
                g.blockType = int(in.GetBits(2));
                g.mixed = in.GetFlag();
                g.tableSelect[0] = int(in.GetBits(5));
                g.tableSelect[1] = int(in.GetBits(5));
                for (int& gain : g.subblockGain)
                    gain = int(in.GetBits(3));
                // With window switching the stream omits the region counts. ReadHuffman turns 8
                // into short band edge (8 + 1) / 3 = 3, and it leaves the third region empty.
                g.region0Count = g.blockType == 2 && !g.mixed ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
                if (g.blockType == 0) {
                    // Forbidden by the standard; such a granule is silent.
                    g.part23Length = 0;
                    g.bigValues = 0;
                    // Scale factors then take no bits; any they took would exceed the zero
                    // part23Length, and DecodeGranule would reject the granule.
                    g.scaleCompress = 0;
                }
            } else {
                for (int& table : g.tableSelect)
                    table = int(in.GetBits(5));
                g.region0Count = int(in.GetBits(4));
                g.region1Count = int(in.GetBits(3));
            }
            g.preflag = mpeg1 ? int(in.GetBits(1)) : 0;
            g.scaleShift = int(in.GetBits(1));
            g.count1Table = int(in.GetBits(1));
        }
    }
    return in.Ok();
}

// Decodes one frame and moves `frame` past it. A bad header or a truncated frame leaves `frame`
// where it was; after the size check it advances whatever the outcome, so a caller can go on with
// the next frame.
FrameResult MP3_DecCore::MP3_CoreFrame(ByteView& frame, int16_t* pcm)
{
    MP3_HeadFields header;
    if (const FrameResult result = ReadHeader(frame, header); result != FrameResult::Decoded)
        return result;
    const size_t headerBytes = 4 + (header.crc ? 2 : 0);
    if (frame.size() < headerBytes + size_t(header.sideBytes) + size_t(header.slots))
        return FrameResult::Truncated;
    MP3_SideFields side;
    ReadSideInfo(frame.subspan(headerBytes, size_t(header.sideBytes)), header, side);
    const ByteView slots = frame.subspan(headerBytes + size_t(header.sideBytes), size_t(header.slots));
    frame = frame.subspan(headerBytes + size_t(header.sideBytes) + size_t(header.slots));

    // Keep what a later frame can reach back to, then append this frame's main data.
    const int kept = std::min(m_reservoirFill, kMaxReachBack);
    // Source and target may overlap when the kept tail moves to the front, hence memmove.
    std::memmove(m_reservoir.data(), m_reservoir.data() + m_reservoirFill - kept, size_t(kept));
    std::memcpy(m_reservoir.data() + kept, slots.data(), slots.size());
    m_reservoirFill = kept + int(slots.size());
    std::fill(m_reservoir.begin() + m_reservoirFill, m_reservoir.end(), 0);
    // Occurs when decoding starts in mid-stream, for instance. This frame's main data is already
    // stored by now, so later frames can still reach back to it.
    if (side.mainDataBegin > kept)
        return FrameResult::NeedsReservoir;
    // With 511 bytes kept, a mainDataBegin of 100 and 381 new bytes, the view starts at offset 411
    // and is 481 bytes long.
    const ByteView mainData(m_reservoir.data() + kept - side.mainDataBegin, size_t(side.mainDataBegin) + slots.size());

    m_side = side;
    // Carried through all granules and channels, whose parts lie back to back in the main data.
    size_t bitPosition = 0;
    for (int gr = 0; gr < header.granules; ++gr) {
        const FrameResult result =
            DecodeGranule(header, gr, mainData, bitPosition, pcm + gr * kGranuleLines * header.channels);
        if (result != FrameResult::Decoded)
            return result;
    }
    return FrameResult::Decoded;
}

// Decodes one granule of all channels into interleaved PCM, and moves `bitPosition` past each
// channel's part as that part is accepted.
FrameResult MP3_DecCore::DecodeGranule(const MP3_HeadFields& header, int granule, ByteView mainData,
                                       size_t& bitPosition, int16_t* pcm)
{
    const bool midSide = (header.modeExtension & 2) != 0;
    CBitReader in(mainData);
    for (int ch = 0; ch < header.channels; ++ch) {
        const GranuleInfo& info = m_side.granule[granule][ch];
        in.SeekToBit(bitPosition);
        const int scaleBits = ReadScaleFactors(in, header, granule, ch);
        // part23Length covers scale factors and Huffman data together. The next part starts at
        // this end, not where the reader stopped, so unused bits are skipped.
        const size_t end = bitPosition + size_t(info.part23Length);
        if (end > 8 * mainData.size())
            return FrameResult::BadScaleFactors;
        if (scaleBits > info.part23Length)
            return FrameResult::BadHuffman;
        if (!ReadHuffman(in, header, info, end, m_spectrum[ch]))
            return FrameResult::BadHuffman;
        bitPosition = end;
        MP3_Requantise(header, info, m_scales[granule][ch], midSide, m_spectrum[ch]);
    }
    // Joint stereo combines the channels, so it has to wait until both are requantised, and it
    // must come before the filters.
    if (header.modeExtension != 0)
        JointStereo(header, granule);
    for (int ch = 0; ch < header.channels; ++ch)
        MP3_HybridFilter(header, m_side.granule[granule][ch], m_spectrum[ch], m_hybrid[ch]);
    MP3_SynthFilter(header.channels, pcm);
    return FrameResult::Decoded;
}

// Reads one channel's scale factors into m_scales and returns the number of bits they took, which
// the caller checks against part23Length.
int MP3_DecCore::ReadScaleFactors(CBitReader& in, const MP3_HeadFields& header, int granule, int channel)
{
    const GranuleInfo& info = m_side.granule[granule][channel];
    MP3_ScaleFactors& scales = m_scales[granule][channel];
    const size_t start = in.GetBitPos();
    scales = {};
    // In MPEG-1 an intensity position of 7 means that the band is not intensity coded; the lower
    // sampling rates overwrite this default below.
    std::fill(std::begin(scales.illegalLong), std::end(scales.illegalLong), 7);
    std::fill(std::begin(scales.illegalShort), std::end(scales.illegalShort), 7);

    if (header.version == Version::Mpeg1) {
        const int slen1 = kScaleLengths[info.scaleCompress][0];
        const int slen2 = kScaleLengths[info.scaleCompress][1];
        if (info.Short()) {
            int band = 0;
            if (info.mixed) {
                for (; band < 8; ++band)
                    scales.longBands[band] = uint8_t(in.GetBits(slen1));
                // The eight long bands cover the same low lines as short bands 0 to 2, so the
                // short ones begin at 3.
                band = 3;
            }
            for (; band < 12; ++band)
                for (uint8_t& value : scales.shortBands[band])
                    value = uint8_t(in.GetBits(band < 6 ? slen1 : slen2));
        } else {
            static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
            // A granule's scfsi reuse only makes sense after a long-block first granule.
            for (int group = 0; group < 4; ++group) {
                // A reused group takes no bits and is copied from granule 0 of the same frame,
                // which must therefore be decoded first.
                const bool reuse = granule == 1 && m_side.scfsi[channel][group] != 0;
                for (int band = kGroups[group]; band < kGroups[group + 1]; ++band)
                    scales.longBands[band] =
                        reuse ? m_scales[0][channel].longBands[band] : uint8_t(in.GetBits(group < 2 ? slen1 : slen2));
            }
        }
        return int(in.GetBitPos() - start);
    }

    // The lower sampling frequencies: four partitions whose sizes and widths come from scalefac_compress.
    const bool intensityRight = channel == 1 && (header.modeExtension & 1) != 0;
    int sfc = info.scaleCompress;
    int slen[4] = {};
    int table = 0;
    if (!intensityRight) {
        // The widths are packed as mixed-radix digits: 250 has 250 >> 4 = 15 and 250 & 15 = 10,
        // giving widths 3, 0, 2 and 2.
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            table = 2;
            // The side information of these rates has no preflag bit. The caller's reference to
            // the same granule sees this value when it requantises.
            m_side.granule[granule][channel].preflag = 1;
        }
    } else {
        scales.intensityScale = sfc & 1;
        sfc >>= 1;
        // Digits of base 6: 100 gives widths 100 / 36 = 2, 28 / 6 = 4 and 28 % 6 = 4.
        if (sfc < 180) {
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = (sfc % 36) % 6;
            table = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc & 63) >> 4;
            slen[1] = (sfc & 15) >> 2;
            slen[2] = sfc & 3;
            table = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            table = 5;
        }
    }
    const int kind = info.Short() ? (info.mixed ? 2 : 1) : 0;
    int index = 0; // counts long bands, then short band-windows
    for (int part = 0; part < 4; ++part) {
        const int count = kLsfPartitions[table][kind][part];
        // Here the highest value a width can hold marks the illegal position: 7 for three bits, 0
        // for none.
        const uint8_t illegal = uint8_t((1 << slen[part]) - 1);
        for (int i = 0; i < count; ++i, ++index) {
            const uint8_t value = uint8_t(in.GetBits(slen[part]));
            if (kind == 0) {
                if (index < 23) {
                    scales.longBands[index] = value;
                    scales.illegalLong[index] = illegal;
                }
            } else if (kind == 2 && index < 6) {
                scales.longBands[index] = value;
                scales.illegalLong[index] = illegal;
            } else {
                // Mixed blocks send six long bands and then short bands from 3 on, so index 6 maps
                // to 9, which is band 3, window 0.
                const int shortIndex = kind == 2 ? index - 6 + 9 : index;
                if (shortIndex / 3 < kShortBands) {
                    scales.shortBands[shortIndex / 3][shortIndex % 3] = value;
                    scales.illegalShort[shortIndex / 3] = illegal;
                }
            }
        }
    }
    // Bands past the last partition carry no position, so they follow the band below.
    if (kind == 0)
        for (int band = index; band < 23; ++band)
            scales.illegalLong[band] = band > 0 ? scales.illegalLong[band - 1] : 0;
    // The top bands have no scale factor of their own and take the limit of the last band that has
    // one.
    scales.illegalLong[21] = scales.illegalLong[22] = scales.illegalLong[20];
    scales.illegalShort[12] = scales.illegalShort[11];
    return int(in.GetBitPos() - start);
}

// Decodes the quantised values of one channel: pairs in up to three regions with their own tables,
// then quadruples, then zeros. Returns false for table 14 or when the pairs run past `end`.
bool MP3_DecCore::ReadHuffman(CBitReader& in, const MP3_HeadFields& header, const GranuleInfo& info, size_t end,
                              MP3_SpectrumBuf& spectrum) const
{
    const auto& longBands = kBandLong[header.rateRow];
    const auto& shortBands = kBandShort[header.rateRow];
    const int bigEnd = std::min(2 * info.bigValues, kGranuleLines);
    int region1 = 0;
    int region2 = 0;
    if (info.Short()) {
        if (!info.mixed)
            region1 = 3 * shortBands[(info.region0Count + 1) / 3];
        else if (header.version == Version::Mpeg1)
            region1 = longBands[info.region0Count + 1];
        else
            region1 = longBands[6] + 2 * (shortBands[4] - shortBands[3]);
        region2 = kGranuleLines;
    } else if (info.windowSwitching) {
        region1 = longBands[info.region0Count + 1];
        region2 = kGranuleLines;
    } else {
        // Edge 22 is the last one used; the largest counts would ask for 15 + 7 + 2 = 24.
        region1 = longBands[std::min(info.region0Count + 1, 22)];
        region2 = longBands[std::min(info.region0Count + info.region1Count + 2, 22)];
    }
    // region1 is limited first, because std::clamp needs a lower bound no greater than the upper
    // one.
    region1 = std::min(region1, bigEnd);
    region2 = std::clamp(region2, region1, bigEnd);

    int32_t* lines = spectrum.lines;
    int i = 0;
    int nonzero = 0;
    const int regionEnds[3] = {region1, region2, bigEnd};
    for (int region = 0; region < 3; ++region) {
        const int regionEnd = regionEnds[region];
        // An empty region is passed over before its table is looked at, so an unusable selection
        // there does no harm.
        if (i >= regionEnd)
            continue;
        const int select = info.tableSelect[region];
        if (select == 14)
            return false;
        const DecodeTree tree = PairTree(select);
        // A selection without a tree consumes no bits and stands for zeros.
        if (!tree.nodes) {
            std::fill(lines + i, lines + regionEnd, 0);
            i = regionEnd;
            continue;
        }
        const int linbits = kTableSelect[select][1];
        for (; i < regionEnd; i += 2) {
            // The entry's low 5 bits give a leaf's code bits at this level, or a branch's next
            // index width, with the offset of the next table from bit 8. A leaf 0x2103 means the
            // values 2 and 1 after 3 bits.
            uint32_t entry = tree.nodes[in.ShowBits(unsigned(tree.width))];
            unsigned width = unsigned(tree.width);
            while (entry & kBranch) {
                in.SkipBits(width);
                width = entry & 31;
                entry = tree.nodes[((entry >> 8) & 0x7FFFFF) + in.ShowBits(width)];
            }
            in.SkipBits(entry & 31);
            int32_t value[2] = {int32_t((entry >> 12) & 15), int32_t((entry >> 8) & 15)};
            for (int32_t& v : value) {
                // 15 is an escape when the table has linbits: with 4 extra bits reading 9, the
                // value is 24. The sign bit follows the extra bits and is present for nonzero
                // values only.
                if (v == 15 && linbits)
                    v += int32_t(in.GetBits(unsigned(linbits)));
                if (v && in.GetFlag())
                    v = -v;
            }
            lines[i] = value[0];
            lines[i + 1] = value[1];
            if (value[0] | value[1])
                nonzero = i + 2;
        }
    }
    if (in.GetBitPos() > end)
        return false;

    // Quadruples of values 0 and +-1 until the granule's bits run out.
    const DecodeTree quads = QuadTree(info.count1Table);
    while (i < kGranuleLines && in.GetBitPos() < end) {
        const size_t before = in.GetBitPos();
        unsigned width = unsigned(quads.width);
        uint32_t entry = quads.nodes[in.ShowBits(width)];
        while (entry & kBranch) {
            in.SkipBits(width);
            width = entry & 31;
            entry = quads.nodes[((entry >> 8) & 0x7FFFFF) + in.ShowBits(width)];
        }
        in.SkipBits(entry & 31);
        const uint32_t flags = (entry >> 8) & 15;
        int32_t value[4];
        for (int k = 0; k < 4; ++k) {
            value[k] = int32_t(flags >> (3 - k) & 1);
            if (value[k] && in.GetFlag())
                value[k] = -1;
        }
        // A quadruple that crosses the end is dropped whole, and its lines become zero in the fill
        // below.
        if (in.GetBitPos() > end) {
            in.SeekToBit(before);
            break;
        }
        // The line limit cuts the last quadruple: when the pairs end at 574, just two of its
        // values are stored.
        for (int k = 0; k < 4 && i < kGranuleLines; ++k, ++i) {
            lines[i] = value[k];
            if (value[k])
                nonzero = i + 1;
        }
    }
    std::fill(lines + i, lines + kGranuleLines, 0);
    spectrum.nonzero = nonzero;
    return true;
}

} // namespace Korvel::AudioCodec::Mp3
