/*
 * Runs the file parser over files whose contents are known in advance and compares what it reports
 * with them. A toy stream format supplies the parsing hooks, a generator writes frames and notes
 * the offset, size, sub type and time of each, and a sink records the parser's callbacks. The
 * tests parse first, by full indexing or by dating head and tail, and then fetch by index, read on
 * or seek on the same analyzer. Later tests put raw video and WAV files through analyzers from the
 * creator and take ffmpeg's packets, pictures and samples as the reference.
 */
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include "ParserMethod/ParserCreator.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace Korvel::Sievra {
namespace {

using namespace Korvel::Testing;

// A small format that dates its frames: 00 00 01 F0, the frame's length (16 bits), its sub type, its time in ms
// (32 bits) and its frame rate, then the payload. A sub type byte of 0xA0 marks a frame of sound.
constexpr uint32_t kToySync = 0x000001F0;
// Sync code 4 bytes, length 2, sub type 1, time 4 and frame rate 1 make 12. The length field
// counts these bytes too, so a frame of 1000 bytes carries 988 of payload.
constexpr uint32_t kToyHeader = 12;
constexpr uint8_t kToyAudio = 0xA0;

// Fills in the hooks that CStreamParseBase needs to cut frames. One code serves as sync code,
// frame boundary and frame header alike, since a frame of this format has no inner units.
class ToyStream : public CStreamParseBase {
public:
    uint32_t GetStreamType() override { return 0; }

protected:
    bool IsSyncCode(uint32_t code) override { return code == kToySync; }
    bool IsFrameBoundary(uint32_t code) override { return code == kToySync; }
    // The span points at the static kCode, so it stays valid after the call and is shared by all
    // instances.
    std::span<const SyncCode> SyncCodes() const override { return {&kCode, 1}; }
    std::span<const SyncCode> BoundaryCodes() const override { return {&kCode, 1}; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        uint16_t length = 0;
        // Fails while the buffer does not yet hold the length field, which sits right behind the
        // four bytes of the sync code.
        if (!buffer->ReadU16BE(position + 4, &length))
            return false;
        // A damaged length below 12 is raised to the header size. That keeps the reads up to
        // data[11] inside the requested bytes and the body length from wrapping below zero: a
        // length of 5 gives a frame of 12 bytes with an empty body.
        const uint8_t* data = buffer->GetData(position, std::max<uint32_t>(length, kToyHeader));
        if (!data)
            return false;
        const bool audio = data[6] == kToyAudio;
        frame->frameType = audio ? kFrameAudio : kFrameVideo;
        frame->encodeType = audio ? kEncodeAac : kEncodeH264;
        // For sound the byte is only the 0xA0 marker, so the sub type is reported as 0.
        // GetFrameType must answer the same way.
        frame->subType = audio ? 0 : data[6];
        frame->timestamp = LoadU32BE(data + 7);
        frame->frameRate = data[11];
        // Both pointers lead into the parser's buffer; the frame owns no bytes.
        frame->frameData = data;
        frame->frameDataLength = std::max<uint32_t>(length, kToyHeader);
        frame->body = data + kToyHeader;
        frame->bodyLength = frame->frameDataLength - kToyHeader;
        return true;
    }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameHeader(uint32_t code) override { return code == kToySync; }
    // Tells the type from the header alone, without needing the payload. Byte 6 is the last one
    // read, hence the check for 7 bytes.
    bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType) override
    {
        if (position + 7 > buffer->GetSize())
            return false;
        const uint8_t type = buffer->GetByte(position + 6);
        *frameType = type == kToyAudio ? kFrameAudio : kFrameVideo;
        *subType = type == kToyAudio ? 0 : type;
        return true;
    }
    // Dates the bytes at a position without cutting the frame, which is what a search by time asks
    // for. The position is left where it was.
    bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds) override
    {
        const uint8_t* data = buffer->GetData(*position, kToyHeader);
        if (!data)
            return false;
        *milliseconds = LoadU32BE(data + 7);
        return true;
    }
    // Gives the last byte inclusively: a frame of 1000 bytes at position 0 ends at 999. It answers
    // false while the length runs past the buffered data.
    bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte) override
    {
        uint16_t length = 0;
        if (!buffer->ReadU16BE(position + 4, &length) || position + length > buffer->GetSize())
            return false;
        *lastByte = position + std::max<uint32_t>(length, kToyHeader) - 1;
        return true;
    }

