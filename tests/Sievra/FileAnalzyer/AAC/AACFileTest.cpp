#include "FileAnalzyer/AAC/AACFile.h"

#include "../../Packed.h"
#include "../AudioIndexSink.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

using Indexed = Testing::AudioIndexed;
using Sink = Testing::AudioIndexSink<uint32_t(kEncodeAac), uint32_t(QZ_STREAM_AAC)>;

uint32_t Parse(CAACFile& analyzer, const Bytes& bytes, Sink& sink)
{
    CQZSmartPtr file = CreateFileManipulate(T::TempFile("clip.aac", bytes).c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

TEST(AdtsHeader, ReadsEveryFieldInStreamOrder)
{
    const Bytes bytes = T::Hex("FF F1 50 80 2E 7F FC 12 34");
    AdtsHeaderFields h{};
    ASSERT_EQ(ParseAdtsHeader(bytes.data(), &h), 0);
    EXPECT_EQ(h.syncword, 0xFFFu);
    EXPECT_EQ(h.id, 0u);
    EXPECT_EQ(h.layer, 0u);
    EXPECT_EQ(h.protectionAbsent, 1u);
    EXPECT_EQ(h.profile, 1u);
    EXPECT_EQ(h.samplingFrequencyIndex, 4u);
    EXPECT_EQ(h.channelConfiguration, 2u);
    EXPECT_EQ(h.frameLength, 371u);
    EXPECT_EQ(h.bufferFullness, 0x7FFu);
    EXPECT_EQ(h.crc, 0x1234u);
    EXPECT_EQ(ParseAdtsHeader(nullptr, &h), 16);
    EXPECT_TRUE(IsAdtsHeader(0xFFF15080));
    EXPECT_FALSE(IsAdtsHeader(0xFFF15280)); // private bit
    EXPECT_FALSE(IsAdtsHeader(0xFFF35080)); // layer
}

// Every ffmpeg frame once, at its offset behind leading garbage, with timestamps that carry the fraction (the
// first is one frame's duration); frames read back by index and in order are the file's bytes.
TEST(AACFile, IndexesFfmpegFramesAndReadsThemBack)
{
    struct Case {
        int sampleRate, channels;
        size_t garbage;
    };
    for (const Case& c : {Case{44100, 2, 100}, Case{48000, 1, 0}, Case{8000, 1, 1022}}) {
        SCOPED_TRACE(c.sampleRate);
        const T::Clip clip = T::AudioClip(T::AudioCodec::Aac, 2, c.sampleRate, c.channels);
        // Garbage without a sync byte, so the first frame is the clip's.
        Bytes garbage = T::RandomBytes(c.garbage, 5);
        std::ranges::replace(garbage, uint8_t(0xFF), uint8_t(0x11));
        const Bytes file = T::Join({garbage, clip.Whole()});

        CAACFile analyzer;
        Sink sink;
        ASSERT_EQ(Parse(analyzer, file, sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size());
        uint64_t position = c.garbage;
        for (uint32_t i = 0; i < clip.frames.size(); ++i) {
            const Indexed& e = sink.entries[i];
            EXPECT_EQ(e.position, position) << i;
            EXPECT_EQ(e.length, clip.frames[i].data.size()) << i;
            EXPECT_EQ(e.sampleRate, uint32_t(c.sampleRate));
            EXPECT_EQ(e.channels, uint32_t(c.channels));
            EXPECT_EQ(e.sequence, i + 1);
            EXPECT_EQ(e.timestamp, uint32_t(uint64_t(i + 1) * 1024000 / c.sampleRate)) << i;
            position += e.length;
        }
        ASSERT_EQ(sink.infos.size(), 2u);
        EXPECT_EQ(Get(sink.infos[1].audioFrameCount), uint32_t(clip.frames.size()));
        EXPECT_EQ(Get(sink.infos[1].duration), uint32_t(clip.frames.size() * 1024 / c.sampleRate)); // seconds
        uint32_t percent = 0;
        analyzer.GetProcess(&percent);
        EXPECT_EQ(percent, 100u);

        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = 3;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
        EXPECT_TRUE(std::ranges::equal(ByteView(frame.frameData, frame.frameDataLength), clip.frames[3].data));
        // One entry by its number comes with its frame read.
        IndexInfo one{};
        FrameInfo oneFrame{};
        ASSERT_EQ(analyzer.GetOneIndex(5, &one, &oneFrame, nullptr), 0u);
        EXPECT_TRUE(std::ranges::equal(ByteView(oneFrame.frameData, oneFrame.frameDataLength), clip.frames[5].data));
        uint64_t at = 0;
        for (uint32_t i = 0; i < clip.frames.size(); ++i) {
            ASSERT_EQ(analyzer.GetNextFrame(&at, &frame, nullptr), 0u) << i;
            EXPECT_EQ(at, sink.entries[i].position);
            EXPECT_TRUE(std::ranges::equal(ByteView(frame.frameData, frame.frameDataLength), clip.frames[i].data));
        }
        EXPECT_NE(analyzer.GetNextFrame(&at, &frame, nullptr), 0u);
        EXPECT_EQ(analyzer.SeekByTime(0), 0u);
        EXPECT_EQ(analyzer.SeekByTime(5), uint32_t(-1));

        // Bytes that are gone once the file has been indexed are reported as a short read, not handed out stale.
        const std::string cut = T::TempFile("short.aac", file);
        CAACFile again;
        Sink other;
        CQZSmartPtr handle = CreateFileManipulate(cut.c_str(), 0, 0);
        ASSERT_EQ(again.ParseFile(handle.Get(), &other), 0u);
        std::filesystem::resize_file(cut, position - 10);
        entry.index = uint32_t(other.entries.size() - 1);
        EXPECT_EQ(again.GetFrameByIndex(&entry, &frame, nullptr), 13u);
    }
}

// Headers whose private bit is set, or whose frame length is shorter than a header, are passed over; a header
// across a 1 MiB boundary is found; a last frame cut short ends the parse with 6 after the frames before it.
TEST(AACFile, PassesOverFalseHeadersAndRefusesACutLastFrame)
{
    const T::Clip clip = T::AudioClip(T::AudioCodec::Aac, 1, 44100, 1);
    const Bytes whole = clip.Whole();
    const Bytes falseHeaders = T::Join({
        T::Hex("FF F1 52 80 2E 7F FC"), // a frame of 371 bytes, with another header 7 bytes on
        T::Hex("FF F1 50 80 00 1F FC"), // a frame of 0 bytes
    });
    {
        CAACFile analyzer;
        Sink sink;
        ASSERT_EQ(Parse(analyzer, T::Join({falseHeaders, whole}), sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size());
        EXPECT_EQ(sink.entries[0].position, falseHeaders.size());
    }
    {
        const size_t lead = (1 << 20) - 2;
        CAACFile analyzer;
        Sink sink;
        ASSERT_EQ(Parse(analyzer, T::Join({Bytes(lead, 0), whole}), sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size());
        EXPECT_EQ(sink.entries[0].position, lead);
    }
    {
        CAACFile analyzer;
        Sink sink;
        EXPECT_EQ(Parse(analyzer, T::Copy(ByteView(whole).first(whole.size() - 3)), sink), 6u);
        EXPECT_EQ(sink.entries.size(), clip.frames.size() - 1);
        EXPECT_EQ(sink.infos.size(), 1u);
    }
    {
        CAACFile analyzer;
        Sink sink;
        EXPECT_EQ(Parse(analyzer, T::RandomBytes(5000, 2), sink), 9u);
        uint32_t percent = 0;
        analyzer.GetProcess(&percent);
        EXPECT_EQ(percent, 100u);
    }
}

TEST(AACFile, DamagedFilesEndAndServeWhatTheyIndexed)
{
    const Bytes whole = T::AudioClip(T::AudioCodec::Aac, 1, 48000, 2).Whole();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Bytes damaged = whole;
        const Bytes noise = T::RandomBytes(damaged.size() / 50, seed);
        for (size_t i = 0; i < noise.size(); ++i)
            damaged[(i * 50 + seed * 7) % damaged.size()] = noise[i];
        CAACFile analyzer;
        Sink sink;
        Parse(analyzer, damaged, sink);
        for (uint32_t i = 0; i < sink.entries.size(); ++i) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = i;
            EXPECT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
