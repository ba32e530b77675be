#include "FileAnalzyer/Company/StarFile.h"
#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"

#include "../../Company/CompanyTesting.h"
#include "support/KvavBuilder.h"

namespace Korvel::Sievra {
namespace {

struct Fetched {
    FrameInfo frame{};
    Bytes body;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        Fetched f;
        f.frame = *frame;
        f.body.assign(frame->body, frame->body + frame->bodyLength);
        numbers.push_back(uint32_t(index->index));
        frames.push_back(std::move(f));
        return 0;
    }
    int OnFileInfo(FileInfo*) override { return 0; }
    std::vector<uint32_t> numbers;
    std::vector<Fetched> frames;
};

struct StarEntry {
    Bytes bytes;
    std::string fourcc;
    uint16_t kind; ///< 2 predicted, 3 key, 5 sound
    uint32_t time;
};

Bytes StarUnit(const std::vector<StarEntry>& entries)
{
    Bytes out(20, 0);
    PutU32BE(out, 0, 0x46474746);
    PutU32LE(out, 8, 1000);
    out[16] = uint8_t(entries.size());
    for (const StarEntry& e : entries) {
        Bytes entry(20, 0);
        PutU32LE(entry, 0, uint32_t(e.bytes.size()));
        PutU32LE(entry, 4, e.time);
        std::copy(e.fourcc.begin(), e.fourcc.end(), entry.begin() + 8);
        entry[14] = uint8_t(Testing::kClipWidth);
        entry[16] = uint8_t(Testing::kClipHeight);
        entry[18] = uint8_t(e.kind);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    for (const StarEntry& e : entries)
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

/// The clip in units of five pictures wrapped by `wrap`, a sound entry behind the first of each unit.
template <typename Wrap>
Bytes StarOfClip(const Testing::Clip& clip, const std::string& fourcc, Wrap wrap)
{
    Bytes out;
    for (size_t first = 0; first < clip.frames.size(); first += 5) {
        std::vector<StarEntry> entries;
        for (size_t i = first; i < std::min(first + 5, clip.frames.size()); ++i) {
            entries.push_back({wrap(i), fourcc, uint16_t(clip.frames[i].key ? 3 : 2), uint32_t(40 * (i - first))});
            if (i == first)
                entries.push_back({SoundBytes(i), "G711", 5, 0});
        }
        out = Join({out, StarUnit(entries)});
    }
    return out;
}

/// The Liyuan packing: each NAL unit behind a u16 length and two spare bytes.
Bytes LiyuanPacked(ByteView picture)
{
    Bytes out;
    for (const Bytes& nal : SplitNals(picture)) {
        const uint16_t length = uint16_t(nal.size() + 4);
        out = Join({out, Bytes{uint8_t(length), uint8_t(length >> 8), 0xEE, 0xEE}, Testing::Hex("00 00 00 01"), nal});
    }
    return out;
}

// Each carried format, in a file long enough to be read in several blocks: every frame is indexed at its own place,
// and a picture read back by index is the clip's picture once the carried format's wrapping is taken off, with the
// timestamp and sequence it was indexed with. Liyuan pictures come back rebuilt by the Liyuan reader.
TEST(StarFile, PicturesReadBackByIndexThroughTheCarriedFormat)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 8);
    const std::vector<Testing::KvavFrame> kvav = Testing::KvavFrames(clip, Testing::VideoCodec::H264);
    struct Case {
        const char* name;
        Bytes file;
        uint32_t streamType;
        size_t kept; ///< block header bytes left in front of the picture
    };
    const Case cases[] = {
        {"h264", StarOfClip(clip, "X264", [&](size_t i) { return clip.frames[i].data; }), QZ_STREAM_STAR, 0},
        {"kvav", StarOfClip(clip, "KVH4", [&](size_t i) { return kvav[i].Build(); }), QZ_STREAM_KVAV, 0},
        {"hik private",
         StarOfClip(clip, "HKH4",
                    [&](size_t i) {
                        return HikGroup({{uint16_t(clip.frames[i].key ? 0x1003 : 0x1004), clip.frames[i].data}},
                                        Testing::kClipWidth | Testing::kClipHeight << 16);
                    }),
         QZ_STREAM_HIKPRIV, 20},
        {"hik ps", StarOfClip(clip, "HKH4", [&](size_t i) { return StoredPsFrame(clip.frames[i].data); }),
         QZ_STREAM_HIKPS, 0},
        {"liyuan", StarOfClip(clip, "SVH4", [&](size_t i) { return LiyuanPacked(clip.frames[i].data); }),
         QZ_STREAM_LIYUAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.file.size(), 3 * CFileParseBase::kReadBlock);
        std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(QZ_STREAM_STAR));
        ASSERT_NE(analyzer, nullptr);
        Sink sink;
        CQZSmartPtr file = CreateFileManipulate(Testing::TempFile("clip.star", c.file).c_str(), 0, 0);
        ASSERT_EQ(analyzer->ParseFile(file.Get(), &sink), 0u);
        std::vector<Bytes> pictures;
        size_t sounds = 0;
        for (size_t i = 0; i < sink.frames.size(); ++i) {
            const FrameInfo indexed = sink.frames[i].frame;
            IndexInfo entry{};
            FrameInfo frame{};
            ASSERT_EQ(analyzer->GetOneIndex(sink.numbers[i], &entry, &frame, nullptr), 0u) << i;
            const Bytes body(frame.body, frame.body + frame.bodyLength);
            if (uint32_t{indexed.frameType} == kFrameAudio) {
                EXPECT_EQ(body, SoundBytes(sounds * 5)) << i;
                ++sounds;
                continue;
            }
            EXPECT_EQ(uint32_t{frame.streamType}, c.streamType) << i;
            EXPECT_EQ(uint32_t{frame.frameSeq}, uint32_t{indexed.frameSeq}) << i;
            EXPECT_EQ(uint64_t{frame.timestamp}, uint64_t{indexed.timestamp}) << i;
            pictures.emplace_back(body.begin() + std::min(c.kept, body.size()), body.end());
        }
        EXPECT_EQ(sounds, (clip.frames.size() + 4) / 5);
        if (c.streamType == QZ_STREAM_LIYUAN) {
            // The rebuild is the Liyuan reader's; here each stored picture must be the one that goes through it.
            std::vector<Bytes> rebuilt;
            for (const Testing::ClipFrame& f : clip.frames) {
                CLinearBuffer out;
                ParseLiyuanN264(LiyuanPacked(f.data).data(), uint32_t(LiyuanPacked(f.data).size()), &out);
                rebuilt.emplace_back(out.Data(), out.Data() + out.Size());
            }
            EXPECT_EQ(pictures, rebuilt);
        } else {
            EXPECT_EQ(pictures, ClipPictures(clip));
        }
    }
}

