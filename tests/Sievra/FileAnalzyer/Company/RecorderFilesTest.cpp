#include "FileAnalzyer/Company/RecorderFiles.h"
#include "FileAnalzyer/Company/KaerFile.h"
#include "FileAnalzyer/IFV/IfvFile.h"
#include "FileAnalzyer/KVSTD/NativeFiles.h"
#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include "../../Company/CompanyTesting.h"

namespace Korvel::Sievra {
namespace {

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        numbers.push_back(uint32_t(index->index));
        types.push_back(frame->frameType);
        bodies.emplace_back(frame->body, frame->body + frame->bodyLength);
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        summary = *info;
        return 0;
    }
    std::vector<uint32_t> numbers, types;
    std::vector<Bytes> bodies;
    FileInfo summary{};
};

Bytes Pu8000Frame(ByteView payload, bool video)
{
    Bytes header(24);
    PutU32LE(header, 0, 1);
    PutU32LE(header, 4, 1);
    PutU32LE(header, 16, uint32_t(payload.size()));
    header[21] = video ? 5 : 0;
    return Join({header, payload});
}

Bytes LangChiFrame(ByteView payload, bool video, uint32_t time)
{
    Bytes header(28);
    PutU32BE(header, 0, 0x000001B3);
    PutU32LE(header, 4, time);
    PutU32LE(header, 12, video ? 1 : 16);
    PutU32LE(header, video ? 20 : 24, uint32_t(payload.size()));
    if (video) {
        Bytes extension(60);
        std::memcpy(extension.data(), "LAUNCHDIGITAL", 13);
        std::memcpy(extension.data() + 20, "H264", 4);
        extension[28] = uint8_t(Testing::kClipWidth);
        extension[30] = uint8_t(Testing::kClipHeight);
        header = Join({header, extension});
    }
    return Join({header, payload});
}

/// The clip's pictures 40 ms apart, with a sound block behind every fourth unless `withSound` is false.
template <typename Wrap>
Bytes RecorderOfClip(const Testing::Clip& clip, Wrap wrap, bool withSound = true)
{
    Bytes out;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        out = Join({out, wrap(ByteView(clip.frames[i].data), true, uint32_t(40 * i))});
        if (withSound && i % 4 == 3)
            out = Join({out, wrap(ByteView(SoundBytes(i, 320)), false, uint32_t(40 * i))});
    }
    return out;
}

// A recorder file opened by its stream type is indexed through that format's analyzer, each frame at its own place
// in the file: read back by index, the pictures and sound are those that were written, across read blocks.
TEST(RecorderFiles, FramesReadBackByIndexAsIndexed)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 8);
    struct Case {
        const char* name;
        uint32_t streamType;
        Bytes file;
        bool withSound = true; ///< The length-prefixed formats carry pictures only here.
    };
    // Their wrap takes the frame's number where the others take its time.
    const auto numbered = [&](Bytes (*wrap)(ByteView, size_t, bool)) {
        return RecorderOfClip(
            clip, [wrap](ByteView p, bool video, uint32_t time) { return wrap(p, time / 40, video); }, false);
    };
    const Case cases[] = {
        {"pu8000", QZ_STREAM_PU8000,
         RecorderOfClip(clip, [](ByteView p, bool video, uint32_t) { return Pu8000Frame(p, video); })},
        {"langchi", QZ_STREAM_LANGCHI, RecorderOfClip(clip, LangChiFrame)},
        {"sanli", QZ_STREAM_SANLI, numbered(SanliFrame), false},
        {"dvr", QZ_STREAM_DVR, numbered(DvrFrame), false},
        {"lvff", QZ_STREAM_LVFF, numbered(LvffFrame), false},
        {"huanghe", QZ_STREAM_HUANGHE, numbered(HuangHeFrame), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.file.size(), 3 * CFileParseBase::kReadBlock);
        std::unique_ptr<IFileAnalzyer> analyzer(CParserCreator::CreateFileAnalyzer(c.streamType));
        ASSERT_NE(analyzer, nullptr);
        Sink sink;
        CQZSmartPtr file = CreateFileManipulate(Testing::TempFile("clip.rec", c.file).c_str(), 0, 0);
        ASSERT_EQ(analyzer->ParseFile(file.Get(), &sink), 0u);
        std::vector<Bytes> pictures;
        size_t sounds = 0;
        for (size_t i = 0; i < sink.numbers.size(); ++i) {
            IndexInfo entry{};
            FrameInfo frame{};
            ASSERT_EQ(analyzer->GetOneIndex(sink.numbers[i], &entry, &frame, nullptr), 0u) << i;
            const Bytes body(frame.body, frame.body + frame.bodyLength);
            EXPECT_EQ(body, sink.bodies[i]) << i;
            if (sink.types[i] == kFrameVideo)
                pictures.push_back(body);
            else
                EXPECT_EQ(body, SoundBytes(sounds++ * 4 + 3, 320)) << i;
        }
        EXPECT_EQ(pictures, ClipPictures(clip));
        EXPECT_EQ(sounds, c.withSound ? clip.frames.size() / 4 : 0);
        EXPECT_EQ(sink.summary.videoFrameCount, clip.frames.size());
    }
}

// LangChi has an analyzer factory like its siblings, so that its full dating pass runs to the end and reports
// the file's frames and length.
TEST(RecorderFiles, LangChiFullDatingPassRunsItsSecondPass)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 4);
    const std::string path = Testing::TempFile("dated.langchi", RecorderOfClip(clip, LangChiFrame));
    CLangChiFile analyzer;
    Sink sink;
    CQZSmartPtr file = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(analyzer.ParseFileTime(file.Get(), &sink, 1, 0), 0u);
    EXPECT_EQ(std::count(sink.types.begin(), sink.types.end(), uint32_t(kFrameVideo)), long(clip.frames.size()));
    EXPECT_NEAR(double(sink.summary.duration), 4.0, 1.0);
}

template <typename Analyzer, typename Made>
bool MadeAs(Made* made)
{
    const std::unique_ptr<Made> owned(made);
    return dynamic_cast<Analyzer*>(owned.get()) != nullptr;
}

// The rows of the factories that no file or stream of the tests reaches: each stream type makes the class of its
// row (their analyzers are tested on their own).
TEST(RecorderFiles, TheRowsNoFileHereReachesMakeTheirClass)
{
    EXPECT_TRUE(MadeAs<CHengYiFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_HENGYI)));
    EXPECT_TRUE(MadeAs<CTdwyFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_TDWY)));
    EXPECT_TRUE(MadeAs<CDaliFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_DALI)));
    EXPECT_TRUE(MadeAs<CMdvrxFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_MDVRX)));
    EXPECT_TRUE(MadeAs<CZwsjFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_ZWSJ)));
    EXPECT_TRUE(MadeAs<CKaerFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_KAER)));
    EXPECT_TRUE(MadeAs<CIfvFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_IFV)));
    EXPECT_TRUE(MadeAs<CPNAVFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_PNAV)));
    EXPECT_TRUE(MadeAs<CKVPSFile>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_KVPS)));
    EXPECT_TRUE(MadeAs<CStreamFile<CRawSvacStream>>(CParserCreator::CreateFileAnalyzer(QZ_STREAM_SVAC)));
    EXPECT_TRUE(MadeAs<CRawSvacStream>(CParserCreator::CreateStreamAnalyzer(QZ_STREAM_SVAC)));
}

} // namespace
} // namespace Korvel::Sievra
