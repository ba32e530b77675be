/*
 * Checks the list that numbers frame records in the order they are added and serves them by
 * number, by type flags, by file offset and through a cursor. Two helpers make bare records, so no
 * media file is needed. The cases cover growth, refused frames, counting by flags, stream
 * extensions handed on to later frames, and the offset index that moves the cursor for sequential
 * reading.
 */
#include "FileAnalzyer/IndexList.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

FrameInfo Frame(uint32_t type, uint32_t subType, uint32_t streamType = QZ_STREAM_H264, uint32_t state = 0)
{
    FrameInfo frame{};
    frame.frameType = type;
    frame.subType = subType;
    frame.streamType = streamType;
    frame.valid = state;
    return frame;
}

// The entry's own number stays 0, as the list assigns it. The list's answer is passed on, so that
// a refusal can be checked.
int32_t Add(CIndexList& list, const FrameInfo& frame, uint64_t offset, const ExtKVAVIFrameInfo* ext = nullptr)
{
    IndexInfo entry{};
    entry.framePosition = offset;
    entry.payloadPosition = offset + 4;
    return list.AddIndex(&entry, &frame, ext);
}

TEST(IndexList, GrowsPastItsFirstCapacityKeepingEveryRecordAndDropsDataPointers)
{
    CIndexList list;
    static const uint8_t data[4] = {};
    for (uint32_t i = 0; i < 1500; ++i) {
        FrameInfo frame = Frame(kFrameVideo, i % 25 ? kSubPredicted : kSubKey);
        frame.timestamp = i * 40;
        // Both pointers are set to something real, so that finding them null below shows the list
        // cleared them.
        frame.body = data;
        frame.frameData = data;
        ASSERT_EQ(Add(list, frame, i * 100), 0);
    }
    // First, last and the two neighbours at 1024, where growing the storage could lose or shift a
    // record.
    for (int64_t i : {0, 1023, 1024, 1499}) {
        IndexInfo entry{};
        FrameInfo frame{};
        ASSERT_EQ(list.GetIndex(i, &entry, &frame, nullptr), 0);
        EXPECT_EQ(uint64_t{entry.index}, uint64_t(i));
        EXPECT_EQ(uint64_t{entry.framePosition}, uint64_t(i) * 100);
        EXPECT_EQ(uint32_t{frame.timestamp}, uint32_t(i) * 40);
        const uint8_t* body = frame.body;
        const uint8_t* whole = frame.frameData;
        EXPECT_EQ(body, nullptr);
        EXPECT_EQ(whole, nullptr);
    }
    IndexInfo entry{};
    FrameInfo frame{};
    // Just past the end and below zero are out of range, while a null entry is a bad parameter
    // even for a number that exists.
    EXPECT_EQ(list.GetIndex(1500, &entry, &frame, nullptr), kIndexOutOfRange);
    EXPECT_EQ(list.GetIndex(-1, &entry, &frame, nullptr), kIndexOutOfRange);
    EXPECT_EQ(list.GetIndex(0, nullptr, &frame, nullptr), QZ_BAD_PARAMETER);
}

TEST(IndexList, RefusesDamagedFramesWithoutUsingANumber)
{
    CIndexList list;
    IndexInfo entry{};
    FrameInfo frame{};
    // An empty list answers that it has no frame, not that the number is out of range.
    EXPECT_EQ(list.GetIndex(0, &entry, &frame, nullptr), QZ_NO_FRAME);
    EXPECT_EQ(Add(list, Frame(kFrameVideo, kSubKey, QZ_STREAM_H264, 2), 0), QZ_BAD_PARAMETER);
    for (uint32_t state : {0u, 4u, 8u, 13u})
        EXPECT_EQ(Add(list, Frame(kFrameVideo, kSubKey, QZ_STREAM_H264, state), state), 0);
    ASSERT_EQ(list.GetIndex(0, &entry, &frame, nullptr), 0);
    EXPECT_EQ(uint64_t{entry.framePosition}, 0u);
    // Four accepted frames make four records: the refused one took no number.
    EXPECT_EQ(list.Count(), 4u);
}

