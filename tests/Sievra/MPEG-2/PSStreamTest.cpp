#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include "Collect.h"
#include "MidFrame.h"
#include "MpegBuild.h"
#include "PlacedFrames.h"
#include "SoundPairs.h"
#include "common/Scan.h"
#include "support/Clips.h"
#include "support/RecorderStreams.h"

namespace Korvel::Sievra {
namespace {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;
using Testing::Feed;
using Testing::Got;
using Testing::Joined;
using Testing::StreamMap;

const Bytes kPackHeader = Korvel::Testing::PsPack();

/// ffmpeg writes no stream map: put a pack with one in front.
Bytes WithMap(ByteView stream, const Bytes& map)
{
    return Join({kPackHeader, map, stream});
}

std::string MakePs(const std::string& audio, Korvel::Testing::VideoCodec video = Korvel::Testing::VideoCodec::H264)
{
    return Korvel::Testing::MakeMedia("vob", Korvel::Testing::PatternInput(2) + Korvel::Testing::ToneInput(2, 48000) +
                                                 Korvel::Testing::VideoOptions(video) + " " + audio + " -f vob");
}

/// The id of the first video PES: ffmpeg numbers its video streams by codec.
uint8_t VideoId(const Bytes& stream)
{
    for (size_t at = 0; at + 4 <= stream.size(); ++at)
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && (stream[at + 3] & 0xF0) == 0xE0)
            return stream[at + 3];
    return 0xE0;
}

struct PsRecipe {
    const char* name;
    Korvel::Testing::VideoCodec video;
    uint8_t streamType;
    std::string videoFormat;
    uint32_t encodeType;
};

TEST(PSStream, FfmpegStreamsWithAMapGiveTheFramesFfprobeCountsAtAnyBlockSize)
{
    using Korvel::Testing::VideoCodec;
    const PsRecipe recipes[] = {
        {"H.264", VideoCodec::H264, 0x1B, "h264", kEncodeH264B},
        {"H.265", VideoCodec::H265, 0x24, "hevc", kEncodeH265},
        {"MPEG-2 video", VideoCodec::Mpeg2, 0x02, "mpeg2video", kEncodeMpeg2},
    };
    for (const PsRecipe& recipe : recipes) {
        SCOPED_TRACE(recipe.name);
        const std::string path = MakePs("-c:a mp2 -b:a 64k", recipe.video);
        const Bytes source = Korvel::Testing::ReadFile(path);
        const Bytes whole = WithMap(source, StreamMap(recipe.streamType, 0x03, {}, {}, {}, VideoId(source)));
        const Bytes video = Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia(
            recipe.videoFormat, "-i " + path + " -map 0:v -c copy -f " + recipe.videoFormat));
        const Bytes audio =
            Korvel::Testing::ReadFile(Korvel::Testing::MakeMedia("mp2", "-i " + path + " -map 0:a -c copy -f mp2"));
        const auto packets = Korvel::Testing::Probe(path, "packet=pts,size,flags", "-select_streams v");
        std::vector<Got> reference;
        for (size_t blockSize : {whole.size(), size_t(7), size_t(10240)}) {
            SCOPED_TRACE("blocks of " + std::to_string(blockSize));
            CPSStream analyzer;
            const Testing::Collect frames = Feed(analyzer, whole, blockSize);
            const std::vector<Got> pictures = frames.Of(kFrameVideo);
            ASSERT_EQ(pictures.size(), packets.size());
            for (size_t i = 0; i < pictures.size(); ++i) {
                // ffprobe's H.265 parser gives a leading zero byte of a start code to the frame next to it at the
                // stream's two ends; the bytes joined are checked below.
                const int64_t sizeDifference =
                    int64_t(pictures[i].body.size()) - int64_t(std::stoul(packets[i].at("size")));
                EXPECT_LE(std::abs(sizeDifference), recipe.video == VideoCodec::H265 ? 1 : 0) << i;
                // A frame that begins after another in the same packet has no stamp of its own: it follows the one
                // before by a frame's time.
                const std::string pts = packets[i].at("pts");
                EXPECT_EQ(pictures[i].timestamp,
                          pts == "N/A" ? pictures[i - 1].timestamp + 40 : uint32_t(std::stoull(pts) / 90))
                    << i;
                EXPECT_EQ(IsKeyOrJpegSubType(pictures[i].subType), packets[i].at("flags")[0] == 'K') << i;
                EXPECT_EQ(pictures[i].encodeType, recipe.encodeType) << i;
                EXPECT_EQ(pictures[i].width, Korvel::Testing::kClipWidth) << i;
                EXPECT_EQ(pictures[i].frameRate, 25u) << i;
                EXPECT_EQ(pictures[i].frameSeq, i + 1) << i;
                EXPECT_EQ(pictures[i].streamType, uint32_t(QZ_STREAM_PS)) << i;
                EXPECT_EQ(pictures[i].valid, 0u) << i;
            }
            EXPECT_EQ(Joined(pictures), video);
            const std::vector<Got> sounds = frames.Of(kFrameAudio);
            EXPECT_EQ(Joined(sounds), audio);
            for (const Got& sound : sounds) {
                EXPECT_EQ(sound.encodeType, uint32_t(kEncodeMpegAudio));
                EXPECT_EQ(sound.samplesPerSec, 48000u);
                EXPECT_EQ(sound.bitsPerSec, 64000u);
                EXPECT_TRUE(sound.whole.empty());
            }
            // A video frame's whole frame is a span of whole packs of the stream; the last one ends with it.
            for (size_t i = 0; i < pictures.size(); ++i) {
                if (!pictures[i].whole.empty()) {
                    EXPECT_EQ(Bytes(pictures[i].whole.begin(), pictures[i].whole.begin() + 4), Hex("00 00 01 BA")) << i;
                }
            }
            ASSERT_FALSE(pictures.back().whole.empty());
            EXPECT_TRUE(std::equal(pictures.back().whole.rbegin(), pictures.back().whole.rend(), whole.rbegin()));
            if (reference.empty()) {
                reference = frames.got;
                continue;
            }
            ASSERT_EQ(frames.got.size(), reference.size());
            for (size_t i = 0; i < reference.size(); ++i) {
                EXPECT_EQ(frames.got[i].body, reference[i].body) << i;
                EXPECT_EQ(frames.got[i].whole, reference[i].whole) << i;
            }
        }
        // Without the map, or when the video codec is to be detected, the usual codecs are unknown: audio only.
        CPSStream bare;
        const Testing::Collect frames = Feed(bare, source, 10240);
        EXPECT_TRUE(frames.Of(kFrameVideo).empty());
        EXPECT_FALSE(frames.Of(kFrameAudio).empty());
        CPSStream detecting;
        EXPECT_TRUE(detecting.SetParam("auto_detect_video_encode_type", 1));
        EXPECT_TRUE(Feed(detecting, whole, 10240).Of(kFrameVideo).empty());
    }
}

