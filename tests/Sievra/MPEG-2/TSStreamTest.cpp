#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include "Collect.h"
#include "MidFrame.h"
#include "MpegBuild.h"
#include "SoundPairs.h"
#include "common/ByteWriter.h"
#include "common/Crc32.h"
#include "support/Clips.h"
#include "support/RecorderStreams.h"

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::AfterPointer;
using Testing::Feed;
using Testing::Got;
using Testing::Joined;
using Testing::MapEntry;
using Testing::MapSection;
using Testing::Packet;
using Testing::PatSection;

struct TsRecipe {
    const char* name;
    Korvel::Testing::VideoCodec video;
    std::string videoFormat; ///< The muxer that writes the video track bare.
    uint32_t videoEncode;
    std::string audio;    ///< ffmpeg's audio options.
    std::string esFormat; ///< The muxer that writes the audio track bare.
    uint32_t audioEncode;
};

using Korvel::Testing::VideoCodec;

const TsRecipe kRecipes[] = {
    {"H.264 and AAC", VideoCodec::H264, "h264", kEncodeH264B, "-c:a aac -b:a 64k", "adts", kEncodeAac},
    {"H.264 and MP2", VideoCodec::H264, "h264", kEncodeH264B, "-c:a mp2 -b:a 64k", "mp2", kEncodeMpegAudio},
    {"H.265 and AAC", VideoCodec::H265, "hevc", kEncodeH265, "-c:a aac -b:a 64k", "adts", kEncodeAac},
    {"MPEG-2 video and MP2", VideoCodec::Mpeg2, "mpeg2video", kEncodeMpeg2, "-c:a mp2 -b:a 64k", "mp2",
     kEncodeMpegAudio},
};

std::string MakeTs(const TsRecipe& recipe)
{
    return Korvel::Testing::MakeMedia("ts", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 48000) +
                                                Korvel::Testing::VideoOptions(recipe.video) + " " + recipe.audio +
                                                " -f mpegts");
}

TEST(TSStream, FfmpegStreamsGiveTheFramesFfprobeCountsAtAnyBlockSize)
{
    for (const TsRecipe& recipe : kRecipes) {
        const std::string path = MakeTs(recipe);
        const Bytes whole = Korvel::Testing::ReadFile(path);
        const Bytes video =
            Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia("h264", "-i " + path + " -map 0:v -c copy -f h264"));
        const Bytes audio = Korvel::Testing::ReadFile(
            Korvel::Testing::MakeMedia(recipe.esFormat, "-i " + path + " -map 0:a -c copy -f " + recipe.esFormat));
        const auto packets = Korvel::Testing::Probe(path, "packet=pts,size,flags", "-select_streams v");
        std::vector<Got> reference;
        for (size_t blockSize : {whole.size(), size_t(7), size_t(10240)}) {
            SCOPED_TRACE(std::string(recipe.name) + ", blocks of " + std::to_string(blockSize));
            CTSStream analyzer;
            const Testing::Collect frames = Feed(analyzer, whole, blockSize);
            const std::vector<Got> pictures = frames.Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), packets.size());
            for (size_t i = 0; i < pictures.size(); ++i) {
                // ffprobe's H.265 parser gives a leading zero byte of a start code to the frame next to it at the
                // stream's two ends; the bytes joined are checked below.
                const int64_t sizeDifference =
                    int64_t(pictures[i].body.size()) - int64_t(std::stoul(packets[i].at("size")));
                EXPECT_LE(std::abs(sizeDifference), recipe.video == VideoCodec::H265 ? 1 : 0) << i;
                EXPECT_EQ(pictures[i].timestamp, std::stoull(packets[i].at("pts")) / 90) << i;
                EXPECT_EQ(IsKeyOrJpegSubType(pictures[i].subType), packets[i].at("flags")[0] == 'K') << i;
                EXPECT_EQ(pictures[i].encodeType, recipe.videoEncode);
                EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth);
                EXPECT_EQ(pictures[i].height, Korvel::Testing::kClipHeight);
                EXPECT_EQ(pictures[i].frameRate, 25u);
                EXPECT_EQ(pictures[i].frameSeq, i + 1);
                EXPECT_EQ(pictures[i].valid, 0u);
                EXPECT_EQ(pictures[i].streamType, uint32_t(QZ_STREAM_TS));
            }
            EXPECT_EQ(Joined(pictures), video);
            const std::vector<Got> sounds = frames.Of(kFrameAudio);
            ASSERT_FALSE(sounds.empty());
            EXPECT_EQ(Joined(sounds), audio);
            for (const Got& sound : sounds) {
                EXPECT_EQ(sound.encodeType, recipe.audioEncode);
                EXPECT_EQ(sound.samplesPerSec, 48000u);
                EXPECT_EQ(sound.channels, 1u);
            }
            // The raw spans tile the stream: each frame's whole frame is the packets since the last boundary.
            for (size_t i = 1; i + 1 < frames.got.size(); ++i)
                EXPECT_EQ(frames.got[i].whole.size() % kTsPacketSize, 0u) << i;
            if (reference.empty()) {
                reference = frames.got;
                continue;
            }
            ASSERT_EQ(frames.got.size(), reference.size());
            for (size_t i = 0; i < reference.size(); ++i) {
                EXPECT_EQ(frames.got[i].body, reference[i].body) << i;
                EXPECT_EQ(frames.got[i].whole, reference[i].whole) << i;
                EXPECT_EQ(frames.got[i].position, reference[i].position) << i;
            }
        }
    }
}

