// The stream parser component and the entries it writes for a frame.
#include "Component/FileParserImpl.h"
#include "Component/SievraImpl.h"
#include "Sievra/Sievra.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace Korvel::Sievra {
namespace {

using namespace Testing;

// Looks up the factory registered as "Sievra" and wraps what its create() gives for `name`.
// Library initialisation has to come before the lookup, so the tests get their parsers through
// this helper and never from the factory directly.
Component::TComPtr<ISievra> Create(const std::string& name)
{
    // Runs once per created object, here and in CreateFileParser, so initialising again in the
    // same process has to be harmless.
    initSievraComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<ISievra::IFactory>("Sievra");
    EXPECT_NE(factory, nullptr);
    // EXPECT_NE only records a failure and carries on, so the null check is still needed to keep a
    // missing factory from being dereferenced.
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

// Feeds a whole clip to a parser that has to find the type by itself and empties it after each
// piece. It also pins the error codes given before detection: 2 for a put that is too short, 11
// for asking the parse type too early.
TEST(SievraComponent, DetectsAnH264StreamAndReportsItsPictures)
{
    const Clip clip = VideoClip(VideoCodec::H264);
    // Too little to tell the type from.
    auto undetected = Create("UNKNOWN");
    EXPECT_FALSE(undetected->put(clip.frames[0].data.data(), 8));
    EXPECT_EQ(Component::getLastError(), 2u);

    auto parser = Create("UNKNOWN");
    unsigned parseType = 0;
    EXPECT_FALSE(parser->getParseType(parseType));
    EXPECT_EQ(Component::getLastError(), 11u);

    size_t frames = 0;
    DescriptionMap map;
    for (const Bytes& piece : Pieces(clip.Whole(), 4096)) {
        // The result is left unchecked, since a piece may end in the middle of a picture; what
        // counts is what getFrame then hands out.
        parser->put(piece.data(), uint32_t(piece.size()));
        TSharedPtr<ISievraData> data;
        // One piece can complete several pictures or none, so the parser is drained until getFrame
        // returns false.
        while (parser->getFrame(map, data)) {
            ++frames;
            // These are the component's own numbers, not the native ones: 86 marks a video frame
            // here, where a native frame record has frameType 1.
            EXPECT_EQ(map["frametype"], 86);
            EXPECT_EQ(map["encodetype"], 2);
            EXPECT_EQ(map["streamtype"], 22);
            EXPECT_EQ(map["width"], 176);
            EXPECT_EQ(map["height"], 144);
            ASSERT_TRUE(data);
            EXPECT_EQ(int64_t(data->getLen()), map["framedatalen"]);
            // A start code opens with a zero byte, so the buffer has to begin at the start code
            // and not at the NAL header.
            EXPECT_EQ(data->getBuffer()[0], 0);
        }
    }
    // No flush: the last picture stays in the parser.
    EXPECT_EQ(frames + 1, clip.frames.size());
    int64_t streamType = 0;
    EXPECT_TRUE(parser->getParam("streamtype", streamType));
    EXPECT_EQ(streamType, 22);
    // The call that failed with 11 before any data succeeds once the type is known. The parse
    // type, 3, is numbered apart from the stream type, 22.
    EXPECT_TRUE(parser->getParseType(parseType));
    EXPECT_EQ(parseType, 3u);
    EXPECT_FALSE(parser->rev_func1());
    EXPECT_EQ(Component::getLastError(), Component::kNotProvided);
    // An unknown name is refused here, whereas the file parser accepts one; see
    // FailingCallsGiveTheirCodes.
    EXPECT_FALSE(parser->setExtInfo("unknown", &streamType, 8));
}

/// A native frame with every optional group, its block table inside the frame data.
struct NativeFrame {
    // 64 bytes of frame followed by a table of four blocks at 16 bytes each, 128 bytes in all.
    Bytes bytes = Bytes(64 + 4 * 16, 0);
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};

    // Points `frame` into this object's own `bytes`. A copied NativeFrame would still point at the
    // original's buffer, so each test builds its own.
    NativeFrame()
    {
        frame.frameType = 1;
        frame.subType = 0;
        // Native 8 is expected to come out as encodetype 2, which shows that the value is
        // translated and not passed through.
        frame.encodeType = 8;
        frame.streamType = 8;
        frame.frameData = bytes.data();
        frame.frameDataLength = uint32_t(bytes.size());
        // Leaves a 40-byte header in front of the body, so headerlen should be 40 and the body
        // length 128 - 40 = 88.
        frame.body = bytes.data() + 40;
        frame.bodyLength = uint32_t(bytes.size() - 40);
        frame.time = QZ_TIME{2024, 7, 1, 12, 0, 0, 5};
        frame.deinterlace = 7;
        // The values from here on switch on optional groups of entries. Clearing one may drop its
        // keys and fail the exact comparison of key sets.
        frame.svcLayers = 2;
        frame.companyType = 3;
        frame.totalChannels = 2;
        frame.encryptType = 1;
        frame.rateDenominator = 1;
        frame.rotationAngle = 90;
        frame.programCount = 1;
        ext.fogPresent = 1;
        ext.customChangeType = 1;
        ext.fisheyeInstallStyle = 1;
        ext.signatureSampleLength = 10;
        ext.ratioWidth = 16;
        ext.ratioHeight = 9;
        // 2 columns by 2 rows make 4 blocks, and 4 * 16 gives the table length of 64. With offset
        // 64 the table ends at byte 128, exactly the end of the frame, so it only just fits.
        ext.blockColumns = 2;
        ext.blockRows = 2;
        ext.blockTableOffset = 64;
        ext.blockTableLength = 64;
        bytes[64] = 5; // the first block's left edge
    }
};

// Drops the values, so that one comparison of sets shows missing and surplus keys alike.
std::set<std::string> Keys(const DescriptionMap& map)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : map)
        keys.insert(key);
    return keys;
}

