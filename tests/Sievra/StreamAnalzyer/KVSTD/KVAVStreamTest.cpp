#include "StreamAnalzyer/KVSTD/KVAVStream.h"

#include "Sievra/Sievra.h"

#include "../../Packed.h"
#include "AnalyzerRun.h"
#include "common/Crc32.h"
#include "common/Scan.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <ctime>

namespace Korvel::Sievra {
namespace {

using Testing::KvavFrame;
using Testing::VideoCodec;

std::vector<Delivered> Parse(ByteView bytes, size_t pieceSize = 0)
{
    CKVAVStream analyzer;
    return RunAnalyzer(analyzer, bytes, pieceSize);
}

Bytes Join(const std::vector<KvavFrame>& frames)
{
    Bytes out;
    for (const KvavFrame& frame : frames)
        Append(out, frame.Build());
    return out;
}

KvavFrame Video(uint32_t sequence, bool key = true)
{
    KvavFrame frame;
    frame.kind = key ? Kav::kKindKey : Kav::kKindPredicted;
    frame.sequence = sequence;
    frame.payload = Testing::RandomBytes(100, sequence);
    return frame;
}

// The frame header's fields and the trailer's, each where the format puts it; bytes short of either read nothing.
TEST(KVAVStream, HeaderAndTrailerFieldsByName)
{
    const Bytes frame = {
        0x4B, 0x56, 0x41, 0x56, // magic
        0xFD,                   // kind
        0x06,                   // sub-kind
        0x00, 0x00,             // not used
        0x11, 0x22, 0x33, 0x44, // sequence, little-endian
        0x28, 0x00, 0x00, 0x00, // length: 40
        0x01, 0x02, 0x03, 0x04, // packed time
        0xE8, 0x03,             // milliseconds: 1000
        0x08,                   // extension length
        0x0A,                   // check: the sum of the bytes before it
        0x00, 0x00, 0x00, 0x00, // the extension area
        0x00, 0x00, 0x00, 0x00, //
        0x6B, 0x76, 0x61, 0x76, // trailer tag
        0x28, 0x00, 0x00, 0x00, // trailer length: 40
    };
    KvavFrameHeader header;
    ASSERT_TRUE(header.Read(frame));
    EXPECT_EQ(header.magic, FourCC("KVAV"));
    EXPECT_EQ(header.kind, 0xFD);
    EXPECT_EQ(header.subKind, 6);
    EXPECT_EQ(header.sequence, 0x44332211u);
    EXPECT_EQ(header.length, 40u);
    EXPECT_EQ(header.time, 0x04030201u);
    EXPECT_EQ(header.milliseconds, 1000);
    EXPECT_EQ(header.extensionLength, 8);
    EXPECT_EQ(header.check, Kav::HeaderCheck(frame.data()));
    KvavFrameTrailer trailer;
    ASSERT_TRUE(trailer.Read(frame));
    EXPECT_EQ(trailer.tag, FourCC("kvav"));
    EXPECT_EQ(trailer.length, 40u);

    EXPECT_FALSE(KvavFrameHeader().Read(ByteView(frame).first(Kav::kHeaderSize - 1)));
    EXPECT_FALSE(KvavFrameTrailer().Read(ByteView(frame).first(Kav::kTrailerSize - 1)));
}

// ffmpeg's pictures, wrapped under each brand, come out byte for byte with the size ffprobe reports, whatever the
// pieces the input arrives in.
TEST(KVAVStream, PicturesComeOutWholeUnderEveryBrandAndPieceSize)
{
    const struct {
        VideoCodec codec;
        uint32_t magic, trailer, streamType;
    } cases[] = {
        {VideoCodec::H264, FourCC("KVAV"), FourCC("kvav"), QZ_STREAM_KVAV},
        {VideoCodec::H265, FourCC("QBAV"), FourCC("qbav"), QZ_STREAM_QBAV},
        {VideoCodec::Mpeg4, FourCC("ZRAV"), FourCC("zrav"), QZ_STREAM_ZRAV},
        {VideoCodec::Jpeg, FourCC("QBAV"), FourCC("kvav"), QZ_STREAM_QBAV}, // any trailer tag with any magic
    };
    for (const auto& c : cases) {
        const Testing::Clip clip = Testing::VideoClip(c.codec, 0.4);
        const auto probe = Testing::Probe(clip.path, "stream=width,height", "-select_streams v");
        ASSERT_EQ(probe.size(), 1u);
        const uint32_t width = std::stoul(probe[0].at("width")), height = std::stoul(probe[0].at("height"));
        const Bytes stream = Testing::KvavStream(clip, c.codec, c.magic, c.trailer);
        for (size_t piece : {size_t(0), size_t(1), size_t(333), size_t(4096)}) {
            CKVAVStream analyzer;
            const auto frames = RunAnalyzer(analyzer, stream, piece);
            ASSERT_EQ(frames.size(), clip.frames.size()) << piece;
            for (size_t i = 0; i < frames.size(); ++i) {
                const FrameInfo& f = frames[i].frame;
                EXPECT_EQ(Get(f.valid), 0u);
                EXPECT_EQ(frames[i].body, clip.frames[i].data) << i;
                EXPECT_EQ(Get(f.streamType), c.streamType);
                EXPECT_EQ(Get(f.width), width);
                EXPECT_EQ(Get(f.height), height);
                EXPECT_EQ(Get(f.frameSeq), i + 1);
                EXPECT_EQ(Get(f.frameRate), 25u);
            }
            EXPECT_EQ(analyzer.GetStreamType(), c.streamType);
        }
    }
}

// A frame that arrives in many small pieces is looked at again only once it can be whole; the count of bytes it
// still needs follows every piece, and a cleared buffer forgets it.
TEST(KVAVStream, AFrameArrivingInPiecesIsAwaitedUntilItCanBeWhole)
{
    KvavFrame big = Video(3);
    big.payload = Testing::RandomBytes(5000, 7);
    const Bytes large = big.Build();
    const Bytes small = Video(2).Build();
    CKVAVStream analyzer;
    CLogicData buffer;
    CollectingSink sink;
    // Cut off in the middle: after a clear, a short frame at the same place comes out at once.
    buffer.InputData(large.data(), 1000);
    analyzer.ParseData(&buffer, &sink);
    buffer.Clear();
    buffer.InputData(small.data(), uint32_t(small.size()));
    analyzer.ParseData(&buffer, &sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].whole, small);

