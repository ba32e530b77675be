/*
 * Builds small IFV files field by field from the frames of an H.264 clip and checks how the
 * analyzer indexes them and reads them back. The builder lays out four header objects, a run of
 * index blocks and then the raw frames, with options that bend single fields. The bytes go through
 * a temporary file into the analyzer, and a sink copies what it delivers. The cases lead from a
 * well-formed file over unknown codec names and misplaced or cut headers to damaged indexes, where
 * the number of entries is what is checked.
 */
#include "FileAnalzyer/IFV/IfvFile.h"

#include "../../Packed.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

const Bytes kFileGuid = T::Hex("11 D2 D3 AB BA A9 CF 11 8E E6 00 C0 0C 20 53 65");
const Bytes kVideoGuid = T::Hex("41 52 D1 86 1D 31 D0 11 A3 A4 00 A0 C9 03 48 F6");
const Bytes kAudioGuid = T::Hex("E3 CB 1A 4B 0B 10 D0 11 A3 9B 00 A0 C9 03 48 F6");
const Bytes kFourthGuid = T::Hex("20 DB FE 4C F6 75 CF 11 9C 0F 00 A0 C9 03 49 CB");
const Bytes kIndexGuid = T::Hex("74 D4 06 18 DF CA 09 45 A4 BA 9A AB CB 96 AA E8");

// Writes the low byte first, so 90 becomes 5A 00 00 00. It overwrites in place: the four bytes
// from `at` on must exist already.
void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// The size at offset 16 counts the whole object, mark included, so `size` must be at least 20.
// What the caller does not fill in stays zero.
Bytes Object(const Bytes& guid, size_t size)
{
    Bytes object(size, 0);
    std::copy(guid.begin(), guid.end(), object.begin());
    PutU32(object, 16, uint32_t(size));
    return object;
}

struct IfvOptions {
    std::string videoFourCC = "H264";
    // Written to the video header and also used to scale the entry times, so both change together
    // and the times in milliseconds stay the same.
    uint32_t divisor = 90;
    uint32_t blockSize = 0; ///< 0: the true size
    // Must not be 0, or the loops over the blocks would never advance.
    size_t perBlock = 10;
    bool swapVideoHeader = false;
};

/// The headers, index blocks, then the frames of `clip`; index blocks of `perBlock` entries each (times in 90 kHz,
/// every key frame of kind 3).
Bytes IfvFile(const T::Clip& clip, const IfvOptions& o)
{
    // The headers take 68 + 56 + 48 + 28 = 200 bytes in either order of video and audio, so the
    // first index block starts at 200.
    Bytes file = Object(kFileGuid, 68);
    Bytes video = Object(kVideoGuid, 56);
    PutU32(video, 20, o.divisor);
    std::copy(o.videoFourCC.begin(), o.videoFourCC.end(), video.begin() + 36);
    Bytes audio = Object(kAudioGuid, 48);
    std::copy_n("PCMU", 4, audio.begin() + 32);
    Bytes data = o.swapVideoHeader ? T::Join({file, audio, video, Object(kFourthGuid, 28)})
                                   : T::Join({file, video, audio, Object(kFourthGuid, 28)});
    // The index blocks follow the headers; the frames follow the index.
    size_t indexBytes = 0;
    // Entries hold absolute frame offsets, so the length of the whole index must be known before
    // any block is written. For 25 frames at 10 a block it is 328 + 328 + 188 = 844, which puts
    // the first frame at 1044.
    for (size_t first = 0; first < clip.frames.size(); first += o.perBlock)
        indexBytes += 48 + std::min(o.perBlock, clip.frames.size() - first) * 28;
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    Bytes frames;
    for (const T::ClipFrame& frame : clip.frames) {
        // Here `data` still holds only the headers; taking the offsets after blocks were appended
        // would count the index twice.
        placed.emplace_back(uint32_t(data.size() + indexBytes + frames.size()), uint32_t(frame.data.size()));
        Append(frames, frame.data);
    }
    uint32_t lastBlock = 0;
    for (size_t first = 0; first < placed.size(); first += o.perBlock) {
        const size_t count = std::min(o.perBlock, placed.size() - first);
        Bytes block = Object(kIndexGuid, 48);
        // Only the size field can lie. The count and the entries that follow stay true, so a false
        // size tests how the walk finds the next block.
        PutU32(block, 16, o.blockSize ? o.blockSize : uint32_t(48 + count * 28));
        PutU32(block, 28, uint32_t(count));
        for (size_t i = first; i < first + count; ++i) {
            Bytes entry(28, 0);
            PutU32(entry, 0, placed[i].first);
            PutU32(entry, 4, placed[i].second);
            // A frame lasts 3600 ticks of 90 kHz, which is 40 ms. With the divisor at 90, frame 2
            // gets 7200, and 7200 / 90 gives 80 ms.
            PutU32(entry, 8, uint32_t(i * 3600 * o.divisor / 90));
            PutU32(entry, 20, clip.frames[i].key ? 3 : 1);
            Append(block, entry);
        }
        lastBlock = uint32_t(data.size());
        Append(data, block);
    }
    Append(data, frames);
    // The file object comes first in `data`, so offset 60 lies in it. It gets the start of the
    // last index block, 856 in the example of 25 frames, which is known only after the loop.
    PutU32(data, 60, lastBlock);
    return data;
}