private:
    static constexpr SyncCode kCode{kToySync};
};

using CToyFile = CStreamFile<ToyStream>;

// What the generator knows about a frame it wrote; the tests hold the parser's answers against
// these values.
struct ToyFrame {
    uint64_t offset;
    uint32_t length;
    uint32_t subType;
    uint32_t time;
};

// `count` frames at `rate` a second from 1000 ms on, a key frame every `gop` (a gop of 0: sound only), each `size`
// bytes.
Bytes ToyFile(uint32_t count, uint32_t rate, uint32_t gop, uint32_t size, std::vector<ToyFrame>* frames)
{
    Bytes file;
    for (uint32_t i = 0; i < count; ++i) {
        // Multiplying before dividing keeps the rounding from adding up: at 30 a second the first
        // frames come at 1000, 1033, 1066 and 1100 ms.
        const uint32_t time = 1000 + i * 1000 / rate;
        // The gop of 0 has to be tested first, as the remainder by zero in the next case would be
        // undefined.
        const uint32_t subType = gop == 0       ? uint32_t(kToyAudio)
                                 : i % gop == 0 ? uint32_t(kSubKey)
                                                : uint32_t(kSubPredicted);
        // Taken before the frame is appended, so the file's size is this frame's offset.
        frames->push_back({file.size(), size, subType, time});
        // Numbers are stored big-endian, as the hooks read them. The size must fit 16 bits and be
        // at least the header's 12 bytes, and the rate must fit one byte.
        const uint8_t header[kToyHeader] = {0,
                                            0,
                                            1,
                                            0xF0,
                                            uint8_t(size >> 8),
                                            uint8_t(size),
                                            uint8_t(subType),
                                            uint8_t(time >> 24),
                                            uint8_t(time >> 16),
                                            uint8_t(time >> 8),
                                            uint8_t(time),
                                            uint8_t(rate)};
        file.insert(file.end(), header, header + kToyHeader);
        for (uint32_t b = kToyHeader; b < size; ++b)
            file.push_back(uint8_t(0x40 + (i + b) % 64)); // never a sync code
    }
    return file;
}

// Copies of the two records handed to a callback. The data pointers in the frame are copied as
// they are and keep no bytes alive, so the tests get payloads from GetOneIndex or GetNextFrame
// instead.
struct Indexed {
    IndexInfo entry;
    FrameInfo frame;
};

// Keeps what the parser reports, in order of arrival, and answers 0 to each call.
class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        frames.push_back({*index, *frame});
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    std::vector<Indexed> frames;
    std::vector<FileInfo> infos;
};

// The caller's file handle lives no longer than this call, yet the tests go on fetching frames
// from the analyzer afterwards.
template <typename File>
uint32_t ParseWith(File& analyzer, const std::string& path, Sink& sink, bool time)
{
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    // The 1 asks ParseFileTime for a second pass that hands on the frames; with 0 it dates the
    // file and delivers none.
    return time ? analyzer.ParseFileTime(file.Get(), &sink, 1, 0) : analyzer.ParseFile(file.Get(), &sink);
}

