// The configuration of an MPEG-4 Part 2 video stream: the headers in front of the first picture.
#pragma once

#include "common/Bytes.h"

namespace Korvel::Wrapton {

/// The bytes from the first visual-object-sequence, visual-object, video-object or video-object-layer start code
/// up to the first picture (VOP) start code. Empty unless they hold a video object layer header and a picture
/// follows, so that a picture without headers, or headers without a layer, never replace a good configuration.
ByteView FindMpeg4Configuration(ByteView frame);

} // namespace Korvel::Wrapton
