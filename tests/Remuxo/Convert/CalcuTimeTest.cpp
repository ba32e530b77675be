#include "Convert/CalcuTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Korvel::Remuxo {
namespace {

/// The first piece of re-encoded audio of an input frame with this time stamp, as stamped; layer II at 16 kHz, whose
/// encoder primes it with `primingSamples`.
Wrapton::WTFrameInfo Stamped(CCalcuTime& time, uint32_t timestamp, uint32_t encoderDelayMs, uint16_t primingSamples)
{
    Sievra::QZ_FRAME_INFO frame{};
    frame.timestamp = timestamp;
    time.Rebase(frame);
    Wrapton::WTFrameInfo record{};
    record.encodeType = kEncodeMpegAudio;
    record.samplesPerSec = 16000;
    record.primingSamples = primingSamples;
    uint32_t elapsed = 0;
    time.Stamp(record, frame, 0, elapsed, encoderDelayMs);
    return record;
}

uint32_t StampOf(CCalcuTime& time, uint32_t timestamp)
{
    return Stamped(time, timestamp, 0, 0).timestamp;
}

// From 1000: forward by a piece (72 ms), by 40 s and by 65 s (gaps a 16-bit difference takes for steps back), then
// a clock that went back a second, then on again. Stamps never hold on one time: where the writer carries its time
// line on, they go on a piece after the last and count the new clock's times from there; where it takes times going
// back, they go back with the source.
TEST(CalcuTime, StampsFollowTheInputForwardByAnyGapAndAClockThatWentBackAsTheWriterDoes)
{
    struct Case {
        uint32_t next;
        uint32_t carriedOn;
        uint32_t followed;
    };
    for (const CCalcuTime::ClockBack clockBack : {CCalcuTime::ClockBack::Continue, CCalcuTime::ClockBack::Follow}) {
        const bool follow = clockBack == CCalcuTime::ClockBack::Follow;
        CCalcuTime time(false, clockBack);
        EXPECT_EQ(StampOf(time, 1000), 1000u);
        for (const Case& step :
             {Case{1072, 1072, 1072}, Case{41072, 41072, 41072}, Case{106072, 106072, 106072},
              Case{105000, 106144, 105000}, Case{105072, 106216, 105072}, Case{206072, 207216, 206072}}) {
            SCOPED_TRACE(std::to_string(step.next) + (follow ? " followed" : " carried on"));
            EXPECT_EQ(StampOf(time, step.next), follow ? step.followed : step.carriedOn);
        }
    }
}

// A target without edits hears the encoder's output on time only if its stamps go back by the encoder's delay; the
// first stamp of the channel bounds how far, and every later stamp goes back as far. The priming that the stamps
// could not take stays in the records, for the writer to put before the sound; with an edit, all of it stays.
TEST(CalcuTime, StampsGoEarlierByTheEncoderDelayAsFarAsTheFirstStampAllows)
{
    struct Case {
        bool earlier;
        uint32_t first;
        uint32_t expectedFirst;
        uint32_t expectedSecond; ///< Of the input a piece (72 ms) on.
        uint16_t primingLeft;    ///< Of 481 samples at 16 kHz, 30 ms.
    };
    constexpr uint32_t kDelayMs = 30;
    constexpr uint16_t kPriming = 481;
    for (const Case& c : {Case{true, 1000, 970, 1042, 0}, Case{true, 20, 0, 72, 481 - 320}, Case{true, 0, 0, 72, 481},
                          Case{false, 1000, 1000, 1072, 481}}) {
        SCOPED_TRACE(std::to_string(c.first) + (c.earlier ? " earlier" : " as it is"));
        CCalcuTime time(c.earlier);
        const Wrapton::WTFrameInfo first = Stamped(time, c.first, kDelayMs, kPriming);
        EXPECT_EQ(first.timestamp, c.expectedFirst);
        EXPECT_EQ(first.primingSamples, c.primingLeft);
        const Wrapton::WTFrameInfo second = Stamped(time, c.first + 72, kDelayMs, kPriming);
        EXPECT_EQ(second.timestamp, c.expectedSecond);
        EXPECT_EQ(second.primingSamples, c.primingLeft);
    }
}

TEST(CalcuTime, PiecesGivenBackAtTheEndFollowTheLastPieceOfTheirChannel)
{
    CCalcuTime time;
    Wrapton::WTFrameInfo flushed{};
    flushed.encodeType = kEncodeMpegAudio;
    flushed.samplesPerSec = 16000;
    Sievra::QZ_FRAME_INFO second{};
    second.currentChannel = 1;
    time.Continue(flushed, second);
    EXPECT_EQ(flushed.timestamp, 0u) << "nothing stamped on that channel yet";

    EXPECT_EQ(StampOf(time, 1000), 1000u);
    for (uint32_t expected : {1072u, 1144u}) {
        Sievra::QZ_FRAME_INFO first{};
        time.Continue(flushed, first);
        EXPECT_EQ(flushed.timestamp, expected);
    }
    flushed.timestamp = 0;
    time.Continue(flushed, second);
    EXPECT_EQ(flushed.timestamp, 0u) << "the other channel has its own stamps";
}

/// Sound of one codec re-encoded to another, as the converters hand it to the stamper: input frames of
/// `inputSamples` at their times, and an encoder that gives a piece of `pieceSamples` once it holds that many and its
/// look-ahead.
struct Reencoding {
    const char* name;
    uint32_t inputType;
    uint32_t inputRate;
    uint32_t inputSamples;
    uint32_t inputBytes;
    uint32_t inputBitRate;
    uint8_t inputHead; ///< The first byte of each input frame: an Opus packet's table of contents.
    uint32_t pieceType;
    uint32_t pieceRate;
    uint32_t pieceSamples;
    uint32_t lookahead; ///< Samples at the piece rate.
};

constexpr Reencoding kReencodings[] = {
    {"layer II to AAC", kEncodeMpegAudio, 44100, 1152, 417, 0, 0, kEncodeAac, 44100, 1024, 1024},
    {"AAC to layer II", kEncodeAac, 48000, 1024, 300, 0, 0, kEncodeMpegAudio, 48000, 1152, 481},
    {"G.711 of 40 ms to layer II at 16 kHz", kEncodeG711A, 8000, 320, 320, 0, 0, kEncodeMpegAudio, 16000, 1152, 481},
    {"PCM of 64 ms to AAC at 8 kHz", kEncodePcm16, 8000, 512, 1024, 0, 0, kEncodeAac, 8000, 1024, 1024},
    // Frames shorter than a piece, some of which give none: the first frame after a gap may complete a piece whose
    // stamps took their base from a frame before it.
    {"G.726 at 24 kbit/s of 40 ms to layer II at 16 kHz", kEncodeG726_24, 8000, 320, 120, 24000, 0, kEncodeMpegAudio,
     16000, 1152, 481},
    {"G.722 of 20 ms to AAC at 16 kHz", kEncodeG722, 16000, 320, 160, 64000, 0, kEncodeAac, 16000, 1024, 1024},
    {"G.729 of 20 ms to layer II at 16 kHz", kEncodeG729, 8000, 160, 20, 8000, 0, kEncodeMpegAudio, 16000, 1152, 481},
    {"G.722.1 at 24 kbit/s to AAC at 16 kHz", kEncodeG7221, 16000, 320, 60, 24000, 0, kEncodeAac, 16000, 1024, 1024},
    // Code 0, configuration 31: one frame of 20 ms.
    {"Opus of 20 ms to layer II at 48 kHz", kEncodeOpus, 48000, 960, 60, 0, 31 << 3, kEncodeMpegAudio, 48000, 1152,
     481},
};

/// The stamps of the pieces that `frames` input frames give, starting at 5000 ms; at input frame `jumpAt` the
/// input's times move by `jumpMs`. `firstAfterJump` becomes the index of the first piece given from then on.
std::vector<uint32_t> Restamped(const Reencoding& r, size_t frames, size_t jumpAt = 0, int32_t jumpMs = 0,
                                CCalcuTime::ClockBack clockBack = CCalcuTime::ClockBack::Continue,
                                size_t* firstAfterJump = nullptr)
{
    CCalcuTime time(false, clockBack);
    std::vector<uint32_t> stamps;
    std::vector<uint8_t> body(r.inputBytes);
    body[0] = r.inputHead;
    uint64_t held = 0;
    for (size_t i = 0; i < frames; ++i) {
        Sievra::QZ_FRAME_INFO input{};
        input.encodeType = r.inputType;
        input.samplesPerSec = r.inputRate;
        input.bitsPerSec = r.inputBitRate;
        input.body = body.data();
        input.bodyLength = r.inputBytes;
        input.timestamp =
            uint32_t(5000 + i * r.inputSamples * 1000 / r.inputRate + (jumpAt && i >= jumpAt ? jumpMs : 0));
        time.Enter(input);
        time.Mark(input);
        time.Rebase(input);
        if (firstAfterJump && i == jumpAt)
            *firstAfterJump = stamps.size();
        held += r.inputSamples * r.pieceRate / r.inputRate;
        uint32_t elapsed = 0;
        for (int32_t index = 0; held >= r.pieceSamples + r.lookahead; ++index, held -= r.pieceSamples) {
            Wrapton::WTFrameInfo piece{};
            piece.encodeType = r.pieceType;
            piece.samplesPerSec = r.pieceRate;
            piece.length = r.pieceType == kEncodeG711A ? r.pieceSamples : 200;
            time.Stamp(piece, input, index, elapsed, 0);
            stamps.push_back(piece.timestamp);
        }
    }
    return stamps;
}

uint32_t EvenStamp(const Reencoding& r, uint32_t first, size_t piece)
{
    return first + uint32_t(uint64_t(piece) * r.pieceSamples * 1000 / r.pieceRate);
}

// Input and output frames differ in length: the pieces follow one another by their own durations, counted in
// samples so that ten minutes of them end where the sound does, and the first keeps the first input's time.
TEST(CalcuTime, ReencodedPiecesFollowOneAnotherByTheirSamples)
{
    for (const Reencoding& r : kReencodings) {
        SCOPED_TRACE(r.name);
        const size_t frames = size_t(600) * r.inputRate / r.inputSamples;
        const std::vector<uint32_t> stamps = Restamped(r, frames);
        ASSERT_GT(stamps.size(), 100u);
        EXPECT_EQ(stamps[0], 5000u);
        size_t uneven = 0;
        for (size_t n = 0; n < stamps.size(); ++n)
            uneven += stamps[n] != EvenStamp(r, 5000, n) ? 1 : 0;
        EXPECT_EQ(uneven, 0u) << "of " << stamps.size() << "; the second is " << stamps[1];
    }
}

// A gap in the source's sound moves the stamps to where the input puts the sound after it. A clock that goes back does
// so too where the writer takes times going back; elsewhere the stamps go on from the sound before it. Either way no
// two pieces share a stamp, the stamps step back at most once, at the jump, and the pieces after it follow one another
// again.
TEST(CalcuTime, ReencodedPiecesFollowTheSourceAcrossAGapAndAJumpBack)
{
    constexpr size_t kFrames = 400;
    constexpr size_t kJumpAt = 200;
    for (const Reencoding& r : kReencodings) {
        for (const CCalcuTime::ClockBack clockBack : {CCalcuTime::ClockBack::Continue, CCalcuTime::ClockBack::Follow}) {
            const bool follow = clockBack == CCalcuTime::ClockBack::Follow;
            for (int32_t jumpMs : {500, 60000, -2000, -60000}) {
                SCOPED_TRACE(std::string(r.name) + " moved by " + std::to_string(jumpMs) +
                             (follow ? ", followed" : ", carried on"));
                size_t after = 0;
                const std::vector<uint32_t> stamps = Restamped(r, kFrames, kJumpAt, jumpMs, clockBack, &after);
                const uint32_t frameMs = r.inputSamples * 1000 / r.inputRate + r.pieceSamples * 1000 / r.pieceRate;
                const size_t last = stamps.size() - 1;
                const int32_t moved = jumpMs > 0 || follow ? jumpMs : 0;
                EXPECT_NEAR(double(stamps[last]), double(EvenStamp(r, 5000 + moved, last)), frameMs);
                size_t back = 0;
                for (size_t n = 1; n < stamps.size(); ++n) {
                    ASSERT_NE(stamps[n], stamps[n - 1]) << n;
                    back += int32_t(stamps[n] - stamps[n - 1]) < 0 ? 1 : 0;
                }
                EXPECT_EQ(back, moved < 0 ? 1u : 0u);
                // Across a gap every piece lies where the input's samples put it, to the millisecond: those given
                // from the first frame after it on go on by the gap, whatever the encoder still held of the sound
                // before it, and even where that frame completes a piece begun by frames before the gap.
                if (jumpMs > 0) {
                    ASSERT_LT(after, stamps.size());
                    size_t misplaced = 0;
                    for (size_t n = 0; n < stamps.size(); ++n)
                        misplaced +=
                            std::abs(int32_t(stamps[n] - EvenStamp(r, n < after ? 5000 : 5000 + jumpMs, n))) > 1;
                    EXPECT_EQ(misplaced, 0u) << "the first after the gap, " << after << ", at " << stamps[after];
                }
                // Rebased on a whole millisecond, the count of samples since may round the other way.
                EXPECT_NEAR(double(stamps[last] - stamps[last - 20]), double(EvenStamp(r, 0, 20)), 1);
            }
        }
    }
}

} // namespace
} // namespace Korvel::Remuxo