TEST(IndexList, CountsAndListsByTypeFlags)
{
    CIndexList list;
    // 2 key, 3 predicted, 1 bidirectional, 4 audio, 1 data, 1 JPEG, 1 key of sub type 18.
    const FrameInfo frames[] = {
        Frame(kFrameVideo, kSubKey),
        Frame(kFrameAudio, 0),
        Frame(kFrameVideo, kSubPredicted),
        Frame(kFrameVideo, kSubPredicted),
        Frame(kFrameAudio, 0),
        Frame(kFrameVideo, kSubBidirectional),
        Frame(kFrameVideo, kSubKey),
        Frame(kFrameVideo, kSubPredicted),
        Frame(kFrameAudio, 0),
        Frame(kFrameAudio, 0),
        Frame(kFrameData, 0),
        Frame(kFrameVideo, kSubJpeg),
        Frame(kFrameVideo, kSubKeyB),
    };
    for (size_t i = 0; i < std::size(frames); ++i)
        ASSERT_EQ(Add(list, frames[i], i), 0);

    // The flags add up, 2 key and 4 audio frames giving 6. The single groups cover only 11 of the
    // 13 records; the JPEG and the key frame of sub type 18 are counted only when everything is
    // asked for.
    const struct {
        uint32_t flags;
        uint32_t count;
    } cases[] = {{kIndexEverything, 13},
                 {kIndexKeyFrames, 2},
                 {kIndexPredicted, 3},
                 {kIndexBidirectional, 1},
                 {kIndexAudio, 4},
                 {kIndexData, 1},
                 {kIndexKeyFrames | kIndexAudio, 6},
                 {0, 0}};
    for (const auto& c : cases) {
        // Starts at a value no case expects, so flags of 0 must really write the 0.
        uint32_t count = 99;
        EXPECT_EQ(list.GetIndexCount(c.flags, &count), 0);
        EXPECT_EQ(count, c.count) << "flags " << c.flags;
    }

    IndexInfo entries[3];
    FrameInfo listed[3];
    uint32_t count = 0;
    // There are four audio records but room for three, so the list stops at record 8 and leaves
    // out record 9.
    EXPECT_EQ(list.GetAllIndex(kIndexAudio, entries, listed, 3, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(uint64_t{entries[0].index}, 1u);
    EXPECT_EQ(uint64_t{entries[1].index}, 4u);
    EXPECT_EQ(uint64_t{entries[2].index}, 8u);
    // A negative capacity counts as no room: it lists nothing, and the null arrays are accepted.
    EXPECT_EQ(list.GetAllIndex(kIndexAudio, nullptr, nullptr, -1, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(IndexList, ServesPredictedFramesWithTheExtensionOfTheirKeyFrame)
{
    CIndexList list;
    ExtKVAVIFrameInfo key{};
    key.frameSeq = 7;
    ExtKVAVIFrameInfo predictedB{};
    predictedB.frameSeq = 9;
    predictedB.subType = kSubPredictedB;
    predictedB.sequenceDistance = 5;

    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubPredicted, QZ_STREAM_KVAV), 0), 0); // before any key frame
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubKey, QZ_STREAM_KVAV), 1, &key), 0);
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubPredicted, QZ_STREAM_KVAV), 2), 0);
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubPredictedB, QZ_STREAM_KVAV), 3, &predictedB), 0);
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubPredicted, QZ_STREAM_KVAV), 4), 0);

    // Record 0 has no extension to borrow, so the caller's values stay. Record 2 takes sequence 7
    // from the key frame and record 3 brings its own 9 and 5. Record 4 takes 9 from record 3, the
    // latest extension, but with distance 0, as the distance belongs to record 3 alone.
    const struct {
        int64_t number;
        uint32_t seq;
        uint32_t distance;
    } cases[] = {{0, 1234, 77}, {1, 7, 0}, {2, 7, 0}, {3, 9, 5}, {4, 9, 0}};
    for (const auto& c : cases) {
        IndexInfo entry{};
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        // Marker values, to tell an extension left untouched from one that was filled or cleared.
        ext.frameSeq = 1234;
        ext.sequenceDistance = 77;
        ASSERT_EQ(list.GetIndex(c.number, &entry, &frame, &ext), 0);
        EXPECT_EQ(uint32_t{ext.frameSeq}, c.seq) << c.number;
        EXPECT_EQ(uint32_t{ext.sequenceDistance}, c.distance) << c.number;
    }
}

TEST(IndexList, OffsetIndexKeepsVideoOnceVideoArrivesAndSeeksOnlyToExactOffsets)
{
    CIndexList list;
    list.EnableOffsetIndex(true);
    ASSERT_EQ(Add(list, Frame(kFrameAudio, 0), 100), 0);
    // As long as no video has come, audio frames can be sought by their offset.
    ASSERT_EQ(list.SeekByOffset(100, 0), 0);
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubKey), 200), 0);
    ASSERT_EQ(Add(list, Frame(kFrameAudio, 0), 300), 0);
    ASSERT_EQ(Add(list, Frame(kFrameVideo, kSubPredicted), 400), 0);
    EXPECT_EQ(list.SeekByOffset(100, 0), kNotYet); // the audio frame left the offset index with the first video frame
    EXPECT_EQ(list.SeekByOffset(300, 0), kNotYet);

    // Puts the cursor on the record at 200, so that a failed seek which moved it would show in the
    // next read.
    list.SetCurIndex(1);
    EXPECT_EQ(list.SeekByOffset(250, 0), kNotYet);
    IndexInfo entry{};
    ASSERT_EQ(list.GetNextIndex(&entry), 0);
    EXPECT_EQ(uint64_t{entry.framePosition}, 200u); // the cursor stayed

    ASSERT_EQ(list.SeekByOffset(400, 0), 0);
    ASSERT_EQ(list.GetNextIndex(&entry), 0);
    EXPECT_EQ(uint64_t{entry.index}, 3u);
    // Reading moved the cursor past the last record. More may follow until parsing is declared
    // finished; after that the same call reports the end.
    EXPECT_EQ(list.GetNextIndex(&entry), kNotYet);
    list.SetParseFinished(true);
    EXPECT_EQ(list.GetNextIndex(&entry), kIndexEnd);
}

TEST(IndexList, CountsRecordsKeptElsewhereForSequentialReading)
{
    CIndexList list;
    list.AddOffsetIndex(10, 0, kFrameVideo); // off: nothing counted
    list.EnableOffsetIndex(true);
    list.AddOffsetIndex(10, 0, kFrameVideo);
    list.AddOffsetIndex(50, 1, kFrameVideo);
    // The offset 50 leads to number 1, given along with it, although no record was ever added to
    // the list.
    ASSERT_EQ(list.SeekByOffset(50, 0), 0);
    IndexInfo entry{};
    ASSERT_EQ(list.GetNextIndex(&entry), 0);
    EXPECT_EQ(uint64_t{entry.index}, 1u);
    // Only the number comes back; the position stays 0, as there is no record to take it from.
    EXPECT_EQ(uint64_t{entry.framePosition}, 0u);
    // Two numbers were counted, so nothing follows number 1 yet.
    EXPECT_EQ(list.GetNextIndex(&entry), kNotYet);
}

} // namespace
} // namespace Korvel::Sievra