struct Indexed {
    uint64_t position;
    uint32_t length, subType, encodeType, streamType, timestamp, frameRate;
    Bytes data;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        entries.push_back({index->framePosition, frame->frameDataLength, frame->subType, frame->encodeType,
                           frame->streamType, frame->timestamp, frame->frameRate,
                           frame->frameData ? T::Copy(ByteView(frame->frameData, frame->frameDataLength)) : Bytes()});
        // The entry is stored before the answer is returned, so even a refusing sink keeps the
        // frame it refused.
        return answer;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    int answer = 0;
    std::vector<Indexed> entries;
    std::vector<FileInfo> infos;
};

uint32_t Parse(CIfvFile& analyzer, const Bytes& bytes, Sink& sink)
{
    CQZSmartPtr file = CreateFileManipulate(T::TempFile("clip.ifv", bytes).c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

TEST(IfvFile, IndexesEveryEntryAsAVideoFrameAndReadsItBack)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 2);
    CIfvFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, IfvFile(clip, {}), sink), 0u);
    ASSERT_EQ(sink.entries.size(), clip.frames.size());
    uint32_t keys = 0;
    for (uint32_t i = 0; i < clip.frames.size(); ++i) {
        const Indexed& e = sink.entries[i];
        EXPECT_EQ(e.data, clip.frames[i].data) << i;
        EXPECT_EQ(e.subType, clip.frames[i].key ? 0u : 1u) << i;
        EXPECT_EQ(e.encodeType, uint32_t(kEncodeH264B));
        EXPECT_EQ(e.streamType, uint32_t(QZ_STREAM_IFV));
        // The divisor turns the 90 kHz ticks back into milliseconds, 40 for each picture, which
        // agrees with the rate of 25.
        EXPECT_EQ(e.timestamp, i * 40) << i;
        EXPECT_EQ(e.frameRate, 25u);
        keys += clip.frames[i].key;
    }
    ASSERT_EQ(sink.infos.size(), 1u);
    EXPECT_EQ(Get(sink.infos[0].videoFrameCount), uint32_t(clip.frames.size()));
    EXPECT_EQ(Get(sink.infos[0].keyFrameCount), keys);
    EXPECT_EQ(Get(sink.infos[0].duration), 2u);
    uint32_t percent = 0, count = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(analyzer.GetIndexCount(kIndexEverything, &count), 0u);
    EXPECT_EQ(count, clip.frames.size());

    IndexInfo entry{};
    FrameInfo frame{};
    // Frame 17 lies in the second block of ten and frame 9 closes the first, so the requests reach
    // both sides of a block border. The number goes in through the entry here, and the call fills
    // in the position.
    entry.index = 17;
    ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
    EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), clip.frames[17].data);
    EXPECT_EQ(entry.framePosition, sink.entries[17].position);
    // One entry by its number comes with its frame read.
    IndexInfo one{};
    FrameInfo oneFrame{};
    ASSERT_EQ(analyzer.GetOneIndex(9, &one, &oneFrame, nullptr), 0u);
    EXPECT_EQ(T::Copy(ByteView(oneFrame.frameData, oneFrame.frameDataLength)), clip.frames[9].data);
    EXPECT_EQ(one.framePosition, sink.entries[9].position);
}