TEST(PSStream, MakersDescriptorsGiveDateTimesParametersAndStreamTypes)
{
    const Bytes audioPes = Join({
        Hex("00 00 01 C0"),    // packet_start_code_prefix, stream_id
        Hex("00 0D"),          // PES_packet_length
        Hex("80"),             // '10' and no flags
        Hex("80"),             // PTS_DTS_flags '10'
        Hex("05"),             // PES_header_data_length
        Hex("21 00 01 00 01"), // PTS 0 and its marker bits
        Bytes(5, 0xD5),        // five A-law samples
    });
    struct Case {
        const char* name;
        Bytes map;
        uint32_t streamType;
        uint32_t encodeType;
        QZ_TIME time;
        uint32_t samplesPerSec;
        uint32_t channels;
    };
    // The maker's record stores sample rate, bits and channels raised by the field offset.
    const uint32_t packed = 24u << 26 | 5u << 22 | 31u << 17 | 23u << 12 | 59u << 6 | 58u;
    Bytes kvTime(4);
    StoreU32LE(kvTime.data(), packed);
    const Bytes kvVideo = Join({
        Hex("4B 56 45 53"), // "KVES"
        Hex("00 00"),       // a 16-bit field
        Hex("00 08"),       // codec
        Hex("12 E4"),       // width 176
        Hex("12 C4"),       // height 144
        Hex("00 19"),       // frame rate's numerator
        Hex("00 01"),       // and its denominator
        kvTime,             // packed local time
    });
    const Bytes kvAudio = Join({
        Hex("4B 56 45 53"), // "KVES"
        Hex("00 00"),       // a 16-bit field
        Hex("00 0E"),       // codec
        Hex("00 00 31 74"), // sample rate 8000
        Hex("12 44"),       // 16 bits a sample
        Hex("12 35"),       // one channel
        kvTime,             // packed local time
    });
    const Case cases[] = {
        {"maker's records",
         StreamMap(0x1B, 0x90, {}, kvVideo, kvAudio),
         QZ_STREAM_KVPS,
         kEncodeG711A,
         {2024, 5, 31, 23, 59, 58, 0},
         8000,
         1},
        {"HIK stream and audio descriptors",
         StreamMap(0x1B, 0x96, Hex("40 0A 48 4B 00 00 17 CF B2 2E 18 A8"), {}, Hex("43 09 00 96 00 00 7D 00 01 77 00")),
         QZ_STREAM_HIKPS,
         29,
         {2023, 12, 31, 12, 34, 56, 789},
         8000,
         1},
        {"a HIK stream descriptor with a wrong mark still names the flavour",
         StreamMap(0x1B, 0x90, Hex("40 0A 48 58 00 00 17 CF B2 2E 18 A8")),
         QZ_STREAM_HIKPS,
         kEncodeG711A,
         {},
         8000,
         1},
        {"a map descriptor of another tag is stepped over whole",
         StreamMap(0x1B, 0x90, Join({Hex("7F 03 01 02 03"), Hex("40 0A 48 4B 00 00 17 CF B2 2E 18 A8")})),
         QZ_STREAM_HIKPS,
         kEncodeG711A,
         {2023, 12, 31, 12, 34, 56, 789},
         8000,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPSStream analyzer;
        const Bytes stream = Join({kPackHeader, c.map, kPackHeader, audioPes});
        const std::vector<Got> got = Feed(analyzer, stream, 5).got;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].frameType, uint32_t(kFrameAudio));
        EXPECT_EQ(got[0].streamType, c.streamType);
        EXPECT_EQ(analyzer.GetStreamType(), c.streamType);
        EXPECT_EQ(got[0].encodeType, c.encodeType);
        EXPECT_EQ(got[0].samplesPerSec, c.samplesPerSec);
        EXPECT_EQ(got[0].channels, c.channels);
        EXPECT_EQ(got[0].body, Hex("D5 D5 D5 D5 D5"));
        const QZ_TIME t = got[0].time;
        EXPECT_EQ(std::vector<uint32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
                  std::vector<uint32_t>({c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute,
                                         c.time.second, c.time.millisecond}));
    }
}