TEST(FileParseBase, IndexesEveryFrameAtItsOffsetsAndReadsItBack)
{
    std::vector<ToyFrame> frames;
    const Bytes bytes = ToyFile(300, 25, 25, 1000, &frames);
    const std::string path = TempFile("toy.bin", bytes);
    CToyFile analyzer;
    Sink sink;
    EXPECT_EQ(ParseWith(analyzer, path, sink, false), 0u);
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);

    ASSERT_EQ(sink.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(uint64_t{sink.frames[i].entry.framePosition}, frames[i].offset) << i;
        EXPECT_EQ(uint64_t{sink.frames[i].entry.payloadPosition}, frames[i].offset + kToyHeader) << i;
        EXPECT_EQ(uint64_t{sink.frames[i].entry.index}, i);
    }
    ASSERT_EQ(sink.infos.size(), 1u);
    const FileInfo info = sink.infos[0];
    EXPECT_EQ(info.frameCount, 300u);
    // Frames 0, 25 and so on up to 275 are key frames, which makes 12. The 300 frames at 25 a
    // second also last 12 s.
    EXPECT_EQ(info.keyFrameCount, 12u);
    EXPECT_EQ(info.duration, 12u);
    EXPECT_EQ(info.fileLength, bytes.size());

    // The first frame, its neighbour and the last one, fetched out of reading order.
    for (size_t i : {size_t(0), size_t(1), size_t(299)}) {
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(analyzer.GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u);
        const uint8_t* whole = frame.frameData;
        const uint8_t* body = frame.body;
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(body, whole + kToyHeader);
        EXPECT_TRUE(std::equal(whole, whole + frames[i].length, bytes.begin() + ptrdiff_t(frames[i].offset)));
    }
    IndexInfo entry{};
    FrameInfo frame{};
    // One past the last index, 299. A file without frames answers QZ_NO_FRAME instead.
    EXPECT_EQ(analyzer.GetOneIndex(300, &entry, &frame, nullptr), uint32_t(kIndexOutOfRange));
}

TEST(FileParseBase, CarriesTheFractionOfFrameDurations)
{
    // 1000 / 30 truncated would lose a third of a millisecond a frame: 3000 frames would last 99 s.
    std::vector<ToyFrame> frames;
    const std::string path = TempFile("thirty.bin", ToyFile(3000, 30, 30, 40, &frames));
    CToyFile analyzer;
    Sink sink;
    ParseWith(analyzer, path, sink, false);
    ASSERT_EQ(sink.infos.size(), 1u);
    EXPECT_EQ(sink.infos[0].duration, 100u);
}

TEST(FileParseBase, AFileOfNoBytesReportsAnEmptySummary)
{
    CToyFile analyzer;
    Sink sink;
    EXPECT_EQ(ParseWith(analyzer, TempFile("empty.bin", {}), sink, false), 0u);
    ASSERT_EQ(sink.infos.size(), 1u);
    EXPECT_EQ(sink.infos[0].fileLength, 0u);
    // Starts at a value other than 0, so that the 0 expected below must have been written by the
    // call.
    uint32_t count = 9;
    analyzer.GetIndexCount(kIndexEverything, &count);
    EXPECT_EQ(count, 0u);
    IndexInfo entry{};
    FrameInfo frame{};
    EXPECT_EQ(analyzer.GetOneIndex(0, &entry, &frame, nullptr), uint32_t(QZ_NO_FRAME));
}

