// Finding the coded frames in an audio buffer that may hold several back to back.
#pragma once

#include "common/Bytes.h"

namespace Korvel::Wrapton {

struct AudioFrameSplit {
    ByteView frame;               ///< Empty when none was found.
    size_t consumed = 0;          ///< Bytes of the input taken up, the frame included; 0 means stop.
    uint32_t headerSize = 0;      ///< ADTS: 7, or 9 with CRC; MPEG audio: 0 (the header stays in the frame).
    uint32_t samplesPerFrame = 0; ///< Of a found AAC or MPEG audio frame.
    /// The bytes begin on a frame header, with no junk before it, and end inside that frame: a caller whose input
    /// does not keep to frames may keep them and put them in front of its next input.
    bool cut = false;
};

/// The next frame of `encodeType` (26 AAC, 31 MPEG audio) in `bytes`. AAC is cut at checked ADTS headers and MPEG audio
/// at frame headers, skipping junk before them; a frame cut short ends the buffer. A header after junk whose frame
/// runs past the bytes may be coded data in front of whole frames, so the search goes on; when no whole frame
/// follows, only the junk is consumed, and the next call begins on that header and reports the frame cut. A frame at
/// the very start that fits the bytes is taken even when no header follows it (a stream's last frame with junk behind
/// it), unless a frame that is borne out follows. Any other encode type is one frame.
AudioFrameSplit SplitAudioFrame(ByteView bytes, uint32_t encodeType);

} // namespace Korvel::Wrapton