TEST(PsStreamMap, AdvanceTimeCarriesThroughMonthsLeapYearsAndSpansOfAnyLength)
{
    struct Case {
        QZ_TIME from;
        uint64_t milliseconds;
        QZ_TIME to;
    };
    constexpr uint64_t kDay = 86400000;
    const Case cases[] = {
        {{2023, 1, 1, 12, 0, 59, 800}, 1500, {2023, 1, 1, 12, 1, 1, 300}},
        {{2023, 12, 31, 23, 59, 59, 999}, 1, {2024, 1, 1, 0, 0, 0, 0}},
        {{2024, 2, 28, 23, 0, 0, 0}, 3600000, {2024, 2, 29, 0, 0, 0, 0}},
        {{2023, 2, 28, 23, 0, 0, 0}, 3600000, {2023, 3, 1, 0, 0, 0, 0}},
        {{2100, 2, 28, 0, 0, 0, 0}, kDay, {2100, 3, 1, 0, 0, 0, 0}},
        {{2000, 2, 28, 0, 0, 0, 0}, kDay, {2000, 2, 29, 0, 0, 0, 0}},
        {{2024, 1, 1, 0, 0, 0, 0}, 1000 * kDay, {2026, 9, 27, 0, 0, 0, 0}},
        // A day past the month's end, as a descriptor may give, moves on to the next month's first.
        {{2024, 2, 31, 6, 0, 0, 0}, kDay, {2024, 3, 1, 6, 0, 0, 0}},
        // Sums of wrapped stamps come to spans of millions of years: the calendar repeats every 146097 days.
        {{2024, 3, 1, 1, 2, 3, 4}, 146097 * kDay * 1000000, {400002024, 3, 1, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        QZ_TIME t = c.from;
        AdvanceTime(&t, c.milliseconds);
        EXPECT_EQ(std::vector<uint32_t>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
                  std::vector<uint32_t>(
                      {c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute, c.to.second, c.to.millisecond}))
            << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.milliseconds << " ms";
    }
}

// A map whose lengths do not hold together is refused (4), keeping the entries read before the fault; its
// entries run up to the CRC.
TEST(PsStreamMap, MalformedMapsAreRefusedKeepingTheEntriesBefore)
{
    const Bytes whole = StreamMap(0x1B, 0x90);
    const auto withByte = [&](size_t at, uint8_t value) {
        Bytes map = whole;
        map[at] = value;
        return map;
    };
    Bytes stray = whole;
    stray.insert(stray.end() - 4, 0x00);
    ++stray[5];
    const struct {
        const char* name;
        Bytes map;
        size_t length;
        uint32_t result;
        int32_t video, audio;
    } kCases[] = {
        {"whole", whole, whole.size(), uint32_t(whole.size()), 0x1B, 0x90},
        {"cut by the input", whole, whole.size() - 1, 4, -1, -1},
        {"shorter than its fixed fields", whole, 15, 4, -1, -1},
        {"program info past the map", withByte(9, 0x20), whole.size(), 4, -1, -1},
        {"entry descriptors past the map", withByte(19, 0x10), whole.size(), 4, 0x1B, 0x90},
        {"a stray byte short of an entry", stray, stray.size(), 4, 0x1B, 0x90},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CPsStreamMap map;
        EXPECT_EQ(map.ParsePSMapTable(c.map.data(), uint32_t(c.length)), c.result);
        EXPECT_EQ(map.StreamTypeOf(0x1E0), c.video);
        EXPECT_EQ(map.StreamTypeOf(0x1C0), c.audio);
    }
}

/// What a map keeps of its descriptors, in a line.
std::string Kept(const CPsStreamMap& map)
{
    std::string line = "type " + std::to_string(map.streamType);
    if (const auto& v = map.hikVideo)
        line += "; video " + std::to_string(v->width) + "x" + std::to_string(v->height) + " progressive " +
                std::to_string(v->progressive) + " mode " + std::to_string(v->mode) + " duration " +
                std::to_string(v->frameDuration) + " last " + std::to_string(v->lastBit);
    if (const auto& a = map.hikAudio)
        line += "; audio " + std::to_string(a->codec) + " " + std::to_string(a->sampleRate) + " Hz " +
                std::to_string(a->bitRate) + " bit/s";
    if (const auto& k = map.kvVideo)
        line += "; kv video " + std::to_string(k->width) + "x" + std::to_string(k->height);
    const QZ_TIME& t = map.descriptorTime;
    if (t.year != 0)
        line += "; time " + std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
                std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
                std::to_string(t.millisecond);
    return line;
}

// A descriptor is read only when the bytes left hold it whole and it is as long as its kind needs; one that is
// not is stepped over by the bytes it covers, and the walk goes on with the next.
TEST(PsStreamMap, DescriptorsAreReadOnlyWhenWholeAndLongEnough)
{
    const Bytes hikVideo = Join({
        Hex("42"),       // tag
        Hex("0E"),       // descriptor_length: 16 bytes in all
        Hex("00 00"),    // a 16-bit field
        Hex("2F 9F"),    // the date
        Hex("01 60"),    // width 352
        Hex("01 20"),    // height 288
        Hex("A8"),       // progressive, mode 1, a flag, a 3-bit field
        Hex("00 00"),    // two more fields
        Hex("00 1C 21"), // frame duration 3600 ticks, then the last bit
    });
    const Bytes hikAudio = Join({
        Hex("43"),       // tag
        Hex("09"),       // descriptor_length: 11 bytes in all
        Hex("00 96"),    // codec
        Hex("00"),       // flag
        Hex("00 7D 00"), // sample rate 8000, then two bits
        Hex("01 77 00"), // bit rate 24000, then two bits
    });
    const Bytes hikStream = Join({
        Hex("40"),                // tag
        Hex("0A"),                // descriptor_length: 12 bytes in all
        Hex("48 4B"),             // company mark "HK"
        Hex("00 00"),             // two bytes before the date
        Hex("17 CF B2 2E 18 A8"), // 2023-12-31 12:34:56.789
    });
    const Bytes kvDate = Join({
        Hex("45"),          // tag
        Hex("16"),          // descriptor_length: 24 bytes in all
        Hex("4B 56"),       // company mark "KV"
        Bytes(16, 0),       // fields not read
        Hex("FA 7E 7F 61"), // 2024-5-31 23:59:58, packed little-endian
    });
    const Bytes kves = Join({
        Hex("4B 56 45 53"), // "KVES" in place of a tag and a length
        Hex("00 00"),       // a 16-bit field
        Hex("00 08"),       // codec code
        Hex("12 E4"),       // width 176, raised by the field offset
        Hex("12 C4"),       // height 144, raised by the field offset
        Hex("00 19"),       // rate numerator
        Hex("00 01"),       // rate denominator
        Hex("FA 7E 7F 61"), // date-time, packed little-endian
    });
    const auto cut = [](const Bytes& bytes, size_t drop) {
        return Bytes(bytes.begin(), bytes.end() - ptrdiff_t(drop));
    };
    const auto withLength = [](Bytes bytes, uint8_t length) {
        bytes[1] = length;
        return bytes;
    };
    const std::string hik = "type 145";
    const struct {
        const char* name;
        Bytes descriptors;
        uint32_t key;
        std::string kept;
    } kCases[] = {
        {"a whole video descriptor", hikVideo, 0x1E0,
         hik + "; video 352x288 progressive 1 mode 1 duration 3600 last 1"},
        {"a video descriptor cut by the bytes left", cut(hikVideo, 1), 0x1E0, hik},
        {"a video descriptor shorter than it needs", cut(withLength(hikVideo, 0x0D), 1), 0x1E0, hik},
        {"a whole audio descriptor", hikAudio, 0x1C0, hik + "; audio 150 8000 Hz 24000 bit/s"},
        {"an audio descriptor shorter than it needs, then a whole one",
         Join({withLength(cut(hikAudio, 1), 0x08), hikAudio}), 0x1C0, hik + "; audio 150 8000 Hz 24000 bit/s"},
        {"a stream descriptor", hikStream, 0, hik + "; time 2023-12-31 12:34:56.789"},
        {"a stream descriptor marked otherwise",
         Join({Hex("40 0A 48 58"), Bytes(hikStream.begin() + 4, hikStream.end())}), 0, hik},
        {"a descriptor of another tag running past the bytes left, before a stream descriptor",
         Join({Hex("7F 03 01 02 03"), hikStream, Hex("7F FF 00")}), 0, hik + "; time 2023-12-31 12:34:56.789"},
        {"the maker's date descriptor", kvDate, 0, "type 7; time 2024-5-31 23:59:58.0"},
        {"the maker's date descriptor with another mark",
         Join({Hex("45 16 4B 57"), Bytes(kvDate.begin() + 4, kvDate.end())}), 0, "type 7"},
        {"the maker's record of a video stream", kves, 0x1E0, "type 31; kv video 176x144; time 2024-5-31 23:59:58.0"},
        {"the maker's record cut by the bytes left", cut(kves, 1), 0x1E0, "type 31"},
        {"the maker's record among the program descriptors", kves, 0, "type 31"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CPsStreamMap map;
        map.ParseDescriptors(c.descriptors.data(), int64_t(c.descriptors.size()), c.key);
        EXPECT_EQ(Kept(map), c.kept);
    }
}

// Muxers cut packets to a size, so a picture's first unit may begin in one packet and end in the next: its start
// code alone, part of it, or the start code and a few header bytes in the first.
TEST(PSStream, APictureWhoseFirstUnitIsCutByThePacketBoundaryBeginsAFrame)
{
    const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264, 0.4);
    ASSERT_GE(clip.frames.size(), 5u);
    for (size_t cut : {2, 3, 4, 5, 7, 12}) {
        SCOPED_TRACE("the next picture's first " + std::to_string(cut) + " bytes in the packet before");
        Bytes stream = Join({kPackHeader, StreamMap(0x1B, 0x03)});
        const auto addPacket = [&](ByteView payload) {
            Append(stream, kPackHeader);
            const size_t length = payload.size() + 3;
            Append(stream, Bytes{0x00, 0x00, 0x01, 0xE0, uint8_t(length >> 8), uint8_t(length), 0x80, 0x00, 0x00});
            Append(stream, payload);
        };
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            const Bytes& frame = clip.frames[i].data;
            ASSERT_GT(frame.size(), 2 * cut);
            const size_t from = i == 0 ? 0 : cut;
            Bytes payload(frame.begin() + ptrdiff_t(from), frame.end());
            if (i + 1 < clip.frames.size())
                Append(payload, ByteView(clip.frames[i + 1].data).first(cut));
            addPacket(payload);
        }
        CPSStream analyzer;
        const std::vector<Got> pictures = Feed(analyzer, stream, stream.size()).Of(kFrameVideo);
        ASSERT_EQ(pictures.size(), clip.frames.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(pictures[i].body, clip.frames[i].data) << i;
    }
}

TEST(PSStream, AKeyFrameIsFoundInThePackItBeginsInAndReadFromThereAlone)
{
    // A predicted picture over three packs, the second holding none of its start codes and the third the start
    // of a key frame behind its tail; the key frame's slice begins the pack after.
    const Korvel::Testing::Clip clip = Korvel::Testing::VideoClip(Korvel::Testing::VideoCodec::H264, 0.2);
    ASSERT_GE(clip.frames.size(), 3u);
    const Bytes& key = clip.frames[0].data;
    const ByteView predicted = clip.frames[1].data;
    ASSERT_TRUE(clip.frames[0].key);
    ASSERT_GE(predicted.size(), 60u);
    const size_t third = predicted.size() / 3;
    ASSERT_EQ(FindStartCode(predicted.subspan(third)), kNotFound);
    size_t slice = 0;
    for (size_t at = FindStartCode(key); at != kNotFound; at = FindStartCode(key, at + 1))
        if ((key[at + 3] & 0x1F) == 5) {
            slice = key[at - 1] == 0 ? at - 1 : at;
            break;
        }
    ASSERT_GT(slice, 0u);

    Bytes stream = Join({kPackHeader, StreamMap(0x1B, 0x03)});
    std::vector<size_t> packs;
    for (const Bytes& payload : {Bytes(predicted.begin(), predicted.begin() + third),
                                 Bytes(predicted.begin() + third, predicted.begin() + 2 * third),
                                 Join({predicted.subspan(2 * third), ByteView(key).first(slice)}),
                                 Bytes(key.begin() + ptrdiff_t(slice), key.end()), clip.frames[2].data}) {
        packs.push_back(stream.size());
        Append(stream, kPackHeader);
        const size_t length = payload.size() + 3;
        Append(stream, Bytes{0x00, 0x00, 0x01, 0xE0, uint8_t(length >> 8), uint8_t(length), 0x80, 0x00, 0x00});
        Append(stream, payload);
    }
    Append(stream, kPackHeader);

    CPSStream analyzer;
    CLogicData buffer;
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    analyzer.ScanKeyFrame(&buffer, false);
    std::vector<std::pair<size_t, uint32_t>> found;
    for (uint64_t entry = 0; analyzer.GetKeyFrameInfo(&entry);)
        found.emplace_back(size_t(uint32_t(entry)), uint32_t(entry >> 32));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], std::make_pair(packs[2], uint32_t(kSubKey)));

    // Resumed there, as a seek does: the tail of the predicted picture belongs to no frame read.
    CPSStream reader;
    Feed(reader, ByteView(stream).first(packs[1]), 64, false);
    reader.Reset();
    const std::vector<Got> pictures = Feed(reader, ByteView(stream).subspan(packs[2]), stream.size()).Of(kFrameVideo);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].subType, uint32_t(kSubKey));
    EXPECT_EQ(pictures[0].body, key);
}

