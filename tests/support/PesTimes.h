// Edits of the time stamps of program and transport streams that muxers made, for the cases that their muxers
// never write.
#pragma once

#include "common/Bytes.h"

#include <cstddef>

namespace Korvel::Testing {

/// The stream with the PTS (and DTS) of its first `count` sound PES (stream ids 0xC0 to 0xDF) turned into stuffing,
/// the sizes unchanged: those PES are timed only by the ones after them. A transport stream is walked packet by
/// packet, a program stream unit by unit from its first pack.
Bytes WithoutSoundPts(Bytes stream, size_t count);

} // namespace Korvel::Testing
