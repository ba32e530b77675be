/*
 * Exercises four analyzers for block-based recorder streams that carry pictures and sound: pu8000,
 * tdwy, langchi and hengyi. A shared table and StreamOfClip produce one mixed stream per format,
 * which is run directly and through the interface and must yield the same pictures and sound
 * blocks. The other tests take one format each and look at what it remembers between blocks, such
 * as a size or a rate, and at what it does with blocks that are not frames. Those create a new
 * analyzer wherever remembered values would disturb the result.
 */
#include "StreamAnalzyer/Company/HengYiStream.h"
#include "StreamAnalzyer/Company/LangChiStream.h"
#include "StreamAnalzyer/Company/Pu8000Stream.h"
#include "StreamAnalzyer/Company/TdwyStream.h"

#include "CompanyTesting.h"
#include "ThroughInterface.h"

namespace Korvel::Sievra {
namespace {

// One row of the table. `wrap` takes the payload, true for video or false for sound, and the
// picture's index. It must accept an empty payload too, because the damaged header is made from
// one.
struct Format {
    const char* name;
    std::function<std::unique_ptr<IStreamAnalzyer>()> make;
    uint32_t streamType;
    std::function<Bytes(ByteView, bool, size_t)> wrap;
    Bytes prefix;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Only tdwy uses the index, passing i + 1 so that its stored number agrees with the
// sequence expected of every format. The hengyi prefix gives a rate of 0, for which 25 is still
// expected.
const std::vector<Format>& Formats()
{
    static const std::vector<Format> formats = {
        {"pu8000",
         Make<CPu8000Stream>,
         QZ_STREAM_PU8000,
         [](ByteView p, bool v, size_t) { return Pu8000Frame(p, v); },
         {}},
        {"tdwy",
         Make<CTdwyStream>,
         QZ_STREAM_TDWY,
         [](ByteView p, bool v, size_t i) { return TdwyFrame(p, v, uint32_t(i + 1)); },
         {}},
        {"langchi",
         Make<CLangChiStream>,
         QZ_STREAM_LANGCHI,
         [](ByteView p, bool v, size_t) { return LangChiFrame(p, v); },
         {}},
        {"hengyi", Make<CHengYiStream>, QZ_STREAM_HENGYI, [](ByteView p, bool v, size_t) { return HengYiFrame(p, v); },
         HengYiInfo(0, 8000)},
    };
    return formats;
}

/// Garbage, then the clip's pictures with 320 bytes of sound after every fourth, and a header whose length no
/// buffer holds before the seventh.
Bytes StreamOfClip(const Format& format)
{
    Bytes out = Join({Testing::RandomBytes(61, 9), format.prefix});
    const Testing::Clip& clip = H264Clip();
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        // The damaged header goes in front of the picture with index 6, and tdwy streams get none.
        if (i == 6 && std::string(format.name) != "tdwy") {
            Bytes bad = format.wrap({}, true, i);
            // One list of offsets serves the three formats, and the check skips those beyond a
            // short header. Offsets 14 and 16 overlap: the later write replaces the upper half of
            // the earlier one, leaving F0 FF F0 FF FF FF from byte 14 on.
            for (size_t at : {4, 14, 16, 20})
                if (at + 4 <= bad.size())
                    PutU32LE(bad, at, 0xFFFFFFF0);
            // Offset 4 is written a second time because pu8000 needs a 1 there instead of the huge
            // value. This write has no size check, so an empty frame must have at least eight
            // bytes.
            PutU32LE(bad, 4, std::string(format.name) == "pu8000" ? 1 : 0xFFFFFFF0);
            out = Join({out, bad});
        }
        out = Join({out, format.wrap(clip.frames[i].data, true, i)});
        // Sound follows pictures 3, 7, 11 and so on, made from the picture's index so that each
        // block differs. Ten pictures give two blocks, which is the size / 4 the test expects, and
        // block i is found again as i * 4 + 3.
        if (i % 4 == 3)
            out = Join({out, format.wrap(SoundBytes(i, 320), false, i)});
    }
    return out;
}

TEST(RecorderBlocksTest, HandOnTheClipsPicturesAndSoundHoweverFed)
{
    const Testing::Clip& clip = H264Clip();
    for (const Format& format : Formats()) {
        SCOPED_TRACE(format.name);
        const Bytes stream = StreamOfClip(format);
        const std::vector<Delivered> frames = RunEveryWay(format.make, stream);
        const RecorderRun run = ThroughInterface(stream);
        EXPECT_EQ(run.streamType, format.streamType);
        EXPECT_EQ(run.video, ClipPictures(clip));
        EXPECT_EQ(run.audio.size(), clip.frames.size() / 4);
        const std::vector<Delivered> video = OfType(frames, kFrameVideo);
        // Video is picked out first because sound lies between the pictures. The bodies must match
        // before the loop uses one index for both lists.
        ASSERT_EQ(Bodies(video), ClipPictures(clip));
        ExpectClipPictures(video, clip, format.name);
        for (size_t i = 0; i < video.size(); ++i) {
            const FrameInfo f = video[i].frame;
            EXPECT_EQ(uint32_t{f.encodeType}, uint32_t{kEncodeH264});
            EXPECT_EQ(uint32_t{f.frameSeq}, i + 1);
            EXPECT_EQ(uint32_t{f.subType} == kSubKey, clip.frames[i].key) << i;
            EXPECT_EQ(uint32_t{f.width}, Testing::kClipWidth);
            EXPECT_EQ(uint32_t{f.height}, Testing::kClipHeight);
            EXPECT_EQ(uint32_t{f.frameRate}, 25u);
        }
        const std::vector<Delivered> sound = OfType(frames, kFrameAudio);
        ASSERT_EQ(sound.size(), clip.frames.size() / 4);
        for (size_t i = 0; i < sound.size(); ++i)
            EXPECT_EQ(sound[i].body, SoundBytes(i * 4 + 3, 320)) << i;
    }
}

TEST(RecorderBlocksTest, TdwyBlocksOfEachKind)
{
    const Testing::Clip& clip = H264Clip();
    Bytes information(48);
    // The block's code is stored big-endian, as the bytes 00 01 16 00. The whole block of 48 bytes
    // is expected back as one frame of type 0.
    PutU32BE(information, 0, 0x00011600);
    const Bytes video = TdwyFrame(clip.frames[0].data, true, 7);
    const Bytes sound = TdwyFrame(SoundBytes(0, 320), false);
    CTdwyStream tdwy;
    CLogicData buffer;
    CollectingSink sink;
    const Bytes first = Join({information, video});
    buffer.InputData(first.data(), uint32_t(first.size()));
    tdwy.ParseData(&buffer, &sink);
    // The picture waits until the code behind it has arrived.
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(uint32_t{sink.frames[0].frame.frameType}, 0u);
    EXPECT_EQ(uint32_t{sink.frames[0].frame.frameDataLength}, 48u);
    // The sound block's own code is what ends the waiting picture. Nothing follows the sound, so
    // it needs the Flush below to come out.
    buffer.InputData(sound.data(), uint32_t(sound.size()));
    tdwy.ParseData(&buffer, &sink);
    tdwy.Flush(&buffer, &sink);
    ASSERT_EQ(sink.frames.size(), 3u);
    // The number is the 7 stored in the block, not a count of the pictures seen.
    EXPECT_EQ(uint32_t{sink.frames[1].frame.frameSeq}, 7u);
    const FrameInfo audio = sink.frames[2].frame;
    EXPECT_EQ(uint32_t{audio.frameType}, uint32_t{kFrameAudio});
    EXPECT_EQ(uint32_t{audio.encodeType}, uint32_t{kEncodeG711A});
    EXPECT_EQ(uint32_t{audio.samplesPerSec}, 8000u);
    EXPECT_EQ(sink.frames[2].body, SoundBytes(0, 320));
}

TEST(RecorderBlocksTest, LangChiSizesComeOnlyFromItsExtension)
{
    const Testing::Clip& clip = H264Clip();
    // The width 0xFFFF is -1 as a signed 16 bit value. Widened to 32 bits with its sign it becomes
    // 0xFFFFFFFF, where an unsigned reading would give 65535.
    const Bytes extended = LangChiFrame(clip.frames[0].data, true, true, 0xFFFF);
    const Bytes plain = LangChiFrame(clip.frames[1].data, true, false);
    CLangChiStream langChi;
    // Both frames go through the same analyzer, since the second has no extension and must take
    // its width from the first.
    const std::vector<Delivered> frames = RunAnalyzer(langChi, Join({extended, plain}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(uint32_t{frames[0].frame.frameDataLength}, uint32_t{frames[0].frame.bodyLength} + 88);
    EXPECT_EQ(uint32_t{frames[0].frame.width}, 0xFFFFFFFFu); // the sign is kept
    EXPECT_EQ(uint32_t{frames[1].frame.width}, 0xFFFFFFFFu); // from the key frame
    EXPECT_EQ(uint32_t{frames[1].frame.timestamp}, 1234u);
    EXPECT_EQ(frames[1].body, clip.frames[1].data);

    // Without the extension, bytes 56 and 58 are payload: the parser's size stands.
    CLangChiStream bare;
    const std::vector<Delivered> parsed = RunAnalyzer(bare, LangChiFrame(clip.frames[0].data, true, false));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(uint32_t{parsed[0].frame.width}, Testing::kClipWidth);
}

TEST(RecorderBlocksTest, HengYiInformationHeaderGivesRateAndSoundRate)
{
    const Testing::Clip& clip = H264Clip();
    const Bytes frames = Join({HengYiFrame(clip.frames[0].data, true), HengYiFrame(SoundBytes(0), false)});
    // The first case has no information header and expects the rate 25 and a sound rate of 0. The
    // second expects the 12 and 16000 from its header. Each gets its own analyzer, so no header
    // carries over.
    for (const auto& [prefix, rate, sampleRate] :
         {std::tuple{Bytes{}, 25u, 0u}, std::tuple{HengYiInfo(12, 16000), 12u, 16000u}}) {
        CHengYiStream hengYi;
        const std::vector<Delivered> out = RunAnalyzer(hengYi, Join({prefix, frames}), 5);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(uint32_t{out[0].frame.frameRate}, rate);
        EXPECT_EQ(uint32_t{out[1].frame.samplesPerSec}, sampleRate);
        EXPECT_EQ(uint32_t{out[1].frame.encodeType}, 0u);
    }
}

TEST(RecorderBlocksTest, HengYiHandsOnNoFrameOfBlocksOfOtherKindsOrBareCodes)
{
    const Testing::Clip& clip = H264Clip();
    Bytes other = HengYiFrame(SoundBytes(1), false);
    // Byte 4 tells the kind of block. Changing it to 5 makes an otherwise complete sound block one
    // that must not be delivered.
    other[4] = 5;
    Bytes bare;
    for (int i = 0; i < 100; ++i)
        Append(bare, Testing::Hex("00 00 01 C7"));
    // The bare codes are 400 bytes of headers with nothing behind them. They stand once before a
    // sound block and once before a picture, and both must be found right after them.
    const Bytes stream = Join({HengYiFrame(clip.frames[0].data, true), other, bare, HengYiFrame(SoundBytes(0), false),
                               bare, HengYiFrame(clip.frames[1].data, true)});
    // Sizes 1 and 7 split the four byte code at varying places, and the last size hands over the
    // stream in one go.
    for (size_t block : {size_t(1), size_t(7), stream.size()}) {
        CHengYiStream hengYi;
        const std::vector<Delivered> out = RunAnalyzer(hengYi, stream, block);
        ASSERT_EQ(out.size(), 3u) << "blocks of " << block;
        EXPECT_EQ(uint32_t{out[0].frame.frameType}, uint32_t{kFrameVideo});
        EXPECT_EQ(out[0].body, Testing::Copy(clip.frames[0].data));
        EXPECT_EQ(uint32_t{out[1].frame.frameType}, uint32_t{kFrameAudio});
        EXPECT_EQ(out[1].body, SoundBytes(0));
        EXPECT_EQ(uint32_t{out[2].frame.frameType}, uint32_t{kFrameVideo});
    }
}

TEST(RecorderBlocksTest, Pu8000StepsOverBadHeadersEightBytesAtATime)
{
    const Testing::Clip& clip = H264Clip();
    // Sixteen bytes that form two bad headers of eight, the pairs 1, 2 and 1, 3. Each comes out as
    // a frame of its own with type 0, and a step of any other size would change the count or the
    // sizes checked below.
    Bytes bad(16);
    PutU32LE(bad, 0, 1);
    PutU32LE(bad, 4, 2);
    PutU32LE(bad, 8, 1);
    PutU32LE(bad, 12, 3);
    CPu8000Stream pu8000;
    const std::vector<Delivered> frames = RunAnalyzer(pu8000, Join({bad, Pu8000Frame(clip.frames[0].data, true)}));
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].State(), uint32_t{kParseSearch});
        EXPECT_EQ(uint32_t{frames[i].frame.frameType}, 0u);
        EXPECT_EQ(frames[i].whole.size(), 8u);
    }
    EXPECT_EQ(frames[2].body, clip.frames[0].data);
}

} // namespace
} // namespace Korvel::Sievra