// Each frame's position is the start of the pack that holds its first byte: a sound's own pack, a picture's also
// when it ends in the pack it began in, and a frame's own when it waited for the sound before it. The last
// picture, handed over at the end, has the packs from its own on as its whole frame.
TEST(PSStream, EachFrameIsPlacedAtThePackItBeginsIn)
{
    const Testing::PlacedStream placed = Testing::PlacedFrames();
    for (size_t block : {size_t(100), placed.stream.size()}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        CPSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, placed.stream, block).got;
        std::vector<Testing::Placed> frames;
        for (const Got& frame : got)
            frames.push_back({frame.frameType, frame.position});
        EXPECT_EQ(frames, placed.frames);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().whole,
                  Bytes(placed.stream.begin() + ptrdiff_t(placed.frames.back().position), placed.stream.end()));
    }
}

TEST(PSStream, MpegAudioParametersComeFromTheFirstFrameThatBeginsInAPacket)
{
    Bytes stream = Join({kPackHeader, StreamMap(0x1B, 0x03)});
    for (const Bytes& payload : Testing::MidFramePayloads()) {
        const size_t length = payload.size() + 8;
        Append(stream, kPackHeader);
        Append(stream, Hex("00 00 01 C0"));
        Append(stream, Bytes{uint8_t(length >> 8), uint8_t(length)});
        Append(stream, Hex("80 80 05 21 00 01 00 01"));
        Append(stream, payload);
    }
    CPSStream analyzer;
    const std::vector<Got> got = Feed(analyzer, stream, stream.size()).Of(kFrameAudio);
    ASSERT_EQ(got.size(), 3u);
    for (const Got& sound : got) {
        EXPECT_EQ(sound.samplesPerSec, 48000u);
        EXPECT_EQ(sound.channels, 1u);
        EXPECT_EQ(sound.bitsPerSec, 32000u);
    }
}

