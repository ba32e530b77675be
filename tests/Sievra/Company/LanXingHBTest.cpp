/*
 * Tests two analyzers, CLanXingStream and CHBStreamV30, on streams that wrap the H.264 clip and
 * synthetic sound in each format's frames. The full-clip tests mix in random bytes and headers
 * that cannot be true, and expect the clip's pictures back unchanged with the right fields.
 * Smaller tests cover a sync code inside a payload, a change of codec, and records or text that
 * claim more room than their frame has. Both formats also go through the interface, which has to
 * find the stream type by itself.
 */
#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "StreamAnalzyer/Company/LanXingStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

/// The clip's pictures with a G.711 frame after every fifth, and a header whose length no buffer holds before the
/// tenth.
Bytes LanXingStreamOfClip()
{
    Bytes out = Testing::RandomBytes(77, 4);
    const Testing::Clip& clip = H264Clip();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        // The bad frame has no payload, so it is a bare header with its length field, at offset 8,
        // overwritten. It stands right before picture 9, which would be swallowed if the analyzer
        // waited for the claimed length.
        if (i == 9) {
            Bytes bad = LanXingFrame({}, 2);
            PutU32LE(bad, 8, 0xFFFFFFFF);
            out.insert(out.end(), bad.begin(), bad.end());
        }
        // Type 2 wraps a picture and type 1 sound. The pictures' own numbers start at 1, like the
        // frameSeq values expected later.
        const Bytes frame = LanXingFrame(clip.frames[i].data, 2, uint32_t(i + 1));
        out.insert(out.end(), frame.begin(), frame.end());
        if (i % 5 == 4) {
            const Bytes sound = LanXingFrame(SoundBytes(i), 1);
            out.insert(out.end(), sound.begin(), sound.end());
        }
    }
    return out;
}

TEST(LanXingStreamTest, HandsOnTheClipsPicturesAndSoundHoweverFed)
{
    const std::vector<Delivered> frames = RunEveryWay(Make<CLanXingStream>, LanXingStreamOfClip());
    const Testing::Clip& clip = H264Clip();
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(Bodies(video), ClipPictures(clip));
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo f = video[i].frame;
        EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeH264B});
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        EXPECT_EQ(f.subType == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
        EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
        EXPECT_EQ(uint32_t{f.frameRate}, Testing::kClipFrameRate);
    }
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    // One sound follows every fifth picture; the first one comes after picture 4.
    ASSERT_EQ(sound.size(), 5u);
    EXPECT_EQ(sound[0].body, SoundBytes(4));
    EXPECT_EQ(uint32_t{sound[0].frame.recordA1Flag}, 1u);
    ExpectClipPictures(video, clip, "lanxing");
}

TEST(LanXingStreamTest, CutsAPayloadAtAnEmbeddedSyncCodeAndFollowsCodecChanges)
{
    // The bytes DB 1F 9D BF in the middle are the format's sync code. The payload is cut in front
    // of them to 01 02, and the rest must not turn into a fourth frame.
    const Bytes inner = Testing::Hex("01 02 DB 1F 9D BF 03 04");
    const Testing::Clip h265 = Testing::VideoClip(Testing::VideoCodec::H265, 0.2);
    // The last argument names the codec: 9 leaves encodeType and frameRate at 0, 4 goes with the
    // H.264 picture and 5 with the H.265 one. Size and key flag must be right after each change,
    // so nothing may be carried over from the codec before.
    const Bytes stream = Join({LanXingFrame(inner, 2, 1, 9), LanXingFrame(H264Clip().frames[0].data, 2, 2, 4),
                               LanXingFrame(h265.frames[0].data, 2, 3, 5)});
    CLanXingStream lanxing;
    const std::vector<Delivered> frames = RunAnalyzer(lanxing, stream);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].body, Testing::Hex("01 02"));
    EXPECT_EQ(uint32_t{frames[0].frame.recordA1Flag}, 1u);
    EXPECT_EQ(uint32_t{frames[0].frame.encodeType}, 0u);
    EXPECT_EQ(uint32_t{frames[0].frame.frameRate}, 0u);
    for (size_t i : {1, 2}) {
        EXPECT_EQ(uint32_t{frames[i].frame.width}, Testing::kClipWidth) << i;
        EXPECT_EQ(uint32_t{frames[i].frame.subType}, uint32_t{kSubKey}) << i;
    }
    EXPECT_EQ(uint32_t{frames[2].frame.encodeType}, uint32_t{kEncodeH265});
}

/// The custom data of the first frame, read while it is valid.
std::string TextOfFirstFrame(ByteView stream)
{
    struct TextSink : IFrameCallBack {
        int32_t OnFrame(FrameInfo*, ExtKVAVIFrameInfo* ext, uint64_t) override
        {
            const uint8_t* text = ext ? ext->recordB1Data : nullptr;
            const size_t length = ext ? ext->recordB1Length : 0;
            // Takes the first frame that carries text, which need not be the first frame
            // delivered. The bytes are copied by length because the pointer is good only during
            // the callback and the text may lack a NUL.
            if (texts.empty() && text)
                texts.emplace_back(text, text + length);
            return 0;
        }
        std::vector<std::string> texts;
    } sink;
    CHBStreamV30 hb;
    CLogicData buffer;
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    // Parses the whole stream in one call without Flush, so the text has to sit on a frame that
    // comes out before the end of the input.
    hb.ParseData(&buffer, &sink);
    return sink.texts.empty() ? "" : sink.texts[0];
}