struct PmtStream {
    uint8_t streamType;
    uint16_t pid;
};

/// The PMT of program 1 listing `streams`, each with a private descriptor of `descriptorLength` bytes.
Bytes PmtSection(const std::vector<PmtStream>& streams, uint8_t descriptorLength, uint8_t version = 0)
{
    std::vector<MapEntry> entries;
    for (const PmtStream& stream : streams) {
        const Bytes descriptor = Join({
            Hex("C0"),                     // descriptor_tag (private)
            Bytes{descriptorLength},       // descriptor_length
            Bytes(descriptorLength, 0x5A), // its bytes
        });
        entries.push_back({stream.streamType, stream.pid, descriptor});
    }
    return MapSection(0x1FFF, {}, entries, version); // no PCR_PID
}

Bytes AudioPes(ByteView data)
{
    return Join({Korvel::Testing::Hex("00 00 01 C0 00 00 80 80 05 21 00 01 00 01"), data});
}

TEST(TSStream, TablesChannelsAndLossInHandBuiltPackets)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: H.264 on 0x100, AAC on 0x101, private data on 0x102 (not followed), an unlisted type 0x81 on
    // 0x103 (followed as audio); the program's date-time descriptor says 2024-05-31 23:59:58.
    const Bytes dateTime = Join({
        Hex("FF"),       // descriptor_tag
        Hex("06"),       // descriptor_length
        Hex("18 05 1F"), // year from 2000, month, day
        Hex("17 3B 3A"), // hour, minute, second
    });
    const Bytes pmt =
        AfterPointer(MapSection(0x100, dateTime, {{0x1B, 0x100}, {0x0F, 0x101}, {0x06, 0x102}, {0x81, 0x103}}));
    const Bytes adts = Hex("FF F1 64 80 01 3F FC"); // 12 kHz, two channels, 9 bytes
    const Bytes stream = Join({
        Packet(0x1000, true, 0, pmt),                              // before any table of programs: ignored
        Packet(0x101, true, 0, AudioPes(Join({adts, Hex("99")}))), // held until the tables name its PID
        Packet(0, true, 0, pat),
        Packet(0x1000, true, 1, pmt),
        Packet(0x101, true, 1, AudioPes(Join({adts, Hex("11")}))),
        Packet(0x101, false, 3, Hex("22")), // a packet of this PID went missing
        Packet(0x103, true, 0, AudioPes(Hex("33 33"))),
        Packet(0x102, true, 0, AudioPes(Hex("77"))),
        Packet(0x101, true, 4, AudioPes(Join({adts, Hex("44")}))),
        Packet(0x103, true, 1, AudioPes(Hex("55"))),
    });
    for (size_t blockSize : {stream.size(), size_t(1), size_t(189)}) {
        SCOPED_TRACE(blockSize);
        CTSStream analyzer;
        analyzer.SetFrameSeq(100); // video only
        const std::vector<Got> got = Feed(analyzer, stream, blockSize).got;
        struct Expected {
            Bytes body;
            uint32_t encodeType;
            uint32_t valid;
            uint32_t samplesPerSec;
            uint32_t channels;
        };
        const Expected expected[] = {
            {Join({adts, Hex("99")}), kEncodeAac, 0, 12000, 2},
            {Join({adts, Hex("11 22")}), kEncodeAac, kFrameDamagedPes, 12000, 2},
            {Hex("33 33"), 0, 0, 16000, 1},
            {Join({adts, Hex("44")}), kEncodeAac, 0, 12000, 2},
            {Hex("55"), 0, 0, 16000, 1},
        };
        ASSERT_EQ(got.size(), std::size(expected));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].frameType, uint32_t(kFrameAudio));
            EXPECT_EQ(got[i].body, expected[i].body);
            EXPECT_EQ(got[i].encodeType, expected[i].encodeType);
            EXPECT_EQ(got[i].valid, expected[i].valid);
            EXPECT_EQ(got[i].samplesPerSec, expected[i].samplesPerSec);
            EXPECT_EQ(got[i].channels, expected[i].channels);
            EXPECT_EQ(got[i].frameSeq, i + 1);
            EXPECT_EQ(got[i].programNumber, 1u);
            EXPECT_EQ(got[i].totalChannels, 2u); // AAC and the unlisted type
            const QZ_TIME t = got[i].time;
            EXPECT_EQ(std::vector<uint32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
                      std::vector<uint32_t>({2024, 5, 31, 23, 59, 58}));
        }
        // A held frame is reported where it stands; the first after the table of programs where that table does.
        EXPECT_EQ(got[0].position, 1 * kTsPacketSize);
        EXPECT_EQ(got[1].position, 2 * kTsPacketSize);
        EXPECT_EQ(got[2].position, 6 * kTsPacketSize);
    }
}

