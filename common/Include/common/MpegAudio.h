// The frame header of MPEG-1, MPEG-2 and MPEG-2.5 audio, layers I to III.
#pragma once

#include "common/Bytes.h"

#include <optional>

namespace Korvel {

constexpr size_t kMpegAudioHeaderSize = 4;

/// With the values of the header's two version bits.
enum class MpegAudioVersion : uint8_t { Mpeg25 = 0, Mpeg2 = 2, Mpeg1 = 3 };
enum class MpegAudioMode : uint8_t { Stereo, JointStereo, DualChannel, Mono };

/// In kbit/s, for layer 1 to 3; 0 for the free format (index 0) and for anything out of range.
uint32_t MpegAudioBitRate(MpegAudioVersion version, uint32_t layer, uint32_t index);

/// In Hz; 0 for a reserved index or version.
uint32_t MpegAudioSampleRate(MpegAudioVersion version, uint32_t index);

struct MpegAudioHeader {
    MpegAudioVersion version = MpegAudioVersion::Mpeg1;
    uint32_t layer = 0; ///< 1 to 3.
    bool hasCrc = false;
    uint32_t bitRateIndex = 0;
    uint32_t sampleRateIndex = 0;
    bool padded = false;
    MpegAudioMode mode = MpegAudioMode::Stereo;
    uint32_t modeExtension = 0;

    /// In kbit/s; 0 for the free format.
    uint32_t BitRate() const { return MpegAudioBitRate(version, layer, bitRateIndex); }
    uint32_t SampleRate() const { return MpegAudioSampleRate(version, sampleRateIndex); }
    uint32_t Channels() const { return mode == MpegAudioMode::Mono ? 1 : 2; }
    uint32_t SamplesPerFrame() const;
    /// In bytes, header included; 0 for the free format.
    uint32_t FrameSize() const;
};

/// Splits the 32-bit header word, first byte most significant, into the record's fields, without checking them.
void UnpackMpegAudioHeader(uint32_t word, MpegAudioHeader* header);

/// The header that `bytes` begin with; nothing when four bytes or the sync word are missing, or a field is reserved.
std::optional<MpegAudioHeader> ReadMpegAudioHeader(ByteView bytes);

} // namespace Korvel