// A map may type AAC as MPEG audio; the frames' ADTS sync (layer 0) says what they are. Layer II stays itself.
TEST(PSStream, AudioTypedAsMpegAudioIsWhatItsFrameHeadersSay)
{
    Bytes adts = Hex("FF F1 50 40 0C 1F FC"); // 44.1 kHz, one channel, 96 bytes
    adts.resize(96, 0x21);
    Bytes layerTwo = Hex("FF FD 14 C0"); // 48 kHz, 32 kbit/s, one channel, 96 bytes
    layerTwo.resize(96, 0x55);
    const struct {
        const char* name;
        const Bytes& frame;
        uint32_t encodeType, sampleRate;
    } cases[] = {{"ADTS", adts, kEncodeAac, 44100}, {"layer II", layerTwo, kEncodeMpegAudio, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = Join({kPackHeader, StreamMap(0x1B, 0x04)});
        for (int i = 0; i < 3; ++i) {
            const size_t length = 2 * c.frame.size() + 8;
            Append(stream, kPackHeader);
            Append(stream, Hex("00 00 01 C0"));
            Append(stream, Bytes{uint8_t(length >> 8), uint8_t(length)});
            Append(stream, Hex("80 80 05 21 00 01 00 01"));
            Append(stream, Join({c.frame, c.frame}));
        }
        CPSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, stream.size()).Of(kFrameAudio);
        ASSERT_FALSE(got.empty());
        for (const Got& sound : got) {
            EXPECT_EQ(sound.encodeType, c.encodeType);
            EXPECT_EQ(sound.samplesPerSec, c.sampleRate);
            EXPECT_EQ(sound.channels, 1u);
        }
    }
}

