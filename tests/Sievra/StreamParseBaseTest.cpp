/*
 * Tests the parse loop of CStreamParseBase through a made-up format, and CFrameHelper on its own.
 * ToyFormat answers the loop's questions about sync codes, frame length, sub type and time, so
 * each test can state its stream byte by byte. Feed parses after every block, and Collector notes
 * each frame's pointer, positions and callback value, copying the bytes once the pass is over. The
 * key frame scan and the frame time are called directly on a filled buffer, without a callback.
 */
#include "StreamAnalyzer.h"

#include "support/Input.h"

#include "Packed.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::Hex;

constexpr uint32_t kCountedSync = 0x000001F0; ///< Followed by the frame's whole length, 16 bits.
// Followed directly by payload: such a frame gives no length and is complete only once the next
// sync code has arrived.
constexpr uint32_t kSearchedSync = 0x000001E0;

/// Two small formats over the parse loop: frames that give their length, and frames that end where the next sync
/// code begins. Each can list its codes for the fast scan or leave the loop to try every position.
class ToyFormat : public CStreamParseBase {
public:
    ToyFormat(uint32_t sync, bool listCodes) : m_sync{sync}, m_listCodes(listCodes) {}

    uint32_t GetStreamType() override { return 0; }

    // Counts the positions tried as sync code and as boundary together, which lets a test measure
    // how often the loop looks at the same bytes.
    uint64_t codeTests = 0;

protected:
    bool IsSyncCode(uint32_t code) override
    {
        ++codeTests;
        return code == m_sync.value;
    }
    bool IsFrameBoundary(uint32_t code) override
    {
        ++codeTests;
        return code == m_sync.value;
    }
    // An empty span tells the loop that there is no list, so it has to ask IsSyncCode at every
    // position. The span otherwise points at a member and is good as long as the format object
    // lives.
    std::span<const SyncCode> SyncCodes() const override
    {
        return m_listCodes ? std::span<const SyncCode>(&m_sync, 1) : std::span<const SyncCode>();
    }
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }

    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        frame->frameType = kFrameVideo;
        // A searched frame cannot know its length here. It returns true with kParseSearch and no
        // data, and the loop then looks for the boundary code that ends it.
        if (m_sync.value == kSearchedSync) {
            frame->valid = kParseSearch;
            return true;
        }
        uint16_t length = 0;
        // The length follows the four bytes of the sync code. Returning false while it has not
        // arrived leaves the frame for a later pass.
        if (!buffer->ReadU16BE(position + 4, &length))
            return false;
        // The length counts from the sync code, header included, so the data starts at the frame's
        // position and not after the header.
        const uint8_t* data = buffer->GetData(position, length);
        if (!data)
            return false;
        frame->frameData = frame->body = data;
        frame->frameDataLength = frame->bodyLength = length;
        return true;
    }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}

    bool IsFrameHeader(uint32_t code) override { return code == m_sync.value; }
    bool GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType) override
    {
        *frameType = kFrameVideo;
        *subType = buffer->GetByte(position + 6);
        // Seven bytes are needed: four of sync code, two of length, and the sub type at offset 6.
        return position + 7 <= buffer->GetSize();
    }
    // The time is the byte at offset 6 in steps of 40 milliseconds, so a 3 there means 120.
    bool ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds) override
    {
        uint16_t length = 0;
        if (!buffer->ReadU16BE(*position + 4, &length) || *position + 7 > buffer->GetSize())
            return false;
        *milliseconds = 40 * buffer->GetByte(*position + 6);
        return true;
    }
    // Gives the last byte of the frame, not the one after it: a frame of 8 bytes at position 8
    // ends at 15.
    bool GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte) override
    {
        uint16_t length = 0;
        if (!buffer->ReadU16BE(position + 4, &length))
            return false;
        *lastByte = position + length - 1;
        return true;
    }

private:
    SyncCode m_sync;
    bool m_listCodes;
};

/// Keeps the frames of one pass as pointers, and copies them only after the pass, so that a pointer that does not
/// outlive the pass shows.
class Collector : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t value) override
    {
        pending.push_back({frame->frameData, frame->frameDataLength});
        values.push_back(value);
        uint64_t stream = 0;
        uint64_t position = 0;
        // The first value is the stream position of the body, the second that of the frame. They
        // differ when the body starts later within the frame.
        buffer->GetFramePos(&stream, &position);
        positions.push_back(position);
        bodyPositions.push_back(stream);
        return 0;
    }
    // Call it after ParseData has returned and before the next InputData, which may move or drop
    // the bytes the pointers refer to. Clearing the list keeps the next call from copying through
    // old pointers.
    void EndPass()
    {
        for (ByteView frame : pending)
            frames.push_back(Testing::Copy(frame));
        pending.clear();
    }

    CLogicData* buffer = nullptr;
    std::vector<ByteView> pending;
    std::vector<Bytes> frames;
    std::vector<uint64_t> positions;
    std::vector<uint64_t> bodyPositions;
    std::vector<uint64_t> values;
};

