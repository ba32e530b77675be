/*
 * Supplies the signals, streams and reference results that the codec tests share. Encode and
 * Decode drive our frame-level classes over whole signals, and the ffmpeg functions do the same
 * through temporary files and the command line. RandomFrame and Pack build streams without an
 * encoder, reaching field values that coded speech may not use. IdenticalShare is the measure by
 * which the two decoders are compared.
 */
#include "Streams.h"
#include "g7231/Decoder.h"
#include "g7231/Encoder.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

namespace Korvel::AudioCodec::G7231::Testing {

using namespace Korvel::Testing;

Bytes Encode(const Pcm& input, Rate rate)
{
    Encoder encoder(rate);
    Bytes stream;
    // Samples after the last whole frame are dropped: 500 samples give two frames and lose 20.
    for (size_t at = 0; at + kFrame <= input.size(); at += kFrame) {
        Frame frame;
        std::copy_n(input.begin() + ptrdiff_t(at), kFrame, frame.begin());
        uint8_t out[kMaxFrameBytes];
        encoder.Encode(frame, out);
        stream.insert(stream.end(), out, out + encoder.FrameBytes());
    }
    return stream;
}

Pcm Decode(ByteView stream)
{
    Decoder decoder;
    Pcm pcm;
    if (stream.empty())
        return pcm;
    // Just the first header is looked at, and anything but the 6.3 kbit/s one, SID included, means
    // steps of 20 bytes.
    const size_t size = G723_FrameProbe(stream[0]) == Header::High ? kHighRateBytes : kLowRateBytes;
    for (size_t at = 0; at + size <= stream.size(); at += size) {
        uint8_t frame[kMaxFrameBytes] = {};
        std::copy_n(stream.begin() + ptrdiff_t(at), size, frame);
        const auto out = decoder.Decode(frame);
        pcm.insert(pcm.end(), out.begin(), out.end());
    }
    return pcm;
}

Pcm FfmpegDecode(ByteView stream)
{
    return DecodeSound(TempFile("stream.tco", stream), "-f g723_1");
}

std::optional<Bytes> FfmpegEncode(const Pcm& input)
{
    // The spaces around the name keep it from matching inside a longer word of the listing.
    if (AsText(OutputOf("ffmpeg -hide_banner -encoders")).find(" g723_1 ") == std::string::npos)
        return std::nullopt;
    // Cut to whole frames as Encode does, otherwise ffmpeg would be given a partial last frame and
    // the lengths could differ.
    const Pcm frames(input.begin(), input.begin() + ptrdiff_t(input.size() / kFrame * kFrame));
    const std::string raw = TempFile("input.raw", ToBytes(frames));
    return OutputOf("ffmpeg -nostdin -v error -f s16le -ar 8000 -ac 1 -i " + Quoted(raw) +
                    " -c:a g723_1 -b:a 6300 -f g723_1 -");
}

G723_FrameParams RandomFrame(uint32_t& seed, Rate rate, bool lostLag)
{
    auto next = [&seed](uint32_t limit) {
        // Unsigned overflow wraps, which the generator relies on. Its low bits repeat quickly, so
        // 8 are dropped; the 24 that remain just cover the largest limit used, 1 << 24. The
        // caller's seed moves on with each draw.
        seed = seed * 1664525 + 1013904223;
        return (seed >> 8) % limit;
    };
    G723_FrameParams frame;
    frame.type = FrameType::Active;
    frame.rate = rate;
    frame.lspIndex = Word32(next(1 << 24));
    for (Word16& lag : frame.lags)
        lag = Word16(kPitchMin + next(124));
    for (int i = 0; i < kSubframes; ++i) {
        SubframeParams& sub = frame.subframes[i];
        // Even subframes have no offset field in the frame, so they need the fixed value 1 to
        // compare equal after unpacking.
        sub.lagOffset = Word16(i % 2 == 0 ? 1 : next(4));
        // Short lags at the higher rate use the table of 85 gains. Their combined code stays below
        // 85 * 24 = 2040, which leaves bit 2048 free for the train flag.
        const bool small = rate == Rate::High && frame.lags[i / 2] < kShortLag;
        sub.adaptiveGain = Word16(next(small ? 85 : 170));
        sub.fixedGain = Word16(next(24));
        sub.grid = Word16(next(2));
        sub.train = Word16(small ? next(2) : 0);
        sub.signs = Word16(next(rate == Rate::High ? 1u << kPulses[i] : 16));
        // At 6.3 kbit/s the high part runs to 8, past the valid codes of the five-pulse subframes.
        sub.positions = Word32(rate == Rate::High ? next(9) << kPositionLowBits[i] | next(1 << kPositionLowBits[i])
                                                  : next(1 << 12));
    }
    if (lostLag)
        frame.lags[0] = kPitchMin + 124 + Word16(next(4));
    return frame;
}

Bytes Pack(const std::vector<G723_FrameParams>& frames)
{
    Bytes stream;
    for (const G723_FrameParams& frame : frames) {
        uint8_t bytes[kMaxFrameBytes];
        const size_t size = G723_PackFrame(frame, bytes);
        stream.insert(stream.end(), bytes, bytes + size);
    }
    return stream;
}

Pcm Spoken()
{
    const std::string wave = TempPath("spoken.wav");
    OutputOf("espeak-ng -w " + Quoted(wave) +
             " 'Recorders and intercoms store speech. They keep the pauses between "
             "the words, and the quiet hiss of the room.'");
    return DecodeSound(wave, "", "-ar 8000");
}

double IdenticalShare(const Pcm& a, const Pcm& b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t same = 0;
    for (size_t i = 0; i < n; ++i)
        same += a[i] == b[i];
    // Dividing by the longer length counts missing samples as different: 240 equal samples against
    // 480 give 0.5. An empty side gives 0, so a decoder without output cannot pass as identical.
    return n == 0 ? 0 : double(same) / double(std::max(a.size(), b.size()));
}

} // namespace Korvel::AudioCodec::G7231::Testing