TEST(FileParseBase, DatesAFileFromItsHeadAndTailAndReadsOnFromThere)
{
    std::vector<ToyFrame> frames;
    const std::string path = TempFile("dated.bin", ToyFile(1500, 25, 25, 4000, &frames));
    CToyFile analyzer;
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFileTime(file.Get(), &sink, 0, 0), 0u);
    ASSERT_FALSE(sink.infos.empty());
    const FileInfo info = sink.infos.back();
    EXPECT_EQ(info.startTime, 1000u);
    EXPECT_EQ(info.endTime, frames.back().time); // the last frame of the tail, not the first
    // The last frame is at 1000 + 1499 * 40 = 60960 ms, so the span is 59960 ms, cut to whole
    // seconds.
    EXPECT_EQ(info.duration, 59u);
    EXPECT_TRUE(sink.frames.empty()); // no second pass

    uint64_t position = 0;
    FrameInfo frame{};
    // Dating has read the tail as well, but sequential reading still has to begin with the first
    // frame.
    for (size_t i = 0; i < 60; ++i) {
        ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u) << i;
        EXPECT_EQ(position, frames[i].offset) << i;
        EXPECT_EQ(uint32_t{frame.timestamp}, frames[i].time) << i;
    }

    // By offset: mode 1 trusts the offset; otherwise the earliest key frame of the megabyte before it.
    ASSERT_EQ(analyzer.SeekByOffset(int64_t(frames[730].offset), 1), 0u);
    ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u);
    // Frame 730 is a predicted one (730 % 25 is 5), so this shows that mode 1 looks for no key
    // frame.
    EXPECT_EQ(position, frames[730].offset);
    ASSERT_EQ(analyzer.SeekByOffset(int64_t(frames[730].offset), 0), 0u);
    ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u);
    const uint64_t windowStart = frames[730].offset - CFileParseBase::kSeekWindow;
    size_t expected = 0;
    // Finds the first frame that both starts inside the window and is a key frame. Frame 725 lies
    // right before the target, so a key frame nearer to it would be the wrong answer.
    while (frames[expected].offset < windowStart || frames[expected].subType != kSubKey)
        ++expected;
    EXPECT_EQ(position, frames[expected].offset);
    EXPECT_EQ(uint32_t{frame.subType}, uint32_t(kSubKey));

    // By time: the search for the time ends at a key frame of the megabyte (about 10 s here) before it; 0 goes
    // back to the first frame.
    ASSERT_EQ(analyzer.SeekByTime(30000), 0u);
    ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u);
    EXPECT_EQ(uint32_t{frame.subType}, uint32_t(kSubKey));
    // SeekByTime counts from the start of the file: 30000 ms on from a start at 1000 is a
    // timestamp of 31000. The frames take 100000 bytes a second, so the megabyte before the target
    // spans about 10.5 s, which the lower limit of 11 s covers.
    EXPECT_LE(uint32_t{frame.timestamp}, 31000u);
    EXPECT_GE(uint32_t{frame.timestamp}, 31000u - 11000u);
    ASSERT_EQ(analyzer.SeekByTime(0), 0u);
    ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u);
    EXPECT_EQ(position, 0u);

    // To the end: 19, twice.
    ASSERT_EQ(analyzer.SeekByOffset(int64_t(frames[1498].offset), 1), 0u);
    uint32_t result = 0;
    int delivered = 0;
    // Frames 1498 and 1499 are left.
    while ((result = analyzer.GetNextFrame(&position, &frame, nullptr)) == 0)
        ++delivered;
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(result, uint32_t(kIndexEnd));
    // The end is a lasting state: asking again gives the same answer.
    EXPECT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), uint32_t(kIndexEnd));
}

// The caller's file, counting the bytes read through it.
class CountingFile : public IFileManipulate {
public:
    explicit CountingFile(const std::string& path) : m_file(CreateFileManipulate(path.c_str(), 0, 0)) {}
    bool Open(const std::string& name, uint32_t mode) override { return m_file->Open(name, mode); }
    bool Close() override { return m_file->Close(); }
    bool IsOpen() override { return m_file->IsOpen(); }
    uint32_t Write(const uint8_t*, uint32_t) override { return 0; }
    int32_t Read(uint8_t* buffer, uint32_t length) override
    {
        const int32_t got = m_file->Read(buffer, length);
        // A negative result would turn into a huge number when converted to unsigned, so it counts
        // as 0.
        bytesRead += uint64_t(std::max(got, 0));
        return got;
    }
    uint64_t GetLength() override { return m_file->GetLength(); }
    bool Seek(int64_t offset, uint32_t origin) override { return m_file->Seek(offset, origin); }
    std::string GetFileName() override { return m_file->GetFileName(); }
    uint64_t bytesRead = 0;

private:
    CQZSmartPtr m_file;
};

TEST(FileParseBase, SoundBeforeAnEmptyTailIsDatedWithoutReadingTheTailOverAndOver)
{
    // Recorders that set a file's length in advance leave zeros behind its last frame. The tail of a file of sound
    // is searched from a window of 300 bytes; stepping back by that much, every step read the whole window again.
    std::vector<ToyFrame> frames;
    Bytes bytes = ToyFile(250, 25, 0, 200, &frames);
    // Two megabytes of zeros hold no sync code, so the search for the last frame has to step back
    // over all of them.
    bytes.resize(bytes.size() + 2 * 1024 * 1024, 0);
    CToyFile analyzer;
    Sink sink;
    CountingFile file(TempFile("sound.bin", bytes));
    ASSERT_EQ(analyzer.ParseFileTime(&file, &sink, 0, 0), 0u);
    ASSERT_FALSE(sink.infos.empty());
    const FileInfo info = sink.infos.back();
    // The flag is set for a file that holds sound alone, although these frames are announced as
    // AAC.
    EXPECT_EQ(info.isMp3, 1u);
    EXPECT_EQ(info.startTime, 1000u);
    EXPECT_EQ(info.endTime, frames.back().time);
    // The file is about 2.1 MB, 50000 bytes of it frames. The limit leaves room for several
    // passes, but not for a read of the whole window at each small step.
    EXPECT_LT(file.bytesRead, 8 * bytes.size());
}

