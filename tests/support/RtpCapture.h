// RTP packets as ffmpeg sends them, caught on the loopback address.
#pragma once

#include "common/Bytes.h"

#include <string>

namespace Korvel::Testing {

/// The RTP packets that `ffmpeg ARGUMENTS -f rtp` sends to a port on the loopback address, in order of arrival.
std::vector<Bytes> CaptureRtp(const std::string& arguments);

} // namespace Korvel::Testing