    uint32_t fed = 0;
    for (uint32_t upTo : {200u, 300u, 1400u}) {
        buffer.InputData(large.data() + fed, upTo - fed);
        fed = upTo;
        EXPECT_EQ(analyzer.ParseData(&buffer, &sink), 0u);
        EXPECT_EQ(analyzer.GetNeedDataLen(), large.size() - fed + 48) << fed;
    }
    buffer.InputData(large.data() + fed, uint32_t(large.size() - fed));
    analyzer.ParseData(&buffer, &sink);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1].whole, large);
}

/// A Motion-JPEG stream cut at each start-of-image marker.
std::vector<Testing::ClipFrame> JpegPictures(const Bytes& stream)
{
    std::vector<Testing::ClipFrame> pictures;
    const Bytes marker = Testing::Hex("FF D8 FF");
    for (size_t at = FindBytes(stream, marker); at != kNotFound;) {
        const size_t next = FindBytes(stream, marker, at + 1);
        pictures.push_back(
            {Bytes(stream.begin() + long(at), next == kNotFound ? stream.end() : stream.begin() + long(next)), true});
        at = next;
    }
    return pictures;
}

// The size of a key frame comes from its bitstream when the records give none.
TEST(KVAVStream, KeyFrameSizeIsProbedFromTheBitstream)
{
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Mpeg4, VideoCodec::Jpeg}) {
        Testing::Clip clip = Testing::VideoClip(codec, 0.2, "-s 320x240");
        if (codec == VideoCodec::Jpeg)
            clip.frames = JpegPictures(clip.Whole());
        std::vector<KvavFrame> frames = Testing::KvavFrames(clip, codec);
        for (KvavFrame& frame : frames) {
            frame.extension.clear();
            frame.Record(Testing::VideoCodecRecord(Testing::KvavCodecCode(codec), 25));
        }
        const auto out = Parse(Join(frames));
        ASSERT_EQ(out.size(), frames.size());
        for (const Delivered& d : out) {
            EXPECT_EQ(Get(d.frame.width), 320u) << int(codec);
            EXPECT_EQ(Get(d.frame.height), 240u) << int(codec);
        }
    }
}