// The bytes this process has read from files so far, as the system counts them.
uint64_t BytesReadByProcess()
{
    // Linux lists one name and number a line here. rchar counts the bytes returned by read calls
    // through whatever handle, also those served from the page cache. Without this file the answer
    // is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST(FileParseBase, ASeekByTimeWhoseAnalyzerCannotDateItsBytesReadsABoundedAmount)
{
    // Most stream analyzers tell a frame's time only by cutting it; asked for the time of the bytes at a guessed
    // position, they answer nothing, and the search read and kept the whole rest of the file.
    class Undated : public ToyStream {
    protected:
        // Takes away the quick way to date bytes, while BuildFrame still fills in each frame's
        // timestamp.
        bool ReadFrameTime(CLogicData*, uint32_t*, uint64_t*) override { return false; }
    };
    std::vector<ToyFrame> frames;
    const std::string path = TempFile("undated.bin", ToyFile(2000, 25, 25, 20000, &frames));
    CStreamFile<Undated> analyzer;
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFileTime(file.Get(), &sink, 0, 0), 0u);
    // Head and tail are dated from cut frames, so this works without ReadFrameTime: 1999 * 40 ms
    // is 79960 ms, cut to 79 s.
    ASSERT_EQ(sink.infos.back().duration, 79u);

    const uint64_t before = BytesReadByProcess();
    ASSERT_EQ(analyzer.SeekByTime(8000), 0u);
    const uint64_t read = BytesReadByProcess() - before;
    // The file is 40 MB, so reading on to its end from a place about a tenth of the way in would
    // exceed 16 MB.
    EXPECT_LT(read, 16u << 20) << "of " << frames.back().offset;
    // The search lands on the key frame before its estimate, as it did when it had read to the end.
    uint64_t position = 0;
    FrameInfo frame{};
    ASSERT_EQ(analyzer.GetNextFrame(&position, &frame, nullptr), 0u);
    EXPECT_EQ(uint32_t{frame.subType}, uint32_t(kSubKey));
    // The target is 1000 + 8000 = 9000 ms. Key frames come once a second and a megabyte holds
    // about 2 s here, so the landing may lie up to 3 s before it or 1 s after.
    EXPECT_LE(uint32_t{frame.timestamp}, 9000u + 1000u);
    EXPECT_GE(uint32_t{frame.timestamp}, 9000u - 3000u);
}

TEST(FileParseBase, SecondPassHandsOnVideoFromTheFirstKeyFrame)
{
    std::vector<ToyFrame> frames;
    Bytes bytes = ToyFile(100, 25, 25, 500, &frames);
    // Two predicted frames before the first key frame.
    std::vector<ToyFrame> lead;
    Bytes before = ToyFile(2, 25, 1000, 500, &lead);
    // Byte 6 is the first frame's sub type. The generator makes frame 0 a key frame whatever the
    // gop, so it is turned into a predicted one by hand.
    before[6] = kSubPredicted;
    bytes.insert(bytes.begin(), before.begin(), before.end());
    const std::string path = TempFile("second.bin", bytes);
    CToyFile analyzer;
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFileTime(file.Get(), &sink, 1, 0), 0u);
    // The two leading frames are dropped, and the first one delivered starts at offset 1000, right
    // behind them.
    ASSERT_EQ(sink.frames.size(), 100u);
    EXPECT_EQ(uint64_t{sink.frames[0].entry.framePosition}, before.size());
    EXPECT_EQ(uint32_t{sink.frames[0].frame.subType}, uint32_t(kSubKey));
    // 100 frames of 40 ms make 4 s. The difference between the first and last times, 1000 and
    // 4960, would be cut to 3.
    EXPECT_EQ(sink.infos.back().duration, 4u);
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
}