// A PES need carry a PTS only every 0.7 s: one without follows the last timed one by the sound between them.
TEST(PSStream, SoundPesWithoutAPtsFollowsTheLastTimedOneByTheSoundSince)
{
    constexpr uint64_t kStart = 90000;
    for (const Testing::SoundPair& sound : Testing::SoundPairs()) {
        SCOPED_TRACE(sound.name);
        const uint64_t nextTimed = kStart + 3 * sound.ticks + 900; // 10 ms of silence: its own PTS holds
        Bytes stream = Join({kPackHeader, StreamMap(0x1B, sound.streamType)});
        for (std::optional<uint64_t> pts :
             {std::optional(kStart), std::optional<uint64_t>(), std::optional<uint64_t>(), std::optional(nextTimed)})
            Append(stream, Join({kPackHeader, Korvel::Testing::PsPes(0xC0, sound.frames, pts)}));
        CPSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, stream, 100).Of(kFrameAudio);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].timestamp, kStart / 90);
        EXPECT_EQ(got[1].timestamp, (kStart + sound.ticks) / 90);
        EXPECT_EQ(got[2].timestamp, (kStart + 2 * sound.ticks) / 90);
        EXPECT_EQ(got[3].timestamp, nextTimed / 90);
    }
}

// Sound PES before the first timed one lie before it by the sound between; each comes out once, whole, in order.
TEST(PSStream, SoundBeforeTheFirstTimedPesIsTimedBackFromIt)
{
    for (const Testing::SoundPair& sound : Testing::SoundPairs()) {
        for (const Testing::SoundLead& c : Testing::SoundLeads()) {
            SCOPED_TRACE(std::string(sound.name) + ": " + c.name);
            Bytes stream = Join({kPackHeader, StreamMap(0x1B, sound.streamType)});
            for (std::optional<uint64_t> pts : Testing::LeadPtses(c, sound.ticks))
                Append(stream, Join({kPackHeader, Korvel::Testing::PsPes(0xC0, sound.frames, pts)}));
            CPSStream analyzer;
            const std::vector<Got> got = Feed(analyzer, stream, 100).Of(kFrameAudio);
            std::vector<uint32_t> stamps;
            for (size_t k = 0; k < got.size(); ++k) {
                stamps.push_back(got[k].timestamp);
                EXPECT_EQ(got[k].frameSeq, k + 1);
                EXPECT_EQ(got[k].body, sound.frames);
            }
            EXPECT_EQ(stamps, Testing::LeadStamps(c, sound.ticks));
        }
    }
}

