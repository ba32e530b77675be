/*
 * Checks two analyzers that gather several small units into one picture, CXGZTStream and
 * CDongYangStream. StreamOfClip cuts the clip into NAL units and lets each test wrap them its own
 * way, and ExpectTheClip then demands the original pictures back. Further tests put damaged or
 * misleading units in the stream, bound what is kept while nothing is found, and run both formats
 * through the interface.
 */
#include "StreamAnalzyer/Company/PictureStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

/// The clip with every NAL unit a piece of its own, wrapped by `wrap`.
template <typename Wrap>
Bytes StreamOfClip(Wrap wrap)
{
    Bytes out;
    size_t n = 0;
    for (const Testing::ClipFrame& picture : H264Clip().frames)
        for (const Bytes& nal : SplitNals(picture.data)) {
            // The counter runs on through the whole clip and does not restart with a picture, so a
            // wrapper that varies by `n` changes its pattern from picture to picture.
            const Bytes piece = wrap(nal, n++);
            out.insert(out.end(), piece.begin(), piece.end());
        }
    return out;
}

void ExpectTheClip(const std::vector<Delivered>& frames, const std::string& name)
{
    const Testing::Clip& clip = H264Clip();
    // Guards the indexing of the clip below. In a helper an assertion leaves only the helper, and
    // the calling test carries on.
    ASSERT_EQ(frames.size(), clip.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo f = frames[i].frame;
        EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
        EXPECT_EQ(uint32_t{f.frameRate}, 25u);
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
    }
    ExpectClipPictures(frames, clip, name);
}

TEST(XGZTStreamTest, CollectsUnitsIntoTheClipsPicturesHoweverFed)
{
    // SplitNals returns units without start codes, so one is put in front of each. Units 3, 10, 17
    // and so on also get a 40 byte unit of another kind ahead of them, which may fall in the
    // middle of a picture and must not end it.
    const Bytes stream = StreamOfClip([](const Bytes& nal, size_t n) {
        Bytes unit = XgztUnit(Join({Testing::Hex("00 00 00 01"), nal}));
        if (n % 7 == 3)
            unit = Join({XgztUnit(Bytes(40, 0x55), 1), unit}); // not video: stepped over
        return unit;
    });
    // The sixty 0x41 bytes are the letter 'A', which the unit's code also contains, so the search
    // meets many near beginnings before the random bytes and the first real unit.
    const std::vector<Delivered> frames =
        RunEveryWay(Make<CXGZTStream>, Join({Bytes(60, 0x41), Testing::RandomBytes(100, 3), stream}));
    ExpectTheClip(frames, "xgzt");
    for (const Delivered& d : frames)
        EXPECT_EQ(uint32_t{d.frame.recordA1Flag}, 0u);
}

TEST(XGZTStreamTest, ABadTrailerMarksTheNextPictureAndBadLengthsAreSkipped)
{
    // An empty unit whose two words at offsets 64 and 68 are overwritten with the largest 32 bit
    // value. It stands between the second and third picture, and the third must still be found.
    const Testing::Clip& clip = H264Clip();
    Bytes huge = XgztUnit({});
    PutU32LE(huge, 64, 0xFFFFFFFF);
    PutU32LE(huge, 68, 0xFFFFFFFF);
    const Bytes stream =
        Join({XgztUnit(clip.frames[0].data), XgztUnit(clip.frames[1].data, 0, 0), huge, XgztUnit(clip.frames[2].data)});
    CXGZTStream xgzt;
    const std::vector<Delivered> frames = RunAnalyzer(xgzt, stream, 100);
    ASSERT_EQ(frames.size(), 3u);
    // The unit built with a last argument of 0 is the second one, yet the flag and the 11 are
    // expected on the first picture, and the second has its flag clear.
    EXPECT_EQ(uint32_t{frames[0].frame.recordA1Flag}, 1u);
    EXPECT_EQ(uint32_t{frames[0].frame.valid}, 11u);
    EXPECT_EQ(uint32_t{frames[1].frame.recordA1Flag}, 0u);
    EXPECT_EQ(frames[2].body, clip.frames[2].data);
}

TEST(XGZTStreamTest, AUnitThatBeginsInsideADamagedCodeIsFound)
{
    // One 'A' more in front: the code there reads the unit's length a byte off, past any frame's size, and the
    // unit itself begins at the next byte, where the codes overlap.
    const Testing::Clip& clip = H264Clip();
    Bytes first = clip.frames[0].data;
    // The size makes the misread length large. Read one byte early in little-endian order, 70000
    // turns into at least 70000 * 256 = 17920000, which cannot pass for a frame.
    first.resize(70000);
    const Bytes stream = Join({Bytes(1, 0x41), XgztUnit(first), XgztUnit(clip.frames[1].data)});
    for (size_t piece : {size_t(0), size_t(100)}) {
        SCOPED_TRACE(piece);
        CXGZTStream xgzt;
        const std::vector<Delivered> frames = RunAnalyzer(xgzt, stream, piece);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].body, first);
        EXPECT_EQ(frames[1].body, clip.frames[1].data);
    }
}

TEST(DongYangStreamTest, CollectsRecordsOfBothStartCodesIntoTheClipsPicturesHoweverFed)
{
    // Even and odd units get different start codes, so records of both sorts can belong to the
    // same picture.
    const Bytes stream = StreamOfClip([](const Bytes& nal, size_t n) { return DongYangRecord(nal, n % 2 == 0); });
    ExpectTheClip(RunEveryWay(Make<CDongYangStream>, stream), "dongyang");
}

TEST(DongYangStreamTest, KeepsLittleWhileNoRecordIsFound)
{
    CDongYangStream dongyang;
    CLogicData buffer;
    CollectingSink sink;
    const Bytes garbage = Testing::RandomBytes(50000, 8);
    for (int round = 0; round < 3; ++round) {
        buffer.InputData(garbage.data(), uint32_t(garbage.size()));
        dongyang.ParseData(&buffer, &sink);
    }
    // An input of length zero adds nothing. What is measured next is therefore what remains of the
    // three rounds, 150000 bytes in total.
    buffer.InputData(garbage.data(), 0);
    EXPECT_LE(buffer.GetSize(), 70000u); // at most one waiting record of up to 64 KiB
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(XGZTStreamTest, IsDetectedAndDongYangIsNamed)
{
    const InterfaceRun xgzt = RunThroughInterface(StreamOfClip([](const Bytes& nal, size_t) {
        return XgztUnit(Join({Testing::Hex("00 00 00 01"), nal}));
    }));
    EXPECT_EQ(xgzt.streamType, 157u);
    EXPECT_EQ(xgzt.video, H264Clip().frames.size());
    // Here the type 153 is passed in, whereas the xgzt run above gets no type and has to detect
    // 157 from the data.
    const InterfaceRun dongyang =
        RunThroughInterface(StreamOfClip([](const Bytes& nal, size_t n) { return DongYangRecord(nal, n % 2); }), 153);
    EXPECT_EQ(dongyang.streamType, 153u);
    EXPECT_EQ(dongyang.video, H264Clip().frames.size());
}

} // namespace
} // namespace Korvel::Sievra