// Does not flush, so a searched frame at the end of the stream is not among the results. Every
// pass must return 0, also one that ends in the middle of a frame.
Collector Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize)
{
    CLogicData buffer;
    Collector sink;
    sink.buffer = &buffer;
    for (const Bytes& block : Testing::Pieces(stream, blockSize)) {
        EXPECT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        EXPECT_EQ(analyzer.ParseData(&buffer, &sink), 0u);
        sink.EndPass();
    }
    return sink;
}

/// A counted frame of `length` bytes, its payload filled with `fill`.
Bytes CountedFrame(uint16_t length, uint8_t fill)
{
    Bytes frame = Hex("00 00 01 F0");
    // High byte first, to match ReadU16BE: a length of 5000 is written as 13 88.
    frame.push_back(uint8_t(length >> 8));
    frame.push_back(uint8_t(length));
    // The length includes the 6 bytes already there, so it must be at least 6; a smaller one would
    // cut off the header. With exactly 6 there is no payload.
    frame.resize(length, fill);
    return frame;
}

Bytes SearchedFrame(size_t length, uint8_t fill)
{
    Bytes frame = Hex("00 00 01 E0");
    frame.resize(length, fill);
    return frame;
}

TEST(StreamParseBase, SameFramesWhateverTheBlocksAndTheScan)
{
    // Noise before the first frame, a sync code inside a counted frame's payload that must not count, and frames
    // large enough to straddle several blocks.
    Bytes hiding = CountedFrame(18, 4);
    const Bytes inside = Hex("00 00 01 F0 00 08");
    // The six bytes fill offsets 12 to 17, the very end of the 18-byte frame. A loop that searched
    // inside the payload would report a frame at stream position 5020 + 12 = 5032.
    std::copy(inside.begin(), inside.end(), hiding.begin() + 12);
    const std::vector<Bytes> counted = {CountedFrame(10, 1), CountedFrame(5000, 0), CountedFrame(6, 3), hiding,
                                        CountedFrame(9000, 5)};
    const std::vector<Bytes> searched = {SearchedFrame(4, 1), SearchedFrame(7000, 2), SearchedFrame(5, 3),
                                         SearchedFrame(20, 4)};
    for (bool listCodes : {true, false}) {
        // The largest size exceeds both streams, so everything arrives in one pass; the smallest
        // splits each sync code and length field.
        for (size_t blockSize : {size_t(1), size_t(3), size_t(4096), size_t(1) << 20}) {
            ToyFormat countedFormat(kCountedSync, listCodes);
            // The noise ends in 00 00 01, the start of a sync code, but the next byte is the 00 of
            // the first real frame, so this near match must be given up without losing that frame.
            const Bytes countedStream = Testing::Join({Hex("12 00 00 01"), Testing::Join(counted)});
            Collector got = Feed(countedFormat, countedStream, blockSize);
            EXPECT_EQ(Get(got.frames), counted) << listCodes << " " << blockSize;
            // Each position is the one before plus that frame's length, starting after 4 bytes of
            // noise: 4 + 10 = 14, 14 + 5000 = 5014, and so on.
            EXPECT_EQ(Get(got.positions), (std::vector<uint64_t>{4, 14, 5014, 5020, 5038})) << blockSize;

            // The last frame has no end yet, so it stays.
            ToyFormat searchedFormat(kSearchedSync, listCodes);
            got = Feed(searchedFormat, Testing::Join(searched), blockSize);
            EXPECT_EQ(Get(got.frames), std::vector<Bytes>(searched.begin(), searched.end() - 1))
                << listCodes << " " << blockSize;
        }
    }
}

/// Counted frames whose body follows the 6-byte header, or lies in a copy of the analyzer's own.
class BodyFormat : public ToyFormat {
public:
    explicit BodyFormat(bool copied) : ToyFormat(kCountedSync, true), m_copied(copied) {}

protected:
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override
    {
        if (!ToyFormat::BuildFrame(buffer, position, frame, ext))
            return false;
        if (m_copied) {
            // The copy is a member because the body pointer is still used after this method
            // returns. It holds one frame at a time, as the next one overwrites it.
            m_copy.assign(frame->frameData, frame->frameData + frame->frameDataLength);
            frame->body = m_copy.data();
        } else {
            frame->body = frame->frameData + 6;
        }
        return true;
    }

private:
    bool m_copied;
    Bytes m_copy;
};