// Pins the full set of keys, then spot-checks values that are translated or computed on the way. A
// new entry in BuildFrameEntries has to be added to the list here too.
TEST(FrameEntries, ANativeFrameWithEveryGroupGivesExactlyItsKeys)
{
    NativeFrame native;
    DescriptionMap map;
    CSievraDataImpl data;
    BuildFrameEntries(data, native.frame, native.ext, map);
    // Callers look entries up by these exact strings, so the spellings are part of the interface.
    // Respelling one fails the test twice over, as a missing key and as a surplus one.
    std::set<std::string> expected = {"frametype",
                                      "framesubtype",
                                      "encodetype",
                                      "streamtype",
                                      "frameseq",
                                      "valid",
                                      "framedatalen",
                                      "framebodylen",
                                      "headerlen",
                                      "rate",
                                      "width",
                                      "height",
                                      "deinterlace",
                                      "year",
                                      "month",
                                      "day",
                                      "hour",
                                      "minute",
                                      "second",
                                      "millisecond",
                                      "timestamp",
                                      "fogthmode",
                                      "fogthintension",
                                      "fogairlightmode",
                                      "fogairlightintension",
                                      "svcalllevels",
                                      "svclevelorder",
                                      "tpcompanytype",
                                      "tpstreamheaderlen",
                                      "matotalchannels",
                                      "macurchannel",
                                      "encrypttype",
                                      "encryptlen",
                                      "encryptoffset",
                                      "customchangetype",
                                      "custonchangelen",
                                      "custonchangevalue",
                                      "ratevalue",
                                      "ratedenominator",
                                      "n_slice",
                                      "m_slice",
                                      "fisheyegain",
                                      "fisheyedenoiselevel",
                                      "fishinstallstyle",
                                      "fisheyecircle_x",
                                      "fisheyecircle_y",
                                      "fisheyeradius",
                                      "fisheyecorrectmode",
                                      "digtalsignaturesamplelen",
                                      "digtalsignatureencdeclen",
                                      "digtalsignaturedigestalgorithm",
                                      "digtalsignatureencryptalogrithm",
                                      "digtalsignatureencdecptr",
                                      "ratiowidth",
                                      "ratioheigth",
                                      "ratioencodewidth",
                                      "ratioencodeheight",
                                      "rotationangle",
                                      "programcount",
                                      "programnumber"};
    // Five prefixes for four blocks give 20 keys, with the index counted from 1.
    for (const char* prefix :
         {"blockpos_left_", "blockpos_top_", "blockpos_right_", "blockpos_bottom_", "blockdata_offset_"})
        for (int k = 1; k <= 4; ++k)
            expected.insert(KeyWithIndex(prefix, k));
    EXPECT_EQ(Keys(map), expected);
    // Native encodeType 8 becomes 2, subType 0 becomes 1 and deinterlace 7 becomes 2, while
    // headerlen is the 40 bytes between frameData and body.
    EXPECT_EQ(map["encodetype"], 2);
    EXPECT_EQ(map["framesubtype"], 1);
    EXPECT_EQ(map["headerlen"], 40);
    EXPECT_EQ(map["deinterlace"], 2);
    EXPECT_EQ(map["blockpos_left_1"], 5);
    EXPECT_EQ(data.getBodyLen(), native.frame.bodyLength);
}

