#include "tool/AudioTool.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"
#include "tool/AacConfig.h"
#include "tool/AudioFrames.h"

#include "common/Adts.h"
#include "common/MpegAudio.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace Korvel::Wrapton {
namespace {

using Testing::Hex;

std::vector<uint32_t> Split(ByteView stream, uint32_t encodeType)
{
    std::vector<uint32_t> sizes;
    while (!stream.empty()) {
        const uint8_t* start = nullptr;
        uint32_t length = 0;
        const int32_t consumed = split_audio_frame(stream.data(), int32_t(stream.size()), encodeType, &start, &length);
        if (start && length)
            sizes.push_back(length);
        stream = stream.subspan(size_t(consumed));
    }
    return sizes;
}

std::vector<uint32_t> ProbedSizes(const std::string& path)
{
    std::vector<uint32_t> sizes;
    for (const auto& row : Testing::Probe(path, "packet=size"))
        sizes.push_back(uint32_t(std::stoul(row.at("size"))));
    return sizes;
}

TEST(SplitAudioFrame, GivesFfprobesPacketsForAdtsAndLayerTwo)
{
    const std::string aac = Testing::MakeMedia("aac", Testing::ToneInput(1, 48000) + "-c:a aac -b:a 64k");
    EXPECT_EQ(Split(Testing::ReadFile(aac), 26), ProbedSizes(aac));
    const std::string mp2 = Testing::MakeMedia("mp2", Testing::ToneInput(1, 44100) + "-ac 2 -c:a mp2 -b:a 128k");
    EXPECT_EQ(Split(Testing::ReadFile(mp2), 31), ProbedSizes(mp2));

    const Bytes aacBytes = Testing::ReadFile(aac);
    const auto config = AudioSpecificConfigFromAdts(aacBytes);
    ASSERT_TRUE(config);
    EXPECT_EQ(Testing::ToHex(*config), "11 88"); // LC, 48000 Hz, mono
    AdtsInfo info;
    get_aac_info(aacBytes.data(), int32_t(aacBytes.size()), &info);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.channelConfiguration, 1u);
}

TEST(SplitAudioFrame, TakesOnlyHeadersThatTheNextHeaderBearsOutAndMarksAFrameCutShort)
{
    // Layer II at 48 kHz, 128 kbit/s: 384 bytes. In front, coded data that reads as the header of a 96-byte frame,
    // with no header at that frame's end.
    Bytes frame = Hex("FF FD 84 00");
    frame.resize(384, 0x55);
    Bytes falseHeader = Hex("FF FD 14 C0");
    falseHeader.resize(60, 0x55);
    const Bytes stream = Testing::Join({falseHeader, frame, ByteView(frame).first(100)});
    const AudioFrameSplit first = SplitAudioFrame(stream, 31);
    EXPECT_EQ(first.frame.data(), stream.data() + 60);
    EXPECT_EQ(first.frame.size(), 384u);
    EXPECT_FALSE(first.cut);
    // The rest begins on a frame and ends inside it: a caller may keep it for its next input.
    const AudioFrameSplit rest = SplitAudioFrame(ByteView(stream).subspan(first.consumed), 31);
    EXPECT_TRUE(rest.frame.empty());
    EXPECT_EQ(rest.consumed, 100u);
    EXPECT_TRUE(rest.cut);
    // Junk in front of a cut frame is no frame's beginning.
    EXPECT_FALSE(SplitAudioFrame(Testing::Join({Hex("00"), ByteView(frame).first(100)}), 31).cut);
}

Bytes AdtsFrame(uint32_t size, uint8_t fill)
{
    AdtsHeader header;
    header.sampleRateIndex = 3; // 48 kHz
    header.channelConfiguration = 2;
    header.frameSize = size;
    const auto packed = PackAdtsHeader(header);
    Bytes frame(packed.begin(), packed.end());
    frame.resize(size, fill);
    return frame;
}

/// MPEG-1 Layer II at 48 kHz, whose frames are 3 bytes for each kbit/s.
Bytes MpegAudioFrame(uint32_t kbits, uint8_t fill)
{
    constexpr uint32_t kLayer2Rates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const auto index = std::find(std::begin(kLayer2Rates), std::end(kLayer2Rates), kbits) - std::begin(kLayer2Rates);
    Bytes frame = Hex("FF FD 04 00");
    frame[2] |= uint8_t(index << 4);
    frame.resize(kbits * 3, fill);
    return frame;
}

struct Splits {
    std::vector<size_t> frames; ///< Offsets of the frames found in the whole input.
    bool cut = false;           ///< The last call reported a frame cut short.
};

Splits SplitAll(ByteView stream, uint32_t encodeType)
{
    Splits splits;
    size_t at = 0;
    while (at < stream.size()) {
        const AudioFrameSplit split = SplitAudioFrame(stream.subspan(at), encodeType);
        if (!split.frame.empty())
            splits.frames.push_back(size_t(split.frame.data() - stream.data()));
        splits.cut = split.cut;
        if (split.consumed == 0)
            break;
        at += split.consumed;
    }
    return splits;
}

