// Decodes one layer III frame into 16-bit PCM, in integers only.
#pragma once

#include "Tables.h"
#include "common/BitReader.h"
#include "common/Bytes.h"

#include <array>
#include <memory>

namespace Korvel::AudioCodec::Mp3 {

enum class FrameResult : int32_t {
    Decoded = 0,
    Truncated = -1,      ///< Fewer bytes than the frame's main data.
    NeedsReservoir = -2, ///< The main data reaches back past what the reservoir holds; no PCM.
    NoInstance = -5,     ///< For callers that keep the decoder by pointer.
    BadHeader = -6,
    BadScaleFactors = -8, ///< Scale factors or the Huffman part run past the main data.
    BadHuffman = -9,
};

/// What the last frame was: all 0 unless it was a layer III frame.
struct MP3_FrameDesc {
    int32_t bitRate = 0; ///< bit/s
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t outputSamples = 0; ///< All channels together.
    int32_t layer = 0;
    int32_t version = 0; ///< 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
};

constexpr int kMaxFrameSamples = 1152 * 2;

struct GranuleInfo {
    int part23Length = 0;
    int bigValues = 0;
    int globalGain = 0;
    int scaleCompress = 0;
    bool windowSwitching = false;
    int blockType = 0;
    bool mixed = false;
    int tableSelect[3] = {};
    int subblockGain[3] = {};
    int region0Count = 0;
    int region1Count = 0;
    int preflag = 0;
    int scaleShift = 0; ///< scalefac_scale
    int count1Table = 0;

    bool Short() const { return windowSwitching && blockType == 2; }
};

struct MP3_SideFields {
    int mainDataBegin = 0;
    int scfsi[2][4] = {};
    GranuleInfo granule[2][2];
};

struct MP3_ScaleFactors {
    uint8_t longBands[23] = {};
    uint8_t shortBands[13][3] = {};
    /// For the intensity-coded right channel: the position that means "not intensity coded" in each band.
    uint8_t illegalLong[23] = {};
    uint8_t illegalShort[13] = {};
    int intensityScale = 0;
};

/// The 576 lines of a granule and the index after the last one that may be nonzero.
struct MP3_SpectrumBuf {
    alignas(32) int32_t lines[kGranuleLines] = {};
    int nonzero = 0;
};

struct MP3_HybridState {
    alignas(32) int32_t overlap[kSubbands][kSlots] = {}; ///< Windowed second halves of the last blocks.
    int overlapBands = 0;                                ///< Subbands whose overlap may be nonzero.
    alignas(32) int32_t output[kSlots][kSubbands] = {};  ///< Subband samples by time slot.
};

struct MP3_SynthState {
    alignas(32) int32_t history[16][64] = {}; ///< The last 16 matrixed vectors, Q20.
    int position = 0;                         ///< Where the newest one is.
};

/// The work area in which the bands of short blocks are requantised window by window before they are interleaved.
struct MP3_StereoWork {
    alignas(32) int32_t reorder[kGranuleLines] = {};
};

class MP3_DecCore {
public:
    /// Decodes the frame that `frame` begins with. On return `frame` has lost the bytes taken (header, side
    /// information and main data), and for Decoded the PCM of every granule is at `pcm`, channels interleaved.
    FrameResult MP3_CoreFrame(ByteView& frame, int16_t* pcm);

    /// The frame last seen by MP3_CoreFrame.
    MP3_FrameDesc MP3_CoreFrameDesc() const { return m_description; }

private:
    struct MP3_HeadFields {
        Version version = Version::Mpeg1;
        int rateRow = 0;
        int channels = 2;
        int granules = 2;
        int mode = 0;
        int modeExtension = 0;
        int layer = 3;
        bool crc = false;
        int slots = 0;
        int sideBytes = 0;
    };

    FrameResult ReadHeader(ByteView frame, MP3_HeadFields& header);
    bool ReadSideInfo(ByteView bytes, const MP3_HeadFields& header, MP3_SideFields& side) const;
    FrameResult DecodeGranule(const MP3_HeadFields& header, int granule, ByteView mainData, size_t& bitPosition,
                              int16_t* pcm);
    int ReadScaleFactors(CBitReader& in, const MP3_HeadFields& header, int granule, int channel);
    bool ReadHuffman(CBitReader& in, const MP3_HeadFields& header, const GranuleInfo& info, size_t end,
                     MP3_SpectrumBuf& spectrum) const;
    void MP3_Requantise(const MP3_HeadFields& header, const GranuleInfo& info, const MP3_ScaleFactors& scales,
                        bool midSide, MP3_SpectrumBuf& spectrum);
    void JointStereo(const MP3_HeadFields& header, int granule);
    void MP3_HybridFilter(const MP3_HeadFields& header, const GranuleInfo& info, MP3_SpectrumBuf& spectrum,
                          MP3_HybridState& state) const;
    void MP3_SynthFilter(int channels, int16_t* pcm);

    MP3_SideFields m_side;
    MP3_ScaleFactors m_scales[2][2];
    MP3_SpectrumBuf m_spectrum[2];
    MP3_HybridState m_hybrid[2];
    MP3_SynthState m_synthesis[2];
    MP3_StereoWork m_stereoWork;

    /// Main data of this and earlier frames, with room to read past the end.
    std::array<uint8_t, 1940 + 8> m_reservoir = {};
    int m_reservoirFill = 0;
    MP3_FrameDesc m_description;
};

} // namespace Korvel::AudioCodec::Mp3
