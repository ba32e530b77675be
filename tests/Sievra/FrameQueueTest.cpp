/*
 * Exercises the frame queue by pushing video frames with and without extension records and
 * checking which record each pop returns, then checks the two conversions into the caller's frame
 * struct. The builders derive their values from the sequence number, so a popped record shows
 * which push it came from. Each queue test creates its own queue, because the queue carries
 * records from one frame to later ones, even across Clear(). The conversion test needs no queue:
 * it passes one frame and one record through both paths and compares which fields arrive.
 */
#include "FrameQueue.h"

#include "Packed.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Korvel::Sievra {
namespace {

// Fields not set here stay zero, so tests see an undecrypted, unencrypted frame unless they change
// it.
FrameInfo NativeVideo(uint32_t sequence, uint32_t subType)
{
    FrameInfo frame{};
    frame.frameType = kFrameVideo;
    frame.subType = subType;
    frame.streamType = QZ_STREAM_KVAV;
    frame.frameSeq = sequence;
    return frame;
}

ExtKVAVIFrameInfo Extension(uint32_t sequence, uint32_t subType, uint32_t distance)
{
    // The record stores only pointers to these bytes, so the array is static; a plain local would
    // be gone when the record is returned.
    static const uint8_t kSignature[4] = {1, 2, 3, 4};
    ExtKVAVIFrameInfo ext{};
    ext.frameSeq = sequence;
    ext.subType = subType;
    ext.sequenceDistance = distance;
    // Marks the record with its owner: sequence 10 gives 110, which later checks look for.
    ext.fogThresholdMode = 100 + sequence;
    ext.signatureSampleLength = 4;
    ext.signatureData = kSignature;
    ext.recordB0Length = 4;
    ext.recordB0Data = kSignature;
    return ext;
}

/// Pops one frame and returns the sequence number of the extension record that came with it, 0 for none.
uint32_t PopExtensionOwner(CFrameQueue& queue, ExtKVAVIFrameInfo* ext = nullptr)
{
    FrameInfo frame{};
    ExtKVAVIFrameInfo popped{};
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed pop is
    // reported and the test goes on.
    EXPECT_EQ(queue.PopFrameWithExt(&frame, &popped), QZ_OK);
    if (ext)
        *ext = popped;
    return popped.frameSeq;
}

TEST(FrameQueue, EmptyQueueLeavesTheRecordsAlone)
{
    CFrameQueue queue;
    FrameInfo frame{};
    // The non-zero values 77, 5 and 9 would reveal a failed pop that cleared its outputs.
    frame.width = 77;
    ExtKVAVIFrameInfo ext{};
    ext.fogPresent = 5;
    uint64_t position = 9;
    EXPECT_EQ(queue.PopFrame(&frame), QZ_NO_FRAME);
    EXPECT_EQ(queue.PopFrameWithExt(&frame, &ext), QZ_NO_FRAME);
    EXPECT_EQ(queue.PopFrameWithPos(&position, &frame, &ext), QZ_NO_FRAME);
    EXPECT_EQ(Get(frame.width), 77u);
    EXPECT_EQ(Get(ext.fogPresent), 5u);
    EXPECT_EQ(position, 9u);
}

TEST(FrameQueue, PredictedFramesShareTheirKeyFramesRecordAcrossInputs)
{
    CFrameQueue queue;
    const FrameInfo key = NativeVideo(10, kSubKey);
    const ExtKVAVIFrameInfo keyExt = Extension(10, kSubKey, 0);
    ASSERT_EQ(queue.PushFrame(&key, &keyExt), QZ_OK);
    for (uint32_t sequence : {11u, 12u}) {
        const FrameInfo predicted = NativeVideo(sequence, kSubPredicted);
        ASSERT_EQ(queue.PushFrame(&predicted, nullptr), QZ_OK);
    }
    // Frame 10 returns its own record; 11 and 12 were pushed with none and get a copy of the key
    // frame's.
    EXPECT_EQ(PopExtensionOwner(queue), 10u);
    EXPECT_EQ(PopExtensionOwner(queue), 10u);
    EXPECT_EQ(PopExtensionOwner(queue), 10u);

    // A new input begins without a key frame: its predicted frames still find frame 10's record, without the
    // references into the input that held it.
    queue.Clear();
    const FrameInfo later = NativeVideo(13, kSubPredicted);
    ASSERT_EQ(queue.PushFrame(&later, nullptr), QZ_OK);
    ExtKVAVIFrameInfo ext{};
    EXPECT_EQ(PopExtensionOwner(queue, &ext), 10u);
    EXPECT_EQ(Get(ext.fogThresholdMode), 110u);
    // The plain values survive Clear(), but both pointers come back null with zero lengths, since
    // the memory they referred to belonged to the finished input.
    EXPECT_EQ(Get(ext.signatureSampleLength), 0u);
    EXPECT_EQ(Get(ext.signatureData), nullptr);
    EXPECT_EQ(Get(ext.recordB0Length), 0u);
    EXPECT_EQ(Get(ext.recordB0Data), nullptr);
}

TEST(FrameQueue, AQueueThatNeverEmptiesKeepsItsOrderAndItsRecords)
{
    // Pushed faster than popped, for long enough that the popped frames are dropped from the storage many times;
    // every input ends with a Clear() that sets the records' nodes aside for the next.
    CFrameQueue queue;
    // Both counters run on across inputs, so a frame or record left over from an earlier input
    // would show up as a wrong sequence number.
    uint32_t pushed = 0, popped = 0;
    for (int input = 0; input < 4; ++input) {
        for (int round = 0; round < 150; ++round) {
            // Two pushes to each pop make the backlog grow by one a round: 300 pushed and 150
            // popped leaves 150 queued at the end of an input.
            for (int k = 0; k < 2; ++k, ++pushed) {
                const bool key = pushed % 10 == 0;
                const FrameInfo frame = NativeVideo(pushed, key ? kSubKey : kSubPredictedB);
                const ExtKVAVIFrameInfo ext = Extension(pushed, frame.subType, 0);
                ASSERT_EQ(queue.PushFrame(&frame, &ext), QZ_OK);
            }
            FrameInfo frame{};
            ExtKVAVIFrameInfo ext{};
            ASSERT_EQ(queue.PopFrameWithExt(&frame, &ext), QZ_OK);
            ASSERT_EQ(frame.frameSeq, popped);
            // Each frame was pushed with its own record, so the mark must match the frame just
            // popped and not merely the latest key frame.
            ASSERT_EQ(Get(ext.fogThresholdMode), 100u + popped);
            ++popped;
        }
        EXPECT_EQ(queue.Size(), pushed - popped);
        queue.Clear();
        // Clear() discards the backlog, so the next pop must return the first frame of the next
        // input. After the first input this moves the expected number from 150 to 300.
        popped = pushed;
        EXPECT_EQ(queue.Size(), 0u);
    }
}

TEST(FrameQueue, FrameWithItsOwnRecordServesTheNextWithoutDistance)
{
    CFrameQueue queue;
    const FrameInfo key = NativeVideo(10, kSubKey);
    const ExtKVAVIFrameInfo keyExt = Extension(10, kSubKey, 3);
    const FrameInfo own = NativeVideo(20, kSubPredictedB);
    const ExtKVAVIFrameInfo ownExt = Extension(20, kSubPredictedB, 7);
    // Pushed without a record, it takes the one from frame 20, the latest frame that had one,
    // although frame 20 is not a key frame. The distance 7 belongs to frame 20 alone, so the copy
    // reads 0, while the distances pushed with 10 and 20 come back unchanged.
    const FrameInfo next = NativeVideo(21, kSubPredicted);
    ASSERT_EQ(queue.PushFrame(&key, &keyExt), QZ_OK);
    ASSERT_EQ(queue.PushFrame(&own, &ownExt), QZ_OK);
    ASSERT_EQ(queue.PushFrame(&next, nullptr), QZ_OK);
    ExtKVAVIFrameInfo ext{};
    EXPECT_EQ(PopExtensionOwner(queue, &ext), 10u);
    EXPECT_EQ(Get(ext.sequenceDistance), 3u);
    EXPECT_EQ(PopExtensionOwner(queue, &ext), 20u);
    EXPECT_EQ(Get(ext.sequenceDistance), 7u);
    EXPECT_EQ(PopExtensionOwner(queue, &ext), 20u);
    EXPECT_EQ(Get(ext.sequenceDistance), 0u);
}

TEST(FrameQueue, DecryptedFramesLoseTheirEncryptType)
{
    // A new queue for each pass keeps the two cases apart. With the flag set, type 1 and length 64
    // both pop as 0; with it clear, both pop unchanged. No record was ever pushed here, yet the
    // pop still succeeds.
    for (bool decrypted : {true, false}) {
        CFrameQueue queue;
        FrameInfo frame = NativeVideo(1, kSubKey);
        frame.encryptType = 1;
        frame.encryptLength = 64;
        frame.decrypted = decrypted;
        ASSERT_EQ(queue.PushFrame(&frame, nullptr), QZ_OK);
        FrameInfo popped{};
        ExtKVAVIFrameInfo ext{};
        ASSERT_EQ(queue.PopFrameWithExt(&popped, &ext), QZ_OK);
        EXPECT_EQ(Get(popped.encryptType), decrypted ? 0u : 1u);
        EXPECT_EQ(Get(popped.encryptLength), decrypted ? 0u : 64u);
    }
}

TEST(FrameQueue, PositionsComeBackWithTheirFrames)
{
    CFrameQueue queue;
    for (uint32_t sequence : {1u, 2u}) {
        IndexInfo index{};
        // The position differs from the sequence number, so a mix-up of the two would show: frame
        // 1 gets 1000 and frame 2 gets 2000.
        index.framePosition = 1000 * sequence;
        FrameInfo frame{};
        frame.frameSeq = sequence;
        ASSERT_EQ(queue.PushFrameWithPos(&index, &frame, nullptr), QZ_OK);
    }
    for (uint32_t sequence : {1u, 2u}) {
        uint64_t position = 0;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        ASSERT_EQ(queue.PopFrameWithPos(&position, &frame, &ext), QZ_OK);
        EXPECT_EQ(position, 1000u * sequence);
        EXPECT_EQ(Get(frame.frameSeq), sequence);
    }
}

TEST(FrameConversion, ExtensionFieldsOnlyForNativeStreamsOnTheStreamPath)
{
    static const uint8_t kBody[8] = {};
    FrameInfo frame = NativeVideo(5, kSubKey);
    // The body lies inside the whole frame: 2 leading bytes and 6 of body make up the 8 of
    // frameData. The checks compare addresses, so the content does not matter.
    frame.body = kBody + 2;
    frame.bodyLength = 6;
    frame.frameData = kBody;
    frame.frameDataLength = 8;
    frame.time = {2024, 12, 31, 23, 59, 58, 500};
    frame.width = 1920;
    frame.codedHeight = 1088;
    frame.encryptParameter184 = 0x12345678;
    frame.recordB8Value = 44;
    frame.decrypted = 1;
    frame.keyEncryptionKeyVersion[0] = 9;
    ExtKVAVIFrameInfo ext = Extension(5, kSubKey, 0);
    ext.blockWidth = 640;
    ext.blockHeight = 480;

    QZ_FRAME_INFO native;
    // The fill pattern exposes fields that the conversion does not write, as they still read 0xEE
    // afterwards.
    std::memset(&native, 0xEE, sizeof native);
    ConvertStreamFrame(&frame, &ext, &native);
    EXPECT_EQ(Get(native.body), kBody + 2);
    EXPECT_EQ(Get(native.frameData), kBody);
    EXPECT_EQ(Get(native.frameDataLength), 8u);
    EXPECT_EQ(native.time.month, 12u);
    EXPECT_EQ(native.time.millisecond, 500u);
    EXPECT_EQ(Get(native.width), 1920u);
    EXPECT_EQ(Get(native.codedHeight), 1088u);
    // Only the low 16 bits fit the caller's field: 0x12345678 becomes 0x5678.
    EXPECT_EQ(Get(native.encryptParameter16), 0x5678);
    EXPECT_EQ(Get(native.blockWidth), 640);
    EXPECT_EQ(Get(native.blockHeight), 480);
    EXPECT_EQ(Get(native.fogThresholdMode), 105u);
    EXPECT_EQ(Get(native.recordB8Value), 44u);
    EXPECT_EQ(Get(native.decrypted), 1);
    EXPECT_EQ(Get(native.keyEncryptionKeyVersion[0]), 0xEE) << "left as the caller had it";
    EXPECT_EQ(Get(native.reserved28[0]), 0xEE);

    // Only the stream type changes, so the missing extension fields below are due to it alone. The
    // target starts zeroed, hence a skipped field reads 0.
    frame.streamType = QZ_STREAM_PS;
    QZ_FRAME_INFO other{};
    ConvertStreamFrame(&frame, &ext, &other);
    EXPECT_EQ(Get(other.width), 1920u);
    EXPECT_EQ(Get(other.fogThresholdMode), 0u);
    EXPECT_EQ(Get(other.blockWidth), 0);
    EXPECT_EQ(Get(other.recordB8Value), 0u);
    EXPECT_EQ(Get(other.decrypted), 0);

    QZ_FRAME_INFO indexed;
    std::memset(&indexed, 0xEE, sizeof indexed);
    // The stream type is still PS here, yet the extension fields are filled. This path also copies
    // the key version, which the stream path leaves alone, but not recordB8Value or decrypted,
    // although the frame holds 44 and 1.
    ConvertIndexFrame(&frame, &ext, &indexed);
    EXPECT_EQ(Get(indexed.reserved28[0]), 0) << "zeroed first";
    EXPECT_EQ(Get(indexed.fogThresholdMode), 105u) << "whatever the stream type";
    EXPECT_EQ(Get(indexed.keyEncryptionKeyVersion[0]), 9);
    EXPECT_EQ(Get(indexed.recordB8Value), 0u);
    EXPECT_EQ(Get(indexed.decrypted), 0);
}

} // namespace
} // namespace Korvel::Sievra