TEST(FileParseBase, CorrectsTimesThatWrappedTheNinetyKilohertzClock)
{
    // Sets the start time directly, since a file reaching this far would have to run for more than
    // 26 hours.
    struct Probe : CToyFile {
        void SetStart(uint64_t start) { const_cast<FileInfo&>(GetFileInfo()).startTime = start; }
    } analyzer;
    analyzer.SetStart(95443000);
    FrameInfo frame{};
    frame.timestamp = 500;
    // A 33-bit count of 90 kHz ticks wraps after 2^33 / 90 = 95443717 ms. A time of 500 far below
    // the start is taken as past the wrap: 500 + 95443717 = 95444217.
    EXPECT_EQ(analyzer.CorrectFrameTime(&frame), 95444217u);
    frame.timestamp = 95442500;
    // Only 500 ms before the start, so this is a frame slightly out of order and not a wrap; it
    // stays unchanged.
    EXPECT_EQ(analyzer.CorrectFrameTime(&frame), 95442500u);
}

// The extension names both the source and the rejoined file, codec holds the ffmpeg options that
// make the source, and streamType selects the analyzer.
struct RawCase {
    const char* name;
    const char* extension;
    std::string codec;
    uint32_t streamType;
};

class RawFiles : public testing::TestWithParam<RawCase> {};

// Checks the cutting twice: picture by picture against ffmpeg's packet list, and by joining the
// fetched frames again, which must decode to the same pictures as the source.
TEST_P(RawFiles, FramesMatchTheSourceAndDecodeToItsPictures)
{
    const RawCase& c = GetParam();
    const std::string path = MakeMedia(c.extension, PatternInput(2) + c.codec);
    std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(c.streamType));
    ASSERT_NE(analyzer, nullptr);
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer->ParseFile(file.Get(), &sink), 0u);
    const auto packets = Probe(path, "packet=size,flags");
    Bytes joined;
    size_t pictures = 0;
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        if (uint32_t{sink.frames[i].frame.frameType} == kFrameVideo) {
            const bool key = IsKeyOrJpegSubType(sink.frames[i].frame.subType);
            // Guards the packet lookup below when the analyzer finds more pictures than ffmpeg;
            // the comparison after the loop catches too few.
            ASSERT_LT(pictures, packets.size());
            // ffprobe's flags begin with K for a key packet.
            EXPECT_EQ(key, packets[pictures++].at("flags").find('K') == 0) << i;
        }
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(analyzer->GetOneIndex(uint32_t(i), &entry, &frame, nullptr), 0u);
        const uint8_t* data = frame.frameData;
        joined.insert(joined.end(), data, data + uint32_t{frame.frameDataLength});
    }
    EXPECT_EQ(pictures, packets.size());
    EXPECT_EQ(PictureChecksums(TempFile(std::string("again.") + c.extension, joined)), PictureChecksums(path));
}

