/*
 * Runs the ASF reader against files made by ffmpeg and against headers assembled byte by byte. For
 * the ffmpeg files, Parse feeds a Sink that keeps a copy of what the reader reports; the tests
 * hold those copies against ffprobe's packet list, against decoded picture checksums and against
 * the frames later read back by index. For the header tests, small builders nest inside each
 * other, and their optional size arguments let a declared size disagree with the bytes that
 * follow. The last test cuts and damages a real file and asks only that the calls come back.
 */
#include "FileAnalzyer/ASF/AsfFile.h"

#include "FileAnalzyer/FileReader.h"

#include "../../Packed.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <cmath>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

// One reported frame, held by value so that it can be compared after the parse has ended. The
// position is used as a file offset when a test shortens the file at a chosen frame.
struct Indexed {
    uint64_t position;
    uint32_t frameType, subType, length, timestamp, sequence;
    Bytes data;
};

// Records each call before giving its answer, so a refusing sink still has an entry for each frame
// reported to it.
class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        // A null data pointer becomes empty bytes while the reported length is kept, which lets a
        // test tell a frame without data from one of length zero.
        entries.push_back({index->framePosition, frame->frameType, frame->subType, frame->frameDataLength,
                           frame->timestamp, frame->frameSeq,
                           frame->frameData ? T::Copy(ByteView(frame->frameData, frame->frameDataLength)) : Bytes()});
        return answer;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    // Returned from OnIndex: 0 accepts, and -1 makes the frames after that call arrive without
    // data. Set it before the parse.
    int answer = 0;
    std::vector<Indexed> entries;
    std::vector<FileInfo> infos;
};