TEST(TSStream, AFrameLeftOpenKeepsItsPositionButNotTheBytesAfterIt)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: AAC on 0x101, an unlisted type 0x81 on 0x103 (followed as audio).
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x0F, 0x101}, {0x81, 0x103}}));
    const Bytes adts = Hex("FF F1 64 80 01 3F FC");
    // One AAC PES stays open while 4 MB of frames of the other stream pass; it ends only with the next one.
    Bytes stream =
        Join({Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt), Packet(0x103, true, 0, AudioPes(Hex("33"))),
              Packet(0x101, true, 0, AudioPes(Join({adts, Hex("11")})))});
    constexpr size_t kOthers = 22000;
    for (size_t i = 1; i < kOthers; ++i)
        Append(stream, Packet(0x103, true, uint8_t(i), AudioPes(Hex("33"))));
    Append(stream, Packet(0x101, true, 1, AudioPes(Join({adts, Hex("44")}))));

    CTSStream analyzer;
    CLogicData buffer;
    Testing::Collect frames;
    frames.buffer = &buffer;
    uint32_t largest = 0;
    for (const Bytes& block : Korvel::Testing::Pieces(stream, 10240)) {
        buffer.InputData(block.data(), uint32_t(block.size()));
        analyzer.ParseData(&buffer, &frames);
        largest = std::max(largest, buffer.GetCapacity());
    }
    analyzer.Flush(&buffer, &frames);
    EXPECT_LT(largest, 256u * 1024);
    const std::vector<Got> got = frames.Of(kFrameAudio);
    ASSERT_EQ(got.size(), kOthers + 2);
    const auto aac = std::find_if(got.begin(), got.end(), [](const Got& g) { return g.encodeType == kEncodeAac; });
    ASSERT_NE(aac, got.end());
    EXPECT_EQ(aac->body, Join({adts, Hex("11")}));
    // Reported where its first packet stands, though those bytes left the buffer long ago.
    EXPECT_EQ(aac->position, 3 * kTsPacketSize);
}

/// A packet of `pid` that is all payload, without an adaptation field.
Bytes PayloadPacket(uint16_t pid, uint8_t counter, ByteView payload)
{
    Bytes packet = {0x47, uint8_t(pid >> 8), uint8_t(pid), uint8_t(0x10 | (counter & 15))};
    Append(packet, payload);
    return packet;
}

TEST(TSStream, PayloadOnlyPacketsJoinTheirPesAndAFrameThatNeverEndsIsDroppedAtItsLimit)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: AAC on 0x101, an unlisted type 0x81 on 0x103 (followed as audio).
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x0F, 0x101}, {0x81, 0x103}}));
    const auto fill = [](uint32_t n) { return Bytes(kTsPacketSize - 4, uint8_t(n)); };
    uint8_t counter = 0;
    Bytes stream =
        Join({Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt),
              Packet(0x103, true, counter++, AudioPes(Hex("33"))), PayloadPacket(0x103, counter++, fill(1)),
              PayloadPacket(0x103, counter++, fill(2)), Packet(0x103, false, counter++, Hex("B0")),
              PayloadPacket(0x103, counter++, fill(3)), Packet(0x103, true, counter++, AudioPes(Hex("44")))});
    // 184-byte pieces after the one byte of the PES: the piece that would pass 8 MiB drops the frame, and what
    // follows it is a damaged frame of its own.
    constexpr uint32_t kPieces = 45600;
    constexpr uint32_t kFitting = (kMaxTsFrameBytes - 1) / (kTsPacketSize - 4);
    for (uint32_t i = 0; i < kPieces; ++i)
        Append(stream, PayloadPacket(0x103, counter++, fill(i)));
    Append(stream, Packet(0x103, true, counter++, AudioPes(Hex("55"))));
    Bytes tail;
    for (uint32_t i = kFitting + 1; i < kPieces; ++i)
        Append(tail, fill(i));

    for (size_t blockSize : {stream.size(), size_t(10240)}) {
        SCOPED_TRACE(blockSize);
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, blockSize).Of(kFrameAudio);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].body, Join({Hex("33"), fill(1), fill(2), Hex("B0"), fill(3)}));
        EXPECT_EQ(got[0].valid, 0u);
        EXPECT_EQ(got[1].body, tail);
        EXPECT_EQ(got[1].valid, kFrameDamagedPes);
        EXPECT_EQ(got[2].body, Hex("55"));
    }
}

TEST(TSStream, BytesPastASoundPesStatedLengthBelongToNoFrame)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: AAC on 0x101.
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x0F, 0x101}}));
    const Bytes adts = Hex("FF F1 64 80 01 3F FC");
    const Bytes frame = Join({adts, Hex("11 22")});
    // A PES that states its length: 8 bytes of header and the frame.
    const Bytes bounded =
        Join({Hex("00 00 01 C0 00"), Bytes{uint8_t(8 + frame.size())}, Hex("80 80 05 21 00 01 00 01"), frame});
    const Bytes zeros(kTsPacketSize - 4, 0x00);
    const Bytes next = Packet(0x101, true, 5, AudioPes(Join({adts, Hex("44 55")})));
    const struct {
        const char* name;
        std::vector<Bytes> packets;
        Bytes body;
    } cases[] = {
        // As a broadcast stream ends: zero-filled packets of the PID after its last PES.
        {"payload-only packets after it",
         {Packet(0x101, true, 0, bounded), PayloadPacket(0x101, 1, zeros), PayloadPacket(0x101, 2, zeros)},
         frame},
        {"stuffed packets after it",
         {Packet(0x101, true, 0, bounded), Packet(0x101, false, 1, Hex("00 00 00"))},
         frame},
        {"its length passed inside its own packet", {Packet(0x101, true, 0, Join({bounded, Hex("00 00")}))}, frame},
        {"the stated length reached in a later packet",
         {Packet(0x101, true, 0, ByteView(bounded).first(bounded.size() - 1)),
          Packet(0x101, false, 1, Join({Hex("22"), Hex("00 00")}))},
         frame},
        {"a PES of length 0 keeps what follows",
         {Packet(0x101, true, 0, AudioPes(frame)), Packet(0x101, false, 1, Hex("33"))},
         Join({frame, Hex("33")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> packets = {Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt)};
        packets.insert(packets.end(), c.packets.begin(), c.packets.end());
        packets.push_back(next);
        const Bytes stream = Join(packets);
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, stream.size()).Of(kFrameAudio);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].body, c.body);
        EXPECT_EQ(got[1].body, Join({adts, Hex("44 55")}));
    }
}