INSTANTIATE_TEST_SUITE_P(Formats, RawFiles,
                         testing::Values(RawCase{"H264", "h264", "-c:v libx264 -g 12 -bf 0", QZ_STREAM_H264},
                                         RawCase{"H265", "hevc",
                                                 "-c:v libx265 -x265-params log-level=none:keyint=12:bframes=0",
                                                 QZ_STREAM_H265},
                                         RawCase{"Mpeg2", "m2v", "-c:v mpeg2video -g 12 -bf 0", QZ_STREAM_MPEG2}),
                         [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// The indexing sink answers the analyzer that handed it the frame: the index's refusal, else the caller's answer.
TEST(FileParseBase, TheFrameSinkAnswersWhatTheIndexAndTheCallerSay)
{
    class Answering : public Sink {
    public:
        int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override
        {
            Sink::OnIndex(index, frame, ext);
            // The parse below still returns 0, so a refusal by the caller does not end the
            // indexing with an error.
            return -1;
        }
    };
    std::vector<ToyFrame> frames;
    CToyFile analyzer;
    Answering sink;
    ASSERT_EQ(ParseWith(analyzer, TempFile("answer.bin", ToyFile(5, 25, 5, 100, &frames)), sink, false), 0u);
    FrameInfo frame = sink.frames[1].frame;
    EXPECT_EQ(analyzer.OnFrame(&frame, nullptr, kModeIndex), -1);
    frame.valid = 2; // a frame the index refuses
    // The index's refusal comes before the caller's answer, which would be -1 here too.
    EXPECT_EQ(analyzer.OnFrame(&frame, nullptr, kModeIndex), int32_t(QZ_BAD_PARAMETER));
}

// Samples deeper than 16 bits come back cut to 16, as ffmpeg cuts them.
TEST(FileParseBase, WavFilesAreIndexedWholeAndReadThroughTheIndex)
{
    for (const char* codec : {"pcm_s16le", "pcm_s24le", "pcm_s32le"}) {
        SCOPED_TRACE(codec);
        const std::string path = MakeMedia("wav", ToneInput(2, 8000) + "-ac 2 -c:a " + codec);
        std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(QZ_STREAM_WAV));
        ASSERT_NE(analyzer, nullptr);
        Sink sink;
        CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
        ASSERT_EQ(analyzer->ParseFileTime(file.Get(), &sink, 1, 0), 0u);
        ASSERT_FALSE(sink.frames.empty());
        ASSERT_FALSE(sink.infos.empty());
        EXPECT_EQ(sink.infos.back().isMp3, 1u);
        Bytes samples;
        uint64_t position = 0;
        FrameInfo frame{};
        size_t read = 0;
        while (analyzer->GetNextFrame(&position, &frame, nullptr) == 0) {
            // Reading on walks the same frames in the same order as the second pass delivered
            // them.
            EXPECT_EQ(position, uint64_t{sink.frames[read].entry.framePosition});
            EXPECT_EQ(uint32_t{frame.encodeType}, uint32_t(kEncodePcm16));
            EXPECT_EQ(uint32_t{frame.bitsPerSample}, 16u);
            samples.insert(samples.end(), frame.body, frame.body + uint32_t{frame.bodyLength});
            ++read;
        }
        EXPECT_EQ(read, sink.frames.size());
        const Pcm expected = DecodeSound(path, "", "-c:a pcm_s16le");
        // Each expected sample takes two bytes. This has to stop the test on a mismatch, as the
        // comparison below reads that many bytes from both sides.
        ASSERT_EQ(samples.size(), expected.size() * 2);
        EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size()), 0);
        // Even with mode 0 the seek lands on the very frame at this offset, unlike in the toy
        // video, where it goes back to an earlier key frame.
        ASSERT_EQ(analyzer->SeekByOffset(int64_t(uint64_t{sink.frames[1].entry.framePosition}), 0), 0u);
        ASSERT_EQ(analyzer->GetNextFrame(&position, &frame, nullptr), 0u);
        EXPECT_EQ(position, uint64_t{sink.frames[1].entry.framePosition});
    }
}

// The answers of the parser are left open, since damage may cost any number of frames. What counts
// is that indexing, fetching, dating, seeking and reading come to an end.
TEST(FileParseBase, CutAndDamagedFilesEndInBoundedTime)
{
    std::vector<ToyFrame> frames;
    const Bytes bytes = ToyFile(400, 25, 25, 3000, &frames);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto started = std::chrono::steady_clock::now();
        const std::string path = TempFile("damaged.bin", Damaged(bytes, seed));
        {
            CToyFile analyzer;
            Sink sink;
            ParseWith(analyzer, path, sink, false);
            for (size_t i = 0; i < sink.frames.size(); ++i) {
                IndexInfo entry{};
                FrameInfo frame{};
                analyzer.GetOneIndex(uint32_t(i), &entry, &frame, nullptr);
            }
        }
        CToyFile probed;
        Sink sink;
        // Seeking and reading on need a file that was dated, so they are tried only after a parse
        // that succeeded.
        if (ParseWith(probed, path, sink, true) == 0) {
            uint64_t position = 0;
            FrameInfo frame{};
            probed.SeekByTime(7000);
            for (int i = 0; i < 50 && probed.GetNextFrame(&position, &frame, nullptr) == 0; ++i) {
            }
            probed.SeekByOffset(int64_t(bytes.size() / 2), 0);
        }
        // The limit holds for one seed's whole round, including the writing of the damaged file.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << seed;
    }
}

} // namespace
} // namespace Korvel::Sievra