// The handle is local and goes out of scope on return, yet callers go on to fetch frames by index,
// so the analyzer has to be able to read without it.
uint32_t Parse(CASFFile& analyzer, const std::string& path, Sink& sink)
{
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

// The clip is encoded on the first call and then shared by several tests, so it must not be
// changed in place; the tests that shorten or damage it work on a copy.
const std::string& AsfPath()
{
    static const std::string path =
        T::MakeMedia("asf", T::PatternInput(2) + " " + T::ToneInput(2, 44100) + " -c:v mpeg4 -g 10 -c:a aac -b:a 64k");
    return path;
}

// Every ffprobe packet is one frame of ours, in file order per stream: MPEG-4 key frames carry the stream's codec
// data in front, AAC frames an ADTS header; times step as ffprobe's (ours keep the preroll). Frames read back by
// index have the bytes delivered while parsing.
TEST(ASFFile, FramesMatchFfprobesPacketsAndReadBackTheSame)
{
    const std::string& path = AsfPath();
    // The length of the codec data is taken from ffprobe rather than fixed here, since it depends
    // on the encoder. It is what each video key frame is expected to grow by.
    const size_t codecData =
        std::stoul(T::Probe(path, "stream=extradata_size", "-select_streams v")[0]["extradata_size"]);
    CASFFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, path, sink), 0u);
    std::vector<Indexed> video, audio;
    // Whatever is not video is counted as audio, so an entry of an unexpected type shows up as a
    // wrong audio count.
    for (const Indexed& e : sink.entries)
        (e.frameType == kFrameVideo ? video : audio).push_back(e);

    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const bool isVideo = kind[0] == 'v';
        const auto rows = T::Probe(path, "packet=size,flags,pts_time", std::string("-select_streams ") + kind);
        const std::vector<Indexed>& ours = isVideo ? video : audio;
        ASSERT_EQ(ours.size(), rows.size());
        const double firstTime = std::stod(rows[0].at("pts_time"));
        for (size_t i = 0; i < rows.size(); ++i) {
            const bool key = rows[i].at("flags")[0] == 'K';
            // A video key packet grows by the codec data, other video packets by nothing, and an
            // AAC packet by the 7 bytes of an ADTS header without CRC: an audio packet of 200
            // bytes must come out as 207.
            const size_t size = std::stoul(rows[i].at("size")) + (isVideo ? (key ? codecData : 0) : 7);
            EXPECT_EQ(ours[i].length, size) << i;
            EXPECT_EQ(ours[i].data.size(), size) << i;
            EXPECT_EQ(ours[i].sequence, i + 1);
            // Both sides are measured from their own first frame, which cancels the constant
            // preroll. The tolerance of 1 ms covers rounding to whole milliseconds. Our difference
            // is unsigned, so a timestamp before the first would wrap to a huge value and fail.
            const double step = (std::stod(rows[i].at("pts_time")) - firstTime) * 1000;
            EXPECT_NEAR(double(ours[i].timestamp - ours[0].timestamp), step, 1.0) << i;
            if (isVideo)
                EXPECT_EQ(ours[i].subType, key ? 0u : 1u) << i;
            else
                EXPECT_EQ(T::ToHex(ByteView(ours[i].data).first(2)), "FF F1") << i;
        }
    }
    ASSERT_EQ(sink.infos.size(), 1u);
    EXPECT_EQ(Get(sink.infos[0].videoFrameCount), uint32_t(video.size()));
    EXPECT_EQ(Get(sink.infos[0].audioFrameCount), uint32_t(audio.size()));
    EXPECT_EQ(Get(sink.infos[0].duration), 2u);
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);

    // A step of 7 samples the whole index and skips frames in between, so a fetch can't rely on
    // having just read the one before.
    for (uint32_t i = 0; i < sink.entries.size(); i += 7) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = i;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u) << i;
        EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), sink.entries[i].data) << i;
        // A picture carries the stream's codec data beside it.
        if (sink.entries[i].frameType == kFrameVideo) {
            EXPECT_EQ(uint32_t{frame.sideDataLength}, codecData) << i;
            EXPECT_NE(Get(frame.sideData), nullptr) << i;
        }
    }
    // The clip lasts two seconds: its start is found, and a time far past its end gives
    // uint32_t(-1).
    EXPECT_EQ(analyzer.SeekByTime(0), 0u);
    EXPECT_EQ(analyzer.SeekByTime(1000), uint32_t(-1));

    // Bytes that are gone once the file has been indexed are reported as a short read, not handed out stale.
    const std::string cut = T::TempFile("short.asf", T::ReadFile(path));
    CASFFile again;
    Sink other;
    ASSERT_EQ(Parse(again, cut, other), 0u);
    // The cut falls exactly where this frame begins, a quarter of the way through the index, so
    // none of its bytes are left while frame 0 is still whole.
    const uint32_t gone = uint32_t(other.entries.size() / 4);
    std::filesystem::resize_file(cut, other.entries[gone].position);
    // The lost frame is asked for first, so the second fetch also shows that a failed read, status
    // 13, does not spoil a later good one.
    for (uint32_t i : {gone, uint32_t(0)}) {
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = i;
        EXPECT_EQ(again.GetFrameByIndex(&entry, &frame, nullptr), i == gone ? 13u : 0u) << i;
    }

    // The video frames joined decode to the file's pictures.
    Bytes joined;
    // Only video is joined: the result is a raw elementary stream, and the codec data in front of
    // its key frames is all the decoder has to configure itself.
    for (const Indexed& e : video)
        Append(joined, e.data);
    EXPECT_EQ(T::PictureChecksums(T::TempFile("asf.m4v", joined), "-f m4v"), T::PictureChecksums(path));
}

