/*
 * Runs three analyzers, for zwsj, mdvrx and dali streams, over streams wrapped around clip
 * pictures. A table holds what differs between the formats, and one test walks it, feeding each
 * stream both to the analyzer directly and through the interface. The last picture has nothing
 * behind it and must still be delivered. The remaining tests build single streams by hand for
 * blocks that are not pictures, for a very short frame and for the times in a dali header.
 */
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/MdvrxStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"

#include "CompanyTesting.h"
#include "ThroughInterface.h"

#include <ctime>

namespace Korvel::Sievra {
namespace {

// Copies exactly seven characters without the terminating zero, so the name must have at least
// seven. "DALIMP4" and "DALI264" both fit exactly.
Bytes Tag(const char* name)
{
    return Bytes(name, name + 7);
}

// One row of the table. `prefix` goes in once, ahead of the garbage, while `wrap` is called for
// each picture with its index. `encodeType` is the expected value and also selects which clip is
// wrapped.
struct Format {
    const char* name;
    std::function<std::unique_ptr<IStreamAnalzyer>()> make;
    std::function<Bytes(const Testing::ClipFrame&, size_t)> wrap;
    Bytes prefix;
    uint32_t encodeType;
};

TEST(OpenEndedStreamTest, HandOnTheClipsPicturesHoweverFedTheLastOneIncluded)
{
    const Testing::Clip& h264 = H264Clip();
    static const Testing::Clip mpeg4 = Testing::VideoClip(Testing::VideoCodec::Mpeg4);
    // In the mdvrx row the third argument of MdvrxFrame alternates from frame to frame, and the
    // extra chunk follows frames 0, 3, 6 and so on, so frames with and without a chunk behind them
    // both occur.
    const Format formats[] = {
        {"zwsj",
         Make<CZwsjStream>,
         [](const Testing::ClipFrame& f, size_t i) { return ZwsjFrame(f.data, i); },
         {},
         kEncodeH264},
        {"mdvrx", Make<CMdvrxStream>,
         [](const Testing::ClipFrame& f, size_t i) {
             // "03wb" chunks between frames are passed over.
             return Join({MdvrxFrame(f.data, f.key, i % 2 == 0), i % 3 ? Bytes{} : Bytes{'0', '3', 'w', 'b', 1, 2}});
         },
         Bytes{'M', 'D', 'V', 'R', 'X', 0}, kEncodeH264},
        {"dali264",
         Make<CDaliStream>,
         [](const Testing::ClipFrame& f, size_t) { return DaliFrame(f.data, true); },
         {},
         kEncodeH264},
        {"dalimp4", Make<CDaliStream>, [](const Testing::ClipFrame& f, size_t) { return DaliFrame(f.data, false); },
         Tag("DALIMP4"), kEncodeMpeg4},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        const Testing::Clip& clip = format.encodeType == kEncodeMpeg4 ? mpeg4 : h264;
        // The random bytes come after the prefix, so even a format with an opening tag has to
        // search for its first frame.
        Bytes stream = Join({format.prefix, Testing::RandomBytes(40, 2)});
        for (size_t i = 0; i < clip.frames.size(); ++i)
            stream = Join({stream, format.wrap(clip.frames[i], i)});
        const std::vector<Delivered> frames = RunEveryWay(format.make, stream);
        const RecorderRun run = ThroughInterface(stream);
        // A fresh analyzer supplies the expected type, which keeps type numbers out of the table.
        EXPECT_EQ(run.streamType, format.make()->GetStreamType());
        EXPECT_EQ(run.video, ClipPictures(clip));
        ASSERT_EQ(Bodies(frames), ClipPictures(clip));
        // The shared picture check is applied to the H.264 rows only. For MPEG-4 the comparison of
        // bodies above and the fields below have to do.
        if (format.encodeType == kEncodeH264)
            ExpectClipPictures(frames, clip, format.name);
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameInfo f = frames[i].frame;
            EXPECT_EQ(uint32_t{f.encodeType}, format.encodeType);
            EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
            EXPECT_EQ(uint32_t{f.subType} == kSubKey, clip.frames[i].key) << i;
            EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
            EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
        }
    }
}

TEST(OpenEndedStreamTest, ZwsjSkipBlocksAreHandedOnIncomplete)
{
    const Testing::Clip& clip = H264Clip();
    const Bytes skip = ZwsjFrame(AsBytes(std::string_view("..SKIP..")), 1);
    // In small pieces the block's end is searched twice, for its own end and for the next frame: neither search
    // may go on from where the other stopped.
    for (size_t piece : {size_t(0), size_t(1), size_t(5)}) {
        SCOPED_TRACE(piece);
        CZwsjStream zwsj;
        const std::vector<Delivered> frames = RunAnalyzer(
            zwsj, Join({ZwsjFrame(clip.frames[0].data, 0), skip, ZwsjFrame(clip.frames[1].data, 2)}), piece);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[1].State(), uint32_t{kParseSearch});
        EXPECT_EQ(uint32_t{frames[1].frame.frameType}, 0u);
        EXPECT_EQ(frames[1].whole, skip);
        EXPECT_EQ(frames[2].body, clip.frames[1].data);
        // The skip block takes no sequence number. The pictures are numbered from 1 in order of
        // delivery, so the one built with index 2 is the second picture and gets 2, not 3.
        EXPECT_EQ(uint32_t{frames[2].frame.frameSeq}, 2u);
    }
}

