/*
 * Drives CStreamAnalyzer with stub analyzers that cut input into 4-byte frames, so the checks
 * concern the parser's own buffering, key handling, type detection and frame queue rather than a
 * real format. A test feeds blocks through ParseData; the parser asks the factory function for an
 * analyzer, hands it the pending keys and the buffered bytes, and queues the frames that the test
 * then drains. The stubs write what they were told into the global g_seen, which the fixture
 * resets before each test. Parsers must be local to their test, because the count of live
 * analyzers is checked at teardown.
 */
#include "ParserMethod/StreamParser.h"

#include "support/Clips.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Korvel::Sievra {
namespace {

constexpr uint32_t kStubType = QZ_STREAM_H264;

// What the stand-in analyzer was told, in order.
struct Seen {
    // Holds "parse" or "key N" per call, so that a test can check that keys came before the first
    // parse.
    std::vector<std::string> events;
    // Key bytes in order of arrival, one entry per SetKey call, whichever form the key came in.
    std::vector<Bytes> keys;
    InfoCallback info = nullptr;
    // Returned by Init. A test that wants a failure must set it before the first block, since the
    // analyzer is made only then.
    uint32_t initResult = 0;
    // Analyzers alive now, not made in total: the stub's constructor adds one and its destructor
    // takes one away.
    int analyzers = 0;
};
Seen g_seen;

// Only its address matters: a test compares it with the pointer the analyzer received.
int Info(int32_t, const uint8_t*, uint32_t, void*)
{
    return 0;
}

/// Cuts the input into frames of 4 bytes and keeps what is left.
class StubAnalyzer : public IStreamAnalzyer {
public:
    StubAnalyzer() { ++g_seen.analyzers; }
    ~StubAnalyzer() override { --g_seen.analyzers; }
    uint32_t Init() override { return g_seen.initResult; }
    uint32_t GetStreamType() override { return kStubType; }
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override
    {
        g_seen.events.push_back("parse");
        uint32_t position = 0;
        // Stops at the last whole frame: 6 bytes give one frame, position ends at 4, and 2 bytes
        // wait for the next block.
        for (; position + 4 <= buffer->GetSize(); position += 4) {
            FrameInfo frame{};
            frame.frameType = kFrameVideo;
            frame.streamType = kStubType;
            // Points into the parser's buffer, without a copy. The tests read the body after
            // ParseData has returned, so the parser has to keep these bytes readable beyond the
            // ClearFront below.
            frame.body = frame.frameData = buffer->GetData(position, 4);
            frame.bodyLength = frame.frameDataLength = 4;
            sink->OnFrame(&frame, nullptr, 0);
        }
        buffer->ClearFront(position);
        return 0;
    }
    uint32_t SetKey(uint32_t keyType, const uint8_t* key, uint32_t length) override
    {
        g_seen.events.push_back("key " + std::to_string(keyType));
        // For record types the argument is a QZ_KEY_INFO that merely points at the key. The key
        // bytes are copied out here, so tests can compare them after the record has gone.
        if (IsRecordKeyType(keyType)) {
            const auto* record = reinterpret_cast<const QZ_KEY_INFO*>(key);
            g_seen.keys.emplace_back(record->key, record->key + record->keyLength);
        } else {
            g_seen.keys.emplace_back(key, key + length);
        }
        return 0;
    }
    void SetInfoCallback(InfoCallback callback, void*) override { g_seen.info = callback; }
};

// Returning null for other types is what lets a test reach the case of a known type without an
// analyzer.
IStreamAnalzyer* MakeStub(uint32_t streamType)
{
    return streamType == kStubType ? new StubAnalyzer() : nullptr;
}

/// Copies its frames into storage that the next pass reuses, as the analyzers with payload copies do, and parses
/// once more when flushed.
class CopyingStub : public StubAnalyzer {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override
    {
        // Overwrites the previous pass's copies. Up to 65536 bytes this stays within the capacity
        // reserved below, so the storage does not move and a stale frame pointer reads 0xEE bytes
        // instead of freed memory.
        m_copies.assign(buffer->GetSize(), 0xEE);
        uint32_t position = 0;
        for (; position + 4 <= buffer->GetSize(); position += 4) {
            std::memcpy(m_copies.data() + position, buffer->GetData(position, 4), 4);
            FrameInfo frame{};
            frame.frameType = kFrameVideo;
            frame.streamType = kStubType;
            frame.body = frame.frameData = m_copies.data() + position;
            frame.bodyLength = frame.frameDataLength = 4;
            sink->OnFrame(&frame, nullptr, 0);
        }
        buffer->ClearFront(position);
        return 0;
    }
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override
    {
        static constexpr uint8_t kNothing = 0;
        buffer->InputData(&kNothing, 0);
        // Must come before ParseData: once the buffer has been consumed, the assign there shrinks
        // the vector to size 0, and a fill after it would leave the old copies untouched.
        std::fill(m_copies.begin(), m_copies.end(), 0xEE);
        return ParseData(buffer, sink);
    }

private:
    std::vector<uint8_t> m_copies = std::vector<uint8_t>(1 << 16);
};

IStreamAnalzyer* MakeCopyingStub(uint32_t streamType)
{
    return streamType == kStubType ? new CopyingStub() : nullptr;
}

class StreamParser : public testing::Test {
protected:
    void SetUp() override { g_seen = Seen(); }
    // Runs after the test body's locals are gone, so an analyzer that its parser did not delete
    // shows up here.
    void TearDown() override { EXPECT_EQ(g_seen.analyzers, 0); }

