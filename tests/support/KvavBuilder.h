// Native-format frames for tests and fuzzers: a frame is described field by field and built with a correct
// header, check byte, extension records, data check and trailer; or deliberately wrong where a test says so.
#pragma once

#include "common/KavFormat.h"
#include "support/Clips.h"

#include <initializer_list>
#include <optional>

namespace Korvel::Testing {

struct KvavFrame {
    uint32_t magic = FourCC("KVAV");
    uint32_t trailerTag = FourCC("kvav");
    uint8_t kind = Kav::kKindKey;
    uint8_t subKind = 0;
    uint32_t sequence = 0;
    Kav::PackedTime time{2024, 5, 17, 13, 45, 30};
    uint16_t milliseconds = 0;
    Bytes extension; ///< Records, back to back.
    Bytes payload;
    /// Appends a data-check record 0x88 of this method over the payload as it stands when Build() runs.
    std::optional<uint8_t> dataCheck;
    // Faults on purpose.
    std::optional<uint32_t> lengthOverride;
    std::optional<uint32_t> trailerLengthOverride;
    int checkByteDelta = 0;

    KvavFrame& Record(std::initializer_list<uint8_t> bytes)
    {
        extension.insert(extension.end(), bytes);
        return *this;
    }
    KvavFrame& Record(ByteView bytes)
    {
        Append(extension, bytes);
        return *this;
    }

    Bytes Build() const;
};

/// The value that record 0x88 carries for `payload` by `method`: 0 word sum, 1 word XOR, 2 CRC-32.
uint32_t KvavDataCheck(ByteView payload, uint8_t method);

// Common records.
Bytes PictureSizeRecord(uint32_t width, uint32_t height, uint8_t interlaceCode = 1);
Bytes VideoCodecRecord(uint8_t codecCode, uint8_t frameRate);
Bytes AudioRecord(uint8_t channels, uint8_t codecCode, uint8_t rateIndex);
/// Record 0xB5 of `length` bytes (44 without, 76 with the 32-byte value).
Bytes KeyRecord(uint8_t algorithm, uint32_t offset, uint32_t length, ByteView keyId, uint16_t check, ByteView iv,
                ByteView value = {});

/// The native codec code of a clip codec.
uint8_t KvavCodecCode(VideoCodec codec);

/// A clip's frames as a stream of native frames under `magic`/`trailer`: key frames of kind 0xFD with the picture
/// size and codec records, the others 0xFC with the codec record; numbered from `firstSequence`.
Bytes KvavStream(const Clip& clip, VideoCodec codec, uint32_t magic = FourCC("KVAV"), uint32_t trailer = FourCC("kvav"),
                 uint32_t firstSequence = 1);

/// The frame of each video frame of a clip, before Build().
std::vector<KvavFrame> KvavFrames(const Clip& clip, VideoCodec codec, uint32_t magic = FourCC("KVAV"),
                                  uint32_t trailer = FourCC("kvav"), uint32_t firstSequence = 1);

/// `data` encrypted by `openssl enc -CIPHER`, with padding or without.
Bytes OpensslEncrypt(const std::string& cipher, ByteView key, ByteView iv, ByteView data, bool padding = false);

} // namespace Korvel::Testing
