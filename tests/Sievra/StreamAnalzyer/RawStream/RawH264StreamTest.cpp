/*
 * Cuts H.264 elementary streams with CRawH264Stream, and once with CIfvStream, and compares the
 * frames with ffprobe's or with hand-built ones. Feed drives the analyzer through a CLogicData and
 * flushes it; Frames, called back during the parse, checks what must hold for all frames and
 * records the rest as Cut entries. Frames also asks the buffer where the frame lies in the stream,
 * so it has to be given that buffer first. Varied block sizes check that start codes and pictures
 * split between calls are still found. Later tests cover clearing, flushing and damaged input.
 */
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/IfvStream.h"

#include "../../ESParse/H264Units.h"
#include "../../Packed.h"
#include "support/Clips.h"
#include "support/StartCodes.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Join;
using Korvel::Testing::StartCodesOf;
using Testing::SliceFields;

struct Cut {
    Bytes data;
    uint32_t subType;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    // 0 for a complete picture; a field that went out without its partner has kInvalidShort.
    uint32_t valid;
    // Offset of the frame's first byte in the input, as the buffer reports it during the callback.
    uint64_t position;
};

/// Copies each frame as the pass delivers it, and checks that the analyzer hands out no extension record and that
/// its unit table names every start code of the frame.
class Frames : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t) override
    {
        EXPECT_EQ(ext, nullptr);
        std::vector<std::pair<uint32_t, uint32_t>> units;
        const QZ_UNIT_START* table = Get(frame->units);
        // A missing table counts as an empty one, which passes only if the frame holds no start
        // code.
        for (uint32_t i = 0; table && i < Get(frame->unitCount); ++i)
            units.emplace_back(table[i].offset, table[i].codeLength);
        EXPECT_EQ(units, StartCodesOf({frame->frameData, frame->frameDataLength})) << "frame " << cuts.size() + 1;
        EXPECT_EQ(Get(frame->body), Get(frame->frameData));
        EXPECT_EQ(Get(frame->bodyLength), Get(frame->frameDataLength));
        EXPECT_EQ(Get(frame->encodeType), uint32_t(kEncodeH264B));
        // The number counts on over a cleared buffer and over a flush, because two tests below
        // keep the same Frames and analyzer through both.
        EXPECT_EQ(Get(frame->frameSeq), cuts.size() + 1);
        uint64_t position = 0;
        // Asked inside the callback, while this frame is the buffer's current one.
        buffer->GetFramePos(nullptr, &position);
        cuts.push_back({Korvel::Testing::Copy({frame->frameData, frame->frameDataLength}), frame->subType, frame->width,
                        frame->height, frame->frameRate, frame->valid, position});
        return 0;
    }

    // Not owned. It has to be set to the buffer being parsed before the first frame arrives, since
    // OnFrame calls it for the position.
    CLogicData* buffer = nullptr;
    std::vector<Cut> cuts;
};

/// Feeds `stream` in blocks of `blockSize`, each freed after its call, then flushes.
std::vector<Cut> Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize)
{
    CLogicData buffer;
    Frames frames;
    frames.buffer = &buffer;
    for (const Bytes& block : Korvel::Testing::Pieces(stream, blockSize)) {
        EXPECT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        // Success is expected even for damaged streams, which also come through here: bad data may
        // change the cuts but must not make the call fail.
        EXPECT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
    }
    EXPECT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    return frames.cuts;
}

// One ffmpeg encoding. Without an `input` the moving pattern is made at `size`; with one, the
// picture size comes from the input text and `size` has no effect.
struct Recipe {
    const char* name;
    std::string size;
    std::string input; ///< Replaces the moving pattern.
    std::string options;
};

