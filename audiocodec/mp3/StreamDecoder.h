// Turns a byte stream of layer III frames, with ID3 tags and garbage between them, into interleaved PCM.
#pragma once

#include "FrameDecoder.h"

namespace Korvel::AudioCodec::Mp3 {

/// The PCM of the largest frame: 1152 samples of two channels.
constexpr uint32_t kLargestFramePcmBytes = kMaxFrameSamples * 2;
/// The longest frame the header test accepts: 320 kbit/s at 32 kHz, padded.
constexpr uint32_t kLongestFrame = 1441;

/// Where decoded PCM goes and what the call reports about it.
struct PcmOutput {
    uint8_t* data = nullptr;
    int32_t frequency = 0;
    int32_t datalen = 0; ///< Bytes written.
    int32_t depth = 0;
    int32_t offset = 0;
    int32_t channels = 0;
    int32_t framenum = 0; ///< Frames that gave PCM.
};

class StreamDecoder {
public:
    /// Decodes what `input` completes. With a `room`, no frame is started with less than the PCM of the largest
    /// frame left; the result is the number of input bytes taken.
    size_t Decode(ByteView input, PcmOutput& output, size_t room = SIZE_MAX);

    /// Forgets the stream: the position in it, the collected frame and the frame decoder's history.
    void Reset();

private:
    enum class Element { Searching, Id3v2, Id3v1, Frame };

    void Classify();
    void FeedFrame(ByteView bytes, PcmOutput& output);
    void SlideWindow();

    Element m_element = Element::Searching;
    uint32_t m_remaining = 0;
    uint32_t m_frameLength = 0;
    std::array<uint8_t, 10> m_window = {};
    uint32_t m_windowFill = 0;
    std::array<uint8_t, 2048> m_frame = {}; ///< pTempBuf: the frame being collected.
    uint32_t m_frameFill = 0;
    /// Made and freed with the stream (the core's MP3_CoreCreate and MP3_CoreFree).
    std::unique_ptr<MP3_DecCore> m_decoder = std::make_unique<MP3_DecCore>();
    alignas(16) int16_t m_pcm[kMaxFrameSamples] = {};
};

/// The bytes of the layer III frame that `header` (at least 4 bytes) begins, by the sizes the stream accepts; 0
/// for a header it rejects.
uint32_t FrameLength(ByteView header);

} // namespace Korvel::AudioCodec::Mp3
