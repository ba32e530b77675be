/*
 * Checks the two analyzers that must gather one picture from several pieces of the stream,
 * CKaerStream from blocks and CH3cStream from packets. The tests build a stream from the H.264
 * clip and synthetic sound, run it through an analyzer, and compare the delivered bodies and frame
 * fields with what went in. The full-clip tests also send the stream through the interface, where
 * its type has to be detected. The remaining Kaer tests cover the measured frame rate, the
 * position reported for a frame and what happens to a frame that the end of the input cuts.
 */
#include "StreamAnalzyer/Company/H3cStream.h"
#include "StreamAnalzyer/Company/KaerStream.h"

#include "CompanyTesting.h"
#include "ThroughInterface.h"

namespace Korvel::Sievra {
namespace {

// The Annex B start code. The clip's pictures must begin with it, and the Kaer sound payloads get
// it put in front.
const Bytes kStartCode = {0, 0, 0, 1};

TEST(KaerStreamTest, JoinsBlocksIntoTheClipsPicturesAndSoundHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    Bytes stream = Join({AsBytes(std::string_view("KAER")), Testing::RandomBytes(30, 1)});
    uint16_t number = 0;
    // One counter numbers pictures and sound together, while the analyzer is expected to count
    // each kind from 1. Pictures 0 to 4 take numbers 0 to 4, the first sound takes 5 and picture 5
    // takes 6; they come out as video 1 to 5, audio 1 and video 6. The time value advances by 4
    // and wraps at 100, so picture 25 is back at 0.
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        ASSERT_EQ(Bytes(clip.frames[i].data.begin(), clip.frames[i].data.begin() + 4), kStartCode);
        stream = Join({stream, KaerPicture(number++, uint8_t(i * 4 % 100), clip.frames[i].data)});
        if (i % 5 == 4)
            stream = Join({stream, KaerBlock(number++, 0, 'P', Join({kStartCode, SoundBytes(i)}))});
    }
    const std::vector<Delivered> frames = RunEveryWay(Make<CKaerStream>, stream);
    const RecorderRun run = ThroughInterface(stream);
    EXPECT_EQ(run.streamType, uint32_t{QZ_STREAM_KAER});
    EXPECT_EQ(run.video, ClipPictures(clip));
    EXPECT_EQ(run.audio.size(), clip.frames.size() / 5);
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(Bodies(video), ClipPictures(clip));
    ExpectClipPictures(video, clip, "kaer");
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo f = video[i].frame;
        EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeH264B});
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        EXPECT_EQ(uint32_t{f.subType} == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
        EXPECT_EQ(uint32_t{f.timestamp}, i * 4 % 100);
    }
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    ASSERT_EQ(sound.size(), clip.frames.size() / 5);
    // Sound i was written after picture 5 * i + 4. The body must equal the bare sound, so the
    // start code in front of it has to be gone.
    for (size_t i = 0; i < sound.size(); ++i) {
        EXPECT_EQ(sound[i].body, SoundBytes(i * 5 + 4)); // the G.711 bytes as the recorder wrote them
        const FrameInfo f = sound[i].frame;
        EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeG711A});
        EXPECT_EQ(uint32_t{f.samplesPerSec}, 8000u);
        EXPECT_EQ(uint32_t{f.bitsPerSample}, 8u);
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
    }
}

TEST(KaerStreamTest, MeasuresTheFrameRateFromTheTimeCounter)
{
    // Steps of 20 hundredths, wrapping at 100: five frames a second, known once a second has passed.
    const Testing::Clip& clip = H264Clip();
    Bytes stream;
    // The time values run 90, 10, 30, 50, 70, 90, 10, 30. At frame 5 the steps add up to 100
    // hundredths, across a wrap, and five frames have passed, so the rate turns from 25 to 5 there
    // and stays.
    for (uint16_t i = 0; i < 8; ++i)
        stream = Join({stream, KaerBlock(i, uint8_t((90 + 20 * i) % 100), 0x02, clip.frames[i].data)});
    CKaerStream kaer;
    const std::vector<Delivered> frames = RunAnalyzer(kaer, stream);
    ASSERT_EQ(frames.size(), 8u);
    std::vector<uint32_t> rates;
    for (const Delivered& d : frames)
        rates.push_back(uint32_t{d.frame.frameRate});
    EXPECT_EQ(rates, (std::vector<uint32_t>{25, 25, 25, 25, 25, 5, 5, 5}));
}

/// Records where the input says each delivered frame lies in the stream.
class PositionSink : public CollectingSink {
public:
    // Keeps a reference, so the buffer must outlive the sink and must be the same one that is
    // passed to ParseData.
    explicit PositionSink(const CLogicData& buffer) : m_buffer(buffer) {}
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override
    {
        uint64_t payload = 0, start = 0;
        // Asked inside the callback, while the buffer's position belongs to the frame being
        // delivered; after ParseData returns, the positions of earlier frames could not be told
        // apart.
        m_buffer.GetFramePos(&payload, &start);
        starts.push_back(start);
        CollectingSink::OnFrame(frame, ext, callbackValue);
        return 0;
    }
    std::vector<uint64_t> starts;

private:
    const CLogicData& m_buffer;
};

