/*
 * Checks the analyzer for the wrapped dialect by building frames in memory, parsing them and
 * comparing what is delivered with what went in. The native frame builder makes the frames once
 * its two tags are replaced; a test then adds records or swaps the payload before the frame is
 * built. Parse joins the built frames into one stream and runs it through a fresh analyzer, or
 * through one that the test has already given a key. Tests of piece sizes and of pointer lifetime
 * drive the analyzer more directly.
 */
#include "StreamAnalzyer/KVSTD/PNAVStream.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "common/Crc32.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

namespace Korvel::Sievra {
namespace {

using Testing::KvavFrame;

// The payload is seeded with the sequence number, so frames of different numbers carry different
// bytes and a run can be repeated.
KvavFrame Pnav(uint32_t sequence, uint8_t kind = Kav::kKindKey)
{
    KvavFrame frame;
    frame.magic = FourCC("PNAV");
    frame.trailerTag = FourCC("pnav");
    frame.kind = kind;
    frame.sequence = sequence;
    frame.payload = Testing::RandomBytes(64, sequence);
    return frame;
}

// Without an analyzer of the caller's, each call starts with no key and no sequence history, so
// frame numbers need not follow on from an earlier call.
std::vector<Delivered> Parse(const std::vector<KvavFrame>& frames, CPNAVStream* analyzer = nullptr, size_t piece = 0)
{
    Bytes stream;
    for (const KvavFrame& frame : frames)
        Append(stream, frame.Build());
    CPNAVStream own;
    return RunAnalyzer(analyzer ? *analyzer : own, stream, piece);
}

TEST(PNAVStream, PicturesComeOutWholeInAnyPieces)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 0.4);
    const Bytes stream = Testing::KvavStream(clip, Testing::VideoCodec::H264, FourCC("PNAV"), FourCC("pnav"));
    // With pieces of one byte, every header, record and trailer is split between inputs, so a
    // frame has to be held until its rest arrives.
    for (size_t piece : {size_t(0), size_t(1), size_t(1000)}) {
        CPNAVStream analyzer;
        const auto out = RunAnalyzer(analyzer, stream, piece);
        ASSERT_EQ(out.size(), clip.frames.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].body, clip.frames[i].data);
            EXPECT_EQ(Get(out[i].frame.streamType), uint32_t(QZ_STREAM_PNAV));
            EXPECT_EQ(Get(out[i].frame.width), Testing::kClipWidth);
            EXPECT_EQ(Get(out[i].frame.encodeType), 2u);
            EXPECT_EQ(Get(out[i].frame.valid), 0u);
        }
    }
}

// Where the wrapped dialect differs from the native one.
TEST(PNAVStream, DialectDifferences)
{
    KvavFrame unknownKind = Pnav(1, Kav::kKindData2);
    // A native trailer behind a wrapped header marks the frame bad, yet it is still delivered and
    // the frames after it parse normally.
    KvavFrame nativeTrailer = Pnav(2, Kav::kKindAudio);
    nativeTrailer.trailerTag = FourCC("kvav");
    KvavFrame audio = Pnav(3, Kav::kKindAudio);
    audio.Record(Testing::AudioRecord(1, 14, 20));
    KvavFrame scalable = Pnav(4, Kav::kKindAudio);
    scalable.Record({Kav::kRecordScalable, 0, 1, 0});
    // The number falls from 4 back to 1 here, and the count of five below shows that this adds no
    // gap report. The frame's own picture size record is not used either: without an earlier key
    // frame, width stays 0 rather than 704.
    KvavFrame predicted = Pnav(1, Kav::kKindPredicted); // before any key frame
    predicted.Record(Testing::PictureSizeRecord(704, 576));
    const auto out = Parse({unknownKind, nativeTrailer, audio, scalable, predicted});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(Get(out[0].frame.frameType), 0u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(Get(out[1].frame.valid), kKvavBad);
    EXPECT_EQ(Get(out[2].frame.samplesPerSec), 8000u);
    EXPECT_EQ(Get(out[3].frame.streamType), uint32_t(QZ_STREAM_SVC));
    EXPECT_EQ(Get(out[4].frame.width), 0u);
    EXPECT_EQ(Get(out[4].frame.encodeType), 0u);

    CPNAVStream analyzer;
    // Key type 8 is refused here, while the decryption tests set type 1 with a key of the same
    // length.
    EXPECT_EQ(analyzer.SetKey(8, Bytes(16).data(), 16), uint32_t(QZ_BAD_PARAMETER));
    FrameInfo stored{};
    const Bytes bytes = Pnav(5).Build();
    // Only a pointer is stored, so bytes has to outlive the call. The frame is well formed, so the
    // refusal is not down to its content.
    stored.frameData = bytes.data();
    stored.frameDataLength = uint32_t(bytes.size());
    IndexInfo index{};
    EXPECT_EQ(analyzer.ReparseFrame(&index, &stored, nullptr), uint32_t(QZ_BAD_PARAMETER));
}

// An attachment's header is checked against the wrapped trailer, not the native ones.
TEST(PNAVStream, AttachmentsEndAtTheWrappedTrailer)
{
    const Bytes picture = Testing::RandomBytes(50, 3);
    KvavFrame frame = Pnav(1, Kav::kKindData);
    frame.subKind = Kav::kAttachmentSubKind;
    frame.payload = Testing::Hex("4A 50 45 47"); // "JPEG"
    // The header is the tag, the checksum and the length, the last two with the low byte first: a
    // length of 50 goes in as 32 00 00 00 in hex. Those 12 bytes are gone from the delivered body.
    for (uint32_t value : {Crc32(picture), uint32_t(picture.size())})
        for (int i = 0; i < 4; ++i)
            frame.payload.push_back(uint8_t(value >> (8 * i)));
    Append(frame.payload, picture);
    const auto out = Parse({frame});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(Get(out[0].frame.subType), 5u);
    EXPECT_EQ(out[0].body, picture);
}

TEST(PNAVStream, SequenceGapsAndRepeats)
{
    // Going from 10 to 13 adds one report, delivered before frame 13 and numbered 12, the last
    // missing number, however many are missing. The repeated 13 adds none, so three frames give
    // four deliveries.
    const auto out = Parse({Pnav(10), Pnav(13, Kav::kKindPredicted), Pnav(13, Kav::kKindPredicted)});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Get(out[1].frame.valid), kKvavSequenceGap);
    EXPECT_EQ(Get(out[1].frame.frameSeq), 12u);
    EXPECT_EQ(WithState(out, kKvavSequenceGap).size(), 1u);
}