TEST(OpenEndedStreamTest, AShortMdvrxFrameEndsAtTheNextTag)
{
    const Bytes shortFrame = MdvrxFrame(Bytes(10, 0xAB), false);
    const Testing::Clip& clip = H264Clip();
    CMdvrxStream mdvrx;
    const std::vector<Delivered> frames = RunAnalyzer(
        mdvrx, Join({MdvrxFrame(clip.frames[0].data, true), shortFrame, MdvrxFrame(clip.frames[1].data, false)}));
    ASSERT_EQ(frames.size(), 3u);
    // The body must stop after its ten bytes. A search for the next tag that started too far in
    // would swallow the third frame.
    EXPECT_EQ(frames[1].body, Bytes(10, 0xAB));
    EXPECT_EQ(frames[2].body, clip.frames[1].data);
}

TEST(OpenEndedStreamTest, DaliTimesAndSkippedKinds)
{
    const Testing::Clip& clip = H264Clip();
    const Bytes skipped = DaliFrame(Bytes(5, 1), true, 7);
    CDaliStream dali;
    // The middle frame has kind 7 and five bytes of payload. It is expected back as a frame of
    // type 0 in the search state, with its length filled in, and the picture behind it must come
    // out whole.
    const Bytes stream = Join({Tag("DALI264"), DaliFrame(clip.frames[0].data, true, 1, 1577836800, 37), skipped,
                               DaliFrame(clip.frames[1].data, true)});
    const std::vector<Delivered> frames = RunAnalyzer(dali, stream, 3);
    ASSERT_EQ(frames.size(), 3u);
    const FrameInfo first = frames[0].frame;
    std::time_t seconds = 1577836800;
    std::tm local{};
    // The expected date is computed in the local zone, as the analyzer reports it. These seconds
    // are midnight UTC at the start of a year, so west of UTC the day and the year are already
    // different ones and fixed numbers would fail there.
    localtime_r(&seconds, &local);
    EXPECT_EQ(uint32_t{first.time.year}, uint32_t(local.tm_year + 1900));
    EXPECT_EQ(uint32_t{first.time.day}, uint32_t(local.tm_mday));
    EXPECT_EQ(uint32_t{first.time.hour}, uint32_t(local.tm_hour));
    EXPECT_EQ(uint32_t{first.time.millisecond}, 0u);
    // The 37 given to the builder comes back multiplied by ten, and it does not show up in the
    // millisecond field, which stays 0.
    EXPECT_EQ(uint32_t{first.timestamp}, 370u);
    EXPECT_EQ(frames[1].State(), uint32_t{kParseSearch});
    EXPECT_EQ(uint32_t{frames[1].frame.frameType}, 0u);
    EXPECT_EQ(uint32_t{frames[1].frame.bodyLength}, 5u);
    EXPECT_EQ(frames[2].body, clip.frames[1].data);
}

} // namespace
} // namespace Korvel::Sievra
