// RTP packets as ffmpeg sends them, caught on the loopback address.
#pragma once

#include "common/Bytes.h"

#include <string>

namespace Korvel::Testing {

/// The RTP packets that `ffmpeg ARGUMENTS -f rtp` sends to a port on the loopback address, in order of arrival.
std::vector<Bytes> CaptureRtp(const std::string& arguments);

/// The packets of a session of several streams, as a camera sends its pictures and its sound: `ffmpeg INPUT` with
/// each of `outputs` (its own mapping, codec and payload type options) sent to a port of its own, in order of
/// arrival across the ports.
std::vector<Bytes> CaptureRtpSession(const std::string& input, const std::vector<std::string>& outputs);

} // namespace Korvel::Testing