// Damage of each kind gives its state, and every good frame after it still comes out.
TEST(KVAVStream, DamageGivesItsStateAndTheScanGoesOn)
{
    KvavFrame badCheck = Video(2);
    badCheck.checkByteDelta = 1;
    KvavFrame badTrailer = Video(3);
    badTrailer.trailerLengthOverride = 5;
    KvavFrame badKind = Video(4);
    badKind.kind = 0x42;
    KvavFrame tooLong = Video(5);
    tooLong.lengthOverride = Kav::kMaxFrameLength;
    Bytes stream = Video(1).Build();
    // A cut start: the tail of a frame, with its trailer tag, before the first whole one.
    stream.erase(stream.begin(), stream.begin() + 60);
    for (const KvavFrame& frame : {badCheck, badTrailer, badKind, tooLong, Video(6), Video(7)})
        Append(stream, frame.Build());
    // A record of information that claims no length must not stall the scan.
    Append(stream, Testing::Hex("4B 56 49 49 00 00 00 00"));
    Append(stream, Video(8).Build());
    for (size_t piece : {size_t(0), size_t(5)}) {
        const auto frames = Parse(stream, piece);
        std::vector<uint32_t> good;
        for (const Delivered& d : WithState(frames, 0))
            good.push_back(d.frame.frameSeq);
        EXPECT_EQ(good, (std::vector<uint32_t>{6, 7, 8})) << piece;
        // The stray trailer tag of the cut frame, and those of the four broken frames.
        EXPECT_EQ(WithState(frames, kKvavSkipped).size(), 5u);
        // The four broken frames and the empty record, each 4 bytes long.
        const auto bad = WithState(frames, kKvavBad);
        ASSERT_EQ(bad.size(), 5u);
        for (const Delivered& d : bad)
            EXPECT_EQ(Get(d.frame.frameDataLength), 4u);
    }
}

TEST(KVAVStream, SequenceGapsOfVideoOnly)
{
    std::vector<KvavFrame> frames = {Video(5), Video(6, false), Video(8, false), Video(8, false)};
    KvavFrame audio;
    audio.kind = Kav::kKindAudio;
    audio.sequence = 40;
    audio.Record(Testing::AudioRecord(1, 14, 0));
    audio.payload = Bytes(160, 0xD5);
    frames.push_back(audio);
    audio.sequence = 90;
    frames.push_back(audio);
    const auto out = Parse(Join(frames));
    ASSERT_EQ(out.size(), frames.size() + 1);
    EXPECT_EQ(Get(out[2].frame.valid), kKvavSequenceGap);
    EXPECT_EQ(Get(out[2].frame.frameSeq), 7u);
    EXPECT_FALSE(out[2].hasExt);
    EXPECT_EQ(Get(out[3].frame.frameSeq), 8u);
    EXPECT_EQ(WithState(out, kKvavSequenceGap).size(), 1u);
    EXPECT_EQ(Get(out[5].frame.frameType), uint32_t(kFrameAudio));
    EXPECT_EQ(Get(out[5].frame.encodeType), 14u);
    EXPECT_EQ(Get(out[5].frame.samplesPerSec), 8000u);
}

TEST(KVAVStream, DataCheckByEachMethod)
{
    for (uint8_t method : {Kav::kCheckSum32, Kav::kCheckXor32, Kav::kCheckCrc32}) {
        KvavFrame good = Video(1);
        good.payload.resize(101); // a trailing partial word
        good.dataCheck = method;
        KvavFrame bad = Video(2);
        bad.dataCheck = method;
        Bytes stream = Join({good, bad});
        stream[stream.size() - 20] ^= 1; // a payload byte of the second frame
        const auto out = Parse(stream);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(Get(out[0].frame.valid), 0u) << int(method);
        EXPECT_EQ(Get(out[1].frame.valid), kKvavDataCheck) << int(method);
    }
}

