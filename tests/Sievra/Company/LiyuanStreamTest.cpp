/*
 * Builds streams out of the shared H.264 clip, runs them through CLiyuanStream and compares the
 * delivered frames with the clip they came from. The first test covers two ways of packing a
 * picture, the next two cover state that lasts from one frame to the next: collected pieces and
 * the rolled-over counter. ParseLiyuanN264 is called directly on one buffer. The closing test goes
 * through the interface without naming a stream type, so detection has to work first.
 */
#include "StreamAnalzyer/Company/LiyuanStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

TEST(LiyuanStreamTest, RebuildsBothPackingsIntoTheClipsPicturesHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    for (bool second : {false, true}) {
        SCOPED_TRACE(second);
        // Forty random bytes stand before the first frame, so the analyzer has to find its start
        // by searching.
        Bytes stream = Testing::RandomBytes(40, 2);
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            const Bytes payload = second ? Packing2(clip.frames[i].data) : Packing1(clip.frames[i].data);
            const Bytes frame = LiyuanFrame(payload, 0x40, uint8_t(i + 1), 25);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        const std::vector<Delivered> frames = RunEveryWay(Make<CLiyuanStream>, stream);
        // The count is asserted because the loop below uses the same index for the frames and the
        // clip. A failure ends the test, so the second packing is then not tried.
        ASSERT_EQ(frames.size(), clip.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameInfo f = frames[i].frame;
            EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
            EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
            EXPECT_EQ(uint32_t{f.frameRate}, 25u);
            EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        }
        ExpectClipPictures(frames, clip, "liyuan");
    }
}

TEST(LiyuanStreamTest, PiecesWaitForAPictureAndWrongLengthsAreDropped)
{
    const Testing::Clip& clip = H264Clip();
    const std::vector<Bytes> nals = SplitNals(clip.frames[0].data);
    const Bytes parameterSets = Join({Testing::Hex("00 00 00 01"), nals[0], Testing::Hex("00 00 00 01"), nals[1]});
    const Bytes slice = Join({Testing::Hex("00 00 00 01"), nals.back()});
    // Of these six frames only the first two, joined, and the last may come out. One 0x51 frame
    // claims 0x7FFFFFFF bytes for two, the other 50 for one, and the 0x77 frame yields nothing
    // either.
    const Bytes stream = Join({LiyuanFrame(parameterSets, 0x62, 0, 7), LiyuanFrame(slice, 0x62, 0, 8),
                               LiyuanFrame(Testing::Hex("AA BB"), 0x51, 30, 9, 0x7FFFFFFF),
                               LiyuanFrame(Testing::Hex("CC"), 0x51, 30, 10, 50), LiyuanFrame(Bytes(3, 1), 0x77, 0, 0),
                               LiyuanFrame(Testing::Hex("DD"), 0x52, 60, 11)});
    CLiyuanStream liyuan;
    const std::vector<Delivered> frames = RunAnalyzer(liyuan, stream, 6);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].body, Join({parameterSets, slice}));
    // With 0x62 the sequence comes from the builder's fourth argument, and the piece that
    // completes the picture decides: 8, not 7. With 0x40 the third argument is the sequence and
    // the fourth the rate.
    EXPECT_EQ(uint32_t{frames[0].frame.frameSeq}, 8u);
    EXPECT_EQ(uint32_t{frames[0].frame.width}, Testing::kClipWidth);
    EXPECT_EQ(frames[1].body, Testing::Hex("DD"));
    EXPECT_EQ(uint32_t{frames[1].frame.frameRate}, 25u);
}

TEST(LiyuanStreamTest, CountersRollOverIntoTheSequence)
{
    const Bytes payload = Packing1(H264Clip().frames[0].data);
    CLiyuanStream liyuan;
    std::vector<uint32_t> sequences;
    for (const Delivered& d :
         RunAnalyzer(liyuan, Join({LiyuanFrame(payload, 0x40, 255, 20), LiyuanFrame(payload, 0x40, 0, 20),
                                   LiyuanFrame(payload, 0x40, 1, 20)}))) {
        sequences.push_back(uint32_t{d.frame.frameSeq});
        EXPECT_EQ(uint32_t{d.frame.frameRate}, 20u);
    }
    // The counter passed in is 255, 0, 1. A drop from 255 to 0 counts as one more round of 256,
    // giving 256 and 257, so one analyzer must see the three frames in order.
    EXPECT_EQ(sequences, (std::vector<uint32_t>{255, 256, 257}));
}

TEST(LiyuanStreamTest, TheSplitterCopiesParameterSetsAsSixteenBytes)
{
    const Bytes data = Join({Testing::Hex("14 00 00 00 00 00 00 01 67"), Bytes(20, 0x42), Testing::Hex("00 00 00 01")});
    CLinearBuffer out;
    EXPECT_EQ(ParseLiyuanN264(nullptr, 4, &out), -1);
    ASSERT_EQ(ParseLiyuanN264(data.data(), uint32_t(data.size()), &out), 0);
    // Offsets 4 to 20 are sixteen bytes: the start code, 0x67 and eleven of the twenty 0x42 bytes.
    // The remaining nine and the trailing start code are not copied.
    EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Size()), Bytes(data.begin() + 4, data.begin() + 20));
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(LiyuanStreamTest, IsDetectedAndRunsThroughTheInterface)
{
    Bytes stream;
    for (size_t i = 0; i < H264Clip().frames.size(); ++i) {
        const Bytes frame = LiyuanFrame(Packing1(H264Clip().frames[i].data), 0x40, uint8_t(i + 1), 25);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const InterfaceRun run = RunThroughInterface(stream);
    EXPECT_EQ(run.streamType, uint32_t{QZ_STREAM_LIYUAN});
    EXPECT_EQ(run.video, H264Clip().frames.size());
}

} // namespace
} // namespace Korvel::Sievra
