/*
 * Tests four analyzers for formats whose frame header states the length of the payload. A table
 * pairs each analyzer with the function that builds its frames, so one test can run the whole clip
 * through all of them, directly and through the interface. The other tests pick single formats for
 * the cases that differ: a length that misses the next sync code, blocks that are not pictures,
 * and predicted frames that arrive before a key frame.
 */
#include "StreamAnalzyer/Company/DvrStream.h"
#include "StreamAnalzyer/Company/HuangHeStream.h"
#include "StreamAnalzyer/Company/LvffStream.h"
#include "StreamAnalzyer/Company/SanliStream.h"

#include "CompanyTesting.h"
#include "ThroughInterface.h"

namespace Korvel::Sievra {
namespace {

/// Wraps one picture (or, with `video` false, a block that is not one) in a format's frame header.
using Wrap = Bytes (*)(ByteView payload, size_t index, bool video);

// One row per format. The member make builds a new analyzer on each call, so runs that feed the
// stream in different ways share no state.
struct Format {
    const char* name;
    std::function<std::unique_ptr<IStreamAnalzyer>()> make;
    Wrap wrap;
    uint32_t streamType;
};

const Format kFormats[] = {
    {"sanli", Make<CSanliStream>, SanliFrame, QZ_STREAM_SANLI},
    {"dvr", Make<CDvrStream>, DvrFrame, QZ_STREAM_DVR},
    {"lvff", Make<CLvffStream>, LvffFrame, QZ_STREAM_LVFF},
    {"huanghe", Make<CHuangHeStream>, HuangHeFrame, QZ_STREAM_HUANGHE},
};

/// Garbage, then the clip's pictures with a header whose length no buffer holds before the sixth.
Bytes StreamOfClip(const Format& format)
{
    Bytes out = Testing::RandomBytes(99, 5);
    const Testing::Clip& clip = H264Clip();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        if (i == 5) {
            Bytes bad = format.wrap({}, i, true);
            // All four headers keep their length at offset 4, little-endian. A format with its
            // length elsewhere could not use this helper as it stands.
            PutU32LE(bad, 4, 0xFFFFFFFF);
            out.insert(out.end(), bad.begin(), bad.end());
        }
        const Bytes frame = format.wrap(clip.frames[i].data, i, true);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(LengthPrefixedStreamTest, HandsOnTheClipsPicturesHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const Bytes stream = StreamOfClip(format);
        const std::vector<Delivered> frames = RunEveryWay(format.make, stream);
        // The frames are compared without filtering by type, so garbage or the bad header coming
        // out as an extra frame would fail here.
        ASSERT_EQ(Bodies(frames), ClipPictures(clip));
        // Lvff streams announce themselves before their frames.
        const RecorderRun run =
            ThroughInterface(format.streamType == QZ_STREAM_LVFF ? Join({AsBytes("LVFFlvf "), stream}) : stream);
        EXPECT_EQ(run.streamType, format.streamType);
        EXPECT_EQ(run.video, ClipPictures(clip));
        ExpectClipPictures(frames, clip, format.name);
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameInfo f = frames[i].frame;
            EXPECT_EQ(uint32_t{f.frameType}, uint32_t{kFrameVideo});
            EXPECT_EQ(uint32_t{f.streamType}, format.streamType);
            EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeH264});
            // The numbers run on without a gap, so neither the garbage nor the bad header before
            // picture 5 may use one up.
            EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
            EXPECT_EQ(uint32_t{f.valid}, 0u);
            EXPECT_EQ(uint32_t{f.subType} == kSubKey, clip.frames[i].key) << i;
            EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
            EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
            EXPECT_EQ(uint32_t{f.frameRate}, 25u);
        }
    }
}

TEST(LengthPrefixedStreamTest, AFrameWhoseLengthMissesTheNextSyncCodeIsCutThereAndMarkedIncomplete)
{
    const Testing::Clip& clip = H264Clip();
    Bytes first = DvrFrame(clip.frames[0].data, 0, true);
    // The stated end now lies 8 bytes inside the following frame. The analyzer has to find that
    // frame's sync code and cut there, which gives back exactly the bytes of first.
    PutU32LE(first, 4, uint32_t(clip.frames[0].data.size() + 8));
    // The next frame opens with a code that ends frames without starting one.
    Bytes second = DvrFrame(clip.frames[1].data, 1, true);
    PutU32BE(second, 0, 0x11000902);
    const Bytes third = DvrFrame(clip.frames[2].data, 2, true);
    CDvrStream dvr;
    // The order is first, third, second, third, and three frames come out. The changed code 11 00
    // 09 02 ends the third frame in front of it but starts none, so the second frame is never
    // delivered.
    const std::vector<Delivered> frames = RunAnalyzer(dvr, Join({first, third, second, third}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].State(), uint32_t{kParseSearch});
    EXPECT_EQ(frames[0].whole, first);
    EXPECT_EQ(uint32_t{frames[0].frame.bodyLength}, first.size() - 16);
    EXPECT_EQ(frames[1].State(), 0u);
    EXPECT_EQ(frames[2].State(), 0u); // a frame followed by 11 00 09 02 is whole
    EXPECT_EQ(frames[2].body, clip.frames[2].data);
}

TEST(LengthPrefixedStreamTest, BlocksThatAreNotPicturesAreHandedOnIncompleteWithoutANumber)
{
    const Testing::Clip& clip = H264Clip();
    CSanliStream sanli;
    const std::vector<Delivered> frames =
        RunAnalyzer(sanli, Join({SanliFrame(clip.frames[0].data, 0, true), SanliFrame(SoundBytes(0), 1, false),
                                 SanliFrame(clip.frames[1].data, 2, true)}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(uint32_t{frames[1].frame.frameType}, 0u);
    // The sound block comes out with type 0 and the search state, and it takes no number: the
    // pictures around it are 1 and 2.
    EXPECT_EQ(frames[1].State(), uint32_t{kParseSearch});
    EXPECT_EQ(uint32_t{frames[2].frame.frameSeq}, 2u);
    // A predicted frame takes its picture fields from the key frame before it.
    EXPECT_EQ(uint32_t{frames[2].frame.width}, Testing::kClipWidth);
}

TEST(LengthPrefixedStreamTest, PredictedFramesBeforeTheFirstKeyFrameHaveNoCodecAndLvffTakesItsRateFromTheHeader)
{
    const Testing::Clip& clip = H264Clip();
    Bytes key = LvffFrame(clip.frames[0].data, 0, true);
    // Byte 14 of the header holds the frame rate. With 0 there the key frame must report 0,
    // although the same picture gives 25 when the header is left alone.
    key[14] = 0;
    CLvffStream lvff;
    // Pieces of 7 bytes make both frames wait through many parse calls. Counting on each attempt
    // instead of on delivery would push the key frame's number past 2.
    const std::vector<Delivered> frames = RunAnalyzer(lvff, Join({LvffFrame(clip.frames[1].data, 1, true), key}), 7);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(uint32_t{frames[0].frame.encodeType}, 0u);
    EXPECT_EQ(uint32_t{frames[0].frame.width}, 0u);
    EXPECT_EQ(uint32_t{frames[1].frame.subType}, uint32_t{kSubKey});
    EXPECT_EQ(uint32_t{frames[1].frame.frameRate}, 0u);
    EXPECT_EQ(uint32_t{frames[1].frame.timestamp}, 0u);
    EXPECT_EQ(uint32_t{frames[1].frame.frameSeq}, 2u); // numbered once, however often it waited
}

} // namespace
} // namespace Korvel::Sievra