/// An audio PES whose header states `payload` bytes after it; `data` is what its first packet carries of them.
Bytes StatedAudioPes(uint16_t payload, ByteView data)
{
    using Korvel::Testing::Hex;
    ByteWriter length;
    length.U16BE(uint16_t(8 + payload)); // PES_packet_length: the header's 3 bytes, the PTS and the payload
    return Join({Hex("00 00 01 C0"), length.View(), Hex("80 80 05 21 00 01 00 01"), data});
}

TEST(TSStream, AnAudioPesThatStatesItsLengthComesOutAsSoonAsItIsWhole)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: AAC on 0x101, an unlisted type 0x81 on 0x103 (followed as audio, its PES unbounded).
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x0F, 0x101}, {0x81, 0x103}}));
    const Bytes adts = Hex("FF F1 64 80 01 3F FC");
    const Bytes whole = Join({adts, Hex("11"), Bytes(100, 0x22)});
    const Bytes stream = Join({
        Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt),
        Packet(0x101, true, 0, StatedAudioPes(uint16_t(whole.size()), Join({adts, Hex("11")}))),
        PayloadPacket(0x101, 1, Bytes(kTsPacketSize - 4, 0x22)), // its last 84 bytes are past the length
        Packet(0x101, false, 2, Hex("EE")),                      // past the length: no frame's
        Packet(0x103, true, 0, AudioPes(Hex("33"))), Packet(0x103, true, 1, AudioPes(Hex("44"))),
        Packet(0x101, true, 3, StatedAudioPes(200, Join({adts, Hex("77")}))),
        Packet(0x101, false, 5, Hex("88")), // a packet went missing: the PES never reaches its length
        Packet(0x101, true, 6, StatedAudioPes(uint16_t(adts.size() + 1), Join({adts, Hex("99")}))),
        Packet(0x103, false, 2, Hex("45")), // a last packet is taken once another follows it
    });
    struct Expected {
        Bytes body;
        uint32_t valid;
        uint64_t packet;
    };
    // Unflushed: the unbounded PES of 0x103 waits for its next, the bounded ones of 0x101 do not.
    const Expected expected[] = {
        {whole, 0, 0}, // the first frame is reported where the table of programs stands
        {Hex("33"), 0, 5},
        {Join({adts, Hex("77 88")}), kFrameDamagedPes, 7},
        {Join({adts, Hex("99")}), 0, 9},
    };
    for (size_t blockSize : {stream.size(), size_t(1), size_t(189)}) {
        SCOPED_TRACE(blockSize);
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, blockSize, false).Of(kFrameAudio);
        ASSERT_EQ(got.size(), std::size(expected));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].body, expected[i].body);
            EXPECT_EQ(got[i].valid, expected[i].valid);
            EXPECT_EQ(got[i].position, expected[i].packet * kTsPacketSize);
        }
    }
}

// As in a program stream: a sound PES without a PTS follows the last timed one by the sound between them.
TEST(TSStream, SoundPesWithoutAPtsFollowsTheLastTimedOneByTheSoundSince)
{
    constexpr uint64_t kStart = 90000;
    constexpr uint16_t kPid = 0x101;
    for (const Testing::SoundPair& sound : Testing::SoundPairs()) {
        SCOPED_TRACE(sound.name);
        const uint64_t nextTimed = kStart + 3 * sound.ticks + 900; // 10 ms of silence: its own PTS holds
        Bytes stream = Join({Packet(0, true, 0, AfterPointer(PatSection())),
                             Packet(0x1000, true, 0, AfterPointer(MapSection(kPid, {}, {{sound.streamType, kPid}})))});
        uint8_t counter = 0;
        for (std::optional<uint64_t> pts :
             {std::optional(kStart), std::optional<uint64_t>(), std::optional<uint64_t>(), std::optional(nextTimed)}) {
            const Bytes pes = Korvel::Testing::PsPes(0xC0, sound.frames, pts);
            for (size_t at = 0; at < pes.size(); at += 176)
                Append(stream, Packet(kPid, at == 0, counter++,
                                      ByteView(pes).subspan(at, std::min<size_t>(176, pes.size() - at))));
        }
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, stream.size()).Of(kFrameAudio);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].timestamp, kStart / 90);
        EXPECT_EQ(got[1].timestamp, (kStart + sound.ticks) / 90);
        EXPECT_EQ(got[2].timestamp, (kStart + 2 * sound.ticks) / 90);
        EXPECT_EQ(got[3].timestamp, nextTimed / 90);
    }
}