// GStreamer's muxer starts its times at 0 with the first picture and leaves the PTS out of the sound before it:
// that sound lies below 0, so the pictures that come while it waits wait with it, and all come out in order, the
// whole line later by the sound below 0.
TEST(PSStream, SoundBelowTheStartMovesTheWholeLineLater)
{
    const Testing::SoundPair sound = Testing::SoundPairs().front();
    const Korvel::Testing::Clip& clip = Korvel::Testing::H264Clip();
    const auto picture = [&](size_t i) { return Korvel::Testing::PsPes(0xE0, clip.frames[i].data, 3600 * i); };
    const auto timedSound = [&](size_t i) { return Korvel::Testing::PsPes(0xC0, sound.frames, i * sound.ticks); };
    const Bytes stream =
        Join({kPackHeader, StreamMap(0x1B, sound.streamType), Korvel::Testing::PsPes(0xC0, sound.frames, std::nullopt),
              kPackHeader, picture(0), kPackHeader, picture(1), kPackHeader, timedSound(0), kPackHeader, picture(2),
              kPackHeader, timedSound(1)});
    CPSStream analyzer;
    const std::vector<Got> got = Feed(analyzer, stream, 100).got;
    const uint32_t offset = uint32_t((sound.ticks + 89) / 90);
    std::vector<std::pair<uint32_t, uint32_t>> order; // (frame type, stamp)
    for (const Got& frame : got)
        order.emplace_back(frame.frameType, frame.timestamp);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kFrameAudio, 0},
        {kFrameVideo, offset}, // complete once the next picture began, while the sound
                               // waited
        {kFrameAudio, offset},
        {kFrameVideo, 40 + offset},
        {kFrameAudio, uint32_t(sound.ticks / 90) + offset},
        {kFrameVideo, 80 + offset},
    };
    EXPECT_EQ(order, expected);
}