// The table is used only if offset plus length stays inside the frame. The block counts do not
// depend on it, so n_slice is still reported.
TEST(FrameEntries, ABlockTableOutsideTheFrameGivesNoBlockKeys)
{
    // 65 + 64 = 129 is one byte past the 128-byte frame. 0xFFF0 + 64 would wrap to 48 in 16 bits
    // and seem to fit, so the sum has to be taken in a wider type.
    for (uint16_t offset : {uint16_t(65), uint16_t(0xFFF0)}) {
        NativeFrame native;
        native.ext.blockTableOffset = offset;
        DescriptionMap map;
        CSievraDataImpl data;
        BuildFrameEntries(data, native.frame, native.ext, map);
        EXPECT_EQ(map.count("n_slice"), 1u);
        EXPECT_EQ(map.count("blockpos_left_1"), 0u) << offset;
    }
}

// The tables are not one-to-one, so a component number cannot always be turned back into the
// native one: subtypes 5 and 6 both give 6, and some inputs give 0. Callers may depend on these
// exact results.
TEST(FrameEntries, TranslationTablesKeepTheirOddities)
{
    EXPECT_EQ(ComponentSubType(5), 6u);
    EXPECT_EQ(ComponentSubType(6), 6u);
    EXPECT_EQ(ComponentSubType(12), 0u);
    EXPECT_EQ(ComponentStreamType(195), 0u);
    EXPECT_EQ(ComponentStreamType(12), 8u);
    EXPECT_EQ(ComponentEncodeType(2, 26), 33u);
    EXPECT_EQ(InternalEncodeType(true, 2), 4u);
    EXPECT_EQ(ComponentValidity(11), 6u);
    EXPECT_EQ(ComponentParseType(156), 2u);
    EXPECT_EQ(ComponentParseType(195), 0u);
    EXPECT_EQ(ToSievraError(0), 0u);
    // An all-ones error must not turn into 0, which stands for success.
    EXPECT_NE(ToSievraError(uint32_t(-1)), 0u);
}

} // namespace
} // namespace Korvel::Sievra