TEST(SplitAudioFrame, KeepsALastFrameThatJunkFollowsAndTakesNoJunkForFrames)
{
    const struct {
        const char* name;
        uint32_t encodeType;
        Bytes a, b;   ///< Two frames of different sizes.
        Bytes little; ///< A frame small enough to lie inside junk or in front of a frame.
        size_t headerSize;
    } framings[] = {
        {"ADTS", 26, AdtsFrame(300, 0x11), AdtsFrame(200, 0x22), AdtsFrame(30, 0x5A), kAdtsHeaderSize},
        {"MPEG audio", 31, MpegAudioFrame(128, 0x11), MpegAudioFrame(64, 0x22), MpegAudioFrame(32, 0x5A),
         kMpegAudioHeaderSize},
    };
    for (const auto& f : framings) {
        const Bytes& a = f.a;
        const Bytes& b = f.b;
        const Bytes junk(1840, 0x5A);
        // Junk holding a sync word whose frame fits inside the junk, with no header at that frame's end.
        Bytes falseSync = junk;
        std::copy(f.little.begin(), f.little.begin() + ptrdiff_t(f.headerSize), falseSync.begin() + 40);
        // Coded data in front of the first header that reads as a frame shorter than itself: the tail of a frame cut
        // off before.
        Bytes codedTail = f.little;
        codedTail.resize(2 * f.little.size(), 0x33);

        const struct {
            const char* name;
            Bytes stream;
            std::vector<size_t> frames;
            bool cut;
        } cases[] = {
            {"last frame, junk after", Testing::Join({a, b, junk}), {0, a.size()}, false},
            {"a lone frame, junk after", Testing::Join({b, junk}), {0}, false},
            {"a lone frame, zeros after", Testing::Join({b, Bytes(500)}), {0}, false},
            {"a false sync inside the junk", Testing::Join({a, b, falseSync}), {0, a.size()}, false},
            {"junk before the frames", Testing::Join({junk, a, b}), {junk.size(), junk.size() + a.size()}, false},
            {"a coded tail reading as a frame",
             Testing::Join({codedTail, a, b, junk}),
             {codedTail.size(), codedTail.size() + a.size()},
             false},
            {"a frame cut short", Testing::Join({a, ByteView(b).first(b.size() / 2)}), {0}, true},
            {"junk, then a frame cut short", Testing::Join({junk, ByteView(a).first(a.size() / 2)}), {}, true},
            {"nothing but junk with a false sync", falseSync, {}, false},
        };
        for (const auto& c : cases) {
            const Splits splits = SplitAll(c.stream, f.encodeType);
            EXPECT_EQ(splits.frames, c.frames) << f.name << ": " << c.name;
            EXPECT_EQ(splits.cut, c.cut) << f.name << ": " << c.name;
        }
    }
}

TEST(SplitAudioFrame, SkipsWhatIsNoFrame)
{
    // An ADTS header with CRC is not taken; one whose length is 5 is passed over for the real one behind it.
    Bytes withCrc = Hex("FF F0 4C 80 02 1F FC");
    withCrc.resize(16);
    EXPECT_EQ(Split(withCrc, 26), std::vector<uint32_t>{});
    Bytes shortThenReal = Korvel::Testing::Join({
        Hex("FF F1 4C 80 00 BF FC"), // a frame of 5 bytes
        Hex("FF F1 4C 80 02 1F FC"), // a frame of 16 bytes
    });
    shortThenReal.resize(7 + 16);
    EXPECT_EQ(Split(shortThenReal, 26), std::vector<uint32_t>{16});

    // Three junk bytes, then MPEG-1 Layer II at 48 kHz and 128 kbit/s: 384 bytes.
    Bytes mp2 = Hex("01 02 03 FF FD 84 00");
    mp2.resize(3 + 384);
    const uint8_t* start = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(split_audio_frame(mp2.data(), int32_t(mp2.size()), 31, &start, &length), 387);
    EXPECT_EQ(start, mp2.data() + 3);
    EXPECT_EQ(length, 384u);
    MpegAudioInfo mpeg;
    get_mpeg_info(mp2.data(), int32_t(mp2.size()), &mpeg);
    EXPECT_EQ(mpeg.bitrate, 128000u);
    EXPECT_EQ(mpeg.sampleRate, 48000u);

    Bytes padded = Hex("FF FD 82 00"); // 44.1 kHz, 128 kbit/s, padding
    padded.resize(418);
    EXPECT_EQ(Split(padded, 31), std::vector<uint32_t>{418});
    Bytes freeFormat = Hex("FF FD 04 00");
    freeFormat.resize(500);
    EXPECT_EQ(Split(freeFormat, 31), std::vector<uint32_t>{});
    const Bytes g711(160, 0xD5);
    EXPECT_EQ(Split(g711, 14), std::vector<uint32_t>{160});
}

} // namespace
} // namespace Korvel::Wrapton