TEST(RawH264Stream, CutsFfmpegStreamsWhereFfprobeDoesAtAnyBlockSize)
{
    // The cropped sizes are no multiples of 16, so the stream codes 176x144 and carries the
    // difference as cropping. The units depend on the chroma format: for 174x138 in 4:2:2 the
    // right edge is 1 unit of two columns and the bottom 6 units of one line, while for 173x131 in
    // 4:4:4 they are 3 and 13 units of one.
    const Recipe recipes[] = {
        {"plain", "176x144", "", ""},
        {"four slices a picture", "176x144", "", "-x264-params slices=4"},
        {"still scene with tiny slices", "176x144", "-f lavfi -i color=c=gray:s=176x144:r=25:d=1 ", ""},
        {"interlaced", "176x144", "", "-flags +ildct+ilme"},
        {"cropped 4:2:2", "174x138", "", "-pix_fmt yuv422p"},
        {"cropped 4:4:4", "173x131", "", "-pix_fmt yuv444p"},
    };
    for (const Recipe& recipe : recipes) {
        const std::string input = recipe.input.empty() ? Korvel::Testing::PatternInput(1, recipe.size) : recipe.input;
        const Korvel::Testing::Clip clip = Korvel::Testing::ReadClip(Korvel::Testing::MakeMedia(
            "h264", input + Korvel::Testing::VideoOptions(Korvel::Testing::VideoCodec::H264, recipe.options)));
        // ffprobe gives the size after cropping, which is what the frames have to report.
        const auto stream = Korvel::Testing::Probe(clip.path, "stream=width,height");
        ASSERT_EQ(stream.size(), 1u);
        const Bytes whole = clip.Whole();
        // Blocks of 1 and 3 bytes split start codes between calls, so the analyzer must carry its
        // scan over from one call to the next.
        for (size_t blockSize : {size_t(1), size_t(3), size_t(4096), whole.size()}) {
            SCOPED_TRACE(std::string(recipe.name) + ", blocks of " + std::to_string(blockSize));
            CRawH264Stream analyzer;
            const std::vector<Cut> cuts = Feed(analyzer, whole, blockSize);
            ASSERT_EQ(cuts.size(), clip.frames.size());
            Bytes joined;
            for (size_t i = 0; i < cuts.size(); ++i) {
                ASSERT_EQ(cuts[i].data, clip.frames[i].data) << i;
                EXPECT_EQ(IsKeyOrJpegSubType(cuts[i].subType), clip.frames[i].key) << i;
                EXPECT_EQ(cuts[i].width, std::stoul(stream[0].at("width"))) << i;
                EXPECT_EQ(cuts[i].height, std::stoul(stream[0].at("height"))) << i;
                EXPECT_EQ(cuts[i].frameRate, 25u) << i;
                EXPECT_EQ(cuts[i].valid, 0u) << i;
                // The position equals the total length of the frames before it, so no byte is
                // skipped or delivered twice.
                EXPECT_EQ(cuts[i].position, joined.size()) << i;
                Append(joined, cuts[i].data);
            }
            EXPECT_EQ(joined, whole);
        }
    }
}