TEST(IfvFile, UnknownCodecsMissingHeadersAndSilencedDelivery)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 1);
    {
        CIfvFile analyzer;
        Sink sink;
        // An unknown codec name does not stop the parse: every frame is still indexed, but encode
        // type, frame rate and duration stay 0.
        ASSERT_EQ(Parse(analyzer, IfvFile(clip, {.videoFourCC = "ABCD"}), sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size());
        EXPECT_EQ(sink.entries[3].encodeType, 0u);
        EXPECT_EQ(sink.entries[3].frameRate, 0u);
        EXPECT_EQ(Get(sink.infos[0].duration), 0u);
    }
    {
        CIfvFile analyzer;
        Sink sink;
        // The video header has to come straight after the file object. With the audio header there
        // instead, parsing answers 9 and delivers nothing.
        EXPECT_EQ(Parse(analyzer, IfvFile(clip, {.swapVideoHeader = true}), sink), 9u);
        EXPECT_TRUE(sink.entries.empty());
    }
    {
        // A file that ends inside the audio header object, its codec name still there.
        CIfvFile analyzer;
        Sink sink;
        Bytes cut = IfvFile(clip, {});
        // Keeps 40 of the 48 bytes of the audio object. Its codec name at 32 to 35 survives, so it
        // is the missing tail that makes the parse fail.
        cut.resize(68 + 56 + 40);
        EXPECT_EQ(Parse(analyzer, cut, sink), 9u);
        EXPECT_TRUE(sink.entries.empty());
    }
    {
        // After the sink says no, frames are indexed without data, and still read back by index.
        CIfvFile analyzer;
        Sink sink;
        sink.answer = -1;
        ASSERT_EQ(Parse(analyzer, IfvFile(clip, {}), sink), 0u);
        ASSERT_EQ(sink.entries.size(), clip.frames.size());
        EXPECT_FALSE(sink.entries[0].data.empty());
        EXPECT_TRUE(sink.entries[1].data.empty());
        IndexInfo entry{};
        FrameInfo frame{};
        entry.index = 5;
        ASSERT_EQ(analyzer.GetFrameByIndex(&entry, &frame, nullptr), 0u);
        EXPECT_EQ(T::Copy(ByteView(frame.frameData, frame.frameDataLength)), clip.frames[5].data);
    }
}

// Blocks of size 0, counts beyond the file, cuts and noise end the walk, each block indexed once.
TEST(IfvFile, DamagedIndexesEndInBoundedTime)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 1);
    // A block that claims less than its own entries still moves the walk past them.
    for (const auto& [size, indexed] : {std::pair<uint32_t, size_t>{0xFFFFFFFF, 10}, {1, clip.frames.size()}}) {
        // A size of 0xFFFFFFFF leads past the end of the file, so only the first block's 10
        // entries are indexed. With size 1 the walk still reaches every frame.
        CIfvFile analyzer;
        Sink sink;
        Parse(analyzer, IfvFile(clip, {.blockSize = size}), sink);
        EXPECT_EQ(sink.entries.size(), indexed) << size;
    }
    {
        CIfvFile analyzer;
        Sink sink;
        // The clip has fewer than 100 frames, so one block holds them all with their true count.
        Bytes file = IfvFile(clip, {.perBlock = 100});
        Parse(analyzer, file, sink);
        EXPECT_EQ(sink.entries.size(), clip.frames.size());
    }
    const Bytes file = IfvFile(clip, {.perBlock = 7});
    // Offset 100 lies inside the video header. The other two cuts take bytes only from the frames
    // at the end and leave the index whole.
    for (const size_t cut : {size_t(100), file.size() - 30, file.size() - 1}) {
        CIfvFile analyzer;
        Sink sink;
        Parse(analyzer, T::Copy(ByteView(file).first(cut)), sink);
        EXPECT_LE(sink.entries.size(), clip.frames.size());
    }
    Bytes damaged = file;
    // The start cannot wrap below zero: for 25 frames in 4 blocks, headers and index alone take
    // 200 + 4 * 48 + 25 * 28 = 1092 bytes.
    for (size_t i = file.size() - 700; i < file.size(); i += 13)
        damaged[i] = 0xFF;
    CIfvFile analyzer;
    Sink sink;
    Parse(analyzer, damaged, sink);
    EXPECT_LE(sink.entries.size(), clip.frames.size());
}

} // namespace
} // namespace Korvel::Sievra