// Record 0x95 decrypts its whole blocks with the caller's key; record 0x89 alone leaves the payload encrypted.
TEST(PNAVStream, PartialEncryptionWithTheCallersKey)
{
    const Bytes key = Testing::RandomBytes(16, 7);
    const Bytes plain = Testing::RandomBytes(44, 8);
    KvavFrame partial = Pnav(1);
    // The region starts at 4 and is 40 bytes long, which is two whole blocks of 16 and 8 bytes
    // over. Only bytes 4 to 35 are encrypted; bytes 36 to 43 are clear and must come out
    // untouched.
    partial.Record({Kav::kRecordPartialEncryption, 0, 4, 0, 40, 0, 0, 0});
    partial.payload = plain;
    const Bytes cipher = Testing::OpensslEncrypt("aes-128-ecb", key, {}, Slice(ByteView(plain), 4, 32));
    std::copy(cipher.begin(), cipher.end(), partial.payload.begin() + 4);
    KvavFrame whole = Pnav(2, Kav::kKindPredicted);
    whole.Record({Kav::kRecordEncryption, 0, 0, 0});
    whole.payload = Testing::OpensslEncrypt("aes-128-ecb", key, {}, Bytes(48, 1));

    CPNAVStream analyzer;
    ASSERT_EQ(analyzer.SetKey(1, key.data(), 16), 0u);
    const auto out = Parse({partial, whole}, &analyzer);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].body, plain);
    // The record follows the header directly, so this is its second byte.
    EXPECT_EQ(out[0].whole[Kav::kHeaderSize + 1], 0); // the record is not marked
    EXPECT_EQ(Get(out[1].frame.encryptType), 1u);
    EXPECT_EQ(out[1].body, whole.payload);
}

// Record 0x89 makes the whole payload the region, and record 0x95 then decrypts that region from its own offset:
// with both, a region at offset 0 is the whole payload, and one further in reaches past it and stays as it came.
TEST(PNAVStream, WholeAndPartialRecordsTogether)
{
    const Bytes key = Testing::RandomBytes(16, 7);
    const Bytes plain = Testing::RandomBytes(48, 8);
    const Bytes cipher = Testing::OpensslEncrypt("aes-128-ecb", key, {}, plain);
    // The partial record gives a length of 16, but the region is the whole payload of 48 bytes.
    // From offset 0 all 48 are decrypted, not just 16; from offset 16 the end would be 64, past
    // the payload, so nothing is.
    const struct {
        uint8_t offset;
        Bytes expected;
    } cases[] = {{0, plain}, {16, cipher}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.offset));
        KvavFrame frame = Pnav(1);
        frame.Record({Kav::kRecordEncryption, 0, 0, 0});
        frame.Record({Kav::kRecordPartialEncryption, 0, c.offset, 0, 16, 0, 0, 0});
        frame.payload = cipher;
        CPNAVStream analyzer;
        ASSERT_EQ(analyzer.SetKey(1, key.data(), 16), 0u);
        const auto out = Parse({frame}, &analyzer);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].body, c.expected);
        EXPECT_EQ(Get(out[0].frame.encryptLength), plain.size());
    }
}

// The data that extension info points to lives until the next input, for every frame of one input.
TEST(PNAVStream, ExtensionDataOutlivesTheFrameThatCarriedIt)
{
    // Keeps bare pointers and reads nothing during the callback, because a buffer reused for each
    // frame would still look right at that moment.
    class KeepingSink : public IFrameCallBack {
    public:
        int32_t OnFrame(FrameInfo*, ExtKVAVIFrameInfo* ext, uint64_t) override
        {
            if (ext) {
                // A reference cannot bind to a field of a packed struct, and push_back takes one,
                // so the pointer goes through a local.
                const uint8_t* data = ext->recordB1Data;
                pointers.push_back(data);
            }
            return 0;
        }
        std::vector<const uint8_t*> pointers;
    };
    Bytes stream;
    for (uint8_t i = 0; i < 3; ++i) {
        KvavFrame frame = Pnav(i + 1);
        // The first data byte differs per frame: 0x40, 0x41, 0x42. If the frames shared one
        // buffer, all three pointers would show 0x42.
        frame.Record({0xB1, 6, uint8_t(0x40 + i), 2, 3, 4});
        Append(stream, frame.Build());
    }
    CPNAVStream analyzer;
    CLogicData buffer;
    KeepingSink sink;
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    analyzer.ParseData(&buffer, &sink);
    // The pointers are read after parsing has ended but before any further input, which is as long
    // as they have to hold.
    ASSERT_EQ(sink.pointers.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(sink.pointers[i][0], 0x40 + i);
}

} // namespace
} // namespace Korvel::Sievra