// As in a program stream, sound PES before the first timed one are timed back from it, and where that would put
// them before 0 the whole line moves later. Each held frame keeps its own packets as its whole frame, also when it
// comes out in a later call than the one that took them: the frames' packets follow on from each other.
TEST(TSStream, SoundBeforeTheFirstTimedPesIsTimedBackFromItWithItsOwnPackets)
{
    constexpr uint16_t kPid = 0x101;
    for (const Testing::SoundPair& sound : Testing::SoundPairs()) {
        for (const Testing::SoundLead& c : Testing::SoundLeads()) {
            SCOPED_TRACE(std::string(sound.name) + ": " + c.name);
            Bytes stream =
                Join({Packet(0, true, 0, AfterPointer(PatSection())),
                      Packet(0x1000, true, 0, AfterPointer(MapSection(kPid, {}, {{sound.streamType, kPid}})))});
            uint8_t counter = 0;
            for (std::optional<uint64_t> pts : Testing::LeadPtses(c, sound.ticks)) {
                const Bytes pes = Korvel::Testing::PsPes(0xC0, sound.frames, pts);
                for (size_t at = 0; at < pes.size(); at += 176)
                    Append(stream, Packet(kPid, at == 0, counter++,
                                          ByteView(pes).subspan(at, std::min<size_t>(176, pes.size() - at))));
            }
            CTSStream analyzer;
            const std::vector<Got> got = Feed(analyzer, stream, 2 * kTsPacketSize).Of(kFrameAudio);
            ASSERT_EQ(got.size(), Testing::LeadPtses(c, sound.ticks).size());
            std::vector<uint32_t> stamps;
            size_t packetsAt = 0;
            for (size_t k = 0; k < got.size(); ++k) {
                stamps.push_back(got[k].timestamp);
                EXPECT_EQ(got[k].frameSeq, k + 1);
                EXPECT_EQ(got[k].body, sound.frames);
                // The last frame ends with the input, which no next packet delimits: it has its payload alone.
                if (k + 1 == got.size())
                    break;
                ASSERT_LE(packetsAt + got[k].whole.size(), stream.size()) << k;
                EXPECT_FALSE(got[k].whole.empty()) << k;
                EXPECT_EQ(got[k].whole, Bytes(stream.begin() + ptrdiff_t(packetsAt),
                                              stream.begin() + ptrdiff_t(packetsAt + got[k].whole.size())))
                    << k;
                packetsAt += got[k].whole.size();
            }
            EXPECT_EQ(stamps, Testing::LeadStamps(c, sound.ticks));
        }
    }
}

// H.264 senders may leave the PTS out of some pictures' PES: such a picture follows the last by a frame's time.
TEST(TSStream, APictureWhosePesHasNoPtsFollowsTheLastByAFrame)
{
    constexpr uint16_t kPid = 0x100;
    const Korvel::Testing::Clip& clip = Korvel::Testing::H264Clip();
    const size_t pictures = std::min<size_t>(clip.frames.size(), 10);
    Bytes stream = Join({Packet(0, true, 0, AfterPointer(PatSection())),
                         Packet(0x1000, true, 0, AfterPointer(MapSection(kPid, {}, {{0x1B, kPid}})))});
    uint8_t counter = 0;
    for (size_t i = 0; i < pictures; ++i) {
        const std::optional<uint64_t> pts = i % 2 == 0 ? std::optional<uint64_t>(3600 * i) : std::nullopt;
        const Bytes pes = Korvel::Testing::PsPes(0xE0, clip.frames[i].data, pts);
        for (size_t at = 0; at < pes.size(); at += 176)
            Append(stream,
                   Packet(kPid, at == 0, counter++, ByteView(pes).subspan(at, std::min<size_t>(176, pes.size() - at))));
    }
    CTSStream analyzer;
    const std::vector<Got> got = Feed(analyzer, stream, 1000).Of(kFrameVideo);
    ASSERT_EQ(got.size(), pictures);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].timestamp, 40 * i) << i;
}

TEST(TSStream, WholeFramesAreTheRawPacketsUnlessNoOneReadsThem)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    const Bytes pmt = AfterPointer(MapSection(0x103, {}, {{0x81, 0x103}}));
    const Bytes first = Packet(0x103, true, 0, AudioPes(Hex("11")));
    const Bytes rest = Packet(0x103, false, 1, Hex("22"));
    const Bytes stream = Join({Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt), first, rest,
                               Packet(0x103, true, 2, AudioPes(Hex("33")))});
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        CTSStream analyzer;
        analyzer.KeepWholeFrames(keep);
        const std::vector<Got> got = Feed(analyzer, stream, kTsPacketSize).Of(kFrameAudio);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].body, Hex("11 22"));
        // The first frame's packets, from the tables before it, cut in blocks of a packet each.
        EXPECT_EQ(got[0].whole, keep ? Bytes(stream.begin(), stream.begin() + 4 * kTsPacketSize) : got[0].body);
    }
}

