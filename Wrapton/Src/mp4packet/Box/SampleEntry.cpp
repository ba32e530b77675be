#include "SampleEntry.h"

#include "BoxScope.h"

#include "common/Adts.h"

namespace Korvel::Wrapton::Mp4 {
namespace {

// Object type indications and stream types of ISO/IEC 14496-1.
constexpr uint8_t kObjectMpeg4Visual = 0x20;
constexpr uint8_t kObjectMpeg4Audio = 0x40;
constexpr uint8_t kObjectMpeg2Audio = 0x69;
constexpr uint8_t kStreamVisual = 0x11; // visual stream, not upstream, reserved bit set
constexpr uint8_t kStreamAudio = 0x15;
constexpr uint16_t kVideoEsId = 1;
constexpr uint16_t kAudioEsId = 2;

struct VideoEntryRow {
    uint32_t codec;
    char entry[5];
    char configuration[5]; ///< Empty: no configuration box.
};

constexpr VideoEntryRow kVideoEntries[] = {
    {kEncodeH264, "avc1", "avcC"}, {kEncodeH265, "hvc1", "hvcC"}, {kEncodeMpeg4, "mp4v", "esds"},
    {kEncodeMjpeg, "jpeg", ""},    {kEncodeMpeg2, "mp2v", ""},
};

/// An expandable descriptor size, always in four bytes.
void DescriptorLength(ByteWriter& out, uint32_t length)
{
    out.U8(uint8_t(0x80 | (length >> 21 & 0x7F)));
    out.U8(uint8_t(0x80 | (length >> 14 & 0x7F)));
    out.U8(uint8_t(0x80 | (length >> 7 & 0x7F)));
    out.U8(uint8_t(length & 0x7F));
}

void WriteVisualFields(ByteWriter& out, const Mp4VideoHeader& format)
{
    out.Zeros(6);
    out.U16BE(1); // data reference index
    out.Zeros(16);
    out.U16BE(uint16_t(format.width));
    out.U16BE(uint16_t(format.height));
    out.U32BE(0x00480000); // 72 dpi
    out.U32BE(0x00480000);
    out.U32BE(0);
    out.U16BE(1);  // frames per sample
    out.Zeros(32); // compressor name
    out.U16BE(0x0018);
    out.U16BE(0xFFFF);
}

void WriteVideoEntry(ByteWriter& out, const Mp4VideoHeader& format)
{
    for (const VideoEntryRow& row : kVideoEntries) {
        if (row.codec != format.codec)
            continue;
        // 'avc1', 'hvc1', 'mp4v', 'jpeg' or 'mp2v', with its configuration box when it has one. None of
        // "CBox_avc1::WriteData error!\n", "CBox_hev1::WriteData error!\n", "CBox_mp4v:WriteData error!\n",
        // "CBox_avcC::WriteData error!\n", "CBox_hvcC::WriteData error!\n" or "CBox::WriteData error!\n" can arise:
        // sizes are patched from the bytes written.
        CBox entry(out, row.entry);
        WriteVisualFields(out, format);
        if (row.codec == kEncodeMpeg4) {
            CBox_esds esds(out);
            WriteElementaryStreamDescriptor(out, kObjectMpeg4Visual, kStreamVisual, kVideoEsId, format.configuration);
        } else if (row.configuration[0] != 0) {
            CBox configuration(out, row.configuration);
            out.Write(format.configuration);
        }
        return;
    }
}

/// The version 0 sound description; QuickTime's version 1 adds four fields behind it.
void WriteSoundFields(ByteWriter& out, const Mp4AudioHeader& format, uint16_t version, uint16_t compressionId)
{
    out.Zeros(6);
    out.U16BE(1); // data reference index
    out.U16BE(version);
    out.U16BE(0);
    out.U32BE(0);
    out.U16BE(uint16_t(format.channels));
    out.U16BE(uint16_t(format.bitsPerSample));
    out.U16BE(compressionId);
    out.U16BE(0);
    out.U32BE(uint32_t(format.sampleRate) << 16); // 16.16, of the rate's low 16 bits
}

Bytes AudioSpecificConfig(const Mp4AudioHeader& format)
{
    const std::optional<uint32_t> index = AacSampleRateIndex(format.sampleRate);
    if (!index)
        return {};
    const auto config = PackAudioSpecificConfig(kAacProfileLowComplexity, *index, format.channels);
    return {config.begin(), config.end()};
}

void WriteAudioDescriptor(ByteWriter& out, const Mp4AudioHeader& format)
{
    CBox_esds esds(out);
    if (format.encodeType == kEncodeAac)
        WriteElementaryStreamDescriptor(out, kObjectMpeg4Audio, kStreamAudio, kAudioEsId, AudioSpecificConfig(format));
    else
        WriteElementaryStreamDescriptor(out, kObjectMpeg2Audio, kStreamAudio, kAudioEsId, {});
}

void WriteMpegAudioEntry(ByteWriter& out, const Mp4AudioHeader& format, BoxMode mode)
{
    CBox_mp4a entry(out);
    if (!IsQuickTime(mode)) {
        WriteSoundFields(out, format, 0, 0);
        WriteAudioDescriptor(out, format);
        return;
    }
    // QuickTime keeps the descriptor in a 'wave' box behind the version 1 fields.
    WriteSoundFields(out, format, 1, 0xFFFE);
    out.U32BE(kAacSamplesPerFrame); // samples per packet
    out.U32BE(0);                   // bytes per packet
    out.U32BE(0);                   // bytes per frame
    out.U32BE(2);                   // bytes per sample
    CBox_wave wave(out);
    {
        CBox_frma frma(out);
        out.FourCC("mp4a");
    }
    {
        CBox_mp4a inner(out);
        out.U32BE(0);
    }
    WriteAudioDescriptor(out, format);
}

void WriteAudioEntry(ByteWriter& out, const Mp4AudioHeader& format, BoxMode mode)
{
    switch (format.encodeType) {
    case kEncodeAac:
    case kEncodeMpegAudio: WriteMpegAudioEntry(out, format, mode); return;
    case kEncodeG711A: {
        CBox_alaw entry(out);
        WriteSoundFields(out, format, 0, 0);
        return;
    }
    case kEncodePcm16: {
        CBox_sowt entry(out);
        WriteSoundFields(out, format, 0, 0);
        return;
    }
    default: return;
    }
}

} // namespace

void WriteElementaryStreamDescriptor(ByteWriter& out, uint8_t objectType, uint8_t streamType, uint16_t esId,
                                     ByteView decoderConfiguration)
{
    const uint32_t specific = decoderConfiguration.empty() ? 0 : 5 + uint32_t(decoderConfiguration.size());
    const uint32_t configuration = 13 + specific;
    out.U8(0x03); // ES descriptor
    DescriptorLength(out, 3 + 5 + configuration + 5 + 1);
    out.U16BE(esId);
    out.U8(0x10); // stream priority 16
    out.U8(0x04); // decoder configuration descriptor
    DescriptorLength(out, configuration);
    out.U8(objectType);
    out.U8(streamType);
    out.U24BE(0); // buffer size
    out.U32BE(0); // maximum bit rate
    out.U32BE(0); // average bit rate
    if (!decoderConfiguration.empty()) {
        out.U8(0x05); // decoder-specific information
        DescriptorLength(out, uint32_t(decoderConfiguration.size()));
        out.Write(decoderConfiguration);
    }
    out.U8(0x06); // SL configuration descriptor
    DescriptorLength(out, 1);
    out.U8(0x02); // predefined for MP4 files
}

void WriteSampleDescription(ByteWriter& out, const Track& track, BoxMode mode)
{
    CBox_stsd stsd(out);
    const size_t countAt = out.Size();
    out.U32BE(0);
    const size_t entryAt = out.Size();
    if (track.video)
        WriteVideoEntry(out, track.videoFormat);
    else
        WriteAudioEntry(out, track.audioFormat, mode);
    out.PatchU32BE(countAt, out.Size() > entryAt ? 1 : 0);
}

} // namespace Korvel::Wrapton::Mp4
