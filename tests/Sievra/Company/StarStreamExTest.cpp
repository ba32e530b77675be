/*
 * Feeds CStarStreamEx with frames made of NAL unit records and expects plain H.264 pictures back,
 * with start codes added and SEI units left out. StarExStreamOfClip builds the regular stream for
 * the first and last test. The middle test assembles frames that are empty, hold only SEI or
 * contain a record longer than its payload.
 */
#include "StreamAnalzyer/Company/StarStreamEx.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

/// One frame per picture of the clip, each NAL unit a record, an SEI record with FF FF FF FF 02 in every frame.
Bytes StarExStreamOfClip()
{
    const Testing::Clip& clip = H264Clip();
    Bytes out = Testing::RandomBytes(33, 5);
    for (const Testing::ClipFrame& picture : clip.frames) {
        // The four FF bytes in this unit look like the beginning of a frame, so a parser that
        // searched inside the payload would cut the picture here.
        std::vector<Bytes> records = {NalRecord(Testing::Hex("06 05 04 FF FF FF FF 02 80"))};
        for (const Bytes& nal : SplitNals(picture.data))
            records.push_back(NalRecord(nal));
        // Key pictures are marked 1 and the others 3, which the test checks through subType.
        const Bytes frame = StarExFrame(records, picture.key ? 1 : 3);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(StarStreamExTest, HandsOnTheClipsPicturesWithoutSeiHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    const std::vector<Delivered> frames = RunEveryWay(Make<CStarStreamEx>, StarExStreamOfClip());
    ASSERT_EQ(frames.size(), clip.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo f = frames[i].frame;
        EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
        EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
        EXPECT_EQ(uint32_t{f.frameRate}, 25u);
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        EXPECT_EQ(uint32_t{f.streamType}, 152u);
        // The low five bits of the first byte are the NAL unit type in H.264, and 6 is SEI.
        for (const Bytes& nal : SplitNals(frames[i].body))
            EXPECT_NE(nal[0] & 0x1F, 6) << i;
    }
    ExpectClipPictures(frames, clip, "starex");
}

TEST(StarStreamExTest, RecordsPastThePayloadAreCutAndSeiOnlyFramesStayOut)
{
    const Bytes slice = SplitNals(H264Clip().frames[0].data).back();
    const Bytes sps = SplitNals(H264Clip().frames[0].data).front();
    // The first two frames have nothing to show and yield no output. Three stray FF bytes follow,
    // then the frame whose slice record claims 0x7FFFFFF0 bytes. The closing bytes supply the next
    // frame start that limits it.
    const Bytes stream =
        Join({StarExFrame({NalRecord(Testing::Hex("06 01 02 80"))}), StarExFrame({}), Bytes{0xFF, 0xFF, 0xFF},
              StarExFrame({NalRecord(sps), NalRecord(slice, 0x7FFFFFF0)}), Testing::Hex("FF FF FF FF 01 00")});
    CStarStreamEx starex;
    const std::vector<Delivered> frames = RunAnalyzer(starex, stream, 3);
    ASSERT_EQ(frames.size(), 1u);
    // The record that runs past the payload is cut where the next frame starts.
    EXPECT_EQ(frames[0].body, Join({Testing::Hex("00 00 00 01"), sps, Testing::Hex("00 00 00 01"), slice}));
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(StarStreamExTest, IsDetectedAndRunsThroughTheInterface)
{
    // No type is passed, so 152 has to be detected despite the 33 random bytes in front.
    const InterfaceRun run = RunThroughInterface(StarExStreamOfClip());
    EXPECT_EQ(run.streamType, 152u);
    EXPECT_EQ(run.video, H264Clip().frames.size());
}

} // namespace
} // namespace Korvel::Sievra
