/*
 * Wraps the shared H.264 clip in units of a fixed byte count and checks that the clip's own frames
 * come back out, not the units. The tests vary how the bytes are fed, the length one unit
 * declares, and whether the analyzer is run directly or detected through the public interface.
 */
#include "StreamAnalzyer/Company/CrearoStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

/// The clip's raw stream in units of `size` bytes; the unit numbered `badLength` declares `declared`.
Bytes CrearoStreamOfClip(size_t size, size_t badLength = SIZE_MAX, uint32_t declared = 0)
{
    const Bytes raw = H264Clip().Whole();
    Bytes out;
    size_t n = 0;
    // Cuts ignore picture boundaries, and the last unit takes the remainder: 1500 bytes at size
    // 700 give 700, 700 and 100.
    for (size_t at = 0; at < raw.size(); at += size, ++n) {
        const ByteView piece(raw.data() + at, std::min(size, raw.size() - at));
        const Bytes unit = CrearoUnit(piece, n == badLength ? declared : 0);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

void ExpectTheClip(const std::vector<Delivered>& frames, const std::string& name)
{
    const Testing::Clip& clip = H264Clip();
    // A differing count ends the helper here, before the loop indexes the clip's frames by i.
    ASSERT_EQ(frames.size(), clip.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(uint32_t{frames[i].frame.streamType}, 154u);
        EXPECT_EQ(uint32_t{frames[i].frame.subType} == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{frames[i].frame.width}, Testing::kClipWidth);
    }
    ExpectClipPictures(frames, clip, name);
}

TEST(CrearoStreamTest, HandsOnTheInnerPicturesHoweverFed)
{
    ExpectTheClip(RunEveryWay(Make<CCrearoStream>, CrearoStreamOfClip(700)), "crearo");
}

TEST(CrearoStreamTest, AWrongUnitLengthIsMeasuredByTheTrailerOrTheNextUnit)
{
    // In small pieces the search for the trailer goes on where it stopped.
    for (uint32_t declared : {0u, 5u, 0xFFFFFFFFu, 300u}) {
        for (size_t piece : {size_t(7), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << declared << " in " << piece);
            CCrearoStream crearo;
            // Ordinary units pass 0 to the builder, so a declared 0 becomes 1 to keep unit 3,
            // counted from 0, different from its neighbours.
            ExpectTheClip(RunAnalyzer(crearo, CrearoStreamOfClip(700, 3, declared ? declared : 1), piece),
                          "crearo-bad");
        }
    }
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(CrearoStreamTest, IsDetectedAndRunsThroughTheInterface)
{
    const InterfaceRun run = RunThroughInterface(CrearoStreamOfClip(700));
    EXPECT_EQ(run.streamType, 154u);
    EXPECT_EQ(run.video, H264Clip().frames.size());
}

} // namespace
} // namespace Korvel::Sievra
