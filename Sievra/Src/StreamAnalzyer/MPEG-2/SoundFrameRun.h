// Where the frames of a compressed sound stream lie among its PES. A PES need not begin with a frame: one that
// begins inside a frame carries the rest of the frame before it first, so the sound a PES brings is that of the
// frames that begin in it, found from where the last frame of the PES before it ends.
#pragma once

#include "FrameInfo.h"

#include <cstdint>
#include <optional>

namespace Korvel::Sievra {

class CSoundFrameRun {
public:
    /// The sound, in ms, of the frames that begin in the payload of `frame`, the stream's next PES: for MPEG audio
    /// and ADTS those from the end of the frame that the PES before it left open on, for the other codecs the
    /// payload's length in time.
    double Take(const FrameInfo& frame);
    void Reset() { *this = CSoundFrameRun(); }

private:
    /// The bytes at the start of the next payload that end a frame begun before it; 0 when none or not known.
    uint64_t m_carry = 0;
    /// The fields that the stream's frame headers share, from the last one found.
    std::optional<uint32_t> m_shape;
};

} // namespace Korvel::Sievra