TEST(RawH264Stream, HandBuiltStreams)
{
    const Bytes sps = Testing::Sps({});
    // Field slices are allowed only where the parameter set says that pictures need not be whole
    // frames.
    const Bytes fieldSps = Testing::Sps({.frameMbsOnly = false});
    const Bytes pps = Testing::Pps();
    // Filler data (type 12), as encoders of constant bit rate write it after a picture's slices.
    const Bytes filler = Korvel::Testing::Hex("00 00 00 01 0C FF FF FF 80");
    const Bytes idr = Testing::Slice({.nalType = 5, .sliceType = 7});
    const auto p = [](uint32_t frameNum) { return Testing::Slice({.sliceType = 5, .frameNum = frameNum}); };
    // A slice of a single field. A `firstMb` above 0 makes it a later slice of its field, not the
    // start of one. `frameMbsOnly` must agree with fieldSps, because it decides whether the field
    // bits are in the slice header at all.
    const auto field = [](uint32_t frameNum, bool bottom, uint32_t firstMb = 0) {
        return Testing::Slice({.firstMb = firstMb,
                               .sliceType = 5,
                               .frameNum = frameNum,
                               .field = true,
                               .bottom = bottom,
                               .frameMbsOnly = false});
    };
    struct Case {
        const char* name;
        std::vector<Bytes> frames; ///< Expected, in order; joined they are the input after `before`.
        std::vector<uint32_t> subTypes;
        std::vector<uint32_t> valid;
        // Input that must vanish without a frame, here predicted slices that come before any
        // parameter set.
        Bytes before = {};
    };
    const Case cases[] = {
        {"parameter sets, key frame, predicted frames",
         {Join({sps, pps, idr}), p(1), p(2)},
         {kSubKey, kSubPredicted, kSubPredicted},
         {0, 0, 0}},
        {"predicted slices before the first parameter set make no frame",
         {Join({sps, pps, idr}), p(1)},
         {kSubKey, kSubPredicted},
         {0, 0},
         Join({p(7), p(8)})},
        {"a delimiter begins each frame after the first",
         {Join({sps, pps, idr}), Join({Testing::Delimiter(), p(1)}), Join({Testing::Delimiter(), p(2)})},
         {kSubKey, kSubPredicted, kSubPredicted},
         {0, 0, 0}},
        {"I and P slices make a key frame, P and B slices a bidirectional one",
         {Join({sps, pps, Testing::Slice({.sliceType = 5}), Testing::Slice({.firstMb = 20, .sliceType = 2})}),
          Join({Testing::Slice({.sliceType = 0, .frameNum = 1}),
                Testing::Slice({.firstMb = 20, .sliceType = 1, .frameNum = 1})})},
         {kSubKey, kSubBidirectional},
         {0, 0}},
        {"a field pair is one frame",
         {Join({fieldSps, pps, field(0, false), field(0, true)}),
          Join({field(1, false), field(1, true, 20), field(1, true)})},
         {kSubPredicted, kSubPredicted},
         {0, 0}},
        {"fields without their partners go alone",
         {Join({fieldSps, pps, field(5, false)}), field(6, false), Join({field(7, false), field(7, true)})},
         {kSubPredicted, kSubPredicted, kSubPredicted},
         {kInvalidShort, kInvalidShort, 0}},
        {"filler data stays with the picture before it",
         {Join({sps, pps, idr, filler}), Join({p(1), filler}), Join({Testing::Delimiter(), p(2), filler})},
         {kSubKey, kSubPredicted, kSubPredicted},
         {0, 0, 0}},
        {"filler data after fields",
         {Join({fieldSps, pps, field(5, false), filler}), Join({field(6, false), filler, field(6, true), filler}),
          Join({field(7, false), filler, field(7, true)})},
         {kSubPredicted, kSubPredicted, kSubPredicted},
         {kInvalidShort, 0, 0}},
    };
    for (const Case& c : cases) {
        // The expected frames joined are the input itself, so a byte given to the wrong neighbour
        // shows up in two comparisons.
        const Bytes stream = Join({c.before, Join(c.frames)});
        for (size_t blockSize : {size_t(1), size_t(5), stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            CRawH264Stream analyzer;
            const std::vector<Cut> cuts = Feed(analyzer, stream, blockSize);
            ASSERT_EQ(cuts.size(), c.frames.size());
            for (size_t i = 0; i < cuts.size(); ++i) {
                EXPECT_EQ(cuts[i].data, c.frames[i]) << i;
                EXPECT_EQ(cuts[i].subType, c.subTypes[i]) << i;
                EXPECT_EQ(cuts[i].valid, c.valid[i]) << i;
                EXPECT_EQ(cuts[i].frameRate, 25u) << "no timing information";
                EXPECT_EQ(cuts[i].width, 176u);
            }
        }
    }
}

TEST(RawH264Stream, ScanStateDoesNotOutliveAClearedBuffer)
{
    const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264);
    const Bytes whole = clip.Whole();
    CRawH264Stream analyzer;
    CLogicData buffer;
    Frames frames;
    frames.buffer = &buffer;
    // Half the stream and a few bytes leave the analyzer with an unfinished picture and a scan
    // position in the middle of the data.
    ASSERT_EQ(buffer.InputData(whole.data(), uint32_t(whole.size() / 2 + 7)), kBufferOk);
    ASSERT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
    const size_t firstPass = frames.cuts.size();
    ASSERT_GT(firstPass, 0u);
    // The analyzer is not told of the clearing and has to notice by itself. A scan resumed at the
    // old offset would pass over the first pictures of the new input.
    ASSERT_EQ(buffer.Clear(), kBufferOk);
    ASSERT_EQ(buffer.InputData(whole.data(), uint32_t(whole.size())), kBufferOk);
    ASSERT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
    ASSERT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    // The unfinished picture of the first pass is gone with the buffer: it adds no frame and does
    // not lead the first new one.
    ASSERT_EQ(frames.cuts.size(), firstPass + clip.frames.size());
    for (size_t i = 0; i < clip.frames.size(); ++i)
        EXPECT_EQ(frames.cuts[firstPass + i].data, clip.frames[i].data) << i;
}