TEST(PSStream, DroppingFramesBeforeTheFirstKeyFrame)
{
    const Bytes source = Korvel::Testing::ReadFile(MakePs("-c:a mp2 -b:a 64k"));
    const Bytes map = StreamMap(0x1B, 0x03, {}, {}, {}, VideoId(source));
    // From a pack half-way on: the stream begins with predicted frames and audio.
    const size_t from = source.size() / 2 / 2048 * 2048 + 2048 * 3;
    const Bytes tail = WithMap(Bytes(source.begin() + from, source.end()), map);
    CPSStream keeping;
    const std::vector<Got> all = Feed(keeping, tail, 10240).got;
    ASSERT_FALSE(all.empty());
    ASSERT_NE(all[0].subType, uint32_t(kSubKey));
    CPSStream dropping;
    EXPECT_TRUE(dropping.SetParam("drop_frames_before_i", 1));
    const std::vector<Got> kept = Feed(dropping, tail, 10240).got;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept[0].frameType, uint32_t(kFrameVideo));
    EXPECT_EQ(kept[0].subType, uint32_t(kSubKey));
    EXPECT_LT(kept.size(), all.size());
    EXPECT_EQ(kept.back().body, all.back().body);
}

TEST(PSStream, DamagedStreamsEndCleanlyAndLoseOnlyDamagedFrames)
{
    const Bytes whole =
        WithMap(Korvel::Testing::ReadFile(MakePs("-c:a mp2 -b:a 64k")), StreamMap(0x1B, 0x03, {}, {}, {}, 0xE2));
    CPSStream clean;
    const std::vector<Got> reference = Feed(clean, whole, whole.size()).got;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Bytes damaged = Korvel::Testing::Damaged(whole, seed);
        // The map stays: without it the stream has no video.
        std::copy(whole.begin(), whole.begin() + 14 + 30, damaged.begin());
        CPSStream analyzer;
        const std::vector<Got> got = Feed(analyzer, damaged, 1000 + seed * 37).got;
        size_t matched = 0;
        for (const Got& frame : got) {
            bool found = false;
            for (const Got& source : reference)
                found = found || (source.frameType == frame.frameType && source.body == frame.body);
            matched += found;
        }
        size_t before = 0;
        for (const Got& source : reference)
            before += source.position + source.whole.size() + 4096 <= damaged.size();
        // A fault costs the frames it lands in, and the packet around it, and a damaged key frame the frames up to
        // the next one; at most 16 faults.
        EXPECT_GE(matched + 48, before);
    }
}

} // namespace
} // namespace Korvel::Sievra