// The raw spans tile the stream to its end: the frames handed over at the end of the input take the packets left,
// the last one included, from where they lie, also after the end's own pass released the bytes before them.
TEST(TSStream, TheFramesThatEndWithTheInputTakeItsLastPackets)
{
    using Korvel::Testing::Hex;
    const Bytes pat = AfterPointer(PatSection());
    // Program 1: AAC on 0x101, an unlisted type 0x81 on 0x103 (followed as audio, its PES unbounded).
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x0F, 0x101}, {0x81, 0x103}}));
    const Bytes adts = Hex("FF F1 64 80 01 3F FC");
    // Enough frames before the end that the blocks cut through them.
    Bytes head = Join({Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt)});
    constexpr uint8_t kFrames = 200;
    for (uint8_t i = 0; i < kFrames; ++i)
        Append(head, Packet(0x103, true, i, AudioPes(Bytes{i})));
    struct Ending {
        const char* name;
        Bytes packets;
        std::vector<Bytes> lastBodies;
    };
    const Ending endings[] = {
        {"the last packet goes on with the frame in assembly",
         Join({Packet(0x103, true, kFrames, AudioPes(Hex("33"))), Packet(0x103, false, kFrames + 1, Hex("44"))}),
         {Hex("33 44")}},
        {"a bounded PES ends in the last packet, an unbounded one is left",
         Join({Packet(0x103, true, kFrames, AudioPes(Hex("33"))),
               Packet(0x101, true, 0, StatedAudioPes(uint16_t(adts.size() + 2), Join({adts, Hex("11")}))),
               Packet(0x101, false, 1, Hex("22"))}),
         {Join({adts, Hex("11 22")}), Hex("33")}},
    };
    for (const Ending& ending : endings) {
        const Bytes stream = Join({head, ending.packets});
        for (const size_t block : {size_t(kTsPacketSize), size_t(10240), size_t(65536), stream.size()}) {
            for (const bool lent : {false, true}) {
                SCOPED_TRACE(std::string(ending.name) + ", blocks of " + std::to_string(block) +
                             (lent ? ", lent" : ""));
                CTSStream analyzer;
                Testing::Collect frames;
                if (lent) {
                    // The blocks follow on in one allocation, as a file is read.
                    CLogicData buffer;
                    buffer.LendInput(true);
                    frames.buffer = &buffer;
                    for (size_t at = 0; at < stream.size(); at += block) {
                        buffer.InputData(stream.data() + at, uint32_t(std::min(block, stream.size() - at)));
                        analyzer.ParseData(&buffer, &frames);
                    }
                    analyzer.Flush(&buffer, &frames);
                } else {
                    frames = Feed(analyzer, stream, block);
                }
                ASSERT_EQ(frames.got.size(), kFrames + ending.lastBodies.size());
                Bytes wholes;
                for (const Got& frame : frames.got)
                    Append(wholes, frame.whole);
                EXPECT_EQ(wholes, stream);
                for (size_t i = 0; i < ending.lastBodies.size(); ++i)
                    EXPECT_EQ(frames.got[kFrames + i].body, ending.lastBodies[i]) << i;
            }
        }
    }
}

TEST(TSStream, MpegAudioParametersComeFromTheFirstFrameThatBeginsInAPes)
{
    using Korvel::Testing::Hex;
    // Program 1: MPEG audio on 0x101.
    const Bytes pat = AfterPointer(PatSection());
    const Bytes pmt = AfterPointer(MapSection(0x101, {}, {{0x03, 0x101}}));
    Bytes stream = Join({Packet(0, true, 0, pat), Packet(0x1000, true, 0, pmt)});
    uint8_t counter = 0;
    for (const Bytes& payload : Testing::MidFramePayloads())
        Append(stream, Packet(0x101, true, counter++, AudioPes(payload)));
    CTSStream analyzer;
    const std::vector<Got> got = Feed(analyzer, stream, stream.size()).Of(kFrameAudio);
    ASSERT_EQ(got.size(), 3u);
    for (const Got& sound : got) {
        EXPECT_EQ(sound.samplesPerSec, 48000u);
        EXPECT_EQ(sound.channels, 1u);
        EXPECT_EQ(sound.bitsPerSec, 32000u);
    }
}

TEST(TSStream, SeekingHooksFindTheFirstStampAndKeyFrame)
{
    const std::string path = MakeTs(kRecipes[0]);
    const Bytes whole = Korvel::Testing::ReadFile(path);
    const auto first = Korvel::Testing::Probe(path, "packet=pts", "-read_intervals %+#1");
    ASSERT_FALSE(first.empty());
    uint64_t earliest = UINT64_MAX;
    for (const auto& row : first)
        earliest = std::min<uint64_t>(earliest, std::stoull(row.at("pts")));
    {
        CTSStream analyzer;
        CLogicData buffer;
        buffer.InputData(whole.data(), uint32_t(whole.size()));
        uint64_t milliseconds = 0;
        // The tables come first: no channel knows its PES before they are read.
        ASSERT_TRUE(analyzer.GetFrameTime(&buffer, &milliseconds));
        EXPECT_EQ(milliseconds, earliest / 90);
    }
    CTSStream analyzer;
    CLogicData buffer;
    buffer.InputData(whole.data(), uint32_t(whole.size()));
    ASSERT_TRUE(analyzer.ScanKeyFrame(&buffer, true));
    uint64_t entry = 0;
    ASSERT_TRUE(analyzer.GetKeyFrameInfo(&entry));
    EXPECT_EQ(uint32_t(entry >> 32), uint32_t(kSubKey));
}

