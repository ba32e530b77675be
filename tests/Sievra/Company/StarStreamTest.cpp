#include "StreamAnalzyer/Company/StarStream.h"

#include "CompanyTesting.h"
#include "common/Scan.h"
#include "support/KvavBuilder.h"

namespace Korvel::Sievra {
namespace {

/// The clip in units of five pictures, each wrapped by `wrap` under `fourcc`; every unit also holds a sound entry
/// and an empty one.
template <typename Wrap>
Bytes StarOfClip(const std::string& fourcc, Wrap wrap)
{
    const Testing::Clip& clip = H264Clip();
    Bytes out;
    for (size_t first = 0; first < clip.frames.size(); first += 5) {
        std::vector<StarEntry> entries;
        for (size_t i = first; i < std::min(first + 5, clip.frames.size()); ++i) {
            entries.push_back({wrap(i), fourcc, uint16_t(clip.frames[i].key ? 3 : 2), uint32_t(40 * (i - first))});
            if (i == first)
                entries.push_back({SoundBytes(i), "G711", 5, 0});
        }
        entries.push_back({{}, fourcc, 2, 0});
        const Bytes unit = StarUnit(entries);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

TEST(StarStreamTest, HandsOnThePicturesOfEachInnerFormatHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    std::vector<Testing::KvavFrame> kvav = Testing::KvavFrames(clip, Testing::VideoCodec::H264);
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t streamType;
        size_t kept = 0; ///< header bytes the re-read leaves in front of the picture
    };
    const Case cases[] = {
        {"h264", StarOfClip("x264", [&](size_t i) { return clip.frames[i].data; }), QZ_STREAM_STAR},
        {"hik private",
         StarOfClip("HKH4",
                    [&](size_t i) {
                        return HikGroup({{uint16_t(clip.frames[i].key ? 0x1003 : 0x1004), clip.frames[i].data}},
                                        Testing::kClipWidth | Testing::kClipHeight << 16);
                    }),
         QZ_STREAM_HIKPRIV, 20},
        {"hik ps", StarOfClip("HKH4", [&](size_t i) { return StoredPsFrame(clip.frames[i].data); }), QZ_STREAM_HIKPS},
        {"kvav", StarOfClip("KVH4", [&](size_t i) { return kvav[i].Build(); }), QZ_STREAM_KVAV},
        {"liyuan", StarOfClip("SVH4", [&](size_t i) { return LiyuanPacked(clip.frames[i].data); }), QZ_STREAM_LIYUAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Delivered> frames = RunEveryWay(Make<CStarStream>, c.stream);
        const std::vector<Delivered> video = OfType(frames, kFrameVideo);
        std::vector<Bytes> pictures;
        for (const Bytes& body : Bodies(video))
            pictures.emplace_back(body.begin() + std::min(c.kept, body.size()), body.end());
        if (c.streamType == QZ_STREAM_LIYUAN) {
            // Handed on in start-code form: the parameter sets and slices, a sequence parameter set as the 16
            // bytes the packing keeps of it. (The clip's own is longer, so no decoder reads these pictures.)
            std::vector<Bytes> startCodeForm;
            for (const Testing::ClipFrame& f : clip.frames) {
                Bytes picture;
                for (const Bytes& nal : SplitNals(f.data)) {
                    const uint8_t type = nal[0] & 0x1F;
                    if (type == 7)
                        picture = Join({picture, Testing::Hex("00 00 00 01"), ByteView(nal).first(12)});
                    else if (type == 8 || type == 1 || type == 5)
                        picture = Join({picture, Testing::Hex("00 00 00 01"), nal});
                }
                startCodeForm.push_back(picture);
            }
            EXPECT_EQ(pictures, startCodeForm);
            for (const Delivered& d : video)
                EXPECT_EQ(uint32_t{d.frame.encodeType}, uint32_t{kEncodeH264B});
        } else
            EXPECT_EQ(pictures, ClipPictures(clip));
        ASSERT_EQ(video.size(), clip.frames.size());
        for (size_t i = 0; i < video.size(); ++i) {
            const FrameInfo f = video[i].frame;
            EXPECT_EQ(uint32_t{f.streamType}, c.streamType) << i;
            // The demultiplexer describes a PS frame's picture from descriptors, which these maps leave out.
            if (c.streamType != QZ_STREAM_HIKPS) {
                EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
                EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth) << i;
            }
        }
        EXPECT_EQ(OfType(frames, kFrameAudio).size(), 5u);
    }
    const std::vector<Delivered> plain = OfType(RunEveryWay(Make<CStarStream>, cases[0].stream), kFrameVideo);
    EXPECT_EQ(uint32_t{plain[1].frame.encodeType}, uint32_t{kEncodeH264B});
    EXPECT_EQ(uint32_t{plain[1].frame.frameRate}, 25u); // 0, 40, ... 160 over five pictures
    EXPECT_EQ(uint32_t{plain[1].frame.timestamp}, 1040u);
    EXPECT_EQ(uint32_t{plain[1].frame.frameSeq}, 2u);
}

TEST(StarStreamTest, CountsAndSizesThatDoNotFitAreSteppedOver)
{
    Bytes negative = StarUnit({{Bytes(8, 1)}});
    negative[16] = 0xFF, negative[17] = 0xFF;
    Bytes huge = StarUnit({{Bytes(8, 1)}});
    PutU32LE(huge, 20, 0xFFFFFFF0);
    const Bytes good = StarUnit({{Testing::Hex("00 00 00 01 65 88"), "H264", 3}});
    CStarStream star;
    const std::vector<Delivered> frames = RunAnalyzer(star, Join({negative, huge, StarUnit({}), good}), 5);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, Testing::Hex("00 00 00 01 65 88"));
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(StarStreamTest, IsDetectedAndRunsThroughTheInterfaceHoweverSplit)
{
    // The second unit, whose code makes the type, begins past the point where the bytes would already pass for
    // raw H.264.
    const Bytes stream = StarOfClip("H264", [](size_t i) { return H264Clip().frames[i].data; });
    ASSERT_GT(FindBytes(ByteView(stream), Testing::Hex("46 47 47 46"), 4), 4096u);
    for (size_t block : {size_t(1), size_t(1400), size_t(4096), size_t(10240), stream.size()}) {
        const InterfaceRun run = RunThroughInterface(stream, 0, block);
        EXPECT_EQ(run.streamType, uint32_t{QZ_STREAM_STAR}) << "blocks of " << block;
        EXPECT_EQ(run.video, H264Clip().frames.size()) << "blocks of " << block;
    }
}

} // namespace
} // namespace Korvel::Sievra