// Each channel fills its predicted frames from its own key frame.
TEST(KVAVStream, PredictedFramesTakeTheirChannelsKeyFrame)
{
    auto onChannel = [](KvavFrame frame, uint8_t channel, uint32_t width, uint32_t height) {
        frame.Record({Kav::kRecordScalable, 0, channel, 0});
        if (width)
            frame.Record(Testing::PictureSizeRecord(width, height));
        frame.Record(Testing::VideoCodecRecord(2, 30));
        return frame;
    };
    const auto out = Parse(Join({onChannel(Video(1), 0, 704, 576), onChannel(Video(1), 1, 352, 288),
                                 onChannel(Video(2, false), 1, 0, 0), onChannel(Video(2, false), 0, 0, 0)}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Get(out[2].frame.width), 352u);
    EXPECT_EQ(Get(out[3].frame.width), 704u);
    EXPECT_EQ(Get(out[3].frame.height), 576u);
    EXPECT_EQ(Get(out[3].frame.streamType), uint32_t(QZ_STREAM_SVC));
}

TEST(KVAVStream, AttachmentsAreCheckedAndKeepTheirRealLength)
{
    const Bytes picture = Testing::RandomBytes(50, 3);
    auto attachment = [&](uint32_t claimed) {
        KvavFrame frame;
        frame.kind = Kav::kKindData;
        frame.subKind = Kav::kAttachmentSubKind;
        frame.sequence = 1;
        frame.payload = Testing::Hex("4A 50 45 47"); // "JPEG"
        for (uint32_t value : {Crc32(picture), claimed})
            for (int i = 0; i < 4; ++i)
                frame.payload.push_back(uint8_t(value >> (8 * i)));
        Append(frame.payload, picture);
        return frame;
    };
    const auto out = Parse(Join({attachment(50), attachment(70)}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(Get(out[0].frame.subType), 5u);
    EXPECT_EQ(out[0].body, picture);
    EXPECT_EQ(Get(out[1].frame.valid), kKvavAttachment);
    EXPECT_EQ(out[1].body, picture);
}

// Sub-type headers are stripped only when they fit in the payload.
TEST(KVAVStream, SubTypeHeadersAreStrippedWhenTheyFit)
{
    auto data = [](uint8_t subKind, Bytes payload) {
        KvavFrame frame;
        frame.kind = Kav::kKindData;
        frame.subKind = subKind;
        frame.payload = std::move(payload);
        return frame;
    };
    // A sub type 22 header of 20 bytes, which carries a 32-bit value too.
    const Bytes wide = Testing::Hex("14 00"       // header length
                                    "01 00"       // first word
                                    "02 00"       // second word
                                    "03"          // first byte
                                    "00 00 00"    // reserved
                                    "04"          // second byte
                                    "00"          // reserved
                                    "05 06 07 08" // value
                                    "00 00 00 00" // reserved
                                    "99");        // payload
    const auto out = Parse(Join({data(18, Testing::Hex("05 0A 0B 0C 00 77 78")), data(18, Testing::Hex("09 0A 0B 0C")),
                                 data(17, Testing::Hex("0B 00 01 00 02 00 03 00 00 00 04 99")), data(17, wide)}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Get(out[0].frame.subType), 21u);
    EXPECT_EQ(out[0].body, Testing::Hex("77 78"));
    EXPECT_EQ(Get(out[0].frame.subType21Data[2]), 0x0Cu);
    EXPECT_EQ(out[1].body, Testing::Hex("09 0A 0B 0C"));
    EXPECT_EQ(Get(out[2].frame.subType), 22u);
    EXPECT_EQ(out[2].body, Testing::Hex("99"));
    EXPECT_EQ(Get(out[2].frame.subType22Words[1]), 2u);
    EXPECT_EQ(Get(out[2].frame.subType22Bytes[0]), 3u);
    EXPECT_EQ(Get(out[2].frame.subType22Bytes[1]), 4u);
    EXPECT_EQ(out[3].body, Testing::Hex("99"));
    EXPECT_EQ(Get(out[3].frame.subType22Words[0]), 1u);
    EXPECT_EQ(Get(out[3].frame.subType22Bytes[1]), 4u);
    EXPECT_EQ(Get(out[3].frame.subType22Value), 0x08070605u);
}

TEST(KVAVStream, SmallCompleteFramesAtTheEndAreTaken)
{
    KvavFrame empty;
    empty.kind = Kav::kKindData;
    empty.subKind = 1;
    empty.payload = Bytes(4, 1);
    const auto out = Parse(empty.Build());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Get(out[0].frame.frameDataLength), 36u);
    EXPECT_EQ(out[0].body, Bytes(4, 1));
}

TEST(KVAVStream, KeysAndStoredFrames)
{
    CKVAVStream analyzer;
    EXPECT_EQ(analyzer.SetKey(7, Bytes(16).data(), 16), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_EQ(analyzer.SetKey(1, Bytes(20).data(), 20), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_EQ(analyzer.SetKey(1, Bytes(16).data(), 16), 0u);

    KvavFrame frame = Video(3);
    frame.Record(Testing::PictureSizeRecord(1920, 1080));
    for (uint32_t magic : {FourCC("KVAV"), FourCC("QBAV")}) {
        frame.magic = magic;
        const Bytes bytes = frame.Build();
        FrameInfo record{};
        record.frameData = bytes.data();
        record.frameDataLength = uint32_t(bytes.size());
        IndexInfo index{};
        const uint32_t result = analyzer.ReparseFrame(&index, &record);
        if (magic == FourCC("QBAV")) {
            EXPECT_EQ(result, uint32_t(QZ_BAD_PARAMETER));
            continue;
        }
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(Get(record.width), 1920u);
        EXPECT_EQ(Bytes(record.body, record.body + record.bodyLength), frame.payload);
    }
}

// Detection picks the analyzer for each brand and the wrapped variant, and frames come out of the flat interface.
TEST(KVAVStream, EachBrandIsDetectedAndParsedThroughTheInterface)
{
    const Testing::Clip clip = Testing::VideoClip(VideoCodec::H264, 0.4);
    const struct {
        uint32_t magic, trailer, streamType;
    } cases[] = {{FourCC("KVAV"), FourCC("kvav"), QZ_STREAM_KVAV},
                 {FourCC("QBAV"), FourCC("qbav"), QZ_STREAM_QBAV},
                 {FourCC("ZRAV"), FourCC("zrav"), QZ_STREAM_ZRAV},
                 {FourCC("PNAV"), FourCC("pnav"), QZ_STREAM_PNAV}};
    for (const auto& c : cases) {
        const Bytes stream = Testing::KvavStream(clip, VideoCodec::H264, c.magic, c.trailer);
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        ASSERT_EQ(QZ_ParseData(handle, stream.data(), uint32_t(stream.size())), QZ_OK);
        size_t count = 0;
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK) {
            ASSERT_LT(count, clip.frames.size());
            EXPECT_EQ(frame.streamType, c.streamType);
            EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength), clip.frames[count].data);
            ++count;
        }
        EXPECT_EQ(count, clip.frames.size());
        QZ_Destroy(handle);
    }
}

// The scans of file analysis: a frame's time and the key frames, read from headers only.
TEST(KVAVStream, HeaderScansFindTimesAndKeyFrames)
{
    const Bytes first = Video(1).Build();
    const Bytes stream = Join({Video(1), Video(2, false), Video(3)});
    CKVAVStream analyzer;
    CLogicData buffer;
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    uint64_t milliseconds = 0;
    ASSERT_TRUE(analyzer.GetFrameTime(&buffer, &milliseconds));
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 17;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    EXPECT_EQ(milliseconds, uint64_t(std::mktime(&local)) * 1000);

    CLogicData again;
    again.InputData(stream.data(), uint32_t(stream.size()));
    analyzer.ScanKeyFrame(&again, false);
    uint64_t entry = 0;
    std::vector<uint32_t> positions;
    while (analyzer.GetKeyFrameInfo(&entry))
        positions.push_back(uint32_t(entry));
    EXPECT_EQ(positions, (std::vector<uint32_t>{0, uint32_t(2 * first.size())}));
}

// A predicted frame that takes its key frame's extension info whole keeps the data it points to until the next
// input, even when a later key frame of the same input replaces the one it came from.
TEST(KVAVStream, InheritedExtensionDataOutlivesItsKeyFrame)
{
    class KeepingSink : public IFrameCallBack {
    public:
        int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t) override
        {
            const uint32_t subType = frame->subType;
            if (ext && subType == kSubPredictedB) {
                const uint8_t* data = ext->recordB1Data;
                pointers.push_back(data);
            }
            return 0;
        }
        std::vector<const uint8_t*> pointers;
    };
    KvavFrame key = Video(1);
    key.Record({0xB1, 6, 0x5A, 2, 3, 4});
    KvavFrame inheriting = Video(2, false);
    inheriting.subKind = 1;
    KvavFrame nextKey = Video(3);
    nextKey.Record({0xB1, 6, 0x77, 2, 3, 4});
    const Bytes stream = Join({key, inheriting, nextKey});
    CKVAVStream analyzer;
    CLogicData buffer;
    KeepingSink sink;
    buffer.InputData(stream.data(), uint32_t(stream.size()));
    analyzer.ParseData(&buffer, &sink);
    ASSERT_EQ(sink.pointers.size(), 1u);
    ASSERT_NE(sink.pointers[0], nullptr);
    EXPECT_EQ(sink.pointers[0][0], 0x5A);
}

// A signature record that claims more data than the extension area holds gives the bytes that are there, with
// their real length, to the frame and to the predicted frames that inherit it.
TEST(KVAVStream, CutSignatureRecordGivesTheBytesPresent)
{
    KvavFrame key = Video(1);
    key.Record({0x9C, 1, 2, 3, 200, 0, 0, 1, 0xA1, 0xA2, 0xA3, 0xA4}); // n = 200, four bytes present
    KvavFrame inheriting = Video(2, false);
    inheriting.subKind = 1;
    const auto out = Parse(Join({key, inheriting}));
    ASSERT_EQ(out.size(), 2u);
    for (const Delivered& d : out) {
        ASSERT_TRUE(d.hasExt);
        EXPECT_EQ(Get(d.ext.signatureDataLength), 4u);
        EXPECT_EQ(Get(d.ext.signatureSampleLength), 0x030201u);
    }
}

// The pass over a file's tail reports every magic, also one inside a payload, from its header alone.
TEST(KVAVStream, TheTailPassReportsEveryMagic)
{
    KvavFrame carrier = Video(7);
    Append(carrier.payload, Video(8).Build());
    carrier.checkByteDelta = 3; // not checked in this pass
    CKVAVStream analyzer;
    analyzer.SetCallbackParam(kTailScanPass);
    const auto out = RunAnalyzer(analyzer, carrier.Build());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Get(out[0].frame.valid), 0u);
    EXPECT_EQ(Get(out[1].frame.time.year), 2024u);
    EXPECT_EQ(out[1].callbackValue, uint64_t(kTailScanPass));
}

// Mutated streams neither hang nor read outside their bytes (the sanitizers watch).
TEST(KVAVStream, MutatedInputIsSurvived)
{
    const Testing::Clip clip = Testing::VideoClip(VideoCodec::H264, 0.4);
    std::vector<KvavFrame> frames = Testing::KvavFrames(clip, VideoCodec::H264);
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].dataCheck = uint8_t(i % 3);
        frames[i].Record({0x99, 1, 1, 0, 1, 0, 1, 0});
        Append(frames[i].extension, Bytes(16, 7));
        frames[i].Record({0xB1, 5, 1, 2, 3});
        frames[i].Record({0x9C, 1, 2, 3, 4, 0, 0, 0, 9, 9, 9, 9});
    }
    const Bytes stream = Join(frames);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Bytes damaged = Testing::Damaged(stream, seed);
        for (const Delivered& d : Parse(damaged, 1 + seed * 97 % 5000)) {
            EXPECT_LE(d.whole.size(), damaged.size());
            EXPECT_LE(d.body.size(), d.whole.size());
        }
    }
}

} // namespace
} // namespace Korvel::Sievra
