// The older native formats, built around an ffmpeg MPEG-4 stream, through the analyzer that tells them apart.
#include "StreamAnalzyer/KVSTD/KVOldStream.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/KVSTD/NewStream.h"
#include "StreamAnalzyer/KVSTD/RawMPEG4Stream.h"
#include "common/KavFormat.h"
#include "support/Clips.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::Clip;

const Clip& Mpeg4Clip()
{
    static const Clip clip = Testing::VideoClip(Testing::VideoCodec::Mpeg4, 0.6);
    return clip;
}

void PutLE(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

/// An audio frame of the older formats: 00 00 01 F0, encode type, rate index, length, (8 more bytes), payload.
Bytes OldAudio(uint8_t rateIndex, bool longForm, size_t length = 20)
{
    Bytes out = Testing::Hex("00 00 01 F0");
    out.push_back(14);
    out.push_back(rateIndex);
    PutLE(out, uint32_t(length), 2);
    if (longForm)
        out.insert(out.end(), 8, 0);
    out.insert(out.end(), length, 0xD5);
    return out;
}

std::vector<Delivered> Video(const std::vector<Delivered>& frames)
{
    std::vector<Delivered> out;
    for (const Delivered& d : frames)
        if (d.frame.frameType == kFrameVideo && d.State() == 0)
            out.push_back(d);
    return out;
}

/// The video frames match the clip's, from the first, in bytes and picture kind and size.
void ExpectClipFrames(const std::vector<Delivered>& video, size_t count, uint32_t streamType)
{
    const Clip& clip = Mpeg4Clip();
    ASSERT_EQ(video.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(video[i].body, clip.frames[i].data) << i;
        EXPECT_EQ(Get(video[i].frame.subType), clip.frames[i].key ? 0u : 1u) << i;
        EXPECT_EQ(Get(video[i].frame.width), Testing::kClipWidth) << i;
        EXPECT_EQ(Get(video[i].frame.height), Testing::kClipHeight) << i;
        EXPECT_EQ(Get(video[i].frame.streamType), streamType) << i;
        EXPECT_EQ(Get(video[i].frame.encodeType), 1u);
    }
}

TEST(RawMPEG4Stream, FramesAreCutAtEachVopAndFlushClosesTheLast)
{
    const Clip& clip = Mpeg4Clip();
    const Bytes stream = clip.Whole();
    for (size_t piece : {size_t(0), size_t(1), size_t(500)}) {
        CRawMPEG4Stream analyzer;
        const auto frames = RunAnalyzer(analyzer, stream, piece);
        ExpectClipFrames(Video(frames), clip.frames.size(), QZ_STREAM_MPEG4);
    }
    // Audio frames between the pictures; the extended analyzer reads their long headers.
    Bytes mixed;
    for (const auto& frame : clip.frames) {
        Append(mixed, frame.data);
        Append(mixed, OldAudio(4, false));
    }
    CRawMPEG4Stream analyzer;
    const auto frames = RunAnalyzer(analyzer, mixed, 777);
    ExpectClipFrames(Video(frames), clip.frames.size(), QZ_STREAM_MPEG4);
    EXPECT_EQ(frames.size(), 2 * clip.frames.size()); // the code that Flush appends closes the last audio frame
    EXPECT_EQ(Get(frames[1].frame.samplesPerSec), 16000u);
}

// Flush delivers a last VOP however short.
TEST(RawMPEG4Stream, FlushDeliversAShortLastFrame)
{
    Bytes stream = Testing::Hex("00 00 01 B6 40");
    stream.resize(50, 0x33);
    CRawMPEG4Stream analyzer;
    const auto frames = RunAnalyzer(analyzer, stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, stream);
    EXPECT_EQ(Get(frames[0].frame.subType), 1u);
}

TEST(KVOldStream, KvptBlocks)
{
    const Clip& clip = Mpeg4Clip();
    Bytes stream;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        Append(stream, Testing::Hex("4B 56 50 54"));
        PutLE(stream, uint32_t(clip.frames[i].data.size()), 4);
        Append(stream, clip.frames[i].data);
        if (i % 2) // two blocks in a row tell the format
            Append(stream, OldAudio(0, false));
    }
    Append(stream, Testing::Hex("FF FF FF FF"));
    // Detection has seen the stream's start whole before the analyzer gets it.
    for (size_t piece : {size_t(0), size_t(20000)}) {
        CKVOldStream analyzer;
        const auto frames = RunAnalyzer(analyzer, stream, piece);
        EXPECT_EQ(analyzer.GetStreamType(), uint32_t(QZ_STREAM_KVPT));
        ExpectClipFrames(Video(frames), clip.frames.size(), QZ_STREAM_KVPT);
        ASSERT_EQ(Get(frames[2].frame.frameType), uint32_t(kFrameAudio));
        EXPECT_EQ(Get(frames[2].frame.samplesPerSec), 8000u);
        EXPECT_EQ(Get(frames[2].frame.frameSeq), 1u);
    }
}

