// The writer of ASF files (package type 1) and ASF streams (package type 5): one video stream and one sound
// stream, every frame cut into fixed-size data packets. The header has a fixed size, so that a file can have it
// written again in place at the tail, behind which the simple index goes. Nothing is written before the first key
// picture, and the pictures wait for the first sound, for a few seconds at most: a stream's header is written once
// and must name the sound that it carries, and time 0 is the earlier of the first picture and the first sound, so
// that sound which leads the pictures keeps its place, whichever arrives first.
#pragma once

#include "../Package.h"
#include "../tool/StartHold.h"

#include "common/ByteWriter.h"

#include <array>
#include <vector>

namespace Korvel::Wrapton {

class CAsfPacket : public CPackage {
public:
    CAsfPacket(uint32_t packageType, const PackageCallbacks* callbacks);

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override;
    uint32_t InputHeader(const WTHeaderInfo*, uint32_t) override { return WT_OK; }
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

    static constexpr uint32_t kHeaderSize = 768;
    static constexpr uint32_t kDataHeadSize = 50;
    static constexpr uint32_t kPacketSize = 2076;
    static constexpr uint32_t kPayloadRoom = 2048;

private:
    struct AudioFormat {
        uint32_t encodeType = 16;
        uint16_t tag = 1;
        uint32_t sampleRate = 16000;
        uint32_t bits = 16;
        uint32_t channels = 1;
        std::array<uint8_t, 2> config = {};
    };
    struct Index_Entry {
        uint32_t packet;
        uint16_t count;
    };

    uint32_t InputVideo(const WTFrameInfo& frame);
    uint32_t InputAudio(const WTFrameInfo& frame);
    static AudioFormat AudioFormatOf(const WTFrameInfo& frame);
    /// The header objects and the Data Object head, 818 bytes.
    void WriteHeader(ByteWriter& out) const;
    /// Writes the header and then the frames held for it.
    uint32_t StartWriting();
    void Packetise(ByteView payload, uint8_t streamNumber, uint8_t objectNumber, uint32_t presentationTime);
    uint32_t SendTime() const;
    void Emit();

    const bool m_stream;
    ByteWriter m_chunk;
    uint64_t m_position = 0;
    bool m_headerWritten = false;

    // Video.
    uint32_t m_videoEncodeType = 0;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_firstFrameRate = 0;
    Bytes m_videoConfig;
    uint32_t m_timingRate = 0;
    uint64_t m_timeBaseMs = 0;
    uint64_t m_timeBaseCount = 0;
    uint64_t m_videoFrames = 0;
    uint32_t m_videoClock = 0;
    uint32_t m_videoStart = 0; ///< The first picture's time in the file, after sound that leads it.
    uint32_t m_lastVideoDuration = 0;
    uint32_t m_timeBase = 0; ///< The timestamp that is time 0 in the file.
    StartHold m_held;
    uint32_t m_lastKeyPacket = 0;
    uint16_t m_lastKeyCount = 0;

    // Sound.
    bool m_audioDeclared = false;
    bool m_audioFixed = false; ///< The format of the frames written is settled.
    bool m_audioSeen = false;  ///< A sound frame arrived before the header.
    bool m_audioRefusedLogged = false;
    AudioFormat m_audio;
    uint64_t m_audioFrames = 0;
    uint32_t m_audioClock = 0;
    uint32_t m_soundShift = 0; ///< Ms that the sound moves later, where the first picture's delay exceeds its lead.
    uint32_t m_lastAudioDuration = 0;
    double m_audioFraction = 0;
    uint32_t m_audioTrack = 0;

    uint64_t m_packets = 0;
    std::vector<Index_Entry> m_index;
};

} // namespace Korvel::Wrapton
