/*
 * Runs CHikPrivateStream over streams put together by the helpers in HikBuilders.h: a media or
 * stream header, then groups that each hold a 48-byte header and their blocks. The tests follow
 * the clip through the analyzer, then vary one thing at a time: resolution codes, payload form,
 * damaged lengths and cut input. The last two call the static header checks directly and send the
 * stream through the interface, where its type has to be detected.
 */
#include "StreamAnalzyer/Company/HikPrivateStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

TEST(HikPrivateStreamTest, HandsOnTheClipAndItsSoundHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    const std::vector<Delivered> frames = RunEveryWay(Make<CHikPrivateStream>, HikPrivateStreamOfClip());
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(Bodies(video), ClipPictures(clip));
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo f = video[i].frame;
        EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeH264});
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        EXPECT_EQ(uint32_t{f.frameRate}, 25u);
    }
    // The size is checked on the last frame because only the second half of the groups names one;
    // the first half passes 0 as its resolution.
    const FrameInfo last = video.back().frame;
    EXPECT_EQ(uint32_t{last.width}, Testing::kClipWidth);
    EXPECT_EQ(uint32_t{last.height}, Testing::kClipHeight);
    const QZ_TIME t = last.time;
    EXPECT_EQ(std::vector<uint32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<uint32_t>({2024, 5, 17, 8, 30, 15}));
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    ASSERT_EQ(sound.size(), clip.frames.size() / 5);
    for (size_t i = 0; i < sound.size(); ++i) {
        EXPECT_EQ(sound[i].body, SoundBytes(5 * i + 4)) << i;
        EXPECT_EQ(uint32_t{sound[i].frame.encodeType}, uint32_t{kEncodeG711A});
        EXPECT_EQ(uint32_t{sound[i].frame.samplesPerSec}, 8000u);
        EXPECT_EQ(uint32_t{sound[i].frame.frameSeq}, i + 1);
    }
    ExpectClipPictures(video, clip, "hikprivate");
}