// H.264 keeps its parameter sets in the stream's codec data: each key frame gets them in front, and the frames,
// one per ffprobe packet with its key flag, decode as they are.
TEST(ASFFile, H264FramesDecodeToTheFilesPictures)
{
    // There is no audio, so entries and ffprobe rows pair up by plain index. Without B-frames the
    // pictures are stored in display order.
    const std::string path = T::MakeMedia("asf", T::PatternInput(2) + " -c:v libx264 -g 10 -bf 0");
    const size_t codecData = std::stoul(T::Probe(path, "stream=extradata_size")[0]["extradata_size"]);
    CASFFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, path, sink), 0u);
    const auto rows = T::Probe(path, "packet=size,flags");
    ASSERT_EQ(sink.entries.size(), rows.size());
    Bytes joined;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool key = rows[i].at("flags")[0] == 'K';
        EXPECT_EQ(sink.entries[i].length, std::stoul(rows[i].at("size")) + (key ? codecData : 0)) << i;
        EXPECT_EQ(sink.entries[i].subType, key ? 0u : 1u) << i;
        Append(joined, sink.entries[i].data);
    }
    EXPECT_EQ(T::PictureChecksums(T::TempFile("asf.h264", joined), "-f h264"), T::PictureChecksums(path));
}

TEST(ASFFile, ASinkThatSaysNoGetsFramesWithoutData)
{
    CASFFile analyzer;
    Sink sink;
    sink.answer = -1;
    ASSERT_EQ(Parse(analyzer, AsfPath(), sink), 0u);
    ASSERT_GT(sink.entries.size(), 10u);
    // The sink's answer is known only after its first call, so the first frame still carries data
    // and the check for empty data starts at 1.
    EXPECT_FALSE(sink.entries[0].data.empty());
    for (size_t i = 1; i < sink.entries.size(); ++i)
        EXPECT_TRUE(sink.entries[i].data.empty()) << i;
    IndexInfo entry{};
    FrameInfo frame{};
    entry.index = 5;
    ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
    // Refusing data affects the callback only: the length was reported all the same, and a fetch
    // by index returns that many bytes.
    EXPECT_EQ(uint32_t{frame.frameDataLength}, sink.entries[5].length);
}

// A Header Object of hand-made objects: each a GUID and a 64-bit little-endian size that counts them.
Bytes Le(uint64_t value, size_t width)
{
    // Lowest byte first: Le(3200, 4) gives 80 0C 00 00. The width must not exceed 8, as a shift by
    // 64 bits or more is undefined.
    Bytes out(width);
    for (size_t i = 0; i < width; ++i)
        out[i] = uint8_t(value >> (8 * i));
    return out;
}

// The size defaults to the true one, 24 bytes of GUID and size field plus the body. Passing
// another value writes a false size without changing the bytes.
Bytes AsfObject(std::string_view guid, ByteView body, std::optional<uint64_t> size = {})
{
    return T::Join({T::Hex(guid), Le(size.value_or(24 + body.size()), 8), body});
}

// These are spelled in the byte order of the file, because they are written out just as they
// stand.
constexpr std::string_view kHeaderGuid = "30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C";
constexpr std::string_view kStreamGuid = "91 07 DC B7 B7 A9 CF 11 8E E6 00 C0 0C 20 53 65";
constexpr std::string_view kFileGuid = "A1 DC AB 8C 47 A9 CF 11 8E E4 00 C0 0C 20 53 65";
constexpr std::string_view kVideoGuid = "C0 EF 19 BC 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B";
constexpr std::string_view kAudioGuid = "40 9E 69 F8 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B";

// After the 24-byte object header and 68 zero bytes, the smallest and largest packet sizes sit at
// offsets 92 and 96. They are equal because ASF data packets have a fixed size. The whole object
// is 104 bytes.
Bytes FileProperties(uint32_t packetSize)
{
    return AsfObject(kFileGuid, T::Join({Bytes(68, 0), Le(packetSize, 4), Le(packetSize, 4), Le(0, 4)}));
}

// The type-specific data starts at offset 78 of the object, and the error correction data follows
// it. Both lengths are stored ahead of both blocks, so a reader must use the first to know where
// the codec data ends.
Bytes StreamProperties(std::string_view type, uint8_t number, ByteView specific, uint32_t correction = 0)
{
    return AsfObject(kStreamGuid,
                     T::Join({T::Hex(type), Bytes(16, 0), Le(0, 8), Le(specific.size(), 4), Le(correction, 4),
                              Le(number, 2), Le(0, 4), specific, Bytes(correction, 0)}));
}

