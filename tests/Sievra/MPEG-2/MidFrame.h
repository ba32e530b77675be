// PES payloads of MPEG audio that do not keep to its frames, as muxers that fill packets to a size write them.
#pragma once

#include "support/Input.h"

#include <vector>

namespace Korvel::Sievra::Testing {

/// Frames of layer II at 32 kbit/s, 48 kHz, mono (96 bytes each), cut into three payloads: the first begins on a
/// frame and ends inside the next; the second begins inside it, on bytes that read as the header of a 22.05 kHz
/// stereo frame; the third holds no header at all.
inline std::vector<Bytes> MidFramePayloads()
{
    using Korvel::Testing::Hex;
    using Korvel::Testing::Join;
    Bytes frame = Hex("FF FD 14 C0");
    frame.resize(96, 0x55);
    Bytes falseHeader = Hex("FF F4 D3 34");
    falseHeader.resize(40, 0x55);
    return {Join({frame, ByteView(frame).first(40)}), Join({falseHeader, frame, ByteView(frame).first(20)}),
            Bytes(60, 0x55)};
}

} // namespace Korvel::Sievra::Testing