    // Type 0 leaves the type to be detected from the data; the default names the stub's type and
    // skips detection.
    static std::unique_ptr<CStreamAnalyzer> Make(uint32_t streamType = kStubType)
    {
        auto parser = std::make_unique<CStreamAnalyzer>(0, &MakeStub);
        EXPECT_EQ(parser->InitWithType(streamType), QZ_OK);
        return parser;
    }

    // Fetches until the queue answers anything but QZ_OK, copying each body at once so the result
    // outlives the parser's storage.
    static std::vector<Bytes> Drain(CStreamAnalyzer& parser)
    {
        std::vector<Bytes> frames;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        while (parser.GetOneFrame(&frame, &ext) == QZ_OK)
            frames.emplace_back(frame.body, frame.body + frame.bodyLength);
        return frames;
    }
};

TEST_F(StreamParser, BlocksOfAnySizeGiveTheSameFrames)
{
    // 10001 bytes make 2500 frames and leave one byte over, which must never appear as a frame.
    const Bytes input = Testing::RandomBytes(10001);
    std::vector<Bytes> expected;
    for (size_t offset = 0; offset + 4 <= input.size(); offset += 4)
        expected.push_back(Testing::Copy(Slice(ByteView(input), offset, 4)));

    // Blocks of 1 and 3 bytes make frames straddle calls; many of these calls complete no frame
    // and must still return QZ_OK.
    for (size_t block : {size_t(1), size_t(3), size_t(4096), input.size()}) {
        auto parser = Make();
        std::vector<Bytes> frames;
        for (const Bytes& piece : Testing::Pieces(input, block)) {
            EXPECT_EQ(parser->ParseData(piece.data(), uint32_t(piece.size())), QZ_OK);
            for (Bytes& frame : Drain(*parser))
                frames.push_back(std::move(frame));
        }
        EXPECT_EQ(frames, expected) << "blocks of " << block;
    }
}

TEST_F(StreamParser, FramesNotFetchedBeforeTheNextBlockAreDropped)
{
    auto parser = Make();
    const Bytes first = Testing::Hex("01 02 03 04 05 06 07 08");
    const Bytes second = Testing::Hex("09 0A 0B 0C");
    parser->ParseData(first.data(), uint32_t(first.size()));
    parser->ParseData(second.data(), uint32_t(second.size()));
    EXPECT_EQ(Drain(*parser), std::vector<Bytes>{second});
}

TEST_F(StreamParser, ClearKeepsTheAnalyzerAndForgetsTheBytes)
{
    auto parser = Make();
    // One frame and the tail 05 06. Had Clear kept that tail, the next frame would read 05 06 09
    // 0A.
    const Bytes first = Testing::Hex("01 02 03 04 05 06");
    parser->ParseData(first.data(), uint32_t(first.size()));
    EXPECT_EQ(parser->Clear(), QZ_OK);
    const Bytes second = Testing::Hex("09 0A 0B 0C");
    parser->ParseData(second.data(), uint32_t(second.size()));
    EXPECT_EQ(Drain(*parser), std::vector<Bytes>{second});
    EXPECT_EQ(g_seen.analyzers, 1);
}

TEST_F(StreamParser, RawKeysReachTheAnalyzerBeforeItParses)
{
    auto parser = Make();
    const Bytes shortKey = Testing::Hex("AA BB");
    const Bytes longKey = Testing::Hex("11 22 33 44 55 66");
    EXPECT_EQ(parser->SetEncryptKey(1, shortKey.data(), int32_t(shortKey.size())), QZ_OK);
    // A later, longer key replaces the first one whole.
    EXPECT_EQ(parser->SetEncryptKey(1, longKey.data(), int32_t(longKey.size())), QZ_OK);
    EXPECT_EQ(parser->SetEncryptKey(5, longKey.data(), int32_t(longKey.size())), QZ_BAD_PARAMETER);
    EXPECT_EQ(parser->SetEncryptKey(1, nullptr, 4), QZ_BAD_PARAMETER);

    const Bytes data(8, 0);
    parser->ParseData(data.data(), uint32_t(data.size()));
    // A single key event: the two accepted calls were merged before delivery, and the rejected
    // ones left no trace.
    EXPECT_EQ(g_seen.events, (std::vector<std::string>{"key 1", "parse"}));
    EXPECT_EQ(g_seen.keys, std::vector<Bytes>{longKey});
}

TEST_F(StreamParser, TenKeyRecordsWaitAndTheEleventhReplacesTheFirst)
{
    auto parser = Make();
    std::vector<Bytes> keys;
    for (uint8_t i = 0; i < 11; ++i) {
        keys.push_back(Bytes(16, i));
        QZ_KEY_INFO record{};
        record.key = keys.back().data();
        record.keyLength = 16;
        EXPECT_EQ(parser->SetKeyParam(4, &record, sizeof record), QZ_OK);
    }
    // The caller's bytes may go once the call returns: the parser holds copies.
    keys.clear();
    const Bytes data(4, 0);
    parser->ParseData(data.data(), uint32_t(data.size()));
    ASSERT_EQ(g_seen.keys.size(), 10u);
    // Ten slots, filled in turn: the record with i = 10 lands in slot 0, while slots 1 to 9 keep
    // theirs.
    EXPECT_EQ(g_seen.keys[0], Bytes(16, 10));
    for (uint8_t i = 1; i < 10; ++i)
        EXPECT_EQ(g_seen.keys[i], Bytes(16, i));
    // The analyzer sees a different number from the caller's: 4 arrives as 9, and 8 below as 13.
    EXPECT_EQ(g_seen.events.front(), "key 9");

    // Once the analyzer exists, a record goes to it at once.
    const Bytes late(8, 0x77);
    QZ_KEY_INFO record{};
    record.key = late.data();
    record.keyLength = uint32_t(late.size());
    EXPECT_EQ(parser->SetKeyParam(8, &record, sizeof record), QZ_OK);
    EXPECT_EQ(g_seen.keys.back(), late);
    EXPECT_EQ(g_seen.events.back(), "key 13");
    // Nothing more follows it at the next block: no empty records in its wake.
    const size_t delivered = g_seen.keys.size();
    parser->ParseData(data.data(), uint32_t(data.size()));
    EXPECT_EQ(g_seen.keys.size(), delivered);
}

TEST_F(StreamParser, KeyItemsOfKeyType8)
{
    auto parser = Make();
    const Bytes id = Testing::Hex("01 02 03");
    const Bytes key(40, 0x5A); // cut to 32 bytes
    QZ_KEY_INFO record{};
    record.key = key.data();
    record.keyLength = uint32_t(key.size());
    record.id = id.data();
    record.idLength = uint32_t(id.size());
    EXPECT_EQ(parser->SetKeyParam(3, &record, sizeof record), QZ_OK);
    // An item without an id is refused, and the one stored before it stays as it was.
    record.idLength = 0;
    EXPECT_EQ(parser->SetKeyParam(3, &record, sizeof record), QZ_BAD_PARAMETER);

    const Bytes data(4, 0);
    parser->ParseData(data.data(), uint32_t(data.size()));
    // 49 bytes: a leading 01, the 3 id bytes padded with 13 zeros to 16, then the key cut from 40
    // to 32.
    Bytes item = Testing::Join({Testing::Hex("01 01 02 03"), Bytes(13, 0), Bytes(32, 0x5A)});
    EXPECT_EQ(g_seen.keys, std::vector<Bytes>{item});
}

TEST_F(StreamParser, InformationCallbackReachesAnAnalyzerMadeByAParameter)
{
    auto parser = Make();
    parser->SetInfoCallback(&Info, nullptr);
    // No data has been parsed yet, so setting the parameter is what creates the analyzer, and the
    // callback stored earlier must be passed on to it.
    EXPECT_TRUE(parser->SetParam("rtp_frame_rate", 25));
    EXPECT_EQ(g_seen.info, &Info);
}

TEST_F(StreamParser, AnalyzerThatFailsItsInitialisation)
{
    g_seen.initResult = 1;
    auto parser = Make();
    const Bytes data(4, 0);
    // InitWithType succeeded inside Make, so the failure surfaces only at the first block.
    EXPECT_EQ(parser->ParseData(data.data(), uint32_t(data.size())), QZ_OUT_OF_MEMORY);
    EXPECT_EQ(parser->GetLastError(), QZ_OUT_OF_MEMORY);
    // Checked while the parser still lives: the failed analyzer is deleted at once, not kept until
    // destruction.
    EXPECT_EQ(g_seen.analyzers, 0);
}

TEST_F(StreamParser, DetectedTypeWithoutAnalyzer)
{
    auto parser = Make(0);
    const Bytes data = Testing::Join({AsBytes("RIFF"), Bytes(4, 0), AsBytes("WAVE")});
    EXPECT_EQ(parser->ParseData(data.data(), uint32_t(data.size())), QZ_NO_ANALYZER);
    EXPECT_EQ(parser->GetStreamType(), uint32_t(QZ_STREAM_WAV));
    // The detected type sticks, so a further block meets the same error instead of a new
    // detection.
    EXPECT_EQ(parser->ParseData(data.data(), uint32_t(data.size())), QZ_NO_ANALYZER);
}

TEST_F(StreamParser, TypeFoundInTheSecondBlockParsesFromTheFirstByte)
{
    auto parser = Make(0);
    // "MDVR" types the stream as H.264, the stand-in's type, once its last byte arrives.
    const Bytes first = Testing::Hex("01 02 03 04 05 06 4D 44 56");
    const Bytes second = Testing::Hex("52 0B 0C");
    // These 9 bytes are reported as unknown yet kept; with the 3 that follow they make exactly
    // three frames.
    EXPECT_EQ(parser->ParseData(first.data(), uint32_t(first.size())), QZ_TYPE_UNKNOWN);
    EXPECT_EQ(parser->ParseData(second.data(), uint32_t(second.size())), QZ_OK);
    EXPECT_EQ(Drain(*parser), (std::vector<Bytes>{Testing::Hex("01 02 03 04"), Testing::Hex("05 06 4D 44"),
                                                  Testing::Hex("56 52 0B 0C")}));
}

TEST_F(StreamParser, FramesOfAStreamTypedAtItsEndOutliveTheAnalyzersFlush)
{
    // Too short to be guessed before its end: the flush types it, parses it, and flushes the analyzer, whose
    // flush parses again into the storage of the frames just queued.
    const Bytes h264 = Testing::ReadFile(Testing::MakeMedia(
        "h264", Testing::PatternInput(2) + "-c:v libx264 -qp 51 -bf 0 -g 10 -x264-params info=0 -pix_fmt yuv420p"));
    // The generated file must hold at least 2000 bytes. They divide into 500 whole frames, leaving
    // no tail.
    const Bytes start(h264.begin(), h264.begin() + 2000);
    // Built by hand because Make always installs the plain stub, whose frames do not live in
    // reused storage.
    CStreamAnalyzer parser(0, &MakeCopyingStub);
    ASSERT_EQ(parser.InitWithType(0), QZ_OK);
    EXPECT_EQ(parser.ParseData(start.data(), uint32_t(start.size())), QZ_TYPE_UNKNOWN);
    EXPECT_EQ(parser.Flush(), QZ_OK);
    std::vector<Bytes> expected;
    for (size_t at = 0; at + 4 <= start.size(); at += 4)
        expected.emplace_back(start.begin() + at, start.begin() + at + 4);
    // Frames still pointing into the stub's storage would read EE EE EE EE here, so the parser
    // must have secured the bodies before flushing the analyzer.
    EXPECT_EQ(Drain(parser), expected);
}

} // namespace
} // namespace Korvel::Sievra