TEST(TSStream, AStreamJoinedMidwayStartsAtAKeyFrame)
{
    const std::string path = MakeTs(kRecipes[0]);
    const Bytes whole = Korvel::Testing::ReadFile(path);
    CTSStream clean;
    const std::vector<Got> reference = Feed(clean, whole, whole.size()).Of(kFrameVideo);
    // Half-way, in the middle of a packet.
    const Bytes tail(whole.begin() + (whole.size() / 2 / kTsPacketSize) * kTsPacketSize + 100, whole.end());
    CTSStream analyzer;
    const std::vector<Got> pictures = Feed(analyzer, tail, 10240).Of(kFrameVideo);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].subType, uint32_t(kSubKey));
    // From that key frame on, the frames are the source's.
    size_t at = 0;
    while (at < reference.size() && reference[at].timestamp != pictures[0].timestamp)
        ++at;
    ASSERT_EQ(reference.size() - at, pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].body, reference[at + i].body) << i;
}

// A sender joined where a group begins repeats its tables only some packets later: the key picture and the
// pictures after it come before the first PMT that names their stream.
TEST(TSStream, PicturesBeforeTheFirstTablesAreKept)
{
    const Bytes whole = Korvel::Testing::ReadFile(MakeTs(kRecipes[0]));
    CTSStream clean;
    const Testing::Collect reference = Feed(clean, whole, whole.size());
    // Without the tables in front of the first picture.
    Bytes late;
    bool pictureSeen = false;
    for (size_t at = 0; at + kTsPacketSize <= whole.size(); at += kTsPacketSize) {
        const uint8_t* packet = whole.data() + at;
        const uint16_t pid = TsPidOf(packet);
        pictureSeen = pictureSeen || pid == 0x100;
        if (pictureSeen || (pid != 0 && pid != 0x1000))
            late.insert(late.end(), packet, packet + kTsPacketSize);
    }
    ASSERT_LT(late.size(), whole.size());
    CTSStream analyzer;
    const Testing::Collect frames = Feed(analyzer, late, 10240);
    const std::vector<Got> pictures = frames.Of(kFrameVideo);
    const std::vector<Got> expected = reference.Of(kFrameVideo);
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].body, expected[i].body) << i;
        EXPECT_EQ(pictures[i].timestamp, expected[i].timestamp) << i;
    }
    EXPECT_EQ(Joined(frames.Of(kFrameAudio)), Joined(reference.Of(kFrameAudio)));
}

// Some muxers type AAC as MPEG audio (0x04); the frames' ADTS sync (layer 0) says what they are.
/// The packets of `pid` that carry `section`, from continuity_counter `counter` on; the first says where the
/// section starts, the last is filled with stuffing bytes.
std::vector<Bytes> SectionPackets(uint16_t pid, ByteView section, uint8_t counter)
{
    std::vector<Bytes> packets;
    for (size_t at = 0; at < section.size() || packets.empty();) {
        ByteWriter out;
        const bool first = packets.empty();
        out.U8(0x47);                                    // sync_byte
        out.U16BE(uint16_t((first ? 0x4000 : 0) | pid)); // payload_unit_start_indicator, PID
        out.U8(uint8_t(0x10 | (counter++ & 0x0F)));      // adaptation_field_control 1, continuity_counter
        if (first)
            out.U8(0); // pointer_field
        const ByteView part = Slice(section, at, kTsPacketSize - out.Size());
        out.Write(part);
        out.Fill(kTsPacketSize - out.Size(), 0xFF); // stuffing
        at += part.size();
        packets.push_back(Korvel::Testing::Copy(out.View()));
    }
    return packets;
}

Bytes AllOf(const std::vector<Bytes>& packets)
{
    return Join(packets);
}

TEST(TSStream, ATableLongerThanAPacketIsJoinedBeforeItsStreamsAreFollowed)
{
    // Twelve streams with long descriptors: the PMT fills two packets, the last streams only in the second.
    std::vector<PmtStream> streams;
    for (uint16_t i = 0; i < 12; ++i)
        streams.push_back({0x81, uint16_t(0x101 + i)});
    const Bytes pmt = PmtSection(streams, 20);
    const std::vector<Bytes> pmtPackets = SectionPackets(0x1000, pmt, 0);
    ASSERT_EQ(pmtPackets.size(), 2u);
    const Bytes stream = Join({
        AllOf(SectionPackets(0, PatSection(), 0)),
        pmtPackets[0],
        Packet(0x10C, true, 0, AudioPes(Hex("C1"))), // before the table is whole: held
        pmtPackets[1],
        Packet(0x101, true, 0, AudioPes(Hex("A1"))),
        Packet(0x10C, true, 1, AudioPes(Hex("C2"))),
        Packet(0x101, true, 1, AudioPes(Hex("A2"))),
    });
    for (size_t blockSize : {stream.size(), size_t(100)}) {
        SCOPED_TRACE(blockSize);
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, blockSize).got;
        std::vector<Bytes> bodies;
        for (const Got& frame : got) {
            bodies.push_back(frame.body);
            EXPECT_EQ(frame.totalChannels, 12u);
        }
        // Each frame ends with the next PES of its PID, the last ones with the end of the input in PID order.
        EXPECT_EQ(bodies, std::vector<Bytes>({Hex("C1"), Hex("A1"), Hex("A2"), Hex("C2")}));
    }
}

