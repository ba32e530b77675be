// The questions that every analyzer meeting video asks about a frame's bytes: which picture kind, what size, what
// rate, and whether the bytes begin a new picture. One member per codec answers them from the codec's headers.
#pragma once

#include "FrameInfo.h"

#include <cstdint>

namespace Korvel::Sievra {

/// Picture kinds that the parsers report.
enum PictureKind : int32_t {
    kPictureUndetermined = -1,
    kPictureKey = 0,
    kPicturePredicted = 1,
    kPictureBidirectional = 2,
};

/// What a parser knows of a picture. The H.264 parser fills the first seven fields only.
struct PictureInfo {
    int32_t subType = kPictureUndetermined;
    uint32_t frameRate = 0; ///< Whole frames per second, 0 when the stream gives none.
    uint32_t width = 0;     ///< Displayed, after cropping.
    uint32_t height = 0;
    uint32_t pictureStructure = 0; ///< 0 undetermined, 1 top field, 2 bottom field, 3 frame
    uint32_t codedWidth = 0;       ///< Before cropping.
    uint32_t codedHeight = 0;
    uint32_t bitDepth = 0;
    uint16_t masteringPrimaries[6] = {};
    uint16_t whitePoint[2] = {};
    uint32_t maxMasteringLuminance = 0;
    uint32_t minMasteringLuminance = 0;
    uint16_t maxContentLightLevel = 0;
    uint16_t maxFrameAverageLightLevel = 0;
    uint8_t colourPrimaries = 0;
    uint8_t transferCharacteristics = 0;
    uint8_t matrixCoefficients = 0;
};

/// Results of ProbeVideoCodec().
enum ProbedCodec : int32_t {
    kProbedNone = -1,
    kProbedMpeg4 = 0,
    kProbedH264 = 1,
    kProbedH265 = 2,
    kProbedMpeg2 = 3,
};

/// One parser per video stream: members keep state between calls (the last key picture, the last sequence
/// parameters, the last frame number for the boundary tests).
class CESParser {
public:
    virtual ~CESParser() = default;

    /// Fills the picture fields of `frame` from one frame's bytes, start codes included. Null data or a length of 0
    /// fail with -1.
    virtual int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) = 0;
    /// The PictureKind of the frame.
    virtual int32_t GetFrameType(const uint8_t* data, uint32_t length) = 0;
    virtual uint32_t GetEncodeType() = 0;
    /// Do the bytes hold the beginning of a picture that starts a new frame?
    virtual bool IsFrameStart(const uint8_t* data, uint32_t length) = 0;
    /// Do the bytes begin a new frame?
    virtual bool IsNewFrame(const uint8_t* data, uint32_t length) = 0;
    virtual bool IsValidNalHeader(const uint8_t* header, uint32_t length)
    {
        (void)header, (void)length;
        return true;
    }
    /// Whether the bytes last parsed carry NAL units of the scalable or multiview extensions (a subset sequence
    /// parameter set or an extension slice); a channel does not hand such frames on.
    virtual bool IsSvcExtension() { return false; }
    /// The presentation time of the picture last parsed, which its container decodes at `decodeTime` with
    /// `frameStep` from picture to picture (both in milliseconds). Codecs whose pictures carry no display order
    /// give the decoding time.
    virtual double PresentationTime(double decodeTime, double frameStep)
    {
        (void)frameStep;
        return decodeTime;
    }
    /// The length of a frame in milliseconds as the stream's own timing information gives it; 0 without.
    virtual double FrameDuration() { return 0; }

    /// The codec of a stream whose container does not name it, from its first start codes.
    static int32_t ProbeVideoCodec(const uint8_t* data, uint32_t length);

    static bool FindH264Sps(const uint8_t* data, uint32_t length);
    static bool FindH264Slice(const uint8_t* data, uint32_t length);
    /// Byte 0 is not examined: the start code is at bytes 1 to 3.
    static bool StartsWithH264Sps(const uint8_t* data, uint32_t length);
    static bool StartsWithH264Slice(const uint8_t* data, uint32_t length);
    static bool StartsWithVos(const uint8_t* data, uint32_t length);
    static bool StartsWithVop(const uint8_t* data, uint32_t length);
};

} // namespace Korvel::Sievra