// Read one after another from the start, a Star file gives the frames that its index holds, in order and at the
// same places, and the index does not grow.
TEST(StarFile, SequentialReadingGivesTheIndexedFrames)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 4);
    const Bytes file = StarOfClip(clip, "X264", [&](size_t i) { return clip.frames[i].data; });
    std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(QZ_STREAM_STAR));
    Sink sink;
    CQZSmartPtr handle = CreateFileManipulate(Testing::TempFile("seq.star", file).c_str(), 0, 0);
    ASSERT_EQ(analyzer->ParseFile(handle.Get(), &sink), 0u);
    uint32_t indexed = 0;
    analyzer->GetIndexCount(kIndexEverything, &indexed);
    ASSERT_EQ(indexed, sink.frames.size());
    ASSERT_EQ(analyzer->SeekByTime(0), 0u);
    size_t read = 0;
    uint64_t position = 0;
    FrameInfo frame{};
    while (read < sink.frames.size() && analyzer->GetNextFrame(&position, &frame, nullptr) == 0) {
        EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength), sink.frames[read].body) << read;
        ++read;
    }
    EXPECT_EQ(read, sink.frames.size());
    uint32_t after = 0;
    analyzer->GetIndexCount(kIndexEverything, &after);
    EXPECT_EQ(after, indexed);
}

} // namespace
} // namespace Korvel::Sievra