TEST(HBStreamV30Test, HandsOnTheClipWithSizeTimeTextAndSound)
{
    const Testing::Clip& clip = H264Clip();
    Bytes stream = Testing::RandomBytes(50, 9);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        HBVideo v;
        v.kind = clip.frames[i].key ? 1 : 2;
        v.sequence = uint32_t(i);
        // Only the first picture carries records. The wanted text is in the record of type 0,
        // between two of other types, so taking simply the first or the last record would fail.
        if (i == 0)
            v.records = {HBRecord(3, "skip me"), HBRecord(0, "camera 7"), HBRecord(5, "")};
        const Bytes frame = HBVideoFrame(clip.frames[i].data, v);
        stream.insert(stream.end(), frame.begin(), frame.end());
        // These blocks stand between pictures 3 and 4, so a wrong step over any of them would
        // damage or lose picture 4.
        if (i == 3) {
            // Video kind 6, an empty header, and a length past any buffer are stepped over.
            for (const Bytes& bad : {Join({HBHeader(40, 6, 0, 0, 24), Bytes(24)}), HBHeader(0, 1, 0, 0, 0),
                                     HBHeader(0xFFFF, 1, 0, 0, 0xFFFFFF)})
                stream.insert(stream.end(), bad.begin(), bad.end());
            const Bytes sound = Join({HBHeader(16, 0, 1, 0, 160), SoundBytes(i)});
            // Audio codec 7 is not known to the analyzer. Its block is still delivered, but with
            // frame type 0, so it counts neither as video nor as sound.
            const Bytes unknown = Join({HBHeader(16, 0, 7, 0, 8), Bytes(8, 1)});
            stream.insert(stream.end(), sound.begin(), sound.end());
            stream.insert(stream.end(), unknown.begin(), unknown.end());
        }
    }
    const std::vector<Delivered> frames = RunEveryWay(Make<CHBStreamV30>, stream);
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(Bodies(video), ClipPictures(clip));
    const FrameInfo first = video[0].frame;
    EXPECT_EQ(uint32_t{first.width}, Testing::kClipWidth);
    EXPECT_EQ(uint32_t{first.height}, Testing::kClipHeight);
    EXPECT_EQ(uint32_t{first.frameRate}, 25u);
    EXPECT_EQ(uint32_t{first.encodeType}, uint32_t{kEncodeH264});
    EXPECT_EQ(uint32_t{first.streamType}, 158u);
    const QZ_TIME time = first.time;
    EXPECT_EQ(std::vector<uint32_t>({time.year, time.month, time.day, time.hour, time.minute, time.second}),
              std::vector<uint32_t>({2023, 11, 14, 22, 13, 20}));
    EXPECT_EQ(TextOfFirstFrame(stream), "camera 7");
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_EQ(sound[0].body, SoundBytes(3));
    EXPECT_EQ(uint32_t{sound[0].frame.encodeType}, uint32_t{kEncodeG711A});
    EXPECT_EQ(OfType(frames, 0).size(), 1u); // the audio codec without an encode type
    ExpectClipPictures(video, clip, "hb");
    // Detection knows the stream by the text of its head.
    const std::string head = "HBGKSTREAMV30";
    // The analyzer itself managed without this text in the runs above; only detection needs it in
    // front.
    const InterfaceRun run = RunThroughInterface(Join({Bytes(head.begin(), head.end()), stream}));
    EXPECT_EQ(run.streamType, 158u);
    EXPECT_EQ(run.video, clip.frames.size());
}

TEST(HBStreamV30Test, RecordsAndTextStayInsideTheFrame)
{
    // Two records declared, the second past the frame; the text runs to the frame's end without a NUL.
    HBVideo v;
    Bytes record = HBRecord(0, "");
    // Overwrites the text area from byte 14 on, leaving no NUL inside the record to stop at.
    std::fill(record.begin() + 14, record.end(), 'z');
    // The record's first word now claims far more than the record's 32 bytes, so the frame's end
    // has to set the limit: 32 - 14 = 18 bytes of text.
    PutU32LE(record, 0, 0x7FF);
    v.records = {record};
    Bytes frame = HBVideoFrame({}, v);
    PutU32LE(frame, 4, LoadU32LE(frame.data() + 4) | 2u << 24);
    CHBStreamV30 hb;
    // The second, intact frame shows that parsing goes on at the true end of the first one and not
    // where the record's claim would lead.
    const std::vector<Delivered> frames = RunAnalyzer(hb, Join({frame, HBVideoFrame(Testing::Hex("AA"), {})}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(uint32_t{frames[0].ext.recordB1Length}, 18u); // from byte 14 of the record to the frame's end
    EXPECT_EQ(frames[1].body, Testing::Hex("AA"));
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(LanXingStreamTest, IsDetectedAndRunsThroughTheInterface)
{
    // The stream opens with 77 random bytes and has no announcing text, so the type has to be
    // recognised from the frames behind them.
    const InterfaceRun run = RunThroughInterface(LanXingStreamOfClip());
    EXPECT_EQ(run.streamType, 159u);
    EXPECT_EQ(run.video, H264Clip().frames.size());
    EXPECT_EQ(run.audio, 5u);
}

} // namespace
} // namespace Korvel::Sievra