// A block length beyond anything the input could hold is a bad block, not a wait without end; the sum with the
// header does not wrap.
TEST(KVOldStream, KvptLengthsBeyondTheInput)
{
    const Clip& clip = Mpeg4Clip();
    auto block = [](const Bytes& data, uint32_t length) {
        Bytes out = Testing::Hex("4B 56 50 54");
        PutLE(out, length, 4);
        Append(out, data);
        return out;
    };
    Bytes stream;
    Append(stream, block(clip.frames[0].data, uint32_t(clip.frames[0].data.size())));
    Append(stream, block(clip.frames[1].data, uint32_t(clip.frames[1].data.size())));
    Append(stream, block(clip.frames[2].data, 0xFFFFFFF8));
    Append(stream, block(clip.frames[3].data, uint32_t(clip.frames[3].data.size())));
    Append(stream, Testing::Hex("FF FF FF FF"));
    CKVOldStream analyzer;
    const auto video = Video(RunAnalyzer(analyzer, stream));
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[2].body, clip.frames[3].data);
}

/// The clip as NEW frames of variant 4: key frames FB with the 16-byte header, others FA with the 8-byte one.
Bytes NewStream(uint32_t packedTime)
{
    Bytes stream;
    for (const auto& frame : Mpeg4Clip().frames) {
        const uint32_t length = uint32_t(frame.data.size());
        if (frame.key) {
            stream.insert(stream.end(), {0, 0, 1, 0xFB, 0, 25, Testing::kClipWidth / 8, Testing::kClipHeight / 8});
            PutLE(stream, packedTime, 4);
            PutLE(stream, length, 3);
            stream.push_back(0);
        } else {
            stream.insert(stream.end(), {0, 0, 1, 0xFA});
            PutLE(stream, length, 3);
            stream.push_back(0);
        }
        Append(stream, frame.data);
        Append(stream, OldAudio(3, false));
    }
    Append(stream, Testing::Hex("FF FF FF FF"));
    return stream;
}

TEST(KVOldStream, NewFramesAndTheirYearCorrection)
{
    const struct {
        uint32_t year, reported;
    } cases[] = {{2055, 2013}, {2021, 2005}, {2012, 2012}};
    for (const auto& c : cases) {
        const uint32_t packed = Kav::PackTime({c.year, 6, 1, 12, 30, 15});
        CKVOldStream analyzer;
        const auto frames = RunAnalyzer(analyzer, NewStream(packed), 600);
        EXPECT_EQ(analyzer.GetStreamType(), uint32_t(QZ_STREAM_NEW));
        const auto video = Video(frames);
        ExpectClipFrames(video, Mpeg4Clip().frames.size(), QZ_STREAM_NEW);
        for (const Delivered& d : video) {
            EXPECT_EQ(Get(d.frame.time.year), c.reported); // predicted frames carry the key frame's time
            EXPECT_EQ(Get(d.frame.frameRate), 25u);
        }
        EXPECT_EQ(Get(video[1].frame.frameSeq), 2u);
    }
}

// A data frame runs to the next code, however the bytes arrive; its kind's header is not payload.
TEST(KVOldStream, NewDataFramesEndAtTheNextCodeInAnyPieces)
{
    Bytes stream;
    for (uint8_t i = 0; i < 3; ++i) {
        stream.insert(stream.end(), {0, 0, 1, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0});
        stream.insert(stream.end(), 40 + i, uint8_t(0x50 + i));
    }
    Append(stream, Testing::Hex("FF FF FF FF"));
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        CNewStream analyzer;
        const auto frames = RunAnalyzer(analyzer, stream, piece);
        ASSERT_EQ(frames.size(), 3u) << piece;
        for (uint8_t i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].body, Bytes(40 + i, uint8_t(0x50 + i))) << piece;
            EXPECT_EQ(Get(frames[i].frame.frameSeq), i);
        }
    }
}

/// The clip's bytes in HB blocks of 1024 with audio between them, block numbers from `first`.
Bytes HbStream(uint32_t first, uint32_t skipAfter = UINT32_MAX)
{
    const Bytes video = Mpeg4Clip().Whole();
    Bytes stream;
    uint32_t number = first;
    for (size_t at = 0; at + 1024 <= video.size(); at += 1024) {
        stream.insert(stream.end(), {0, 0, 1, 0xF2, 0, 25 << 3});
        PutLE(stream, uint32_t((Testing::kClipWidth / 16) << 3 | (Testing::kClipHeight / 16) << 9), 2);
        stream.insert(stream.end(), {0, 0, 0, 0});
        PutLE(stream, number, 4);
        number += number == skipAfter ? 2 : 1;
        stream.insert(stream.end(), video.begin() + long(at), video.begin() + long(at) + 1024);
        Append(stream, OldAudio(1, true));
    }
    Append(stream, Testing::Hex("FF FF FF FF"));
    return stream;
}

