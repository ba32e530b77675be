/*
 * Tests CHikPsStream and CSsavStream, two analyzers whose pictures and sound lie inside another
 * format. ExpectClipAndSound is the common check and is applied to a program stream on its own, to
 * the same stream inside ssav units and to a private stream inside such units. Other tests cover a
 * media header cut in two, a stored frame parsed again, and ssav units whose content is not
 * recognised. The last one relies on detection through the interface.
 */
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/SsavStream.h"

#include "CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

void ExpectClipAndSound(const std::vector<Delivered>& frames, const std::string& name)
{
    const Testing::Clip& clip = H264Clip();
    const std::vector<Delivered> video = OfType(frames, kFrameVideo);
    ASSERT_EQ(video.size(), clip.frames.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(uint32_t{video[i].frame.subType} == kSubKey, clip.frames[i].key) << i;
        EXPECT_EQ(uint32_t{video[i].frame.frameSeq}, i + 1);
    }
    ExpectClipPictures(video, clip, name);
    const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
    // Sound follows every fifth picture, so block i was made from index 5 * i + 4: 4, 9, 14 and so
    // on.
    ASSERT_EQ(sound.size(), clip.frames.size() / 5);
    for (size_t i = 0; i < sound.size(); ++i)
        EXPECT_EQ(sound[i].body, SoundBytes(5 * i + 4)) << i;
}

TEST(HikPsStreamTest, ParsesTheProgramStreamBehindAMediaHeaderHoweverFed)
{
    // The second round has an empty header, so the program stream must also be found directly
    // behind the 500 random bytes.
    for (const Bytes& head : {HikMediaHeader(2), Bytes()}) {
        SCOPED_TRACE(head.size());
        const std::vector<Delivered> frames =
            RunEveryWay(Make<CHikPsStream>, Join({Testing::RandomBytes(500, 6), head, PsOfClip()}));
        ExpectClipAndSound(frames, "hikps");
    }
}

TEST(HikPsStreamTest, AMediaHeaderSplitAcrossInputsKeepsOnlyItsOwnBytes)
{
    // Garbage, then the first bytes of a media header: only the header's bytes wait for the rest.
    const Bytes header = HikMediaHeader(2);
    const Bytes first = Join({Testing::RandomBytes(5000, 8), Bytes(header.begin(), header.begin() + 12)});
    CHikPsStream hik;
    CLogicData buffer;
    CollectingSink sink;
    buffer.InputData(first.data(), uint32_t(first.size()));
    hik.ParseData(&buffer, &sink);
    // The empty input adds no bytes before the rest is looked at. Of 5012 bytes exactly the twelve
    // of the header may remain: fewer would lose its beginning, more would mean that garbage is
    // kept.
    buffer.InputData(first.data(), 0);
    const uint8_t* kept = nullptr;
    uint32_t length = 0;
    buffer.GetRetained(&kept, &length);
    EXPECT_EQ(length, 12u);
}

TEST(HikPsStreamTest, StoredFramesAreTakenApartAgain)
{
    const Testing::Clip& clip = H264Clip();
    const Bytes stored = StoredPsFrame(clip.frames[0].data);
    CHikPsStream hikps;
    CollectingSink sink;
    FrameInfo frame{};
    // The frame only points into `stored`, which has to outlive the call that parses it.
    frame.frameData = stored.data();
    frame.frameDataLength = uint32_t(stored.size());
    // A null frame is refused with an error code. The same analyzer and sink are used next, and
    // the single frame with sequence 1 shows that the refused call delivered and counted nothing.
    EXPECT_EQ(hikps.ParseStoredFrame(nullptr, &sink), uint32_t{QZ_BAD_PARAMETER});
    ASSERT_EQ(hikps.ParseStoredFrame(&frame, &sink), 0u);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].body, clip.frames[0].data);
    EXPECT_EQ(uint32_t{sink.frames[0].frame.streamType}, 145u);
    EXPECT_EQ(uint32_t{sink.frames[0].frame.frameSeq}, 1u);
}

TEST(SsavStreamTest, HandsOnTheInnerStreamsFramesHoweverFed)
{
    ExpectClipAndSound(RunEveryWay(Make<CSsavStream>, SsavAround(Join({HikMediaHeader(2), PsOfClip()}), 1000)),
                       "ssav-ps");
    const std::vector<Delivered> frames = RunEveryWay(Make<CSsavStream>, SsavAround(HikPrivateStreamOfClip(), 777));
    ExpectClipAndSound(frames, "ssav-private");
    // A private audio block's payload lies behind its block header, in the copy as in the stream.
    const Delivered sound = OfType(frames, kFrameAudio)[0];
    // The private block header takes up the first 20 bytes of `whole`, and everything after it
    // must equal the body.
    EXPECT_EQ(Bytes(sound.whole.begin() + 20, sound.whole.end()), sound.body);
}

TEST(SsavStreamTest, WithoutAKnownInnerFormatTheUnitsThemselvesAreHandedOn)
{
    // Five units go in and four come out. The first, with 01 02, is not among them, so the list
    // starts at 03. The empty unit is frames[1], and its 25 bytes are nothing but framing.
    const Bytes stream = Join({SsavUnit(Testing::Hex("01 02")), SsavUnit(Testing::Hex("03"), 2), SsavUnit({}),
                               SsavUnit(Testing::Hex("05"), 1), SsavUnit(Bytes(3, 9))});
    CSsavStream ssav;
    const std::vector<Delivered> frames = RunAnalyzer(ssav, stream, 3);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].body, Testing::Hex("03"));
    EXPECT_EQ(frames[1].whole.size(), 25u);
    EXPECT_EQ(uint32_t{frames[3].frame.streamType}, 149u);
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

TEST(SsavStreamTest, HikPsAndSsavAreDetectedAndRunThroughTheInterface)
{
    const InterfaceRun hikps = RunThroughInterface(Join({HikMediaHeader(2), PsOfClip()}));
    EXPECT_EQ(hikps.streamType, uint32_t{QZ_STREAM_HIKPS});
    EXPECT_EQ(hikps.video, H264Clip().frames.size());
    // A fixed count, unlike the one for video. With sound after every fifth picture it holds for a
    // clip of 25 to 29 pictures.
    EXPECT_EQ(hikps.audio, 5u);
    const InterfaceRun ssav = RunThroughInterface(SsavAround(HikPrivateStreamOfClip(), 777));
    EXPECT_EQ(ssav.streamType, 149u);
    EXPECT_EQ(ssav.video, H264Clip().frames.size());
}

} // namespace
} // namespace Korvel::Sievra