TEST(HikPrivateStreamTest, ResolutionCodesNeedAStreamHeaderThatNamesTheStandard)
{
    // A lone IDR slice without a parameter set, so the height can come only from the group's
    // resolution code.
    const Bytes picture = Testing::Hex("00 00 00 01 65 88 84 00");
    const Bytes coded = HikGroup({{0x1003, picture}}, 0x1002);   // 176 x 144 or 176 x 128
    const Bytes refused = HikGroup({{0x1003, picture}}, 0x1006); // none under standard 0x1001
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<uint32_t> heights;
    };
    // The same code gives 144 lines under standard 0x1001 and 128 under 0x1002, and no frame at
    // all when no stream header came first. Under 0x1001 the group with code 0x1006 is dropped,
    // yet the group behind it still arrives; under 0x1002 that code means 240 lines.
    const Case cases[] = {
        {"no stream header", Join({HikMediaHeader(), coded, coded}), {}},
        {"standard 0x1001", Join({HikStreamHeader(0x1001), coded, refused, coded}), {144, 144}},
        {"standard 0x1002", Join({HikStreamHeader(0x1002), coded, refused}), {128, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHikPrivateStream hik;
        std::vector<uint32_t> heights;
        for (const Delivered& d : RunAnalyzer(hik, c.stream))
            heights.push_back(uint32_t{d.frame.height});
        EXPECT_EQ(heights, c.heights);
    }
}

TEST(HikPrivateStreamTest, PayloadsWithoutAStartCodeKeepTheirBlockHeaderAndPrivateBlocksAreSkipped)
{
    const Bytes raw = Testing::Hex("11 22 33 44 55");
    const Bytes stream = Join({HikMediaHeader(1, 0x9999), HikGroup({{0x2001, Bytes(30, 7)}, {0x1004, raw}}),
                               HikGroup({{0x1001, SoundBytes(0, 8)}})});
    int infoCalls = 0;
    CHikPrivateStream hik;
    // The lambda captures nothing and reaches the counter through the user pointer, so infoCalls
    // has to stay alive as long as the analyzer may call back. It counts only calls of type 2.
    hik.SetInfoCallback(
        [](int32_t type, const uint8_t*, uint32_t, void* user) {
            *static_cast<int*>(user) += type == 2;
            return 0;
        },
        &infoCalls);
    const std::vector<Delivered> frames = RunAnalyzer(hik, stream);
    ASSERT_EQ(frames.size(), 2u);
    // A block's header is 20 bytes long, so this body holds 20 + 5 = 25 bytes.
    EXPECT_EQ(frames[0].body, Join({Bytes(frames[0].whole.begin(), frames[0].whole.begin() + 20), raw}));
    // The audio codec 0x9999 has no encode type, but its block is still delivered, with encodeType
    // 0.
    EXPECT_EQ(uint32_t{frames[1].frame.encodeType}, 0u);
    EXPECT_EQ(infoCalls, 1);
}

TEST(HikPrivateStreamTest, DamageAndCutInputNeitherStallNorLoseLaterFrames)
{
    const Testing::Clip& clip = H264Clip();
    Bytes huge = HikGroup({{0x1003, {}}});
    // The block's length field lies 16 bytes into the block header, which follows the 48-byte
    // group header.
    PutU32LE(huge, 48 + 16, 0xFFFFFFFF);
    const Bytes good = HikGroup({{0x1003, clip.frames[0].data}});
    const Bytes cut(good.begin(), good.end() - 10);
    // A picture so large that its size limit admits a block no buffer holds: the block is damage all the same.
    Bytes vast = HikGroup({{0x1003, {}}}, 0xFFFF | 0xFFFFu << 16);
    PutU32LE(vast, 48 + 16, 0x7FF00000);
    // The bytes 1, 0, 0 look like the start of a group, whose first four bytes are 1, 0, 0, 0. The
    // search must go on from the very next bytes, or it misses the real group behind them.
    for (const Bytes& stream : {Join({huge, good}), Join({vast, good}),
                                Join({Testing::RandomBytes(3000, 2), good, cut}), Join({Bytes{1, 0, 0}, good})}) {
        CHikPrivateStream hik;
        const std::vector<Delivered> frames = RunAnalyzer(hik, stream, 7);
        // The block cut short by the end of the input stays out.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.back().body, clip.frames[0].data);
    }
    // The vast block does not hold up the groups behind it until the input ends.
    CHikPrivateStream hik;
    CLogicData buffer;
    CollectingSink sink;
    const Bytes stream = Join({vast, good, good});
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    hik.ParseData(&buffer, &sink);
    // There is no Flush here: one good group has to come out while input may still follow, and the
    // other is still held back.
    EXPECT_EQ(sink.frames.size(), 1u);
}

TEST(HikPrivateStreamTest, DetectionChecksAreTheAnalyzers)
{
    const Bytes group = HikGroup({{0x1003, Bytes(100)}}, 176 | 144 << 16);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(CHikPrivateStream::CheckGroupHeader(group.data(), &width, &height, nullptr));
    EXPECT_EQ(width, 176u);
    EXPECT_TRUE(CHikPrivateStream::CheckBlockHeader(group.data() + 48, width, height));
    // The same header passes with 176 x 144 and fails with 0 x 0, so callers have to hand on the
    // size that CheckGroupHeader returned.
    EXPECT_FALSE(CHikPrivateStream::CheckBlockHeader(group.data() + 48, 0, 0));
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(HikPrivateStreamTest, IsDetectedAndRunsThroughTheInterface)
{
    // The counts must match the clip exactly, so detecting the type may not cost the frames at the
    // head of the stream.
    const InterfaceRun run = RunThroughInterface(HikPrivateStreamOfClip());
    EXPECT_EQ(run.streamType, uint32_t{QZ_STREAM_HIKPRIV});
    EXPECT_EQ(run.video, H264Clip().frames.size());
    EXPECT_EQ(run.audio, H264Clip().frames.size() / 5);
}

} // namespace
} // namespace Korvel::Sievra