// The encoded width and height, a flag, the format data size, then the bitmap header (`bitmapSize` as given)
// and its codec data.
Bytes VideoSpecific(const char* fourCC, ByteView codecData, std::optional<uint32_t> bitmapSize = {})
{
    // Only the size inside the bitmap header can be falsified; the length in front of it always
    // counts the real bytes. With 4 bytes of codec data both say 44, whereas a given size of 60
    // contradicts the outer 44.
    const Bytes bitmap =
        T::Join({Le(bitmapSize.value_or(40 + codecData.size()), 4), Le(352, 4), Le(288, 4), Le(1, 2), Le(24, 2),
                 ByteView(reinterpret_cast<const uint8_t*>(fourCC), 4), Bytes(20, 0), codecData});
    return T::Join({Le(352, 4), Le(288, 4), {2}, Le(bitmap.size(), 2), bitmap});
}

// The fixed fields take 18 bytes, the last of them the codec data length. Giving `extra` makes
// that length differ from the bytes present.
Bytes AudioSpecific(ByteView codecData, std::optional<uint16_t> extra = {})
{
    return T::Join({Le(0xFF, 2), Le(2, 2), Le(44100, 4), Le(8000, 4), Le(4, 2), Le(16, 2),
                    Le(extra.value_or(uint16_t(codecData.size())), 2), codecData});
}

// The 30 bytes are the GUID and size (24), the object count (4) and two reserved bytes. The count
// is the number of views passed in, even if one of them is a cut object.
Bytes HeaderObject(std::initializer_list<ByteView> objects, std::optional<uint64_t> size = {})
{
    const Bytes body = T::Join(objects);
    return T::Join(
        {T::Hex(kHeaderGuid), Le(size.value_or(30 + body.size()), 8), Le(objects.size(), 4), T::Hex("01 02"), body});
}

// The reader and its file handle end with this call, while the tests query the header afterwards,
// so what its getters return can't depend on the open file.
int32_t ParseHeader(CASFHeaderObject& header, const Bytes& file)
{
    CQZSmartPtr handle = CreateFileManipulate(T::TempFile("header.asf", file).c_str(), 0, 0);
    CFileReader reader(handle.Get(), 0);
    return header.Parse(&reader);
}

// The header's objects are walked by their sizes: an object whose bytes hold a stream's GUID is passed over, and
// each stream's properties and codec data come from its own object.
TEST(ASFHeader, ObjectsAreWalkedByTheirSizes)
{
    // The decoy's body is a complete, valid video stream object with number 5. A search for the
    // GUID byte by byte would pick it up, and the stream number below would not be 2.
    const Bytes decoy = AsfObject("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
                                  StreamProperties(kVideoGuid, 5, VideoSpecific("WMV2", {})));
    CASFHeaderObject header;
    // The video stream is numbered 0x82, of which the low seven bits give 2. Its 8 bytes of error
    // correction data lie right behind the codec data, which must still come out as just 4 bytes.
    ASSERT_EQ(ParseHeader(header, HeaderObject({FileProperties(3200), decoy,
                                                StreamProperties(kVideoGuid, 0x82,
                                                                 VideoSpecific("h264", T::Hex("01 64 00 1F")), 8),
                                                StreamProperties(kAudioGuid, 3, AudioSpecific(T::Hex("12 10")))})),
              0);
    EXPECT_EQ(header.GetPacketSize(), 3200u);
    EXPECT_EQ(header.GetVideoStreamNumber(), 2u); // the low seven bits; the top one marks encryption
    EXPECT_EQ(header.GetVideoEncodeType(), 4u);
    EXPECT_EQ(T::ToHex(header.GetVideoCodecData()), "01 64 00 1F");
    EXPECT_EQ(header.GetAudioStreamNumber(), 3u);
    FrameInfo video{}, audio{};
    // Set before the config getters are called, since they are handed this frame.
    audio.frameType = kFrameAudio;
    EXPECT_EQ(T::ToHex(ByteView(header.GetAudioConfig(&audio), size_t(header.GetAudioConfigLength(&audio)))), "12 10");
    header.FillVideoFrameInfo(&video);
    header.FillAudioFrameInfo(&audio);
    EXPECT_EQ(uint32_t(video.width), 352u);           // a packed field, read by value
    EXPECT_EQ(uint32_t(video.height), 288u);          // a packed field, read by value
    EXPECT_EQ(uint32_t(audio.channels), 2u);          // a packed field, read by value
    EXPECT_EQ(uint32_t(audio.samplesPerSec), 44100u); // a packed field, read by value
    // The format data stores 8000 bytes per second, reported here in bits: 8000 * 8 = 64000.
    EXPECT_EQ(uint32_t(audio.bitsPerSec), 64000u);    // a packed field, read by value
}