TEST(StreamParseBase, StreamPositionsPointAtTheBodyOnlyWhenItLiesInTheFrame)
{
    const Bytes stream = Testing::Join({Hex("12 00 00 01"), CountedFrame(10, 1), CountedFrame(20, 2)});
    BodyFormat inFrame(false);
    // The frames start at 4 and 14, and their bodies 6 bytes later.
    EXPECT_EQ(Get(Feed(inFrame, stream, 4096).bodyPositions), (std::vector<uint64_t>{10, 20}));
    BodyFormat copied(true);
    // A body in the analyzer's own copy has no place in the stream, so the position of the frame
    // is given instead.
    EXPECT_EQ(Get(Feed(copied, stream, 4096).bodyPositions), (std::vector<uint64_t>{4, 14}));
}

TEST(StreamParseBase, BytesAreExaminedOnceHoweverTheInputArrives)
{
    // One long searched frame, byte by byte: every position is tried as a sync code or boundary about once.
    const Bytes stream = Testing::Join({SearchedFrame(20000, 7), SearchedFrame(4, 1)});
    // The codes are not listed, so that every position goes through the counting functions.
    ToyFormat format(kSearchedSync, false);
    const Collector got = Feed(format, stream, 1);
    ASSERT_EQ(got.frames.size(), 1u);
    // The limit is two tests for each byte, about 40,000. Starting again from the frame's first
    // byte on each of the 20,000 passes would take some 200 million.
    EXPECT_LT(Get(format.codeTests), 2 * stream.size());
}