TEST(TSStream, ATableWhoseCrcFailsIsNotActedUponAndThePreviousStays)
{
    const Bytes pat = AllOf(SectionPackets(0, PatSection(), 0));
    const Bytes first = PmtSection({{0x81, 0x101}}, 2, 0);
    // A later version that makes 0x101 AAC and adds 0x102, damaged in one bit of a descriptor.
    Bytes damaged = PmtSection({{0x0F, 0x101}, {0x81, 0x102}}, 2, 1);
    damaged[20] ^= 0x01;
    const Bytes repaired = PmtSection({{0x0F, 0x101}, {0x81, 0x102}}, 2, 1);
    const Bytes stream = Join({
        pat,
        AllOf(SectionPackets(0x1000, first, 0)),
        Packet(0x101, true, 0, AudioPes(Hex("A1"))),
        AllOf(SectionPackets(0x1000, damaged, 1)),
        Packet(0x101, true, 1, AudioPes(Hex("A2"))),
        Packet(0x102, true, 0, AudioPes(Hex("B1"))), // not yet followed
        Packet(0x101, true, 2, AudioPes(Hex("A3"))),
        AllOf(SectionPackets(0x1000, repaired, 2)),
        Packet(0x102, true, 1, AudioPes(Hex("B2"))),
        Packet(0x101, true, 3, Join({AudioPes(Hex("FF F1 50 80 01 1F FC")), Hex("A4")})),
        Packet(0x102, true, 2, AudioPes(Hex("B3"))),
    });
    CTSStream analyzer;
    const std::vector<Got> got = Feed(analyzer, stream, stream.size()).got;
    std::vector<std::pair<Bytes, uint32_t>> seen;
    for (const Got& frame : got)
        seen.emplace_back(frame.body, frame.encodeType);
    // A frame ends with the next PES of its PID and takes the stream's type as it is then: A2 ends after the
    // damaged table and is not AAC, B1 belongs to no stream yet, A3 ends after the repaired table.
    const std::vector<std::pair<Bytes, uint32_t>> expected = {
        {Hex("A1"), 0},
        {Hex("A2"), 0},
        {Hex("A3"), kEncodeAac},
        {Hex("B2"), 0},
        {Hex("FF F1 50 80 01 1F FC A4"), kEncodeAac},
        {Hex("B3"), 0},
    };
    EXPECT_EQ(seen, expected);
}

TEST(TSStream, AacTypedAsMpegAudioIsTakenForAac)
{
    const std::string path = MakeTs(kRecipes[0]);
    Bytes whole = Korvel::Testing::ReadFile(path);
    size_t retyped = 0;
    for (size_t at = 0; at + kTsPacketSize <= whole.size(); at += kTsPacketSize) {
        uint8_t* packet = whole.data() + at;
        if (TsPidOf(packet) != 0x1000)
            continue;
        // The PMT's elementary-stream loop: stream_type, 13-bit PID, 12-bit ES_info_length.
        const size_t section = 5;
        const size_t length = (packet[section + 1] & 0x0F) << 8 | packet[section + 2];
        const size_t programInfo = (packet[section + 10] & 0x0F) << 8 | packet[section + 11];
        for (size_t entry = section + 12 + programInfo; entry + 5 <= section + 3 + length - 4;
             entry += 5 + ((packet[entry + 3] & 0x0F) << 8 | packet[entry + 4])) {
            if (packet[entry] == 0x0F) {
                packet[entry] = 0x04;
                ++retyped;
            }
        }
        // The retyped table keeps a CRC that holds.
        const size_t crcAt = section + 3 + length - 4;
        StoreU32BE(packet + crcAt, Crc32Mpeg(ByteView(packet + section, crcAt - section)));
    }
    ASSERT_GT(retyped, 0u);
    const Bytes adts =
        Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia("adts", "-i " + path + " -map 0:a -c copy -f adts"));
    CTSStream analyzer;
    const std::vector<Got> sounds = Feed(analyzer, whole, 10240).Of(kFrameAudio);
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(Joined(sounds), adts);
    for (const Got& sound : sounds) {
        EXPECT_EQ(sound.encodeType, uint32_t(kEncodeAac));
        EXPECT_EQ(sound.samplesPerSec, 48000u);
        EXPECT_EQ(sound.channels, 1u);
    }
}

TEST(TSStream, DamagedStreamsEndCleanlyAndLoseOnlyDamagedFrames)
{
    const std::string path = MakeTs(kRecipes[0]);
    const Bytes whole = Korvel::Testing::ReadFile(path);
    CTSStream clean;
    const std::vector<Got> reference = Feed(clean, whole, whole.size()).got;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes damaged = Korvel::Testing::Damaged(whole, seed);
        CTSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, damaged, 1000 + seed * 37).got;
        // A fault costs the frames it lands in (and, in a table or a key frame, those up to the next one); every
        // other frame comes through whole. Damaged() makes at most 16 faults.
        size_t matched = 0;
        size_t wrong = 0;
        for (const Got& frame : got) {
            bool found = false;
            for (const Got& source : reference)
                found = found || (source.timestamp == frame.timestamp && source.frameType == frame.frameType &&
                                  source.body == frame.body);
            matched += found;
            wrong += !found && frame.valid == 0;
        }
        size_t before = 0;
        for (const Got& source : reference)
            before += source.position + source.whole.size() + 64 <= damaged.size();
        EXPECT_GE(matched + 16, before);
        EXPECT_LE(wrong, 16u);
    }
}

} // namespace
} // namespace Korvel::Sievra
