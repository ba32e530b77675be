// A small constant-bitrate layer III encoder in integers: long blocks, one global gain per granule, no
// psychoacoustics, independent channels and a fixed low-pass.
#pragma once

#include "Tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Korvel::AudioCodec::Mp3 {

enum class EncoderSetup { Ok, BadRate, BadBitRate, BadChannels };

struct EncoderSettings {
    uint32_t sampleRate = 44100;
    uint32_t kbps = 128;
    uint32_t channels = 2;
    bool reservoir = true; ///< Off: each frame's main data lies in that frame.
};

class Encoder {
public:
    /// Starts a new stream from silence. On failure the encoder stays unconfigured.
    EncoderSetup Configure(const EncoderSettings& settings);
    bool Configured() const { return m_frameSamples != 0; }

    /// Takes `count` interleaved 16-bit samples (host order) of the configured layout and appends to `out` the bytes
    /// that whole frames release; returns their number. `out` has room for them: at most the frame bytes of each frame
    /// completed.
    size_t Encode(const uint8_t* samples, size_t count, uint8_t* out);

    /// The end of the stream: encodes the partial frame padded with silence, then releases the main data and the
    /// headers that the reservoir held back, filling what no frame used with zero stuffing; returns the bytes
    /// appended to `out`. At most a frame's bytes, the reservoir and the queued headers. The next Encode starts a new
    /// stream with the same settings.
    size_t Flush(uint8_t* out);

    /// Samples of all channels in one frame.
    int FrameSamples() const { return m_frameSamples; }
    int FrameBytes() const { return m_frameBytes; }

private:
    struct GranuleSide {
        int part23Length = 0;
        int bigValues = 0;
        int count1 = 0;
        int globalGain = 89;
        int tableSelect[3] = {};
        int region0Count = 0;
        int region1Count = 0;
        int count1Table = 0;
        int region1Start = 0;
        int region2Start = 0;
        int bigEnd = 0;
        int stepIndex = 0;
    };

    struct QueuedSide {
        int sideBytes = 0;
        int mainBytes = 0;
        uint8_t bytes[40] = {};
    };

    class BitSink {
    public:
        void Start(uint8_t* bytes)
        {
            m_bytes = bytes;
            m_bytes[0] = 0;
            m_index = 0;
            m_free = 8;
            m_written = 0;
        }
        void MP3_BitPut(uint32_t value, int count);
        size_t Written() const { return m_written; }

    private:
        uint8_t* m_bytes = nullptr;
        size_t m_index = 0;
        int m_free = 8;
        size_t m_written = 0;
    };

    void EncodeFrame(uint8_t* out, size_t& length);
    void MP3_SubbandAnalysis(int channel, const int16_t*& samples, int32_t* out);
    void MP3_Mdct();
    void MP3_RateLoop(int meanBits);
    int MP3_QuantiseGranule(int granule, int channel, int stepIndex, GranuleSide& side);
    int CountBits(const int32_t* q, GranuleSide& side) const;
    void MP3_EmitFrame(uint8_t* out, size_t& length);
    /// Copies main data to `out`, each queued header in front of its frame's share.
    void Release(const uint8_t* mainData, size_t mainBytes, uint8_t* out, size_t& length);
    void WriteGranule(int granule, int channel);

    // Stream layout.
    EncoderSettings m_settings;
    int m_frameSamples = 0;
    int m_channels = 0;
    int m_granules = 0;
    int m_versionCode = 0; ///< The header's version bits.
    Version m_version = Version::Mpeg1;
    int m_rateIndex = 0;
    int m_sampleRate = 0;
    int m_frameBytes = 0;
    int m_frameBits = 0;
    int m_paddingRemainder = 0;
    int m_paddingAccumulator = 0;
    bool m_padded = false;
    int m_reservoirLimit = 0;
    int m_sideBits = 0;
    int m_cutoff = 0;
    const uint16_t* m_bands = nullptr;
    uint8_t m_header[4] = {};

    // Collected PCM.
    std::array<int16_t, 2304> m_pcm = {};
    int m_pcmFill = 0;

    // Analysis.
    int32_t m_history[2][512] = {};
    int m_ringOffset[2] = {};
    int32_t m_subband[2][3][kSlots][kSubbands] = {};
    int32_t m_spectrum[2][2][kGranuleLines] = {};
    int32_t m_quantised[2][2][kGranuleLines] = {};
    int32_t m_magnitudes[kGranuleLines] = {};
    int32_t m_largest = 0;

    // Bitstream.
    GranuleSide m_side[2][2];
    int m_mainDataBegin = 0;
    int m_stuffingBits = 0;
    int m_reservoir = 0; ///< main_data_begin of the next frame, bytes
    std::array<QueuedSide, 128> m_queue = {};
    int m_queueWrite = 0;
    int m_queueRead = 0;
    int m_openRoom = 0;
    std::array<uint8_t, 4096 + 8> m_mainData = {};
    BitSink m_bits;
};

} // namespace Korvel::AudioCodec::Mp3
