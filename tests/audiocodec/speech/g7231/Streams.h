// G.723.1 streams for the tests: our coder and decoder run over whole signals, ffmpeg's reading of a stream, and
// random frames that use every field.
#pragma once

#include "g7231/FrameFormat.h"
#include "support/Sound.h"

#include <optional>

namespace Korvel::AudioCodec::G7231::Testing {

using Korvel::Testing::Pcm;

/// Frames of our coder at `rate`, back to back.
Bytes Encode(const Pcm& input, Rate rate);

/// Our decoder's output for a stream whose frames all have the size of the first, as the sub-library reads it.
Pcm Decode(ByteView stream);

/// ffmpeg's output for a stream of frames of the sizes their headers give.
Pcm FfmpegDecode(ByteView stream);

/// ffmpeg's 6.3 kbit/s frames for whole frames of `input`, or nothing when its ffmpeg has no G.723.1 encoder.
std::optional<Bytes> FfmpegEncode(const Pcm& input);

/// A valid active frame with random fields; `lostLag` gives it a forbidden lag code instead.
G723_FrameParams RandomFrame(uint32_t& seed, Rate rate, bool lostLag = false);

/// The bytes of frames packed at their own sizes.
Bytes Pack(const std::vector<G723_FrameParams>& frames);

/// Words spoken by espeak-ng, at 8000 Hz.
Pcm Spoken();

/// How much of the PCM that two decoders give for the same bytes is identical, from 0 to 1.
double IdenticalShare(const Pcm& a, const Pcm& b);

} // namespace Korvel::AudioCodec::G7231::Testing