namespace Korvel::Sievra {
namespace {

// Does for "FileParser" what Create does for "Sievra", including the guard against a missing
// factory.
Component::TComPtr<IFileParser> CreateFileParser(const std::string& name)
{
    initSievraComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<IFileParser::IFactory>("FileParser");
    EXPECT_NE(factory, nullptr);
    return Component::makeComponentObject(factory ? factory->create(name) : nullptr);
}

// Shared between the parser's callback and the waiting test. `mutex` guards both vectors, which
// grow in step so that an index means the same frame in each; `ended` is atomic so that the test
// can poll it without the lock.
struct Seen {
    std::mutex mutex;
    std::vector<DescriptionMap> maps;
    std::vector<Bytes> frames;
    std::atomic<bool> ended{false};
};

TEST(FileParserComponent, CallsBackPerFrameAndAtTheEndAndReadsFramesBackByIndex)
{
    // A key frame every ten pictures and no B-frames, so pictures are stored in the order in which
    // they are shown.
    const std::string path = MakeMedia("mp4", PatternInput(1) + "-c:v libx264 -g 10 -bf 0");
    auto parser = CreateFileParser("UNKNOWN");
    ASSERT_TRUE(parser->open(path.c_str()));
    Seen seen;
    std::atomic<bool> triedAgain{false};
    // parse() returns while its callbacks are still to come. If it ran them on the calling thread,
    // the wait for `triedAgain` below would never end.
    ASSERT_TRUE(parser->parse([&](DescriptionMap& map, ISievraData& data) {
        // The first frame waits until a second parse was tried while this one runs.
        while (!triedAgain.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(seen.mutex);
        seen.maps.push_back(map);
        // Copies the bytes out, for comparison with what getFrameByIndex reads later.
        seen.frames.emplace_back(data.getBuffer(), data.getBuffer() + data.getLen());
        if (map["frametype"] == 85)
            seen.ended = true;
        return true;
    }));
    // The first callback is still held back, so the first parse is certain to be running and this
    // one has to be refused with code 3.
    EXPECT_FALSE(parser->parse([](DescriptionMap&, ISievraData&) { return true; }));
    EXPECT_EQ(Component::getLastError(), 3u);
    triedAgain = true;
    // Gives up after about five seconds, so that a parse that never ends fails the test and does
    // not hang it.
    for (int i = 0; i < 1000 && !seen.ended.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(seen.ended.load());
    std::lock_guard lock(seen.mutex);
    // One second of pattern gives 25 pictures, and the closing call makes 26.
    ASSERT_EQ(seen.maps.size(), 26u);
    EXPECT_EQ(seen.maps.back()["process"], 100);
    EXPECT_EQ(seen.maps.back()["framesubtype"], 1);
    EXPECT_EQ(seen.frames.back().size(), 0u);
    EXPECT_EQ(seen.maps[0]["frametype"], 86);
    EXPECT_EQ(seen.maps[0]["width"], 176);

    // A map received in the callback is handed back to say which frame is wanted. Index 3 is the
    // fourth frame, and its bytes have to equal the copy kept at the same index.
    DescriptionMap third = seen.maps[3];
    TSharedPtr<ISievraData> data;
    ASSERT_TRUE(parser->getFrameByIndex(third, data));
    EXPECT_EQ(Bytes(data->getBuffer(), data->getBuffer() + data->getLen()), seen.frames[3]);
    DescriptionMap summary;
    EXPECT_TRUE(parser->getFileInfo(summary));
    EXPECT_GT(summary["filelength"], 0);
    EXPECT_TRUE(parser->close());
}

/// Parses the whole file and gives every map the callback received.
std::vector<DescriptionMap> ParseToEnd(IFileParser& parser)
{
    // The callback holds a reference to this local, so the function has to outlast the parse; that
    // is why it waits twice below.
    Seen seen;
    EXPECT_TRUE(parser.parse([&](DescriptionMap& map, ISievraData&) {
        std::lock_guard lock(seen.mutex);
        seen.maps.push_back(map);
        if (map["process"] == 100 && map["frametype"] == 85)
            seen.ended = true;
        return true;
    }));
    for (int i = 0; i < 1000 && !seen.ended.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(seen.ended.load());
    // `ended` is set inside the last callback, when the parse has not yet returned from it.
    // Callers parse again or close at once, and a parse still running would refuse them, so this
    // waits for the progress to reach 100 as well.
    unsigned percent = 0;
    for (int i = 0; i < 1000 && (!parser.getProcess(percent) || percent < 100); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(seen.mutex);
    // The vector is copied before the lock is released, since locals are destroyed only after the
    // return value is made.
    return seen.maps;
}

// Uses files of 10 and 20 pictures so that the counts tell them apart: 11 calls for the first
// file, 21 for the second, each with its closing call.
TEST(FileParserComponent, ParsesAgainAfterAFinishedParseAndAfterCloseAndOpen)
{
    const std::string ten = MakeMedia("mp4", PatternInput(0.4) + "-c:v libx264 -g 10 -bf 0");
    const std::string twenty = MakeMedia("mp4", PatternInput(0.8) + "-c:v libx264 -g 10 -bf 0");
    auto parser = CreateFileParser("UNKNOWN");
    ASSERT_TRUE(parser->open(ten.c_str()));
    const std::vector<DescriptionMap> first = ParseToEnd(*parser);
    ASSERT_EQ(first.size(), 11u);
    // The last call carries the entries of an empty frame record.
    DescriptionMap last = first.back();
    EXPECT_EQ(last["frametype"], 85);
    EXPECT_EQ(last["framesubtype"], 1);
    for (const char* key :
         {"encodetype", "streamtype", "frameseq", "valid", "framedatalen", "framebodylen", "headerlen", "timestamp"}) {
        ASSERT_EQ(last.count(key), 1u) << key;
        EXPECT_EQ(last[key], 0) << key;
    }
    // Parses again without reopening, so the parser has to go back to the start of the file by
    // itself.
    EXPECT_EQ(ParseToEnd(*parser).size(), 11u) << "parsed again";
    EXPECT_TRUE(parser->close());
    ASSERT_TRUE(parser->open(twenty.c_str()));
    EXPECT_EQ(ParseToEnd(*parser).size(), 21u) << "after close and open";
    EXPECT_TRUE(parser->close());
}

// Shows where each failure surfaces: a null path fails in open with code 1, but a missing file is
// noticed only by parse, with code 5.
TEST(FileParserComponent, FailingCallsGiveTheirCodes)
{
    auto parser = CreateFileParser("UNKNOWN");
    EXPECT_FALSE(parser->open(nullptr));
    EXPECT_EQ(Component::getLastError(), 1u);
    ASSERT_TRUE(parser->open("/nonexistent/file.mp4"));
    EXPECT_FALSE(parser->parse([](DescriptionMap&, ISievraData&) { return true; }));
    EXPECT_EQ(Component::getLastError(), 5u);
    // A start that failed leaves the parser ready for another file.
    ASSERT_TRUE(parser->open(MakeMedia("mp4", PatternInput(0.4) + "-c:v libx264 -g 10 -bf 0").c_str()));
    EXPECT_EQ(ParseToEnd(*parser).size(), 11u);
    EXPECT_FALSE(parser->rev_func1());
    EXPECT_EQ(Component::getLastError(), Component::kNotProvided);
    EXPECT_TRUE(parser->setExtInfo("unknown", "x", 1));
}

} // namespace
} // namespace Korvel::Sievra