TEST(StreamParseBase, ShortInputIsKeptAndShortFramesStillAdvance)
{
    ToyFormat format(kCountedSync, true);
    CLogicData buffer;
    Collector sink;
    sink.buffer = &buffer;
    const Bytes first = Hex("00 00");
    ASSERT_EQ(buffer.InputData(first.data(), 2), kBufferOk);
    EXPECT_EQ(format.ParseData(&buffer, &sink), 0u) << "fewer than four bytes are kept, not refused";
    // A frame whose length field says 0, then one that says 2: neither sends the scan back.
    const Bytes second = Testing::Join({Hex("01 F0 00 00  00 00 01 F0 00 02"), CountedFrame(8, 9)});
    ASSERT_EQ(buffer.InputData(second.data(), uint32_t(second.size())), kBufferOk);
    EXPECT_EQ(format.ParseData(&buffer, &sink), 0u);
    sink.EndPass();
    // The frame of length 2 comes out as its first two bytes, 00 00, and the one of length 0 gives
    // nothing. The whole frame behind them at offset 12 must still be found.
    EXPECT_EQ(Get(sink.frames), (std::vector<Bytes>{Hex("00 00"), CountedFrame(8, 9)}));

    EXPECT_EQ(format.ParseData(nullptr, &sink), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_EQ(format.ParseData(&buffer, nullptr), uint32_t(QZ_BAD_PARAMETER));
}

TEST(StreamParseBase, TailScanDeliversEverySyncPosition)
{
    ToyFormat format(kCountedSync, true);
    format.SetCallbackParam(kTailScanPass);
    const Bytes stream = Testing::Join({Hex("00 00 01 F0 00 0C 00 00 01 F0 00 06"), CountedFrame(6, 0)});
    const Collector got = Feed(format, stream, 4096);
    // The frame at 0 is 12 bytes long and covers the sync code at 6, so an ordinary pass would
    // skip that one and give 0 and 12.
    EXPECT_EQ(Get(got.positions), (std::vector<uint64_t>{0, 6, 12}));
    EXPECT_EQ(Get(got.values), (std::vector<uint64_t>{kTailScanPass, kTailScanPass, kTailScanPass}));
}

TEST(StreamParseBase, KeyFrameScanQueuesKeyFramesAndStopsAtTheFirst)
{
    // Frames of the toy format: sync, length, then the sub type at byte 6.
    const Bytes stream = Testing::Join({
        Hex("00 00 01 F0"), Hex("00 08"), Hex("01"), Hex("FF"), // predicted
        Hex("00 00 01 F0"), Hex("00 08"), Hex("13"), Hex("FF"), // key of the further kind 19: queued, does not stop
        Hex("00 00 01 F0"), Hex("00 08"), Hex("00"), Hex("FF"), // key
        Hex("00 00 01 F0"), Hex("00 08"), Hex("00"), Hex("FF"), // key
    });
    ToyFormat format(kCountedSync, true);
    CLogicData buffer;
    ASSERT_EQ(buffer.InputData(stream.data(), uint32_t(stream.size())), kBufferOk);
    EXPECT_TRUE(format.ScanKeyFrame(&buffer, true));
    uint64_t entry = 0;
    ASSERT_TRUE(format.GetKeyFrameInfo(&entry));
    // An entry holds the sub type in its upper 32 bits and the frame's position in the lower 32.
    // The predicted frame at position 0 was passed over.
    EXPECT_EQ(entry, uint64_t(19) << 32 | 8);
    ASSERT_TRUE(format.GetKeyFrameInfo(&entry));
    EXPECT_EQ(entry, uint64_t(0) << 32 | 16);
    // The key frame at 24 is not queued, because the scan ended at the one at 16.
    EXPECT_FALSE(format.GetKeyFrameInfo(&entry));
}

TEST(StreamParseBase, FrameTimeOfTheFirstHeader)
{
    ToyFormat format(kCountedSync, true);
    CLogicData buffer;
    const Bytes stream = Hex("55 66 77 00 00 01 F0 00 08 03 FF FF");
    ASSERT_EQ(buffer.InputData(stream.data(), uint32_t(stream.size())), kBufferOk);
    uint64_t milliseconds = 0;
    ASSERT_TRUE(format.GetFrameTime(&buffer, &milliseconds));
    EXPECT_EQ(milliseconds, 120u);
    uint64_t position = 0;
    buffer.GetFramePos(nullptr, &position);
    // The position is that of the header itself, so the three bytes of noise before it have been
    // passed.
    EXPECT_EQ(position, 3u);

    // Without a header, the last three bytes stay, as they may begin one.
    const Bytes noise = Hex("55 66 77 88 00 00 01");
    ASSERT_EQ(buffer.InputData(noise.data(), uint32_t(noise.size())), kBufferOk);
    // Also shows that the header already read is not found a second time.
    EXPECT_FALSE(format.GetFrameTime(&buffer, &milliseconds));
    // F0 completes the sync code begun by the last three bytes of the noise, and the 05 after the
    // length gives 5 * 40 = 200.
    const Bytes rest = Hex("F0 00 08 05");
    ASSERT_EQ(buffer.InputData(rest.data(), uint32_t(rest.size())), kBufferOk);
    ASSERT_TRUE(format.GetFrameTime(&buffer, &milliseconds));
    EXPECT_EQ(milliseconds, 200u);
}

TEST(FrameHelper, PredictedFramesTakeTheKeyFramesPicture)
{
    CFrameHelper helper;
    FrameInfo early{};
    early.frameType = kFrameVideo;
    early.subType = kSubPredicted;
    early.width = 99;
    // With no key frame to copy from, the width set by the caller is replaced by 0 and not left as
    // it was.
    helper.FillFrameInfo(&early);
    EXPECT_EQ(Get(early.width), 0u) << "before any key frame";

    FrameInfo key{};
    key.frameType = kFrameVideo;
    key.encodeType = kEncodeH264B;
    key.width = 352;
    key.height = 288;
    key.codedHeight = 288;
    // The key frame came without a frame rate, so 25 is filled in, and the predicted frame below
    // receives that same value.
    helper.FillFrameInfo(&key);
    EXPECT_EQ(Get(key.frameRate), 25u);

    FrameInfo predicted{};
    predicted.frameType = kFrameVideo;
    predicted.subType = kSubPredicted;
    helper.FillFrameInfo(&predicted);
    EXPECT_EQ(Get(predicted.encodeType), uint32_t(kEncodeH264B));
    EXPECT_EQ(Get(predicted.width), 352u);
    EXPECT_EQ(Get(predicted.height), 288u);
    EXPECT_EQ(Get(predicted.frameRate), 25u);
    // Numbers start at 1 although three frames have been filled in by now: filling does not use up
    // a number, only asking for one does.
    EXPECT_EQ(helper.GetNextVideoSeq(), 1u);
    EXPECT_EQ(helper.GetNextVideoSeq(), 2u);
    helper.Reset();
    EXPECT_EQ(helper.GetNextVideoSeq(), 1u);
}

} // namespace
} // namespace Korvel::Sievra