TEST(RawH264Stream, InputAfterAFlushStartsAfresh)
{
    const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264);
    const Bytes whole = clip.Whole();
    CRawH264Stream analyzer;
    CLogicData buffer;
    Frames frames;
    frames.buffer = &buffer;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(buffer.InputData(whole.data(), uint32_t(whole.size())), kBufferOk);
        ASSERT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
        // The flush hands out the last picture, which no following start code has closed. The
        // second round must then begin at frame 0 again, with nothing of the first round in front.
        ASSERT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    }
    ASSERT_EQ(frames.cuts.size(), 2 * clip.frames.size());
    for (size_t i = 0; i < frames.cuts.size(); ++i)
        EXPECT_EQ(frames.cuts[i].data, clip.frames[i % clip.frames.size()].data) << i;
}

TEST(IfvStream, DeliversTheContainedAnalyzersFramesAndItsLastPicture)
{
    const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264);
    CIfvStream analyzer;
    EXPECT_EQ(analyzer.GetStreamType(), uint32_t(QZ_STREAM_IFV));
    // Feed's checks apply here too, so the contained analyzer's frames arrive with their unit
    // tables, sequence numbers and H.264 encode type intact.
    const std::vector<Cut> cuts = Feed(analyzer, clip.Whole(), 4096);
    ASSERT_EQ(cuts.size(), clip.frames.size());
    // The last picture comes out only if the flush is passed on to the contained analyzer.
    EXPECT_EQ(cuts.back().data, clip.frames.back().data);
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

// Damaged streams: whatever is cut, it is a piece of the input at the position reported, frames follow each
// other, and the parser's questions about each frame come back without a sanitizer report.
TEST(RawH264Stream, DamagedStreamsYieldPiecesOfTheInput)
{
    const Bytes whole = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264).Whole();
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const Bytes damaged = Korvel::Testing::Damaged(whole, seed);
        for (size_t blockSize : {size_t(7), size_t(1000)}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", blocks of " + std::to_string(blockSize));
            CRawH264Stream analyzer;
            const std::vector<Cut> cuts = Feed(analyzer, damaged, blockSize);
            // Damage at the front may cost the first pictures, so the count starts where the first
            // frame lies. From there on the frames have to touch, each beginning where the one
            // before it ended.
            uint64_t next = cuts.empty() ? 0 : cuts.front().position;
            // One parser sees all frames of a run, so a damaged parameter set it has read can
            // affect its answers for later frames.
            CH264ESParser parser;
            for (const Cut& cut : cuts) {
                ASSERT_EQ(cut.position, next);
                // Has to come before the comparison, which would otherwise read past the end of
                // the input.
                ASSERT_LE(cut.position + cut.data.size(), damaged.size());
                ASSERT_TRUE(std::equal(cut.data.begin(), cut.data.end(), damaged.begin() + cut.position));
                next += cut.data.size();
                FrameInfo frame{};
                H264SpsInfo sps;
                const uint32_t length = uint32_t(cut.data.size());
                // The answers are not compared, since damaged data has no right ones. The calls
                // matter for their reads: the copy in `cut` is exactly as long as the frame, so a
                // sanitizer can notice a read beyond it.
                parser.Parse(cut.data.data(), length, &frame);
                parser.GetFrameType(cut.data.data(), length);
                parser.GetPicStruct(cut.data.data(), length);
                parser.GetPicSize(cut.data.data(), length, &sps);
                parser.IsFrameStart(cut.data.data(), length);
                parser.IsNewFrame(cut.data.data(), length);
            }
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