TEST(KaerStreamTest, EveryFrameIsIndexedAtItsFirstBlockHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    Bytes stream = Join({AsBytes(std::string_view("KAER")), Testing::RandomBytes(30, 4)});
    std::vector<uint64_t> expected;
    for (uint16_t i = 0; i < 6; ++i) {
        // The size before appending is the offset of the frame's first block. The first entry is
        // 34: 4 bytes of text and 30 random ones.
        expected.push_back(stream.size());
        stream = Join({stream, KaerPicture(i, uint8_t(i * 4), clip.frames[i].data)});
        if (i == 2) {
            expected.push_back(stream.size());
            // The sound's number, 100, lies outside the pictures' run of 0 to 5, and its position
            // is expected between those of pictures 2 and 3.
            stream = Join({stream, KaerBlock(100, 0, 'P', Join({kStartCode, SoundBytes(i)}))});
        }
    }
    for (size_t piece : {size_t(0), size_t(1), size_t(700)}) {
        SCOPED_TRACE(piece);
        CKaerStream kaer;
        CLogicData buffer;
        PositionSink sink(buffer);
        for (const Bytes& p : Testing::Pieces(stream, piece ? piece : stream.size())) {
            buffer.InputData(p.data(), uint32_t(p.size()));
            kaer.ParseData(&buffer, &sink);
        }
        // The positions are compared only after Flush, so a last picture that was held until the
        // end of the input is counted too.
        kaer.Flush(&buffer, &sink);
        EXPECT_EQ(sink.starts, expected);
    }
}

TEST(KaerStreamTest, TheEndOfTheInputDropsAFrameWhoseLastBlockIsCut)
{
    const Testing::Clip& clip = H264Clip();
    const Bytes first = KaerPicture(0, 0, clip.frames[0].data);
    const Bytes second = KaerPicture(1, 4, clip.frames[1].data);
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> pictures;
    };
    // A frame is delivered complete or not at all: five missing bytes at its end are enough to
    // lose it, but they must not take the frame before it along.
    const Case cases[] = {
        {"whole", Join({first, second}), {clip.frames[0].data, clip.frames[1].data}},
        {"last block cut", Join({first, Bytes(second.begin(), second.end() - 5)}), {clip.frames[0].data}},
        // Only the next frame's block is cut: the frame before it is whole.
        {"next frame cut", Join({first, Bytes(second.begin(), second.begin() + 40)}), {clip.frames[0].data}},
        {"only block cut", Bytes(first.begin(), first.begin() + 40), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run gets a new analyzer, so no half-gathered frame can pass from one case or piece
        // size to the next.
        for (size_t piece : {size_t(0), size_t(3)}) {
            CKaerStream kaer;
            EXPECT_EQ(Bodies(RunAnalyzer(kaer, c.stream, piece)), c.pictures);
        }
    }
}

TEST(H3cStreamTest, GathersPacketsIntoTheClipsPicturesWithSoundBetween)
{
    const Testing::Clip& clip = H264Clip();
    Bytes stream = Testing::RandomBytes(50, 3);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const ByteView picture = clip.frames[i].data;
        // The last packet takes everything from 2 * third on, so the rounding remainder is not
        // lost: 100 bytes split into 33, 33 and 34.
        const size_t third = picture.size() / 3;
        // Only the third picture packet sets the flag. The sound packet sets it too, in the middle
        // of the picture, and must neither end that picture nor mix its bytes into it.
        stream =
            Join({stream, H3cPacket(6, false, picture.subspan(0, third)),
                  H3cPacket(0, true, SoundBytes(i)), // between two packets of one picture
                  H3cPacket(6, false, picture.subspan(third, third)), H3cPacket(6, true, picture.subspan(2 * third))});
    }
    const std::vector<Delivered> frames = RunEveryWay(Make<CH3cStream>, stream);
    const RecorderRun run = ThroughInterface(stream);
    EXPECT_EQ(run.streamType, uint32_t{QZ_STREAM_H3C});
    EXPECT_EQ(run.video, ClipPictures(clip));
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(Bodies(video), ClipPictures(clip));
    ExpectClipPictures(video, clip, "h3c");
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo f = video[i].frame;
        EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
        EXPECT_EQ(uint32_t{f.subType} == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
    }
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    ASSERT_EQ(sound.size(), clip.frames.size());
    EXPECT_EQ(sound[3].body, SoundBytes(3));
    EXPECT_EQ(sound[3].whole, SoundBytes(3));
    EXPECT_EQ(uint32_t{sound[3].frame.frameSeq}, 4u);
}

} // namespace
} // namespace Korvel::Sievra