TEST(ASFHeader, MalformedObjectsRejectTheHeader)
{
    const Bytes files = FileProperties(3200);
    // Each case breaks one size by a known amount: 43 bytes of bitmap data declared as 60, a
    // bitmap header of 36 where 40 is the minimum, 2 bytes of audio codec data declared as 3,
    // objects of 96 and 104 bytes cut to 90, an object size of 23 where its own header takes 24,
    // and a header one byte longer than its file.
    const struct {
        const char* name;
        Bytes header;
    } kCases[] = {
        {"bitmap header past its data",
         HeaderObject({StreamProperties(kVideoGuid, 1, VideoSpecific("H264", T::Hex("00 00 01"), 60))})},
        {"bitmap header below its own size",
         HeaderObject({StreamProperties(kVideoGuid, 1, VideoSpecific("H264", {}, 36))})},
        {"video data shorter than its fixed fields", HeaderObject({StreamProperties(kVideoGuid, 1, Bytes(50, 0))})},
        {"audio codec data past its data",
         HeaderObject({StreamProperties(kAudioGuid, 1, AudioSpecific(T::Hex("12 10"), 3))})},
        {"stream data past the header",
         HeaderObject({ByteView(StreamProperties(kAudioGuid, 1, AudioSpecific({}))).first(90)})},
        {"file properties cut by the header", HeaderObject({ByteView(files).first(90)})},
        {"object smaller than its own header",
         HeaderObject({AsfObject("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", {}, 23), files})},
        {"header larger than the file", HeaderObject({files}, 30 + files.size() + 1)},
    };
    for (const auto& c : kCases) {
        CASFHeaderObject header;
        EXPECT_EQ(ParseHeader(header, c.header), -1) << c.name;
    }
}

TEST(ASFFile, CutAndDamagedFilesEndInBoundedTime)
{
    const Bytes whole = T::ReadFile(AsfPath());
    // The cuts leave less than the first object's 24-byte header, then 600 bytes, then half of the
    // file, then all but its last 100 bytes.
    for (const size_t cut : {size_t(20), size_t(600), whole.size() / 2, whole.size() - 100}) {
        CASFFile analyzer;
        Sink sink;
        Parse(analyzer, T::TempFile("cut.asf", T::Copy(ByteView(whole).first(cut))), sink);
        // Whatever was indexed is fetched, but the status is left open, because a frame may reach
        // past the cut.
        for (uint32_t i = 0; i < sink.entries.size(); ++i) {
            IndexInfo entry{};
            FrameInfo frame{};
            entry.index = i;
            analyzer.GetFrameByIndex(&entry, &frame, nullptr);
        }
    }
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        Bytes damaged = whole;
        const Bytes noise = T::RandomBytes(damaged.size() / 40, seed);
        // One byte in every 40 is overwritten, starting at 11, 22 or 33 depending on the seed, so
        // each round hits different offsets. The fixed seeds make a failure repeatable.
        for (size_t i = 0; i < noise.size(); ++i)
            damaged[(i * 40 + seed * 11) % damaged.size()] = noise[i];
        CASFFile analyzer;
        Sink sink;
        Parse(analyzer, T::TempFile("damaged.asf", damaged), sink);
    }
}

} // namespace
} // namespace Korvel::Sievra