TEST(KVOldStream, HbBlocksAreJoinedAndCutAgain)
{
    CKVOldStream analyzer;
    const Bytes stream = HbStream(5);
    const auto frames = RunAnalyzer(analyzer, stream, 3000);
    EXPECT_EQ(analyzer.GetStreamType(), uint32_t(QZ_STREAM_HB));
    // The frames that lie wholly in the whole blocks, but the last, which waits for a code after it.
    const auto video = Video(frames);
    size_t whole = 0;
    for (size_t bytes = 0; whole < Mpeg4Clip().frames.size(); ++whole) {
        bytes += Mpeg4Clip().frames[whole].data.size();
        if (bytes > Mpeg4Clip().Whole().size() / 1024 * 1024)
            break;
    }
    ASSERT_GE(whole, 2u);
    ASSERT_GE(video.size(), whole - 1);
    for (size_t i = 0; i + 1 < whole; ++i)
        EXPECT_EQ(video[i].body, Mpeg4Clip().frames[i].data) << i;
    EXPECT_EQ(Get(video[0].frame.streamType), uint32_t(QZ_STREAM_HB));
    EXPECT_EQ(Get(video[0].frame.frameRate), 25u);
    size_t audio = 0;
    for (const Delivered& d : frames)
        audio += d.frame.frameType == kFrameAudio;
    EXPECT_GT(audio, 0u);

    // A block that breaks the numbering is dropped and the video waits for the next key frame.
    CKVOldStream gapped;
    const auto after = Video(RunAnalyzer(gapped, HbStream(5, 6), 3000));
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after.size(), video.size());
    EXPECT_EQ(Get(after[0].frame.subType), 0u);
    EXPECT_EQ(after[0].body, Mpeg4Clip().frames[10].data); // the key frame after the gap
}

// Before the format is known, audio frames are passed on; the dispatcher never waits on a huge length.
TEST(KVOldStream, AudioBeforeDetectionAndUndecidedInput)
{
    Bytes audioOnly;
    for (int i = 0; i < 4; ++i)
        Append(audioOnly, OldAudio(14, false));
    CKVOldStream analyzer;
    const auto frames = RunAnalyzer(analyzer, audioOnly, 7);
    ASSERT_EQ(frames.size(), 3u); // the last waits for the code after it
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Get(frames[i].frame.frameSeq), i + 1);
        EXPECT_EQ(Get(frames[i].frame.samplesPerSec), 8000u);
        EXPECT_EQ(Get(frames[i].frame.streamType), uint32_t(QZ_STREAM_NEW));
    }
    EXPECT_EQ(analyzer.GetStreamType(), 0u);

    // "KVPT" with a length that points nowhere, or past every end: no type.
    CKVOldStream undecided;
    Bytes kvpt = Testing::Join({
        Testing::Hex("4B 56 50 54"), // "KVPT"
        Testing::Hex("FF FF FF FF"), // a length past every end
        Testing::Hex("4B 56 50 54"), // "KVPT"
        Testing::Hex("64 00 00 00"), // a length of 100, pointing at zeros
    });
    kvpt.resize(200, 0);
    RunAnalyzer(undecided, kvpt);
    EXPECT_EQ(undecided.GetStreamType(), 0u);
}

// Each decision of a pass counts the input's F2 codes again, and every candidate code, a VOP or sequence start
// among them, asks for a decision: six counted codes make the stream HB.
TEST(KVOldStream, BlockCodesAreCountedAgainByEachDecision)
{
    const struct {
        const char* codes; // F for 00 00 01 F2, B for 00 00 01 B6
        uint32_t type;
    } cases[] = {{"FFFFFF", QZ_STREAM_HB}, {"FFF", QZ_STREAM_HB}, {"FF", 0}, {"FBBBBB", QZ_STREAM_HB}, {"FBBBB", 0}};
    for (const auto& c : cases) {
        Bytes input;
        for (const char* code = c.codes; *code; ++code) {
            Append(input, Testing::Hex(*code == 'F' ? "00 00 01 F2" : "00 00 01 B6"));
            input.insert(input.end(), 24, 0x11);
        }
        CKVOldStream analyzer;
        RunAnalyzer(analyzer, input);
        EXPECT_EQ(analyzer.GetStreamType(), c.type) << c.codes;
    }
}

TEST(KVOldStream, MutatedInputIsSurvived)
{
    const Bytes sources[] = {NewStream(0), HbStream(1)};
    for (const Bytes& source : sources)
        for (uint32_t seed = 1; seed <= 15; ++seed) {
            CKVOldStream analyzer;
            const Bytes damaged = Testing::Damaged(source, seed);
            for (const Delivered& d : RunAnalyzer(analyzer, damaged, 1 + seed * 131 % 3000))
                EXPECT_LE(d.body.size(), damaged.size());
        }
}

} // namespace
} // namespace Korvel::Sievra
