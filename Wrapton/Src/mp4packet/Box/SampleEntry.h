// The sample description ('stsd') of a track: its codec and the configuration a decoder starts from.
#pragma once

#include "Movie.h"

namespace Korvel::Wrapton::Mp4 {

/// Writes the 'stsd' box. A codec without a sample entry gives a description with no entries.
void WriteSampleDescription(ByteWriter& out, const Track& track, BoxMode mode);

/// The elementary stream descriptor body ('esds' without its header), for audio and for MPEG-4 video.
void WriteElementaryStreamDescriptor(ByteWriter& out, uint8_t objectType, uint8_t streamType, uint16_t esId,
                                     ByteView decoderConfiguration);

} // namespace Korvel::Wrapton::Mp4
